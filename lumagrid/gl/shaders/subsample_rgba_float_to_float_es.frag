#version 300 es
// A float or normalised texture to float colour, divided by the white level and clamped.
precision highp float;

in vec2 vTexCoord;
out vec4 fragColor;

uniform sampler2D uInputRgbaSampler;
uniform float uWhiteLevel;

void main() {
  fragColor = vec4(clamp(texture(uInputRgbaSampler, vTexCoord).rgb / uWhiteLevel, 0.0, 1.0), 1.0);
}
