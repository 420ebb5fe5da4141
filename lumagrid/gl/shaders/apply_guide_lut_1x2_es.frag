#version 300 es
// The learned guide of a luma model as an image: (guide, 0, 0, 0) per pixel.
precision highp float;

in vec2 vTexCoord;
out vec4 fragColor;

uniform sampler2D uInputRgbSampler;
uniform sampler2D uGuideCurves;
uniform vec2 uGuideScaleBias0;
uniform vec2 uGuideScaleBias1;
uniform vec2 uGuideCurvesMinRange;

void main() {
  float luma = dot(texture(uInputRgbSampler, vTexCoord).rgb, vec3(0.298828, 0.586914, 0.114258));
  float t = uGuideScaleBias0.x * luma + uGuideScaleBias0.y;
  float u = (t - uGuideCurvesMinRange.x) / uGuideCurvesMinRange.y;
  float guide = uGuideScaleBias1.x * texture(uGuideCurves, vec2(u, 0.5)).r + uGuideScaleBias1.y;
  fragColor = vec4(guide, 0.0, 0.0, 0.0);
}
