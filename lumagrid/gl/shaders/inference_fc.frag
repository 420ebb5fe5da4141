#version 300 es
// One fully-connected layer: output texel z = x + out_width * y holds outputs 4z..4z+3, each the
// dot product of the whole input (walked texel by texel in row order) with one weight row. Every
// read is a texelFetch inside its texture.
precision highp float;

uniform mediump sampler2D tex_input;
uniform mediump sampler2D tex_weight;
uniform mediump sampler2D tex_bias;
uniform highp float out_width;
uniform mediump int loop_width;
uniform mediump int loop_height;
uniform mediump int activation;

out vec4 out_img;

void main() {
  int z = int(floor(gl_FragCoord.x) + out_width * floor(gl_FragCoord.y));
  int row = 4 * z;
  int tap = 0;
  vec4 sum = vec4(0.0);
  for (int r = 0; r < loop_height; ++r) {
    for (int j = 0; j < loop_width; ++j) {
      vec4 x = texelFetch(tex_input, ivec2(j, r), 0);
      sum.r += dot(x, texelFetch(tex_weight, ivec2(tap, row), 0));
      sum.g += dot(x, texelFetch(tex_weight, ivec2(tap, row + 1), 0));
      sum.b += dot(x, texelFetch(tex_weight, ivec2(tap, row + 2), 0));
      sum.a += dot(x, texelFetch(tex_weight, ivec2(tap, row + 3), 0));
      ++tap;
    }
  }
  sum += texelFetch(tex_bias, ivec2(z, 0), 0);
  out_img = activation > 0 ? max(sum, vec4(0.0)) : sum;
}
