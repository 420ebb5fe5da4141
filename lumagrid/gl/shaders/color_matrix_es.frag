#version 300 es
// The input texel through a 4 x 4 colour matrix.
precision highp float;

in vec2 vTexCoord;
out vec4 fragColor;

uniform sampler2D uInputRgbaSampler;
uniform mat4 uColorMatrix;

void main() { fragColor = uColorMatrix * texture(uInputRgbaSampler, vTexCoord); }
