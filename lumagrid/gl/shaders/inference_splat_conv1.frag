#version 300 es
// The network's first layer: a 3 x 3 convolution over one texel per pixel, always followed by
// ReLU. Each tap uses the input's RGB only: the input's alpha and the weights' alpha are ignored,
// so 3- and 4-channel weights both work.
precision mediump float;

uniform mediump sampler2D tex_input;
uniform mediump sampler2D tex_weight;
uniform mediump sampler2D tex_bias;
uniform highp vec2 inv_input_size;
uniform highp vec2 inv_weight_size;
uniform highp float channel_input_stride_x;
uniform highp float channel_output_stride_x;
uniform highp float conv_stride;
uniform highp float padding;

out vec4 out_img;

vec4 texture_clamp_to_zero(mediump sampler2D tex, highp vec2 uv) {
  if (uv.x <= 0.0 || uv.y <= 0.0 || uv.x >= 1.0 || uv.y >= 1.0) return vec4(0.0);
  return texture(tex, uv);
}

void main() {
  highp float x_out = floor(gl_FragCoord.x / channel_output_stride_x);
  highp float y_out = floor(gl_FragCoord.y);
  highp float z = floor(gl_FragCoord.x) - x_out * channel_output_stride_x;
  highp vec2 start = vec2((x_out * conv_stride - padding) * channel_input_stride_x,
                          y_out * conv_stride - padding);

  highp vec4 weight_v = (4.0 * z + vec4(0.5, 1.5, 2.5, 3.5)) * inv_weight_size.y;
  highp float weight_u = 0.5 * inv_weight_size.x;
  vec4 sum = vec4(0.0);
  for (int kr = 0; kr < 3; ++kr) {
    for (int j = 0; j < 3; ++j) {
      highp vec2 uv = (start + vec2(float(j), float(kr)) + 0.5) * inv_input_size;
      vec3 x = texture_clamp_to_zero(tex_input, uv).rgb;
      sum.r += dot(x, texture(tex_weight, vec2(weight_u, weight_v.x)).rgb);
      sum.g += dot(x, texture(tex_weight, vec2(weight_u, weight_v.y)).rgb);
      sum.b += dot(x, texture(tex_weight, vec2(weight_u, weight_v.z)).rgb);
      sum.a += dot(x, texture(tex_weight, vec2(weight_u, weight_v.w)).rgb);
      weight_u += inv_weight_size.x;
    }
  }
  sum += texture(tex_bias, vec2((z + 0.5) * 4.0 * inv_weight_size.y, 0.5));
  out_img = max(sum, vec4(0.0));
}
