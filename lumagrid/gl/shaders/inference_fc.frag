#version 300 es
// One fully-connected layer: output texel z = x + out_width * y holds outputs 4z..4z+3, each the
// dot product of the whole input (walked texel by texel in row order) with one weight row.
precision highp float;

uniform mediump sampler2D tex_input;
uniform mediump sampler2D tex_weight;
uniform mediump sampler2D tex_bias;
uniform highp vec2 inv_input_size;
uniform highp vec2 inv_weight_size;
uniform highp float out_width;
uniform mediump int loop_width;
uniform mediump int loop_height;
uniform mediump int activation;

out vec4 out_img;

vec4 texture_clamp_to_zero(mediump sampler2D tex, highp vec2 uv) {
  if (uv.x <= 0.0 || uv.y <= 0.0 || uv.x >= 1.0 || uv.y >= 1.0) return vec4(0.0);
  return texture(tex, uv);
}

void main() {
  float z = floor(gl_FragCoord.x) + out_width * floor(gl_FragCoord.y);
  vec4 weight_v = (4.0 * z + vec4(0.5, 1.5, 2.5, 3.5)) * inv_weight_size.y;
  float weight_u = 0.5 * inv_weight_size.x;
  vec4 sum = vec4(0.0);
  for (int r = 0; r < loop_height; ++r) {
    float v = (float(r) + 0.5) * inv_input_size.y;
    for (int j = 0; j < loop_width; ++j) {
      vec4 x = texture_clamp_to_zero(tex_input, vec2((float(j) + 0.5) * inv_input_size.x, v));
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
