// Ahead-of-time kernels of the resampling family: power-of-two box downsampling, bilinear
// upsampling, transposes and the per-tile clipped-pixel counters. The arithmetic of each is fixed
// (integer, exactly reproducible); schedules only decide speed.
#include <cstdint>
#include <functional>
#include <type_traits>
#include <vector>

#include "Halide.h"

namespace {

using namespace Halide;

template <typename T>
using Wider = std::conditional_t<sizeof(T) == 1, uint16_t, uint32_t>;

template <typename T>
constexpr int kVectorLanes = 16 / static_cast<int>(sizeof(T));

// Handing a loop to the runtime's worker pool costs more than the loop itself at the frame sizes
// the exposure library meters: the kernel benchmarks measured 100 to 350 us for a loop of one task
// a row (30 to 240 of them) that takes 10 to 100 us on the calling thread, the cost growing with
// the number of workers woken. So a loop goes to the pool only when its image holds at least
// kParallelWork units of work (each kernel says what a unit is; 2^20 of them take 30 to 130 us on
// the calling thread), and the box reduction and the clipped-pixel counter hand it out in strips,
// so that a mid-sized image wakes fewer workers. The reductions, bound by memory, were fastest
// with strips of 2^18 samples; the counter, which unpacks and compares every sample, with 2^17.
constexpr int kParallelWork = 1 << 20;
constexpr int kReductionStripWork = 1 << 18;
constexpr int kCounterStripWork = 1 << 17;

// Under `large`, runs `stage`'s loop over `y` as a parallel loop over strips of `rows` iterations
// (at least 1); otherwise the loop stays on the calling thread. The inner loop keeps the name `y`,
// so what is computed at `y` stays there in both forms.
template <typename S>
void ParallelStripsWhen(S stage, Expr large, Var y, Expr rows) {
  Var strip{y.name() + "_strip"};
  stage.specialize(large)
      .split(y, strip, y, max(1, rows), TailStrategy::GuardWithIf)
      .parallel(strip);
}

// Lets a 3-D buffer be interleaved: channels adjacent, pixels `channels` samples apart.
template <typename Buffer>
void AllowInterleaved(Buffer& buffer) {
  buffer.dim(0).set_stride(Expr());
  buffer.dim(2).set_stride(1);
}

// Vectorises `f` along x. For interleaved images of 1 to 4 channels (`is_interleaved(n)` says
// whether both buffers hold n interleaved channels) the channel loop is unrolled inside x, so
// that loads and stores along x touch consecutive samples. Returns the five forms so scheduled.
template <typename S>
std::vector<Stage> VectorizeInterleaved(S f, const std::function<Expr(int)>& is_interleaved, Var x,
                                        Var y, Var c, int lanes) {
  std::vector<Stage> forms;
  for (int channels = 1; channels <= 4; ++channels) {
    forms.push_back(f.specialize(is_interleaved(channels))
                        .reorder(c, x, y)
                        .unroll(c, channels, TailStrategy::GuardWithIf)
                        .vectorize(x, lanes, TailStrategy::GuardWithIf));
  }
  forms.push_back(f.vectorize(x, lanes, TailStrategy::GuardWithIf));
  return forms;
}

// Each output sample is the mean of its factor x factor block, rounded half up.
template <typename T>
class BoxDownsample : public Generator<BoxDownsample<T>> {
 public:
  GeneratorParam<int> factor{"factor", 2};
  GeneratorInput<Buffer<T>> image{"image", 3};
  GeneratorOutput<Buffer<T>> downsampled{"downsampled", 3};

  void generate() {
    const int f = factor;
    int shift = 0;
    while ((1 << shift) < f * f) ++shift;
    const Type wide = type_of<Wider<T>>();

    // Columns first: f rows summed with whole-vector loads, then f neighbouring column sums per
    // output sample, which touches only 1/f of the data with strided reads.
    RDom ry(0, f, "ry");
    column_sum(x, y, c) = sum(cast(wide, image(x, y * f + ry, c)));
    RDom rx(0, f, "rx");
    block_sum(x, y, c) = sum(column_sum(x * f + rx, y, c));
    downsampled(x, y, c) = cast<T>((block_sum(x, y, c) + (f * f / 2)) >> shift);

    AllowInterleaved(image);
    AllowInterleaved(downsampled);
    auto interleaved = [&](int n) {
      return downsampled.dim(2).extent() == n && image.dim(0).stride() == n &&
             downsampled.dim(0).stride() == n;
    };
    // A unit of work is an input sample.
    const Expr row_samples = downsampled.dim(0).extent() * f * f * downsampled.dim(2).extent();
    const Expr large = row_samples * downsampled.dim(1).extent() >= kParallelWork;
    const Expr strip_rows = kReductionStripWork / max(1, row_samples);
    downsampled.compute_root();
    for (Stage form :
         VectorizeInterleaved(Func(downsampled), interleaved, x, y, c, kVectorLanes<T>)) {
      ParallelStripsWhen(form, large, y, strip_rows);
    }
    column_sum.compute_at(downsampled, y);
    VectorizeInterleaved(column_sum, interleaved, x, y, c, kVectorLanes<Wider<T>> * 2);
  }

 private:
  Var x{"x"}, y{"y"}, c{"c"};
  Func column_sum{"column_sum"}, block_sum{"block_sum"};
};

// Bilinear upsampling by rate_x and rate_y in 16.16 fixed point, vertical pass first.
template <typename T>
class BilinearUpsample : public Generator<BilinearUpsample<T>> {
 public:
  GeneratorInput<Buffer<T>> input{"input", 3};
  GeneratorInput<float> rate_x{"rate_x"};
  GeneratorInput<float> rate_y{"rate_y"};
  GeneratorOutput<Buffer<T>> output{"output", 3};

  void generate() {
    const Expr inv_x = cast<int32_t>(Halide::round(65536.0f / rate_x));
    const Expr inv_y = cast<int32_t>(Halide::round(65536.0f / rate_y));

    // Source position (i + 0.5) / rate - 0.5 in 16.16, rounded down.
    const Expr py = ((2 * y + 1) * inv_y - 65536) >> 1;
    const Expr top = clamp(py >> 16, 0, input.dim(1).extent() - 1);
    const Expr bottom = clamp((py >> 16) + 1, 0, input.dim(1).extent() - 1);
    upsampled_y(x, y, c) = Blend(input(x, top, c), input(x, bottom, c), (py >> 8) & 255);

    // The horizontal taps depend on x only: tabulated once per call.
    const Expr px = ((2 * x + 1) * inv_x - 65536) >> 1;
    taps_x(x) = {clamp(px >> 16, 0, input.dim(0).extent() - 1),
                 clamp((px >> 16) + 1, 0, input.dim(0).extent() - 1), (px >> 8) & 255};
    output(x, y, c) =
        Blend(upsampled_y(taps_x(x)[0], y, c), upsampled_y(taps_x(x)[1], y, c), taps_x(x)[2]);

    AllowInterleaved(input);
    AllowInterleaved(output);
    // Vectors run down the columns: the horizontal taps of an output column are the same source
    // columns in every row, so with the vertical pass stored column-major per strip of rows the
    // horizontal pass reads whole vectors instead of gathering one sample per lane.
    // A unit of work is an input sample read: two for the vertical pass and two for the
    // horizontal one an output sample.
    Var yo{"yo"}, yi{"yi"};
    const int lanes = kVectorLanes<T>;
    const Expr row_samples = 4 * output.dim(0).extent() * output.dim(2).extent();
    output.compute_root()
        .split(y, yo, yi, lanes, TailStrategy::GuardWithIf)
        .reorder(yi, c, x, yo)
        .vectorize(yi);
    // Its tasks are strips of a vector of rows already; longer strips measured slower.
    output.specialize(row_samples * output.dim(1).extent() >= kParallelWork).parallel(yo);
    upsampled_y.compute_at(output, yo)
        .reorder_storage(y, c, x)
        .reorder(y, c, x)
        .vectorize(y, lanes, TailStrategy::GuardWithIf);
    taps_x.compute_root().vectorize(x, 8, TailStrategy::GuardWithIf);
  }

 private:
  // a + (b - a) * w / 255 for 8 bits (w / 65535 for 16 bits, w widened by 257), rounded.
  static Expr Blend(Expr a, Expr b, Expr w8) {
    if (sizeof(T) == 1) {
      const Expr w = cast<uint16_t>(w8);
      const Expr v = cast<uint16_t>(a) * (255 - w) + cast<uint16_t>(b) * w;
      const Expr t = v + 128;
      return cast<T>((t + (t >> 8)) >> 8);
    }
    const Expr w = cast<uint32_t>(w8) * 257;
    const Expr v = cast<uint32_t>(a) * (65535 - w) + cast<uint32_t>(b) * w;
    const Expr t = v + 32768;
    return cast<T>((t + (t >> 16)) >> 16);
  }

  Var x{"x"}, y{"y"}, c{"c"};
  Func upsampled_y{"upsampled_y"}, taps_x{"taps_x"};
};

// output(x, y) = input(y, x), in cache-friendly tiles on the calling thread.
template <typename T>
class Transpose : public Generator<Transpose<T>> {
 public:
  GeneratorInput<Buffer<T>> input{"input", 2};
  GeneratorOutput<Buffer<T>> output{"output", 2};

  void generate() {
    output(x, y) = input(y, x);
    // Samples may be one channel of an interleaved array; dense rows get the fast schedule.
    input.dim(0).set_stride(Expr());
    output.dim(0).set_stride(Expr());
    const int vector = 16 / static_cast<int>(sizeof(T));
    Var xo{"xo"}, yo{"yo"}, xi{"xi"}, yi{"yi"};
    output.specialize(input.dim(0).stride() == 1 && output.dim(0).stride() == 1)
        .tile(x, y, xo, yo, xi, yi, vector, vector, TailStrategy::GuardWithIf)
        .vectorize(xi)
        .unroll(yi);
  }

 private:
  Var x{"x"}, y{"y"};
};

// count_clipped(tx, ty, q) is the number of samples >= white_level in the 16x16 pixel tile
// (tx, ty) at quad position q (0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right).
// `clipped(qx, qy, q)` is 1 for a clipped sample of quad (qx, qy). Columns of 8 quads are summed
// first with whole-vector loads, then 8 column sums per tile.
void DefineClippedCounts(Func clipped, Func count_clipped) {
  Var qx{"qx"}, tx{"tx"}, ty{"ty"}, q{"q"};
  Func column_count{"column_count"};
  RDom ry(0, 8, "ry");
  column_count(qx, ty, q) = sum(clipped(qx, 8 * ty + ry, q));
  RDom rx(0, 8, "rx");
  count_clipped(tx, ty, q) = cast<int16_t>(sum(column_count(8 * tx + rx, ty, q)));

  // A unit of work is an input sample, 16 x 16 of them a tile.
  const Expr tile_row_samples = count_clipped.output_buffer().dim(0).extent() * 16 * 16;
  count_clipped.compute_root().bound(q, 0, 4).reorder(q, tx, ty).unroll(q);
  count_clipped.vectorize(tx, 8, TailStrategy::GuardWithIf);
  ParallelStripsWhen(
      count_clipped,
      tile_row_samples * count_clipped.output_buffer().dim(1).extent() >= kParallelWork, ty,
      kCounterStripWork / max(1, tile_row_samples));
  column_count.compute_at(count_clipped, ty)
      .reorder(qx, q, ty)
      .vectorize(qx, 16, TailStrategy::GuardWithIf);
}

class CountClippedPixelsRaw16 : public Generator<CountClippedPixelsRaw16> {
 public:
  GeneratorInput<Buffer<uint16_t>> input{"input", 2};
  GeneratorInput<uint16_t> white_level{"white_level"};
  GeneratorOutput<Buffer<int16_t>> count_clipped{"count_clipped", 3};

  void generate() {
    // Samples of a last partial tile beyond the image are not counted.
    Func pixels = BoundaryConditions::repeat_edge(input);
    Var qx{"qx"}, qy{"qy"}, q{"q"};
    const Expr x = 2 * qx + q % 2;
    const Expr y = 2 * qy + q / 2;
    Func clipped{"clipped"};
    clipped(qx, qy, q) = select(
        pixels(x, y) >= white_level && x < input.dim(0).extent() && y < input.dim(1).extent(),
        cast<uint8_t>(1), cast<uint8_t>(0));
    DefineClippedCounts(clipped, count_clipped);
  }
};

class CountClippedPixelsRaw10 : public Generator<CountClippedPixelsRaw10> {
 public:
  GeneratorInput<Buffer<uint8_t>> input{"input", 2};
  GeneratorInput<uint16_t> white_level{"white_level"};
  GeneratorOutput<Buffer<int16_t>> count_clipped{"count_clipped", 3};

  void generate() {
    // Tiles are unpacked by an extern stage into (quad x, quad y, quad position); beyond the image
    // edge it mirrors whole quads, so a partial tile counts mirrored samples too.
    Func quads{"quads"};
    std::vector<ExternFuncArgument> args = {Expr(1 /* kMirrorImage */), input};
    quads.define_extern("UnpackRaw10Tile", args, UInt(16), 3, NameMangling::C);
    Var qx{"qx"}, qy{"qy"}, q{"q"};
    Func clipped{"clipped"};
    clipped(qx, qy, q) =
        select(quads(qx, qy, q) >= white_level, cast<uint8_t>(1), cast<uint8_t>(0));
    DefineClippedCounts(clipped, count_clipped);
    quads.compute_at(count_clipped, Var("ty"));
  }
};

}  // namespace

HALIDE_REGISTER_GENERATOR(BoxDownsample<uint8_t>, box_downsample_u8)
HALIDE_REGISTER_GENERATOR(BoxDownsample<uint16_t>, box_downsample_u16)
HALIDE_REGISTER_GENERATOR(BilinearUpsample<uint8_t>, bilinear_upsample_u8)
HALIDE_REGISTER_GENERATOR(BilinearUpsample<uint16_t>, bilinear_upsample_u16)
HALIDE_REGISTER_GENERATOR(Transpose<uint8_t>, transpose_u8)
HALIDE_REGISTER_GENERATOR(Transpose<uint16_t>, transpose_u16)
HALIDE_REGISTER_GENERATOR(Transpose<uint32_t>, transpose_u32)
HALIDE_REGISTER_GENERATOR(CountClippedPixelsRaw16, count_clipped_pixels_raw16)
HALIDE_REGISTER_GENERATOR(CountClippedPixelsRaw10, count_clipped_pixels_raw10)
