#version 300 es
// An unsigned-integer texture to float colour, divided by the white level and clamped.
precision highp float;

in vec2 vTexCoord;
out vec4 fragColor;

uniform highp usampler2D uInputRgbaSampler;
uniform float uWhiteLevel;

void main() {
  vec3 rgb = vec3(texture(uInputRgbaSampler, vTexCoord).rgb);
  fragColor = vec4(clamp(rgb / uWhiteLevel, 0.0, 1.0), 1.0);
}
