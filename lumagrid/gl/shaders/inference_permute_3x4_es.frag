#version 300 es
// Rearranges the last layer's output into row uRowIndex of the 3 x 4 grid: per cell (x, y) the
// layer holds, for every slice z, the three affine rows of four coefficients in texels 3z + row.
// This draw writes slices uGridZOffset ... uGridZOffset + uGridZCount - 1 to outputs 0, 1, ...
// Compiled with MAX_COLOR_ATTACHMENTS_ and AFFINE_GRID_{WIDTH,HEIGHT,DEPTH}_ defined.
precision highp float;

uniform highp sampler2D uInput;
uniform int uGridZOffset;
uniform int uGridZCount;
uniform int uRowIndex;

#if MAX_COLOR_ATTACHMENTS_ < 8
#define OUTPUT_COUNT_ MAX_COLOR_ATTACHMENTS_
#else
#define OUTPUT_COUNT_ 8
#endif

layout(location = 0) out vec4 uAffineGridRow[OUTPUT_COUNT_];

vec4 FetchSlice(int z) {
  ivec2 cell = ivec2(gl_FragCoord.xy);
  return texelFetch(
      uInput, ivec2(cell.x * 3 * AFFINE_GRID_DEPTH_ + (z + uGridZOffset) * 3 + uRowIndex, cell.y),
      0);
}

void main() {
  // Outputs can only be indexed by constants in GLES 3.0: one block per slice.
  if (uGridZCount > 0) uAffineGridRow[0] = FetchSlice(0);
#if MAX_COLOR_ATTACHMENTS_ >= 2
  if (uGridZCount > 1) uAffineGridRow[1] = FetchSlice(1);
#endif
#if MAX_COLOR_ATTACHMENTS_ >= 3
  if (uGridZCount > 2) uAffineGridRow[2] = FetchSlice(2);
#endif
#if MAX_COLOR_ATTACHMENTS_ >= 4
  if (uGridZCount > 3) uAffineGridRow[3] = FetchSlice(3);
#endif
#if MAX_COLOR_ATTACHMENTS_ >= 5
  if (uGridZCount > 4) uAffineGridRow[4] = FetchSlice(4);
#endif
#if MAX_COLOR_ATTACHMENTS_ >= 6
  if (uGridZCount > 5) uAffineGridRow[5] = FetchSlice(5);
#endif
#if MAX_COLOR_ATTACHMENTS_ >= 7
  if (uGridZCount > 6) uAffineGridRow[6] = FetchSlice(6);
#endif
#if MAX_COLOR_ATTACHMENTS_ >= 8
  if (uGridZCount > 7) uAffineGridRow[7] = FetchSlice(7);
#endif
}
