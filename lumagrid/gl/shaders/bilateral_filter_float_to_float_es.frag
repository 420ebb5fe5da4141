#version 300 es
// Edge-preserving smoothing: neighbours weighted by spatial distance and by colour distance to
// the centre pixel.
precision highp float;

in vec2 vTexCoord;
out vec4 fragColor;

uniform sampler2D uInputRgbaSampler;
uniform int uFilterRadius;
uniform vec2 uVarSpaceVarRange;
uniform vec2 uInvInputSize;

void main() {
  vec3 centre = texture(uInputRgbaSampler, vTexCoord).rgb;
  vec3 sum = vec3(0.0);
  float weight_sum = 0.0;
  for (int y = -uFilterRadius; y <= uFilterRadius; ++y) {
    for (int x = -uFilterRadius; x <= uFilterRadius; ++x) {
      vec3 neighbour = texture(uInputRgbaSampler, vTexCoord + vec2(x, y) * uInvInputSize).rgb;
      vec3 d = neighbour - centre;
      float w = exp(-float(x * x + y * y) / (2.0 * uVarSpaceVarRange.x)) *
                exp(-dot(d, d) / (2.0 * uVarSpaceVarRange.y));
      sum += w * neighbour;
      weight_sum += w;
    }
  }
  fragColor = vec4(sum / weight_sum, 1.0);
}
