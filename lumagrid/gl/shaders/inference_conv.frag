#version 300 es
// One convolution layer over a packed tensor (four channels per texel, the channel groups of a
// pixel side by side along x). Each fragment computes one output texel: four output channels of
// one pixel.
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
uniform mediump int loop_width;
uniform mediump int loop_height;
uniform mediump int activation;

out vec4 out_img;

// GLES 3.0 has no clamp-to-border: texels outside the input read as zero, which is the
// convolution's zero padding on all four sides.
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

  // The weight rows of the four output channels, walked one texel per tap.
  highp vec4 weight_v = (4.0 * z + vec4(0.5, 1.5, 2.5, 3.5)) * inv_weight_size.y;
  highp float weight_u = 0.5 * inv_weight_size.x;
  vec4 sum = vec4(0.0);
  for (int kr = 0; kr < loop_height; ++kr) {
    highp float v = (start.y + float(kr) + 0.5) * inv_input_size.y;
    for (int j = 0; j < loop_width; ++j) {
      vec4 x = texture_clamp_to_zero(tex_input,
                                     vec2((start.x + float(j) + 0.5) * inv_input_size.x, v));
      sum.r += dot(x, texture(tex_weight, vec2(weight_u, weight_v.x)));
      sum.g += dot(x, texture(tex_weight, vec2(weight_u, weight_v.y)));
      sum.b += dot(x, texture(tex_weight, vec2(weight_u, weight_v.z)));
      sum.a += dot(x, texture(tex_weight, vec2(weight_u, weight_v.w)));
      weight_u += inv_weight_size.x;
    }
  }
  sum += texture(tex_bias, vec2((z + 0.5) * 4.0 * inv_weight_size.y, 0.5));
  out_img = activation > 0 ? max(sum, vec4(0.0)) : sum;
}
