#version 300 es
// The network's first layer: a 3 x 3 convolution over one texel per pixel, always followed by
// ReLU. Each tap uses the input's RGB and, as the fourth channel, the face mask (clamped to the
// edge, no zero border).
precision mediump float;

uniform mediump sampler2D tex_input;
uniform highp usampler2D tex_weight;
uniform mediump sampler2D tex_bias;
uniform mediump sampler2D tex_input_face;
uniform highp vec2 inv_input_size;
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

  // Weights and biases by texelFetch: the weights packed two output channels to a texel.
  highp int row = 2 * int(z);
  highp int tap = 0;
  vec4 sum = vec4(0.0);
  for (int kr = 0; kr < 3; ++kr) {
    for (int j = 0; j < 3; ++j) {
      highp vec2 uv = (start + vec2(float(j), float(kr)) + 0.5) * inv_input_size;
      vec4 x = vec4(texture_clamp_to_zero(tex_input, uv).rgb, texture(tex_input_face, uv).r);
      uvec4 w01 = texelFetch(tex_weight, ivec2(tap, row), 0);
      uvec4 w23 = texelFetch(tex_weight, ivec2(tap, row + 1), 0);
      sum.r += dot(x, vec4(unpackHalf2x16(w01.x), unpackHalf2x16(w01.y)));
      sum.g += dot(x, vec4(unpackHalf2x16(w01.z), unpackHalf2x16(w01.w)));
      sum.b += dot(x, vec4(unpackHalf2x16(w23.x), unpackHalf2x16(w23.y)));
      sum.a += dot(x, vec4(unpackHalf2x16(w23.z), unpackHalf2x16(w23.w)));
      ++tap;
    }
  }
  sum += texelFetch(tex_bias, ivec2(z, 0), 0);
  out_img = max(sum, vec4(0.0));
}
