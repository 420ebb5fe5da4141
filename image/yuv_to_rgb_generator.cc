// NV12/NV21 to 8-bit RGB with a 6-bit fixed-point matrix. Each chroma pair serves its whole 2x2
// block, without interpolation.
#include "Halide.h"

namespace {

using namespace Halide;

class Yuv420ToRgb : public Generator<Yuv420ToRgb> {
 public:
  GeneratorInput<Buffer<uint8_t>> luma{"luma", 2};
  GeneratorInput<Buffer<uint8_t>> chroma{"chroma", 3};
  // matrix(j, c): the weight of input j (Y, first chroma, second chroma) in output channel c.
  GeneratorInput<Buffer<int16_t>> matrix{"matrix", 2};
  GeneratorOutput<Buffer<uint8_t>> rgb{"rgb", 3};

  void generate() {
    const Expr y_value = cast<int16_t>(luma(x, y));
    const Expr c1 = cast<int16_t>(chroma(x / 2, y / 2, 0)) - 128;
    const Expr c2 = cast<int16_t>(chroma(x / 2, y / 2, 1)) - 128;
    const Expr sum = matrix(0, c) * y_value + matrix(1, c) * c1 + matrix(2, c) * c2 + 32;
    rgb(x, y, c) = cast<uint8_t>(clamp(sum >> 6, 0, 255));

    chroma.dim(0).set_stride(2);
    chroma.dim(2).set_stride(1).set_bounds(0, 2);
    matrix.dim(0).set_bounds(0, 3);
    matrix.dim(1).set_bounds(0, 3);
    rgb.dim(0).set_stride(Expr());
    rgb.dim(2).set_stride(1).set_bounds(0, 3);

    // Strips of 8 rows run in parallel. A last strip shifted inwards (the default tail) would
    // start above row 0 when the image has fewer than 8 rows and read outside the inputs; guarded
    // strips only cover rows that exist.
    rgb.reorder(c, x, y).bound(c, 0, 3).unroll(c).parallel(y, 8, TailStrategy::GuardWithIf);
    rgb.specialize(rgb.dim(0).stride() == 3).vectorize(x, 16, TailStrategy::GuardWithIf);
    rgb.specialize(rgb.dim(0).stride() == 4).vectorize(x, 16, TailStrategy::GuardWithIf);
    rgb.specialize_fail("YuvToRgb requires a source RGB to have x_stride of 3 or 4.");
  }

 private:
  Var x{"x"}, y{"y"}, c{"c"};
};

}  // namespace

HALIDE_REGISTER_GENERATOR(Yuv420ToRgb, yuv420_to_rgb)
