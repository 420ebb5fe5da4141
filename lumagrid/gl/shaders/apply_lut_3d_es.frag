#version 300 es
// A 3-D colour LUT blended with the input: strength 0 keeps the input, 1 gives the LUT colour.
precision highp float;

in vec2 vTexCoord;
out vec4 fragColor;

uniform sampler2D uInputRgbaSampler;
uniform highp sampler3D uLut;
uniform float uStrength;

void main() {
  vec3 c = texture(uInputRgbaSampler, vTexCoord).rgb;
  vec3 size = vec3(textureSize(uLut, 0));
  vec3 lut = texture(uLut, (size - 1.0) / size * c + 0.5 / size).rgb;
  fragColor = vec4(c + uStrength * (lut - c), 1.0);
}
