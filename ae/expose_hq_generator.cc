// Renders linear 16-bit RGB into 8-bit RGB the way the camera's raw pipeline would: white balance
// and gain, colour matrix, tone curve, saturation curve and highlight/shadow saturation, in a
// 12-bit fixed-point intermediate (0 to 4095). Rounding is to nearest throughout.
#include "Halide.h"

namespace {

using namespace Halide;

class ExposeHq : public Generator<ExposeHq> {
 public:
  Input<Buffer<uint16_t>> input{"input", 3};
  Input<Buffer<float>> rgb_scales{"rgb_scales", 1};
  Input<Buffer<float>> ccm{"ccm", 2};  // ccm(j, i): weight of input channel j in output i.
  Input<Buffer<uint16_t>> punch_curve_plus_inv_sat_curve{"punch_curve_plus_inv_sat_curve", 1};
  Input<Buffer<uint16_t>> sat_curve{"sat_curve", 1};
  Input<int> white_level{"white_level"};
  Input<float> highlight_saturation{"highlight_saturation"};
  Input<float> shadow_saturation{"shadow_saturation"};
  Output<Buffer<uint8_t>> result{"result", 3};

  void generate() {
    // 1. Scale to 12 bits.
    scaled(x, y, c) = cast<int32_t>(
        round(min(cast<float>(input(x, y, c)) * rgb_scales(c) * 4095.0f / cast<float>(white_level),
                  4095.0f)));
    // 2. Colour matrix in Q12.
    matrix(j, i) =
        cast<int32_t>(cast<int16_t>(clamp(round(ccm(j, i) * 4096.0f), -32768.0f, 32767.0f)));
    Expr mixed = matrix(0, c) * scaled(x, y, 0) + matrix(1, c) * scaled(x, y, 1) +
                 matrix(2, c) * scaled(x, y, 2);
    corrected(x, y, c) = clamp((mixed + 2048) >> 12, 0, 4095);

    // 3. Tone curve on the mid level, applied as a gain of at least 1.
    Expr r = corrected(x, y, 0), g = corrected(x, y, 1), b = corrected(x, y, 2);
    Expr mid = (max(r, g, b) + min(r, g, b) + 1) >> 1;
    Expr punched = cast<float>(punch_curve_plus_inv_sat_curve(clamp(mid, 0, 4095)));
    tone_gain(x, y) = max(1.0f, punched / cast<float>(max(mid, 1)));
    toned(x, y, c) =
        clamp(cast<int32_t>(round(cast<float>(corrected(x, y, c)) * tone_gain(x, y))), 0, 4095);

    // 4. Saturation curve per channel.
    curved(x, y, c) = cast<int32_t>(sat_curve(toned(x, y, c)));

    // 5. Highlight and shadow saturation; bright saturated colours are partly protected.
    Expr cr = curved(x, y, 0), cg = curved(x, y, 1), cb = curved(x, y, 2);
    Expr mx = cast<float>(max(cr, cg, cb));
    Expr mn = cast<float>(min(cr, cg, cb));
    Expr s = (mx + mn) / 2.0f;
    Expr t = (4095.0f - s) / 4095.0f;
    Expr k = t * t * (shadow_saturation - highlight_saturation) + highlight_saturation;
    Expr mn_n = mn / 4095.0f;
    Expr mx_n = mx / 4095.0f;
    Expr p = 0.64f * (1.0f - mn_n * mn_n) * (mx_n * mx_n);
    stats(x, y) = {s, k, p};
    Expr v = cast<float>(curved(x, y, c));
    Expr sat = ((v - stats(x, y)[0]) * stats(x, y)[1] + stats(x, y)[0]) * (1.0f - stats(x, y)[2]) +
               stats(x, y)[2] * v;
    Expr out = cast<int32_t>(round(sat));

    // 6. To 8 bits, rounding on bit 3.
    result(x, y, c) = saturating_cast<uint8_t>((out >> 4) + ((out >> 3) & 1));

    input.dim(0).set_stride(3);
    input.dim(2).set_stride(1).set_bounds(0, 3);
    result.dim(0).set_stride(3);
    result.dim(2).set_stride(1).set_bounds(0, 3);
    rgb_scales.dim(0).set_bounds(0, 3);
    ccm.dim(0).set_bounds(0, 3);
    ccm.dim(1).set_bounds(0, 3);
    punch_curve_plus_inv_sat_curve.dim(0).set_bounds(0, 4096);
    sat_curve.dim(0).set_bounds(0, 4096);

    // Everything but the matrix is inlined into 16-pixel vectors of the output (two or four
    // machine vectors, which hides the latency of the table lookups); the three unrolled channels
    // share their common subexpressions.
    matrix.compute_root();
    result.reorder(c, x, y).bound(c, 0, 3).unroll(c).vectorize(x, 16, TailStrategy::GuardWithIf);
  }

 private:
  Var x{"x"}, y{"y"}, c{"c"}, i{"i"}, j{"j"};
  Func scaled{"scaled"}, matrix{"matrix"}, corrected{"corrected"}, tone_gain{"tone_gain"},
      toned{"toned"}, curved{"curved"}, stats{"stats"};
};

}  // namespace

HALIDE_REGISTER_GENERATOR(ExposeHq, expose_hq)
