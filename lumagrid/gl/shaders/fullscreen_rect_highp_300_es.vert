#version 300 es
// The full-screen quad with a texture coordinate per vertex: uTextureMatrix maps the quad's
// normalised device coordinates to the input's texture space.
precision highp float;

layout(location = 0) in vec2 vXY;
uniform mat4 uTextureMatrix;
out vec2 vTexCoord;

void main() {
  gl_Position = vec4(vXY, 0.0, 1.0);
  vTexCoord = (uTextureMatrix * vec4(vXY, 0.0, 1.0)).xy;
}
