// Speed of the exposure engine's scene estimate and of its renderer.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

#include "ae/expose_hq.h"
#include "ae/raw_image_with_paxel_split.h"
#include "ae/split_hdr_image.h"
#include "ae/testing/expose_hq_reference.h"
#include "image_metadata/spatial_gain_map.h"

namespace kelp {
namespace {

AwbInfo Wb() {
  AwbInfo wb{{2.0f, 1.0f, 1.0f, 1.6f}, {}, WhiteBalanceMethod::kVendor};
  const float ccm[9] = {1.7f, -0.5f, -0.2f, -0.25f, 1.45f, -0.2f, 0.05f, -0.6f, 1.55f};
  std::copy(ccm, ccm + 9, wb.rgb2rgb);
  return wb;
}

void BM_CreateFromStatisticsGrid(benchmark::State& state) {
  AeStatsIntelIpu6 stats = {};
  stats.white_level = 255;
  stats.grid_width = 96;
  stats.grid_height = 72;
  std::mt19937 rng(1);
  for (int i = 0; i < 96 * 72; ++i) {
    stats.grid_blocks[i] = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 0};
  }
  for (auto _ : state) {
    const RawImageWithPaxelSplit split(stats);
    benchmark::DoNotOptimize(SplitHdrImage::CreateFromFrame(split, {10, Wb(), false}, nullptr));
  }
}
BENCHMARK(BM_CreateFromStatisticsGrid)->Unit(benchmark::kMicrosecond);

void BM_CreateFromRaw10Frame(benchmark::State& state) {
  std::vector<uint8_t> packed(5000 * 3000);
  std::mt19937 rng(2);
  for (uint8_t& b : packed) b = uint8_t(rng());
  const RawReadView raw{PackedReadViewRaw10(GrayReadViewU8(packed.data(), 5000, 3000))};
  RawImageWithPaxelSplit::RawImageMetadata metadata;
  metadata.white_level = 1023;
  const SpatialGainMap sgm = ParameterizedSpatialGainMap({17, 13}, 2.0f, 2.0f);
  const Context context;
  for (auto _ : state) {
    const RawImageWithPaxelSplit split(raw, metadata, sgm, context);
    benchmark::DoNotOptimize(SplitHdrImage::CreateFromFrame(split, {10, Wb(), false}, nullptr));
  }
}
BENCHMARK(BM_CreateFromRaw10Frame)->Unit(benchmark::kMillisecond);

// Per pixel against the scalar statement, on a grid of the size the search renders.
void BM_ExposeHq(benchmark::State& state) {
  const int w = 48, h = 36;
  InterleavedImageU16 in(w, h, 3);
  std::mt19937 rng(3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) in(x, y, c) = uint16_t(rng() % 32768);
    }
  }
  InterleavedImageU8 out(w, h, 3);
  const AwbInfo wb = Wb();
  const ColorSatParams sat{1.2f, 0.9f};
  auto scalar = [&] {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const uint16_t px[3] = {in(x, y, 0), in(x, y, 1), in(x, y, 2)};
        testing::ExposeHqReferencePixel(px, 32767, 3.0f, wb, sat, &out(x, y, 0));
      }
    }
    benchmark::DoNotOptimize(out.base());
  };
  const int runs = 200;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) scalar();
  const double scalar_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
  const auto kernel_start = std::chrono::steady_clock::now();
  int64_t kernel_runs = 0;
  for (auto _ : state) {
    ExposeHq(in, 32767, 3.0f, wb, sat, out);
    ++kernel_runs;
  }
  const double kernel_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - kernel_start).count() /
      kernel_runs;
  state.counters["ns_per_pixel"] = kernel_seconds * 1e9 / (w * h);
  state.counters["scalar_ns_per_pixel"] = scalar_seconds * 1e9 / (w * h);
  state.counters["speedup"] = scalar_seconds / kernel_seconds;
}
BENCHMARK(BM_ExposeHq)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelp

BENCHMARK_MAIN();
