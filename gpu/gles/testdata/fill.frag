#version 300 es
precision highp float;
uniform vec4 uColor;
layout(location = 0) out vec4 fragColor;
void main() {
#ifdef SCALE
  fragColor = uColor * float(SCALE);
#else
  fragColor = uColor;
#endif
}
