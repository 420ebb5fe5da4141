// The exposure library as the camera service uses it: loaded with dlopen, driven only through
// the exported factory and the public records.
#include <dlfcn.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "host/kelp_ae_tarn.h"

namespace tarn {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using Factory = std::unique_ptr<KelpAe> (*)();

std::unique_ptr<KelpAe> Create() {
  static const Factory factory = [] {
    void* handle = dlopen(KELP_AE_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    EXPECT_NE(handle, nullptr) << dlerror();
    return reinterpret_cast<Factory>(
        dlvsym(handle, "_ZN4tarn6KelpAe14CreateInstanceEv", "LIBLUMAGRID_1.0"));
  }();
  EXPECT_NE(factory, nullptr);
  return factory();
}

AeFrameMetadata Metadata() {
  AeFrameMetadata m = {};
  m.actual_analog_gain = 2;
  m.applied_digital_gain = 1;
  m.actual_exposure_time_ms = 10;
  m.sensor_sensitivity = 100;
  m.crop = {0, 1, 0, 1};
  return m;
}

AwbInfo Awb() { return {{1.8f, 1, 1, 1.5f}, {1, 0, 0, 0, 1, 0, 0, 0, 1}}; }

// A window onto a sunlit exterior in a dim room: a few clipped blocks, mostly dark ones.
std::unique_ptr<AeStatsIntelIpu6> Grid(int w = 96, int h = 72) {
  auto s = std::make_unique<AeStatsIntelIpu6>();
  *s = {};
  s->white_level = 255;
  s->grid_width = w;
  s->grid_height = h;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool window = x > w / 3 && x < w / 2 && y < h / 3;
      const uint8_t v = window ? 250 : uint8_t(8 + (x + y) % 24);
      s->grid_blocks[y * w + x] = {v, uint8_t(v * 0.6f), uint8_t(v * 0.7f), v,
                                   uint8_t(window ? 200 : 0)};
    }
  }
  return s;
}

struct Nv12 {
  Nv12(int w, int h) : luma(w * h), chroma(w * h / 2, 128) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) luma[y * w + x] = uint8_t(x < w / 4 ? 240 : 40 + y % 30);
    }
    buffer = {kNv12, w, h, {{w, h, w, luma.data()}, {w / 2, h / 2, w, chroma.data()}}};
  }
  std::vector<uint8_t> luma, chroma;
  YuvBuffer buffer;
};

TEST(KelpAeTarnTest, StatisticsGiveAnExposurePairWithinTheRatio) {
  auto ae = Create();
  ::testing::internal::CaptureStderr();
  const AeResult result = ae->ComputeKelpAe(4000, 3000, Metadata(), Awb(), *Grid(), 8.0f);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result.IsValid());
  EXPECT_LE(result.short_tet, result.long_tet);
  EXPECT_LE(result.long_tet / result.short_tet, 8.0f * 1.0001f);
  // Both types find exemplars in the embedded database.
  EXPECT_THAT(err, Not(HasSubstr("No AE training examples")));
}

TEST(KelpAeTarnTest, TheSmallestGridsGiveAFinitePair) {
  auto ae = Create();
  // 2 x 2 and 3 x 3 blocks make a single paxel; 2 x 40 a column of them.
  for (const auto& [w, h] : {std::pair{2, 2}, std::pair{3, 3}, std::pair{2, 40}}) {
    ::testing::internal::CaptureStderr();
    const AeResult result = ae->ComputeKelpAe(4000, 3000, Metadata(), Awb(), *Grid(w, h), 8.0f);
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::isfinite(result.short_tet) && result.short_tet > 0) << w << "x" << h;
    EXPECT_TRUE(std::isfinite(result.long_tet) && result.long_tet >= result.short_tet)
        << w << "x" << h;
  }
}

TEST(KelpAeTarnTest, ConsecutiveCallsShareThePreviousResult) {
  auto first = Create();
  auto second = Create();
  ::testing::internal::CaptureStderr();
  const AeResult a = first->ComputeKelpAe(4000, 3000, Metadata(), Awb(), *Grid(), 8.0f);
  const AeResult b = second->ComputeKelpAe(4000, 3000, Metadata(), Awb(), *Grid(), 8.0f);
  ::testing::internal::GetCapturedStderr();
  // The second search starts at the first answer and accepts it at once.
  EXPECT_EQ(a.short_tet, b.short_tet);
  EXPECT_EQ(a.long_tet, b.long_tet);
}

TEST(KelpAeTarnTest, FacesAndMeteringAreasReachTheEngine) {
  auto ae = Create();
  AeFrameMetadata with_area = Metadata();
  with_area.metering_areas = {{0.35f, 0.5f, 0.0f, 0.3f}};  // On the window.
  ::testing::internal::CaptureStderr();
  const AeResult plain = ae->ComputeKelpAe(4000, 3000, Metadata(), Awb(), *Grid(), 16.0f);
  const AeResult metered = ae->ComputeKelpAe(4000, 3000, with_area, Awb(), *Grid(), 16.0f);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(metered.IsValid());
  // Metering on the bright window exposes shorter.
  EXPECT_LT(metered.long_tet, plain.long_tet);
}

TEST(KelpAeTarnTest, BadStatisticsCallsReturnZeroWithOneLine) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    std::function<void(AeFrameMetadata*, AeStatsIntelIpu6*, float*, int*)> spoil;
    const char* message;
  };
  const Case cases[] = {
      {"ratio 0", [](auto*, auto*, float* r, int*) { *r = 0; }, "invalid max_hdr_ratio"},
      {"ratio nan", [&](auto*, auto*, float* r, int*) { *r = nan; }, "invalid max_hdr_ratio"},
      {"exposure nan",
       [&](AeFrameMetadata* m, auto*, auto*, int*) { m->actual_exposure_time_ms = nan; },
       "non-finite frame metadata"},
      {"no exposure",
       [](AeFrameMetadata* m, auto*, auto*, int*) { m->actual_exposure_time_ms = 0; },
       "invalid current TET"},
      {"huge grid", [](auto*, AeStatsIntelIpu6* s, auto*, int*) { s->grid_width = 1000; },
       "invalid statistics grid size"},
      {"negative grid", [](auto*, AeStatsIntelIpu6* s, auto*, int*) { s->grid_height = -1; },
       "invalid statistics grid size"},
      {"white level", [](auto*, AeStatsIntelIpu6* s, auto*, int*) { s->white_level = 0; },
       "invalid statistics white level"},
      {"frame size", [](auto*, auto*, auto*, int* w) { *w = 0; }, "invalid frame size 0x3000"},
  };
  auto ae = Create();
  for (const Case& c : cases) {
    AeFrameMetadata m = Metadata();
    auto stats = Grid();
    float ratio = 8;
    int width = 4000;
    c.spoil(&m, stats.get(), &ratio, &width);
    ::testing::internal::CaptureStderr();
    const AeResult result = ae->ComputeKelpAe(width, 3000, m, Awb(), *stats, ratio);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.short_tet, 0) << c.what;
    EXPECT_EQ(result.long_tet, 0) << c.what;
    EXPECT_THAT(err, HasSubstr(c.message)) << c.what;
    EXPECT_THAT(err, ::testing::StartsWith("ERROR: ")) << c.what;
  }
  AwbInfo bad_awb = Awb();
  bad_awb.ccm[4] = std::numeric_limits<float>::infinity();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(ae->ComputeKelpAe(4000, 3000, Metadata(), bad_awb, *Grid(), 8).IsValid());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "ERROR: ComputeKelpAe: non-finite white balance\n");
}

TEST(KelpAeTarnTest, Nv12FramesGiveAnExposurePair) {
  auto ae = Create();
  Nv12 frame(640, 480);
  ::testing::internal::CaptureStderr();
  const AeResult result = ae->ComputeLinearizedKelpAe(Metadata(), frame.buffer, 8.0f);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result.IsValid());
  EXPECT_LE(result.short_tet, result.long_tet);
}

TEST(KelpAeTarnTest, BadNv12BuffersReturnZeroWithOneLine) {
  struct Case {
    const char* what;
    std::function<void(YuvBuffer*)> spoil;
    const char* message;
  };
  const Case cases[] = {
      {"null luma", [](YuvBuffer* b) { b->planes[0].data = nullptr; }, "YUV plane without data"},
      {"null chroma", [](YuvBuffer* b) { b->planes[1].data = nullptr; }, "YUV plane without data"},
      {"narrow stride", [](YuvBuffer* b) { b->planes[0].stride = 100; },
       "YUV row stride below the plane width"},
      {"narrow chroma stride", [](YuvBuffer* b) { b->planes[1].stride = 319; },
       "YUV row stride below the plane width"},
      {"chroma size", [](YuvBuffer* b) { b->planes[1].height = 100; },
       "YUV chroma plane is not half the luma plane"},
      {"odd width", [](YuvBuffer* b) { b->planes[0].width = 641; },
       "YUV chroma plane is not half the luma plane"},
      {"empty", [](YuvBuffer* b) { b->planes[0].height = 0; }, "empty YUV luma plane"},
  };
  auto ae = Create();
  for (const Case& c : cases) {
    Nv12 frame(640, 480);
    c.spoil(&frame.buffer);
    ::testing::internal::CaptureStderr();
    const AeResult result = ae->ComputeLinearizedKelpAe(Metadata(), frame.buffer, 8.0f);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              std::string("ERROR: ComputeLinearizedKelpAe: ") + c.message + "\n")
        << c.what;
    EXPECT_EQ(result.short_tet, 0) << c.what;
    EXPECT_EQ(result.long_tet, 0) << c.what;
  }
  Nv12 frame(640, 480);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(ae->ComputeLinearizedKelpAe(Metadata(), frame.buffer, -2).IsValid());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "ERROR: ComputeLinearizedKelpAe: invalid max_hdr_ratio\n");
}

}  // namespace
}  // namespace tarn
