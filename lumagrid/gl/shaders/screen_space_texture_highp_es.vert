#version 300 es
// A quad placed by uNdcFromWorld, with texture coordinates derived from its screen position.
precision highp float;

layout(location = 0) in vec2 vXY;
uniform mat4 uNdcFromWorld;
uniform mat4 uTextureFromNdc;
out vec2 vTexCoord;

void main() {
  gl_Position = uNdcFromWorld * vec4(vXY, 0.0, 1.0);
  vTexCoord = (uTextureFromNdc * gl_Position).xy;
}
