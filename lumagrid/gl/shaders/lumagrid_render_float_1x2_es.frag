#version 300 es
// The full-resolution pass of luma models: the grid, sliced at the pixel's position and learned
// guide value, maps input luma to output luma; the pixel's colour is scaled by the clamped luma
// gain, then optionally through a tone curve, a gamma curve and a colour LUT.
precision highp float;

in vec2 vTexCoord;
out vec4 fragColor;

uniform sampler2D uInputRgbSampler;
uniform sampler2D uGuideCurves;
uniform highp sampler3D uAffineGridRow0Sampler;
uniform sampler2D uGtmCurve;
uniform sampler2D uGammaCurve;
uniform highp sampler3D uColorLut;
uniform sampler2D uLumaOffset;

uniform float uInputWhiteLevel;
uniform vec2 uGuideCurvesMinRange;
uniform vec2 uGuideScaleBias0;
uniform vec2 uGuideScaleBias1;
// (min gain, max gain, luma below which the max gain ramps down to 1; 0 for no ramp)
uniform vec3 uGainLimits;
uniform bool uAddLumaOffset;
uniform bool uPseudoLightness;
uniform bool uEnableGtm;
uniform bool uEnableGamma;
uniform bool uEnableColorLut;

const vec3 kLumaWeights = vec3(0.298828, 0.586914, 0.114258);

// A curve of w samples maps [0, 1] onto its texel centres.
float CurveLookup(sampler2D curve, float v, float row) {
  float w = float(textureSize(curve, 0).x);
  return texture(curve, vec2((w - 1.0) / w * v + 0.5 / w, row)).r;
}

void main() {
  vec3 rgb = texture(uInputRgbSampler, vTexCoord).rgb / uInputWhiteLevel;
  float luma = uPseudoLightness
                   ? 0.25 * min(min(rgb.r, rgb.g), rgb.b) + 0.75 * max(max(rgb.r, rgb.g), rgb.b)
                   : dot(rgb, kLumaWeights);

  float t = uGuideScaleBias0.x * luma + uGuideScaleBias0.y;
  float u = (t - uGuideCurvesMinRange.x) / uGuideCurvesMinRange.y;
  float guide = uGuideScaleBias1.x * texture(uGuideCurves, vec2(u, 0.5)).r + uGuideScaleBias1.y;

  vec2 affine = texture(uAffineGridRow0Sampler, vec3(vTexCoord, guide)).xy;
  float luma_out = affine.x * luma + affine.y;
  if (uEnableGtm) luma_out = CurveLookup(uGtmCurve, luma_out, 0.5);

  float max_gain = uGainLimits.y;
  if (uGainLimits.z > 0.0) {
    max_gain = 1.0 + (uGainLimits.y - 1.0) * clamp(luma / uGainLimits.z, 0.0, 1.0);
  }
  float gain = clamp(luma_out / (luma + 1e-6), uGainLimits.x, max_gain);
  vec3 rgb_out = rgb * gain;
  if (uAddLumaOffset) {
    rgb_out += (1.0 - clamp(luma / 0.5, 0.0, 1.0)) * texture(uLumaOffset, vec2(0.5)).r;
  }
  rgb_out = clamp(rgb_out, 0.0, 1.0);
  if (uEnableGamma) {
    rgb_out = vec3(CurveLookup(uGammaCurve, rgb_out.r, 0.0), CurveLookup(uGammaCurve, rgb_out.g, 0.0),
                   CurveLookup(uGammaCurve, rgb_out.b, 0.0));
  }
  if (uEnableColorLut) {
    vec3 size = vec3(textureSize(uColorLut, 0));
    rgb_out = texture(uColorLut, (size - 1.0) / size * rgb_out + 0.5 / size).rgb;
  }
  fragColor = vec4(rgb_out, 1.0);
}
