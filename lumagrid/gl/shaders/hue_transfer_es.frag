#version 300 es
// Keeps the target's brightness and saturation, each limited to a ratio range relative to the
// source, and restores the source's hue: the middle channel's position between the smallest and
// the largest, and the order of the channels.
precision highp float;

out vec4 fragColor;

uniform highp sampler2D uSourceRgb;
uniform highp sampler2D uTargetRgb;
uniform vec2 uBrightnessRatioRange;
uniform vec2 uSaturationRatioRange;

const float kEpsilon = 1e-10;

void main() {
  ivec2 p = ivec2(gl_FragCoord.xy - 0.5);
  vec3 s = texelFetch(uSourceRgb, p, 0).rgb;
  vec3 t = texelFetch(uTargetRgb, p, 0).rgb;
  vec3 S = pow(max(s, 0.0), vec3(2.2));
  vec3 T = pow(max(t, 0.0), vec3(2.2));

  float ratio = (T.r + T.g + T.b) / (S.r + S.g + S.b + kEpsilon);
  float scale = 1.0;
  if (uBrightnessRatioRange.y >= 0.0) {
    if (ratio >= uBrightnessRatioRange.y) {
      scale = uBrightnessRatioRange.y / (ratio + kEpsilon);
    } else if (ratio < uBrightnessRatioRange.x) {
      scale = uBrightnessRatioRange.x / (ratio + kEpsilon);
    }
  }

  float min_s = min(min(S.r, S.g), S.b);
  float max_s = max(max(S.r, S.g), S.b);
  float mid_s = max(min(S.r, S.g), min(max(S.r, S.g), S.b));
  float sat_s = max_s - min_s;
  float hue = (mid_s - min_s) / (sat_s + kEpsilon);

  float r = sat_s * ratio * scale;
  float min_t = min(min(T.r, T.g), T.b) * scale;
  float max_t = max(max(T.r, T.g), T.b) * scale;
  float sat = max_t - min_t;
  if (uSaturationRatioRange.y >= 0.0) {
    sat = clamp(sat, r * uSaturationRatioRange.x, r * uSaturationRatioRange.y);
  }
  float out_min = (min_t + max_t - sat) * 0.5;
  float out_max = out_min + sat;
  float out_mid = out_min + hue * sat;

  vec3 o;
  if (s.r > s.g) {
    if (s.g > s.b) {
      o = vec3(out_max, out_mid, out_min);
    } else if (s.r > s.b) {
      o = vec3(out_max, out_min, out_mid);
    } else {
      o = vec3(out_mid, out_min, out_max);
    }
  } else {
    if (s.b > s.g) {
      o = vec3(out_min, out_mid, out_max);
    } else if (s.r > s.b) {
      o = vec3(out_mid, out_max, out_min);
    } else {
      o = vec3(out_min, out_max, out_mid);
    }
  }
  fragColor = vec4(pow(max(o, 0.0), vec3(1.0 / 2.2)), 1.0);
}
