#version 300 es
// Passes the quad's corners through: with the quad covering the viewport, every fragment is one
// output texel.
precision highp float;

layout(location = 0) in vec4 position;

void main() { gl_Position = position; }
