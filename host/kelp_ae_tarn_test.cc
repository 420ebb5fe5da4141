// The exposure library as the camera service uses it: loaded with dlopen, driven only through
// the exported factory and the public records.
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "absl/flags/commandlineflag.h"
#include "absl/flags/reflection.h"
#include "base/testing/captured_stderr.h"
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

// An NV12 frame of uniform grey whose planes each end at a page that cannot be read, so that a
// read one byte past either plane stops the test.
class GuardedNv12 {
 public:
  GuardedNv12(int w, int h) {
    const YuvBuffer::Plane luma = {w, h, w, Map(size_t(w) * h, 100, &luma_)};
    const YuvBuffer::Plane chroma = {w / 2, h / 2, w, Map(size_t(w) * (h / 2), 128, &chroma_)};
    buffer = {kNv12, w, h, {luma, chroma}};
  }
  ~GuardedNv12() {
    munmap(luma_.first, luma_.second);
    munmap(chroma_.first, chroma_.second);
  }
  YuvBuffer buffer;

 private:
  static const uint8_t* Map(size_t bytes, uint8_t value, std::pair<void*, size_t>* mapping) {
    const size_t page = sysconf(_SC_PAGESIZE);
    const size_t readable = (bytes + page - 1) / page * page;
    mapping->second = readable + page;
    mapping->first =
        mmap(nullptr, mapping->second, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(mapping->first, MAP_FAILED);
    auto* base = static_cast<uint8_t*>(mapping->first);
    EXPECT_EQ(mprotect(base + readable, page, PROT_NONE), 0);
    uint8_t* plane = base + readable - bytes;
    std::memset(plane, value, bytes);
    return plane;
  }
  std::pair<void*, size_t> luma_, chroma_;
};

TEST(KelpAeTarnTest, StatisticsGiveAnExposurePairWithinTheRatio) {
  auto ae = Create();
  kelp::CaptureStderr();
  const AeResult result = ae->ComputeKelpAe(4000, 3000, Metadata(), Awb(), *Grid(), 8.0f);
  const std::string err = kelp::GetCapturedStderr();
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
    kelp::CaptureStderr();
    const AeResult result = ae->ComputeKelpAe(4000, 3000, Metadata(), Awb(), *Grid(w, h), 8.0f);
    kelp::GetCapturedStderr();
    EXPECT_TRUE(std::isfinite(result.short_tet) && result.short_tet > 0) << w << "x" << h;
    EXPECT_TRUE(std::isfinite(result.long_tet) && result.long_tet >= result.short_tet)
        << w << "x" << h;
  }
}

TEST(KelpAeTarnTest, ConsecutiveCallsShareThePreviousResult) {
  auto first = Create();
  auto second = Create();
  kelp::CaptureStderr();
  const AeResult a = first->ComputeKelpAe(4000, 3000, Metadata(), Awb(), *Grid(), 8.0f);
  const AeResult b = second->ComputeKelpAe(4000, 3000, Metadata(), Awb(), *Grid(), 8.0f);
  kelp::GetCapturedStderr();
  // The second search starts at the first answer and accepts it at once.
  EXPECT_EQ(a.short_tet, b.short_tet);
  EXPECT_EQ(a.long_tet, b.long_tet);
}

TEST(KelpAeTarnTest, FacesAndMeteringAreasReachTheEngine) {
  auto ae = Create();
  AeFrameMetadata with_area = Metadata();
  with_area.metering_areas = {{0.35f, 0.5f, 0.0f, 0.3f}};  // On the window.
  kelp::CaptureStderr();
  const AeResult plain = ae->ComputeKelpAe(4000, 3000, Metadata(), Awb(), *Grid(), 16.0f);
  const AeResult metered = ae->ComputeKelpAe(4000, 3000, with_area, Awb(), *Grid(), 16.0f);
  kelp::GetCapturedStderr();
  ASSERT_TRUE(metered.IsValid());
  // Metering on the bright window exposes shorter.
  EXPECT_LT(metered.long_tet, plain.long_tet);
  // An area the crop shows in part is metered too.
  AeFrameMetadata cropped = with_area;
  cropped.crop = {0.4f, 1, 0, 1};
  kelp::CaptureStderr();
  const AeResult in_part = ae->ComputeKelpAe(4000, 3000, cropped, Awb(), *Grid(), 16.0f);
  EXPECT_THAT(kelp::GetCapturedStderr(), Not(HasSubstr("Dropped")));
  EXPECT_NE(in_part.long_tet, plain.long_tet);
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
      // Ratios below 1 used to come back as short > long, or as a short TET of inf.
      {"ratio 0.5", [](auto*, auto*, float* r, int*) { *r = 0.5f; }, "invalid max_hdr_ratio"},
      {"ratio 1e-45", [](auto*, auto*, float* r, int*) { *r = 1e-45f; }, "invalid max_hdr_ratio"},
      // Used to come back as {nan, nan}.
      {"negative sensitivity",
       [](AeFrameMetadata* m, auto*, auto*, int*) { m->sensor_sensitivity = -100; },
       "invalid sensor_sensitivity"},
      {"sensitivity -0",
       [](AeFrameMetadata* m, auto*, auto*, int*) { m->sensor_sensitivity = -0.0f; },
       "invalid sensor_sensitivity"},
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
      // Two negative factors used to pass for a positive TET.
      {"negative gain and time",
       [](AeFrameMetadata* m, auto*, auto*, int*) {
         m->actual_analog_gain = -2;
         m->actual_exposure_time_ms = -10;
       },
       "invalid analog or digital gain"},
      {"digital gain 0",
       [](AeFrameMetadata* m, auto*, auto*, int*) { m->applied_digital_gain = 0; },
       "invalid analog or digital gain"},
      {"TET overflows",
       [](AeFrameMetadata* m, auto*, auto*, int*) {
         m->actual_exposure_time_ms = 3e38f;
         m->actual_analog_gain = 2;
       },
       "invalid current TET"},
  };
  auto ae = Create();
  for (const Case& c : cases) {
    AeFrameMetadata m = Metadata();
    auto stats = Grid();
    float ratio = 8;
    int width = 4000;
    c.spoil(&m, stats.get(), &ratio, &width);
    kelp::CaptureStderr();
    const AeResult result = ae->ComputeKelpAe(width, 3000, m, Awb(), *stats, ratio);
    const std::string err = kelp::GetCapturedStderr();
    EXPECT_EQ(result.short_tet, 0) << c.what;
    EXPECT_EQ(result.long_tet, 0) << c.what;
    EXPECT_THAT(err, HasSubstr(c.message)) << c.what;
    EXPECT_THAT(err, ::testing::StartsWith("ERROR: ")) << c.what;
  }
}

TEST(KelpAeTarnTest, WhiteBalanceIsCheckedAsTheEngineReadsIt) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    std::function<void(AwbInfo*)> spoil;
    const char* message;  // Null where the record is usable.
  };
  const Case cases[] = {
      {"infinite matrix", [&](AwbInfo* a) { a->ccm[4] = inf; }, "non-finite white balance"},
      {"infinite gain", [&](AwbInfo* a) { a->gains[3] = -inf; }, "non-finite white balance"},
      // An unset record used to come back as a pair 8 stops above the frame.
      {"all gains 0", [](AwbInfo* a) { std::fill_n(a->gains, 4, 0.0f); },
       "invalid white balance gains"},
      {"negative gains", [](AwbInfo* a) { std::fill_n(a->gains, 4, -1.0f); },
       "invalid white balance gains"},
      {"red gain 0", [](AwbInfo* a) { a->gains[0] = 0; }, "invalid white balance gains"},
      {"greens -0", [](AwbInfo* a) { a->gains[1] = a->gains[2] = -0.0f; },
       "invalid white balance gains"},
      {"three gains, blue 0", [](AwbInfo* a) { a->gains[2] = a->gains[3] = 0; },
       "invalid white balance gains"},
      // A fourth gain of 0 or below marks a record of three RGB gains.
      {"three gains", [](AwbInfo* a) { a->gains[3] = 0; }, nullptr},
      {"three gains, fourth -1", [](AwbInfo* a) { a->gains[3] = -1; }, nullptr},
      // The greens are averaged: one of them alone at 0 still leaves a green gain.
      {"one green 0", [](AwbInfo* a) { a->gains[2] = 0; }, nullptr},
      // A matrix that turns white black, or below, in a channel used to give a pair as well.
      {"matrix 0", [](AwbInfo* a) { std::fill_n(a->ccm, 9, 0.0f); }, "invalid colour matrix"},
      {"matrix -identity", [](AwbInfo* a) { a->ccm[0] = a->ccm[4] = a->ccm[8] = -1; },
       "invalid colour matrix"},
      {"blue row sums to 0", [](AwbInfo* a) { a->ccm[6] = -1; }, "invalid colour matrix"},
      {"a camera's matrix",
       [](AwbInfo* a) {
         const float ccm[9] = {1.6f, -0.4f, -0.2f, -0.3f, 1.5f, -0.2f, 0.0f, -0.6f, 1.6f};
         std::copy(ccm, ccm + 9, a->ccm);
       },
       nullptr},
  };
  auto ae = Create();
  for (const Case& c : cases) {
    AwbInfo awb = Awb();
    c.spoil(&awb);
    kelp::CaptureStderr();
    const AeResult result = ae->ComputeKelpAe(4000, 3000, Metadata(), awb, *Grid(), 8);
    const std::string err = kelp::GetCapturedStderr();
    if (c.message == nullptr) {
      EXPECT_TRUE(result.IsValid()) << c.what << ": " << err;
      EXPECT_EQ(err, "") << c.what;
    } else {
      EXPECT_FALSE(result.IsValid()) << c.what;
      EXPECT_EQ(err, std::string("ERROR: ComputeKelpAe: ") + c.message + "\n") << c.what;
    }
  }
}

TEST(KelpAeTarnTest, FacesAndAreasThatCannotBePlacedAreLeftOut) {
  struct Case {
    const char* what;
    std::vector<NormalizedRect> faces;
    std::vector<NormalizedRect> metering_areas;
    NormalizedRect crop;
    const char* warning;
  };
  const NormalizedRect window = {0.35f, 0.5f, 0.0f, 0.3f};
  const NormalizedRect whole = {0, 1, 0, 1};
  const char* const no_area = "Dropped 1 faces without area";
  const char* const no_crop_2 = "Dropped 2 faces and metering areas: the crop has no area";
  const char* const no_crop_1 = "Dropped 1 faces and metering areas: the crop has no area";
  const char* const no_metering = "Dropped 1 metering areas without area or outside the crop";
  // Each used to move the pair (a face of size 0 weighs infinitely on one paxel) without a word.
  const Case cases[] = {
      {"inverted face", {{0.5f, 0.35f, 0.3f, 0.0f}}, {}, whole, no_area},
      {"face of size 0", {{0.4f, 0.4f, 0.2f, 0.2f}}, {}, whole, no_area},
      {"inverted crop", {window}, {window}, {1, 0, 1, 0}, no_crop_2},
      {"crop of size 0", {}, {window}, {0, 0, 0, 0}, no_crop_1},
      // An area the crop does not show, or of no size, would weigh the image's edge blocks or a
      // single one, half a stop off the short.
      {"area of size 0", {}, {{0.4f, 0.4f, 0.2f, 0.2f}}, whole, no_metering},
      {"inverted area", {}, {{0.5f, 0.35f, 0.3f, 0.0f}}, whole, no_metering},
      {"area outside the crop", {}, {{0.7f, 0.9f, 0.7f, 0.9f}}, {0, 0.5f, 0, 0.5f}, no_metering},
      {"area beyond the frame", {}, {{1.2f, 1.5f, 1.2f, 1.5f}}, whole, no_metering},
  };
  auto ae = Create();
  // The call on `m` gives the pair of the same call without faces or areas, and the warning.
  auto expect_left_out = [](const std::function<AeResult(const AeFrameMetadata&)>& call,
                            const AeFrameMetadata& m, const std::string& warning,
                            const char* what) {
    kelp::CaptureStderr();
    const AeResult plain = call(Metadata());
    kelp::GetCapturedStderr();
    kelp::CaptureStderr();
    const AeResult result = call(m);
    EXPECT_THAT(kelp::GetCapturedStderr(), HasSubstr(warning + "\n")) << what;
    EXPECT_EQ(result.short_tet, plain.short_tet) << what;
    EXPECT_EQ(result.long_tet, plain.long_tet) << what;
  };
  for (const Case& c : cases) {
    AeFrameMetadata m = Metadata();
    m.faces = c.faces;
    m.metering_areas = c.metering_areas;
    m.crop = c.crop;
    expect_left_out(
        [&](const AeFrameMetadata& n) {
          return ae->ComputeKelpAe(4000, 3000, n, Awb(), *Grid(), 8);
        },
        m, std::string("WARNING: ComputeKelpAe: ") + c.warning, c.what);
  }
  // The frame path takes faces alone.
  Nv12 frame(640, 480);
  for (const Case& c : cases) {
    if (c.faces.empty() || c.crop.x1 < c.crop.x0) continue;
    AeFrameMetadata m = Metadata();
    m.faces = c.faces;
    expect_left_out(
        [&](const AeFrameMetadata& n) { return ae->ComputeLinearizedKelpAe(n, frame.buffer, 8); },
        m, std::string("WARNING: ComputeLinearizedKelpAe: ") + c.warning, c.what);
  }
}

TEST(KelpAeTarnTest, Nv12FramesGiveAnExposurePair) {
  auto ae = Create();
  Nv12 frame(640, 480);
  kelp::CaptureStderr();
  const AeResult result = ae->ComputeLinearizedKelpAe(Metadata(), frame.buffer, 8.0f);
  kelp::GetCapturedStderr();
  ASSERT_TRUE(result.IsValid());
  EXPECT_LE(result.short_tet, result.long_tet);
}

// Frames up to about a million luma samples are metered on the calling thread alone: the service
// gets no worker threads in its process for them. (Threads already started by an earlier test of
// the same process would hide a new start; ctest runs each test on its own.)
TEST(KelpAeTarnTest, Nv12FramesOfPreviewSizesStartNoThread) {
  auto threads = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                         std::filesystem::directory_iterator());
  };
  auto ae = Create();
  const int before = threads();
  for (auto [w, h] : {std::pair{640, 480}, std::pair{320, 240}, std::pair{1280, 720}}) {
    Nv12 frame(w, h);
    kelp::CaptureStderr();
    EXPECT_TRUE(ae->ComputeLinearizedKelpAe(Metadata(), frame.buffer, 8.0f).IsValid());
    kelp::GetCapturedStderr();
    EXPECT_EQ(threads(), before) << w << "x" << h;
  }
}

TEST(KelpAeTarnTest, BadNv12BuffersReturnZeroWithOneLine) {
  struct Case {
    const char* what;
    std::function<void(YuvBuffer*)> spoil;
    const char* message;
  };
  const Case cases[] = {
      // Other layouts used to be metered as NV12.
      {"format 1", [](YuvBuffer* b) { b->format = YuvFormat(1); }, "YUV format is not NV12"},
      {"format -1", [](YuvBuffer* b) { b->format = YuvFormat(-1); }, "YUV format is not NV12"},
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
      {"chroma width 2^30", [](YuvBuffer* b) { b->planes[1].width = 1 << 30; },
       "YUV chroma plane is not half the luma plane"},
      {"empty", [](YuvBuffer* b) { b->planes[0].height = 0; }, "empty YUV luma plane"},
      // Strides that make a plane span more than 2 GiB used to abort the process in a kernel.
      {"stride 2^30", [](YuvBuffer* b) { b->planes[0].stride = b->planes[1].stride = 1 << 30; },
       "YUV plane spans more than 2 GiB"},
      {"chroma stride INT_MAX", [](YuvBuffer* b) { b->planes[1].stride = INT_MAX; },
       "YUV plane spans more than 2 GiB"},
      // Refused from the record alone, before anything is read.
      {"65536 x 65536",
       [](YuvBuffer* b) {
         b->planes[0] = {65536, 65536, 65536, b->planes[0].data};
         b->planes[1] = {32768, 32768, 65536, b->planes[1].data};
       },
       "YUV plane spans more than 2 GiB"},
  };
  auto ae = Create();
  for (const Case& c : cases) {
    Nv12 frame(640, 480);
    c.spoil(&frame.buffer);
    kelp::CaptureStderr();
    const AeResult result = ae->ComputeLinearizedKelpAe(Metadata(), frame.buffer, 8.0f);
    EXPECT_EQ(kelp::GetCapturedStderr(),
              std::string("ERROR: ComputeLinearizedKelpAe: ") + c.message + "\n")
        << c.what;
    EXPECT_EQ(result.short_tet, 0) << c.what;
    EXPECT_EQ(result.long_tet, 0) << c.what;
  }
  Nv12 frame(640, 480);
  kelp::CaptureStderr();
  EXPECT_FALSE(ae->ComputeLinearizedKelpAe(Metadata(), frame.buffer, -2).IsValid());
  EXPECT_EQ(kelp::GetCapturedStderr(), "ERROR: ComputeLinearizedKelpAe: invalid max_hdr_ratio\n");
}

// Frame sizes that used to crash the host or abort it, with what each gives now.
TEST(KelpAeTarnTest, Nv12FramesOfExtremeShapesGiveAPairOrAnError) {
  struct Case {
    int width, height;
    const char* message;  // Null: a valid pair.
  };
  const Case cases[] = {
      // Reductions beyond 128:1 on one axis read one row (or column) past the plane.
      {260, 10300, "Metering frame too small or has invalid aspect ratio."},
      {10300, 260, "Metering frame too small or has invalid aspect ratio."},
      {2580, 10300, nullptr},
      {12000, 9000, nullptr},
      // Reduced to fewer than 8 rows, the YUV-to-RGB kernel read above the first row and aborted.
      {640, 32, "Metering frame too small or has invalid aspect ratio."},
      {400, 12, "Metering frame too small or has invalid aspect ratio."},
      {640, 48, "Metering frame too small or has invalid aspect ratio."},
  };
  auto ae = Create();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    GuardedNv12 frame(c.width, c.height);
    kelp::CaptureStderr();
    const AeResult result = ae->ComputeLinearizedKelpAe(Metadata(), frame.buffer, 8.0f);
    const std::string err = kelp::GetCapturedStderr();
    EXPECT_THAT(err, Not(HasSubstr("halide_error")));
    if (c.message == nullptr) {
      EXPECT_TRUE(result.IsValid());
      EXPECT_LE(result.short_tet, result.long_tet);
    } else {
      EXPECT_EQ(result.short_tet, 0);
      EXPECT_EQ(result.long_tet, 0);
      EXPECT_THAT(err, HasSubstr(c.message));
    }
  }
}

// A kernel that refuses its buffers fails the call with {0, 0} after its reason alone: the
// callers between the kernel and the host, which report their failures too, add no line to it.
// A luma plane whose rows reach just under 2 GiB passes the adapter's own check, but 480 rows of
// its stride come to just over it, which the resampling kernel cannot address. The plane is
// reserved, not committed: any read sees zeros.
TEST(KelpAeTarnTest, AKernelFailureReturnsZeroAfterOneLine) {
  const int height = 480, stride = INT_MAX / height + 1;
  const size_t span = size_t{height - 1} * stride + 640;
  void* luma = mmap(nullptr, span, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(luma, MAP_FAILED);
  Nv12 frame(640, height);
  frame.buffer.planes[0] = {640, height, stride, static_cast<const uint8_t*>(luma)};
  auto ae = Create();
  kelp::CaptureStderr();
  const AeResult result = ae->ComputeLinearizedKelpAe(Metadata(), frame.buffer, 8.0f);
  const std::string err = kelp::GetCapturedStderr();
  munmap(luma, span);
  EXPECT_EQ(result.short_tet, 0);
  EXPECT_EQ(result.long_tet, 0);
  EXPECT_THAT(err, ::testing::MatchesRegex("ERROR: halide_error: [^\n]*exceeds the maximum "
                                           "size[^\n]*\n"));

  // The failure is over with the call: the next one meters normally.
  kelp::CaptureStderr();
  EXPECT_TRUE(ae->ComputeLinearizedKelpAe(Metadata(), Nv12(640, 480).buffer, 8.0f).IsValid());
  kelp::GetCapturedStderr();
}

TEST(KelpAeTarnTest, Nv12CallsWithUnusableScalarsReturnZeroWithOneLine) {
  struct Case {
    const char* what;
    std::function<void(AeFrameMetadata*, float*)> spoil;
    const char* message;
  };
  const Case cases[] = {
      // Used to return short > long, a short of 1.8e31 or inf.
      {"ratio 0.5", [](auto*, float* r) { *r = 0.5f; }, "invalid max_hdr_ratio"},
      {"ratio 1e-30", [](auto*, float* r) { *r = 1e-30f; }, "invalid max_hdr_ratio"},
      {"ratio 1e-45", [](auto*, float* r) { *r = 1e-45f; }, "invalid max_hdr_ratio"},
      // Used to return {nan, nan}.
      {"sensitivity -100", [](AeFrameMetadata* m, auto*) { m->sensor_sensitivity = -100; },
       "invalid sensor_sensitivity"},
      {"sensitivity -0", [](AeFrameMetadata* m, auto*) { m->sensor_sensitivity = -0.0f; },
       "invalid sensor_sensitivity"},
      {"sensitivity 0", [](AeFrameMetadata* m, auto*) { m->sensor_sensitivity = 0; },
       "invalid sensor_sensitivity"},
      // Two negative factors used to pass for a positive TET.
      {"negative gains",
       [](AeFrameMetadata* m, auto*) {
         m->actual_analog_gain = -2;
         m->applied_digital_gain = -1;
       },
       "invalid analog or digital gain"},
      // A TET that overflows is refused, not answered with the device's longest pair.
      {"TET overflows",
       [](AeFrameMetadata* m, auto*) {
         m->actual_exposure_time_ms = 1e30f;
         m->actual_analog_gain = 1e30f;
       },
       "invalid current TET"},
      // Refused in one line of the host's, not three of the engine's; a gain below 1 is not
      // refused on its own.
      {"gain below 1", [](AeFrameMetadata* m, auto*) { m->applied_digital_gain = 0.4f; },
       "analog x digital gain below 1"},
      {"gains 0.5 and 2",
       [](AeFrameMetadata* m, auto*) {
         m->actual_analog_gain = 0.5f;
         m->applied_digital_gain = 2;
       },
       nullptr},
  };
  auto ae = Create();
  Nv12 frame(640, 480);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AeFrameMetadata m = Metadata();
    float ratio = 8;
    c.spoil(&m, &ratio);
    kelp::CaptureStderr();
    const AeResult result = ae->ComputeLinearizedKelpAe(m, frame.buffer, ratio);
    const std::string err = kelp::GetCapturedStderr();
    if (c.message == nullptr) {
      EXPECT_TRUE(result.IsValid());
      EXPECT_THAT(err, Not(HasSubstr("ERROR")));
      continue;
    }
    EXPECT_EQ(err, std::string("ERROR: ComputeLinearizedKelpAe: ") + c.message + "\n");
    EXPECT_EQ(result.short_tet, 0);
    EXPECT_EQ(result.long_tet, 0);
  }
  // A ratio of exactly 1 is a single exposure.
  kelp::CaptureStderr();
  const AeResult single = ae->ComputeLinearizedKelpAe(Metadata(), frame.buffer, 1.0f);
  kelp::GetCapturedStderr();
  ASSERT_TRUE(single.IsValid());
  EXPECT_EQ(single.short_tet, single.long_tet);
}

// Sets a flag of the loaded library for the life of the object.
class ScopedFlag {
 public:
  ScopedFlag(const char* name, const char* value) : flag_(absl::FindCommandLineFlag(name)) {
    EXPECT_NE(flag_, nullptr) << name;
    if (flag_ == nullptr) return;
    saved_ = flag_->CurrentValue();
    std::string error;
    EXPECT_TRUE(flag_->ParseFrom(value, &error)) << error;
  }
  ~ScopedFlag() {
    if (flag_ == nullptr) return;
    std::string error;
    EXPECT_TRUE(flag_->ParseFrom(saved_, &error)) << error;
  }

 private:
  absl::CommandLineFlag* flag_;
  std::string saved_;
};

// The developer overrides bypass the range and ratio the engine otherwise keeps; what they make
// of a pair is still checked before it leaves the library.
TEST(KelpAeTarnTest, PairsOutsideTheRangeOrWithShortAboveLongAreNotReturned) {
  auto ae = Create();
  struct Case {
    const char* flag;
    const char* value;
  };
  const Case cases[] = {
      {"long_tet_override", "20000000"},  // Above the 12,000,000 ms of the device range.
      {"max_hdr_ratio_override", "0.5"},  // Short twice the long.
  };
  Nv12 frame(640, 480);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    ScopedFlag flag(c.flag, c.value);
    kelp::CaptureStderr();
    const AeResult stats = ae->ComputeKelpAe(4000, 3000, Metadata(), Awb(), *Grid(), 8.0f);
    const std::string stats_err = kelp::GetCapturedStderr();
    kelp::CaptureStderr();
    const AeResult yuv = ae->ComputeLinearizedKelpAe(Metadata(), frame.buffer, 8.0f);
    const std::string yuv_err = kelp::GetCapturedStderr();
    for (const auto& [result, err, entry] : {std::tuple{stats, stats_err, "ComputeKelpAe"},
                                             std::tuple{yuv, yuv_err, "ComputeLinearizedKelpAe"}}) {
      EXPECT_EQ(result.short_tet, 0) << entry;
      EXPECT_EQ(result.long_tet, 0) << entry;
      EXPECT_THAT(err, HasSubstr(std::string("ERROR: ") + entry + ": computed exposure pair {"))
          << entry;
    }
  }
}

}  // namespace
}  // namespace tarn
