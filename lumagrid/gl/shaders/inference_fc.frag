#version 300 es
// One fully-connected layer: output texel z = x + out_width * y holds outputs 4z..4z+3, each the
// dot product of the whole input (walked texel by texel in row order) with one weight row; the
// weights are packed two rows to a texel row, each texel two outputs' halves for four inputs.
// Every read is a texelFetch inside its texture.
precision highp float;

uniform mediump sampler2D tex_input;
uniform highp usampler2D tex_weight;
uniform mediump sampler2D tex_bias;
uniform highp float out_width;
uniform mediump int loop_width;
uniform mediump int loop_height;
uniform mediump int activation;

out vec4 out_img;

void main() {
  int z = int(floor(gl_FragCoord.x) + out_width * floor(gl_FragCoord.y));
  int row = 2 * z;
  int tap = 0;
  vec4 sum = vec4(0.0);
  for (int r = 0; r < loop_height; ++r) {
    for (int j = 0; j < loop_width; ++j) {
      vec4 x = texelFetch(tex_input, ivec2(j, r), 0);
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
  out_img = activation > 0 ? max(sum, vec4(0.0)) : sum;
}
