#version 300 es
// The full-resolution pass of luma models: the grid, sliced at the pixel's position and learned
// guide value, maps input luma to output luma; the pixel's colour is scaled by the clamped luma
// gain, then optionally through a tone curve, a gamma curve and a colour LUT.
//
// Compiled with ENABLE_GTM_, ENABLE_GAMMA_, ENABLE_COLOR_LUT_ and ADD_LUMA_OFFSET_ defined to 0 or
// 1: a step that is off is left out of the program rather than skipped by a uniform, because a
// rasteriser that runs both sides of a branch on masked lanes (llvmpipe does) would still pay for
// every texture read of the steps that are off.
precision highp float;

in vec2 vTexCoord;
out vec4 fragColor;

uniform sampler2D uInputRgbSampler;
uniform sampler2D uGuideCurves;
uniform highp sampler3D uAffineGridRow0Sampler;
#if ENABLE_GTM_
uniform sampler2D uGtmCurve;
#endif
#if ENABLE_GAMMA_
uniform sampler2D uGammaCurve;
#endif
#if ENABLE_COLOR_LUT_
uniform highp sampler3D uColorLut;
#endif
#if ADD_LUMA_OFFSET_
uniform sampler2D uLumaOffset;
#endif

uniform float uInputWhiteLevel;
uniform vec2 uGuideCurvesMinRange;
uniform vec2 uGuideScaleBias0;
uniform vec2 uGuideScaleBias1;
// (min gain, max gain, luma below which the max gain ramps down to 1; 0 for no ramp)
uniform vec3 uGainLimits;
uniform bool uPseudoLightness;

const vec3 kLumaWeights = vec3(0.298828, 0.586914, 0.114258);

// A curve of w samples maps [0, 1] onto its texel centres.
float CurveLookup(sampler2D curve, float v, float row) {
  float w = float(textureSize(curve, 0).x);
  return texture(curve, vec2((w - 1.0) / w * v + 0.5 / w, row)).r;
}

// Row 0 of the guide table at u, interpolated between the two nearest texel centres
// ((i + 0.5) / width) and held at the ends: what a linear clamp-to-edge sampler returns, from two
// texel reads instead of the four of a 2-D filter.
float GuideCurve(float u) {
  int width = textureSize(uGuideCurves, 0).x;
  float x = u * float(width) - 0.5;
  float left = floor(x);
  int i = int(left);
  float a = texelFetch(uGuideCurves, ivec2(clamp(i, 0, width - 1), 0), 0).r;
  float b = texelFetch(uGuideCurves, ivec2(clamp(i + 1, 0, width - 1), 0), 0).r;
  return mix(a, b, x - left);
}

void main() {
  vec3 rgb = texture(uInputRgbSampler, vTexCoord).rgb / uInputWhiteLevel;
  float luma = uPseudoLightness
                   ? 0.25 * min(min(rgb.r, rgb.g), rgb.b) + 0.75 * max(max(rgb.r, rgb.g), rgb.b)
                   : dot(rgb, kLumaWeights);

  float t = uGuideScaleBias0.x * luma + uGuideScaleBias0.y;
  float u = (t - uGuideCurvesMinRange.x) / uGuideCurvesMinRange.y;
  float guide = uGuideScaleBias1.x * GuideCurve(u) + uGuideScaleBias1.y;

  vec2 affine = texture(uAffineGridRow0Sampler, vec3(vTexCoord, guide)).xy;
  float luma_out = affine.x * luma + affine.y;
#if ENABLE_GTM_
  luma_out = CurveLookup(uGtmCurve, luma_out, 0.5);
#endif

  float max_gain = uGainLimits.y;
  if (uGainLimits.z > 0.0) {
    max_gain = 1.0 + (uGainLimits.y - 1.0) * clamp(luma / uGainLimits.z, 0.0, 1.0);
  }
  float gain = clamp(luma_out / (luma + 1e-6), uGainLimits.x, max_gain);
  vec3 rgb_out = rgb * gain;
#if ADD_LUMA_OFFSET_
  rgb_out += (1.0 - clamp(luma / 0.5, 0.0, 1.0)) * texture(uLumaOffset, vec2(0.5)).r;
#endif
  rgb_out = clamp(rgb_out, 0.0, 1.0);
#if ENABLE_GAMMA_
  rgb_out = vec3(CurveLookup(uGammaCurve, rgb_out.r, 0.0), CurveLookup(uGammaCurve, rgb_out.g, 0.0),
                 CurveLookup(uGammaCurve, rgb_out.b, 0.0));
#endif
#if ENABLE_COLOR_LUT_
  vec3 size = vec3(textureSize(uColorLut, 0));
  rgb_out = texture(uColorLut, (size - 1.0) / size * rgb_out + 0.5 / size).rgb;
#endif
  fragColor = vec4(rgb_out, 1.0);
}
