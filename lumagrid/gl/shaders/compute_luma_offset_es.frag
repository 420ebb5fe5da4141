#version 300 es
// uOffsetMul times the mean, over the cells of grid row 0 at guide value uEvalPoint, of how far
// the cell's luma transform moves that value.
precision highp float;

layout(location = 0) out float fragValue;

uniform highp sampler3D uAffineGridRow0Sampler;
uniform float uEvalPoint;
uniform float uOffsetMul;

void main() {
  ivec2 cells = textureSize(uAffineGridRow0Sampler, 0).xy;
  float sum = 0.0;
  for (int y = 0; y < cells.y; ++y) {
    for (int x = 0; x < cells.x; ++x) {
      vec3 position = vec3((vec2(x, y) + 0.5) / vec2(cells), uEvalPoint);
      vec2 affine = texture(uAffineGridRow0Sampler, position).xy;
      sum += affine.x * uEvalPoint + affine.y - uEvalPoint;
    }
  }
  fragValue = uOffsetMul * sum / float(cells.x * cells.y);
}
