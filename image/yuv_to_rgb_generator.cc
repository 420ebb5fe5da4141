// NV12/NV21 to 8-bit RGB with a 6-bit fixed-point matrix. Each chroma pair serves its whole 2x2
// block, without interpolation.
#include "Halide.h"

namespace {

using namespace Halide;

// Measured with the kernel benchmarks: on the calling thread a 320 x 240 image converts in about
// 70 us, as long as the pool takes to start and finish a loop; strips of 64k pixels keep each of
// the pool's tasks well above what handing it out costs.
constexpr int kParallelPixels = 320 * 240;
constexpr int kStripPixels = 64 * 1024;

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

    rgb.reorder(c, x, y).bound(c, 0, 3).unroll(c);
    // Waking the runtime's worker pool and handing out its tasks costs more than converting a
    // small image outright, so images under kParallelPixels convert on the calling thread and
    // larger ones in strips of about kStripPixels. A last strip shifted inwards (the default tail)
    // would start above row 0 and read outside the inputs; guarded strips only cover rows that
    // exist.
    const Expr pixels = rgb.dim(0).extent() * rgb.dim(1).extent();
    const Expr strip_rows = max(2, kStripPixels / max(1, rgb.dim(0).extent()));
    Var yo{"yo"};
    Stage threaded = rgb.specialize(pixels >= kParallelPixels);
    threaded.split(y, yo, y, strip_rows, TailStrategy::GuardWithIf).parallel(yo);
    for (Stage stage : {threaded, Stage(rgb)}) {
      stage.specialize(rgb.dim(0).stride() == 3).vectorize(x, 16, TailStrategy::GuardWithIf);
      stage.specialize(rgb.dim(0).stride() == 4).vectorize(x, 16, TailStrategy::GuardWithIf);
      stage.specialize_fail("YuvToRgb requires a source RGB to have x_stride of 3 or 4.");
    }
  }

 private:
  Var x{"x"}, y{"y"}, c{"c"};
};

}  // namespace

HALIDE_REGISTER_GENERATOR(Yuv420ToRgb, yuv420_to_rgb)
