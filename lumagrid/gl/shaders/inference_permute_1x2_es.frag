#version 300 es
// Rearranges the last layer's output into the 1 x 2 grid: per cell (x, y) the layer holds
// (scale, bias) of every slice, two slices per texel. This draw writes slices uGridZOffset ...
// uGridZOffset + uGridZCount - 1, in pairs, to outputs 0, 1, ...; with uHdrRatio >= 1 the
// predicted scales are normalised gains: s becomes s x (uHdrRatio - 1) + 1.
// Compiled with MAX_COLOR_ATTACHMENTS_ and AFFINE_GRID_{WIDTH,HEIGHT,DEPTH}_ defined.
precision highp float;

uniform highp sampler2D uInput;
uniform int uGridZOffset;
uniform int uGridZCount;
uniform highp float uHdrRatio;

#if MAX_COLOR_ATTACHMENTS_ < 8
#define OUTPUT_COUNT_ MAX_COLOR_ATTACHMENTS_
#else
#define OUTPUT_COUNT_ 8
#endif

layout(location = 0) out vec4 uAffineGridRow[OUTPUT_COUNT_];

vec4 FetchPair(int h) {
  ivec2 cell = ivec2(gl_FragCoord.xy);
  vec4 t = texelFetch(uInput,
                      ivec2(cell.x * (AFFINE_GRID_DEPTH_ / 2) + h + uGridZOffset / 2, cell.y), 0);
  if (uHdrRatio >= 1.0) {
    t.x = t.x * (uHdrRatio - 1.0) + 1.0;
    t.z = t.z * (uHdrRatio - 1.0) + 1.0;
  }
  return t;
}

void main() {
  // Outputs can only be indexed by constants in GLES 3.0: one block per pair of slices.
  if (uGridZCount > 0) {
    vec4 t = FetchPair(0);
    uAffineGridRow[0] = vec4(t.xy, 0.0, 0.0);
    uAffineGridRow[1] = vec4(t.zw, 0.0, 0.0);
  }
#if MAX_COLOR_ATTACHMENTS_ >= 4
  if (uGridZCount > 2) {
    vec4 t = FetchPair(1);
    uAffineGridRow[2] = vec4(t.xy, 0.0, 0.0);
    uAffineGridRow[3] = vec4(t.zw, 0.0, 0.0);
  }
#endif
#if MAX_COLOR_ATTACHMENTS_ >= 6
  if (uGridZCount > 4) {
    vec4 t = FetchPair(2);
    uAffineGridRow[4] = vec4(t.xy, 0.0, 0.0);
    uAffineGridRow[5] = vec4(t.zw, 0.0, 0.0);
  }
#endif
#if MAX_COLOR_ATTACHMENTS_ >= 8
  if (uGridZCount > 6) {
    vec4 t = FetchPair(3);
    uAffineGridRow[6] = vec4(t.xy, 0.0, 0.0);
    uAffineGridRow[7] = vec4(t.zw, 0.0, 0.0);
  }
#endif
}
