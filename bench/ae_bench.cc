// Speed of the exposure engine's scene estimate and of its renderer.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ae/ae_helper.h"
#include "ae/ae_input.h"
#include "ae/dual_ae.h"
#include "ae/expose_hq.h"
#include "ae/raw_image_with_paxel_split.h"
#include "ae/split_hdr_image.h"
#include "ae/testing/expose_hq_reference.h"
#include "ae/testing/fixtures.h"
#include "build_tools/training_db_writer.h"
#include "image_metadata/spatial_gain_map.h"
#include "pocket/linearized_kelp_ae.h"

namespace kelp {
namespace {

// Fixed colour settings shared by the benchmarks, so that runs stay comparable. Each group of
// three matrix coefficients sums to 1, for example 1.7 - 0.5 - 0.2.
AwbInfo Wb() {
  AwbInfo wb{{2.0f, 1.0f, 1.0f, 1.6f}, {}, WhiteBalanceMethod::kVendor};
  const float ccm[9] = {1.7f, -0.5f, -0.2f, -0.25f, 1.45f, -0.2f, 0.05f, -0.6f, 1.55f};
  std::copy(ccm, ccm + 9, wb.rgb2rgb);
  return wb;
}

// A block of Gr and Gb `v`, R and B a little darker; saturated as given.
AeStatsGridBlockIntelIpu6 Block(uint8_t v, bool saturated) {
  // The casts drop the fraction: a v of 255 gives 153 and 178 for the darker channels.
  return {v, uint8_t(v * 0.6f), uint8_t(v * 0.7f), v, uint8_t(saturated ? 200 : 0)};
}

// Times the split and the image built from it on a 96x72 grid of random blocks, none marked
// saturated. The fixed seed gives the same grid on each run.
void BM_CreateFromStatisticsGrid(benchmark::State& state) {
  std::mt19937 rng(1);
  const AeStatsIntelIpu6 stats = testing::StatsGrid(96, 72, [&](int, int) {
    return AeStatsGridBlockIntelIpu6{uint8_t(rng()), uint8_t(rng()), uint8_t(rng()),
                                     uint8_t(rng()), 0};
  });
  for (auto _ : state) {
    // Built inside the loop, so its cost is part of the figure.
    const RawImageWithPaxelSplit split(stats);
    benchmark::DoNotOptimize(SplitHdrImage::CreateFromFrame(split, {10, Wb(), false}, nullptr));
  }
}
BENCHMARK(BM_CreateFromStatisticsGrid)->Unit(benchmark::kMicrosecond);

void BM_CreateFromRaw10Frame(benchmark::State& state) {
  // Packed RAW10 keeps four pixels in five bytes, so a 5000-byte row holds 4000 pixels and the
  // frame has 12 million.
  std::vector<uint8_t> packed(5000 * 3000);
  std::mt19937 rng(2);
  for (uint8_t& b : packed) b = uint8_t(rng());
  const RawReadView raw{PackedReadViewRaw10(GrayReadViewU8(packed.data(), 5000, 3000))};
  RawImageWithPaxelSplit::RawImageMetadata metadata;
  // The largest 10-bit value, 2^10 - 1.
  metadata.white_level = 1023;
  // The gain map and the context are made once, outside the timed loop.
  const SpatialGainMap sgm = ParameterizedSpatialGainMap({17, 13}, 2.0f, 2.0f);
  const Context context;
  for (auto _ : state) {
    const RawImageWithPaxelSplit split(raw, metadata, sgm, context);
    benchmark::DoNotOptimize(SplitHdrImage::CreateFromFrame(split, {10, Wb(), false}, nullptr));
  }
}
BENCHMARK(BM_CreateFromRaw10Frame)->Unit(benchmark::kMillisecond);

// The short's highlight limit on a grid with a window: every half binned by level, the bright ones
// grown into regions.
void BM_LongestTetClipping(benchmark::State& state) {
  std::mt19937 rng(4);
  const AeStatsIntelIpu6 stats = testing::StatsGrid(96, 72, [&](int x, int y) {
    // The window covers columns 33 to 47 and rows 0 to 23: 360 of 6912 blocks, about 5 percent.
    // Its levels run from 200 to 255 and the rest from 8 to 127, so only window blocks can reach
    // 255 and count as saturated.
    const bool window = x > 32 && x < 48 && y < 24;
    const uint8_t v = window ? uint8_t(200 + rng() % 56) : uint8_t(8 + rng() % 120);
    return Block(v, v == 255);
  });
  // Built once, so the loop times the limit query alone.
  const std::unique_ptr<SplitHdrImage> hdr =
      SplitHdrImage::CreateFromFrame(RawImageWithPaxelSplit(stats), {20, Wb(), false}, nullptr);
  for (auto _ : state) {
    benchmark::DoNotOptimize(hdr->LongestTetClipping(kShortClippedShare, kLightSourceShare));
  }
}
BENCHMARK(BM_LongestTetClipping)->Unit(benchmark::kMicrosecond);

// Per pixel against the scalar statement, on a grid of the size the search renders.
void BM_ExposeHq(benchmark::State& state) {
  const int w = 48, h = 36;
  InterleavedImageU16 in(w, h, 3);
  std::mt19937 rng(3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Samples span 0 to 32767, the same maximum that is passed to both renderers.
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
  // The average over 200 runs steadies the reference time. This part repeats whenever the library
  // calls the function again to settle its iteration count.
  const int runs = 200;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) scalar();
  const double scalar_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
  const auto kernel_start = std::chrono::steady_clock::now();
  // Counts the iterations so that the total measured below can be divided into a time per run.
  int64_t kernel_runs = 0;
  for (auto _ : state) {
    ExposeHq(in, 32767, 3.0f, wb, sat, out);
    ++kernel_runs;
  }
  const double kernel_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - kernel_start).count() /
      kernel_runs;
  // A run covers 48 * 36 = 1728 pixels, so 1.728 microseconds would read as 1 ns per pixel. A
  // speedup above 1 means that the kernel is faster than the reference.
  state.counters["ns_per_pixel"] = kernel_seconds * 1e9 / (w * h);
  state.counters["scalar_ns_per_pixel"] = scalar_seconds * 1e9 / (w * h);
  state.counters["speedup"] = scalar_seconds / kernel_seconds;
}
BENCHMARK(BM_ExposeHq)->Unit(benchmark::kMicrosecond);

// A database of 3,000 short and 9,000 long random but well-formed exemplars: rising histograms,
// log scene brightness over -9 to 8, T values over 40 to 220.
class Database {
 public:
  Database() {
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> unit(0, 1);
    AeTrainingData data;
    for (int mode = 0; mode < kAeTypeCount; ++mode) {
      for (int i = 0; i < (mode == kHdrShort ? 3000 : 9000); ++i) {
        AeExemplar e = {};
        e.avg_ldr_value = 40 + 180 * unit(rng);
        e.log_scene_brightness = -9 + 17 * unit(rng);
        e.histogram_shift = 3 + 5 * unit(rng);
        // About seven exemplars in ten have no clipped pixels; the others get a share below about
        // 0.2.
        e.fraction_pixels_clipped = unit(rng) < 0.7f ? 0 : 0.2f * unit(rng);
        e.has_faces = unit(rng) < 0.2f;
        for (int h = 0; h < kAeHistogramCount; ++h) {
          // Starts between -3000 and -2000 and then adds steps that are never negative, which
          // makes the histogram rise. The sum must fit in int16_t: 43 steps of at most 800 end no
          // higher than 32400, so check this before enlarging the steps.
          int v = -3000 + static_cast<int>(1000 * unit(rng));
          for (int k = 0; k < kAeHistogramValueCounts[h]; ++k) {
            v += static_cast<int>(800 * unit(rng));
            // The histograms lie in one flat vector, each from its own start index.
            e.features.vector[kAeHistogramStartIndices[h] + k] = static_cast<int16_t>(v);
          }
        }
        data.exemplars[mode].push_back(e);
      }
    }
    // The exemplars are moved out, so data must not be read after this.
    db_ = std::make_unique<testing::FixtureDatabase>(std::move(data));
  }
  const AeTrainingDatabase* get() const { return db_->get(); }

 private:
  std::unique_ptr<testing::FixtureDatabase> db_;
};

// The statistics path of the exported entry (AeInput from the grid, AeHelper::Run with the
// adapter's configuration), with the benchmark database in place of the embedded one.
void BM_StatisticsCall(benchmark::State& state) {
  // Argument 0 times calls without a previous result, 1 times calls that start from one.
  const bool warm = state.range(0) != 0;
  // The library may enter this function several times for each argument, so the 12,000 exemplars
  // are generated once and kept for the life of the process.
  static const Database* const db = new Database;
  const AeStatsIntelIpu6 stats = testing::StatsGrid(96, 72, [](int x, int y) {
    const bool window = x > 32 && x < 48 && y < 24;
    // Window blocks are 250 and marked saturated, while the rest stay between 8 and 31, which
    // gives a scene of strong contrast.
    return Block(window ? 250 : uint8_t(8 + (x + y) % 24), window);
  });
  AeHelperConfig config;
  config.device_tet_range = {0.1f, 12000000.0f};
  config.max_hdr_ratio = 8;
  config.device_sensitivity = 100;
  config.ae_training_db = db->get();
  config.label = "kelp_ae_tarn";
  AeHelperParams params;
  params.cache_previous_result = true;
  AeStatsMetadata metadata{Wb(), 20.0f, {}};
  auto call = [&] {
    // The helper is new in each call, so a previous result has to outlive it; that is why a free
    // function resets it.
    AeHelper helper(config);
    const AeInput input(stats, metadata);
    AeResults results;
    benchmark::DoNotOptimize(helper.Run(input, params, TetRangeSpec::DeviceRange(), &results));
  };
  // Drops what an earlier benchmark or an earlier entry into this one left behind, so both modes
  // begin alike.
  ResetPreviousTetsForTesting();
  if (warm) call();  // The previous result every timed call starts from.
  for (auto _ : state) {
    // The reset runs inside the timed loop, so the cold figure includes its small cost.
    if (!warm) ResetPreviousTetsForTesting();
    call();
  }
}
BENCHMARK(BM_StatisticsCall)->ArgName("warm")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The YUV path as the exported entry runs it (it meters with the embedded database).
void BM_LinearizedCall(benchmark::State& state) {
  YuvImage yuv(640, 480, YuvFormat::kNv12);
  // The left quarter of the frame is bright at 240; the rest cycles from 40 to 69 down the rows.
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x)
      yuv.luma_write_view()(x, y) = uint8_t(x < 160 ? 240 : 40 + y % 30);
  }
  // NV12 chroma has half the luma resolution in both directions, hence 320x240. The values 120 and
  // 136 lie 8 on either side of the neutral 128, a slight tint.
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      yuv.chroma_write_view()(x, y, 0) = 120;
      yuv.chroma_write_view()(x, y, 1) = 136;
    }
  }
  pocket::AeFrameMetadata metadata;
  metadata.actual_exposure_time_ms = 10;
  metadata.sensor_sensitivity = 100;
  // Made once and reused, so its construction is not timed.
  const Context context;
  for (auto _ : state) {
    benchmark::DoNotOptimize(pocket::ComputeLinearizedKelpAe(context, metadata, yuv, 8, nullptr));
  }
}
BENCHMARK(BM_LinearizedCall)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelp

// Defines main, so it has to stand outside the namespaces.
BENCHMARK_MAIN();
