#version 300 es
// One direction of a separable box reduction: the mean of uFilterSize nearest texels centred on
// the output pixel, uDelta apart (one input texel along the reduced axis).
precision highp float;

in vec2 vTexCoord;
out vec4 fragColor;

uniform sampler2D uInputRgbaSampler;
uniform int uFilterSize;
uniform vec2 uDelta;
uniform bool uClampOutput;

void main() {
  vec2 position = vTexCoord + (0.5 - 0.5 * float(uFilterSize)) * uDelta;
  vec3 sum = vec3(0.0);
  for (int i = 0; i < uFilterSize; ++i) {
    sum += texture(uInputRgbaSampler, position).rgb;
    position += uDelta;
  }
  vec3 mean = sum / float(uFilterSize);
  fragColor = vec4(uClampOutput ? clamp(mean, 0.0, 1.0) : mean, 1.0);
}
