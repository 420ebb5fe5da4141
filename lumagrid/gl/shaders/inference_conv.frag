#version 300 es
// One convolution layer over a packed tensor (four channels per texel, the channel groups of a
// pixel side by side along x). Each fragment computes one output texel: four output channels of
// one pixel.
//
// Every read is a texelFetch at integer texel coordinates: the values are those of texel-centre
// sampling, without the coordinate and filtering work a sampler does for each of the many reads.
precision mediump float;

uniform mediump sampler2D tex_input;
uniform highp usampler2D tex_weight;
uniform mediump sampler2D tex_bias;
uniform highp float channel_input_stride_x;
uniform highp float channel_output_stride_x;
uniform highp float conv_stride;
uniform highp float padding;
uniform mediump int loop_width;
uniform mediump int loop_height;
uniform mediump int activation;

out vec4 out_img;

void main() {
  highp float x_out = floor(gl_FragCoord.x / channel_output_stride_x);
  highp float z = floor(gl_FragCoord.x) - x_out * channel_output_stride_x;
  highp ivec2 start = ivec2((x_out * conv_stride - padding) * channel_input_stride_x,
                            floor(gl_FragCoord.y) * conv_stride - padding);
  // GLES 3.0 has no clamp-to-border: texels outside the input read as zero, which is the
  // convolution's zero padding on all four sides.
  highp ivec2 size = textureSize(tex_input, 0);

  // The weights of the four output channels: two packed rows, walked one texel per tap, each
  // texel two output channels' halves for the tap's four inputs.
  highp int row = 2 * int(z);
  highp int tap = 0;
  vec4 sum = vec4(0.0);
  for (int kr = 0; kr < loop_height; ++kr) {
    highp int y = start.y + kr;
    bool row_inside = y >= 0 && y < size.y;
    for (int j = 0; j < loop_width; ++j) {
      highp int x = start.x + j;
      vec4 v = row_inside && x >= 0 && x < size.x ? texelFetch(tex_input, ivec2(x, y), 0)
                                                  : vec4(0.0);
      uvec4 w01 = texelFetch(tex_weight, ivec2(tap, row), 0);
      uvec4 w23 = texelFetch(tex_weight, ivec2(tap, row + 1), 0);
      sum.r += dot(v, vec4(unpackHalf2x16(w01.x), unpackHalf2x16(w01.y)));
      sum.g += dot(v, vec4(unpackHalf2x16(w01.z), unpackHalf2x16(w01.w)));
      sum.b += dot(v, vec4(unpackHalf2x16(w23.x), unpackHalf2x16(w23.y)));
      sum.a += dot(v, vec4(unpackHalf2x16(w23.z), unpackHalf2x16(w23.w)));
      ++tap;
    }
  }
  sum += texelFetch(tex_bias, ivec2(z, 0), 0);
  out_img = activation > 0 ? max(sum, vec4(0.0)) : sum;
}
