#version 300 es
// The full-resolution pass of colour models: the guide comes from three per-channel curves of a
// colour transform, mixed; the grid, sliced there, gives a 3 x 4 affine colour transform.
precision highp float;

in vec2 vTexCoord;
out vec4 fragColor;

uniform sampler2D uInputRgbSampler;
uniform sampler2D uGuideCurves;
uniform highp sampler3D uAffineGridRow0Sampler;
uniform highp sampler3D uAffineGridRow1Sampler;
uniform highp sampler3D uAffineGridRow2Sampler;

uniform float uInputWhiteLevel;
uniform vec2 uGuideCurvesMinRange;
uniform mat3 uGuideCcm;
uniform vec3 uGuideCcmBias;
uniform vec4 uMixMatrix;

void main() {
  vec4 rgba = vec4(texture(uInputRgbSampler, vTexCoord).rgb / uInputWhiteLevel, 1.0);
  vec3 u = (uGuideCcm * rgba.rgb + uGuideCcmBias - uGuideCurvesMinRange.x) / uGuideCurvesMinRange.y;
  vec4 curves = vec4(texture(uGuideCurves, vec2(u.x, 0.5 / 3.0)).r,
                     texture(uGuideCurves, vec2(u.y, 1.5 / 3.0)).r,
                     texture(uGuideCurves, vec2(u.z, 2.5 / 3.0)).r, 1.0);
  float guide = dot(curves, uMixMatrix);
  vec3 position = vec3(vTexCoord, guide);
  fragColor = vec4(clamp(dot(texture(uAffineGridRow0Sampler, position), rgba), 0.0, 1.0),
                   clamp(dot(texture(uAffineGridRow1Sampler, position), rgba), 0.0, 1.0),
                   clamp(dot(texture(uAffineGridRow2Sampler, position), rgba), 0.0, 1.0), 1.0);
}
