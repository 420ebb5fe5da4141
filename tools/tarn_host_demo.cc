// Plays the camera service: creates a headless OpenGL ES 3.0 context, loads both libraries the
// way the service does (dlopen, then the versioned factory symbol) and uses what they offer.
//
// The scene is a synthetic linear HDR one, a dim room with a sunlit window, seen by a simple
// camera model: the exposure library meters it from the IPU6 statistics grid and from a small
// NV12 frame, and the demo prints the short and long TETs it picks.
//
//   tarn_host_demo [--exposure-lib PATH] [--tonegrid-lib PATH]
#include <dlfcn.h>

#include <GLES3/gl3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gpu/gles/testing/headless_context.h"
#include "host/kelp_ae_tarn.h"

namespace {

constexpr char kVersion[] = "LIBLUMAGRID_1.0";

struct Library {
  const char* title;
  std::string path;
  const char* factory_name;  // Demangled, for the report.
  const char* factory_symbol;
};

// Loads one library and looks its factory up at the shared version node; null when absent.
void* LoadFactory(const Library& library) {
  void* handle = dlopen(library.path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::printf("%s: cannot load %s: %s\n", library.title, library.path.c_str(), dlerror());
    return nullptr;
  }
  std::printf("%s: loaded %s\n", library.title, library.path.c_str());
  void* factory = dlvsym(handle, library.factory_symbol, kVersion);
  std::printf("  %s@%s: %s\n", library.factory_name, kVersion,
              factory != nullptr ? "exported" : "not built yet");
  return factory;
}

// Scene radiance at (u, v) in [0, 1)^2, relative to what saturates the sensor at 10 ms: a dim
// room (about 2 % of full scale) with a window onto a sunlit exterior (up to 8 times full scale).
void Radiance(float u, float v, float rgb[3]) {
  const bool window = u > 0.55f && u < 0.85f && v > 0.15f && v < 0.55f;
  if (window) {
    const float sky = v < 0.35f ? 8.0f : 1.5f;
    rgb[0] = 0.8f * sky, rgb[1] = 0.9f * sky, rgb[2] = 1.0f * sky;
    return;
  }
  const float falloff = 0.01f + 0.03f * (1.0f - std::fabs(u - 0.7f));
  rgb[0] = falloff * 1.1f, rgb[1] = falloff, rgb[2] = falloff * 0.8f;
}

// The IPU6 grid a camera at `tet` ms (full scale at 10 ms) reports for the scene.
std::unique_ptr<tarn::AeStatsIntelIpu6> Statistics(float tet, int w, int h) {
  auto stats = std::make_unique<tarn::AeStatsIntelIpu6>();
  std::memset(stats.get(), 0, sizeof(*stats));
  stats->white_level = 255;
  stats->grid_width = w;
  stats->grid_height = h;
  constexpr int kSamples = 4;  // Per block and direction.
  for (int by = 0; by < h; ++by) {
    for (int bx = 0; bx < w; ++bx) {
      float sum[3] = {0, 0, 0};
      bool clipped = false;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          float rgb[3];
          Radiance((bx + (sx + 0.5f) / kSamples) / w, (by + (sy + 0.5f) / kSamples) / h, rgb);
          for (int c = 0; c < 3; ++c) {
            const float level = rgb[c] * tet / 10.0f;
            clipped |= level >= 1.0f;
            sum[c] += std::min(level, 1.0f);
          }
        }
      }
      auto byte = [](float v) { return static_cast<uint8_t>(std::lround(v * 255)); };
      const float n = kSamples * kSamples;
      stats->grid_blocks[by * w + bx] = {byte(sum[1] / n), byte(sum[0] / n), byte(sum[2] / n),
                                         byte(sum[1] / n), static_cast<uint8_t>(clipped ? 255 : 0)};
    }
  }
  return stats;
}

// An NV12 frame of the scene at `tet` ms through a gamma-2.2 camera curve.
struct Nv12Frame {
  Nv12Frame(float tet, int w, int h) : luma(w * h), chroma(w * h / 2, 128) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        float rgb[3];
        Radiance((x + 0.5f) / w, (y + 0.5f) / h, rgb);
        const float level =
            std::min(1.0f, (0.299f * rgb[0] + 0.587f * rgb[1] + 0.114f * rgb[2]) * tet / 10.0f);
        luma[y * w + x] = static_cast<uint8_t>(std::lround(255 * std::pow(level, 1 / 2.2f)));
      }
    }
    buffer = {tarn::kNv12, w, h, {{w, h, w, luma.data()}, {w / 2, h / 2, w, chroma.data()}}};
  }
  std::vector<uint8_t> luma, chroma;
  tarn::YuvBuffer buffer;
};

void PrintPair(const char* what, const tarn::AeResult& result) {
  if (!result.IsValid()) {
    std::printf("  %s: no exposure (the library reported an error)\n", what);
    return;
  }
  std::printf("  %s: short TET %.3f ms, long TET %.3f ms (HDR ratio %.2f)\n", what,
              result.short_tet, result.long_tet, result.long_tet / result.short_tet);
}

void RunExposure(void* factory_symbol) {
  using Factory = std::unique_ptr<tarn::KelpAe> (*)();
  std::unique_ptr<tarn::KelpAe> ae = reinterpret_cast<Factory>(factory_symbol)();
  tarn::AeFrameMetadata metadata = {};
  metadata.actual_analog_gain = 1;
  metadata.applied_digital_gain = 1;
  metadata.actual_exposure_time_ms = 10;
  metadata.sensor_sensitivity = 100;
  metadata.crop = {0, 1, 0, 1};
  const tarn::AwbInfo awb = {{1.9f, 1, 1, 1.6f}, {1, 0, 0, 0, 1, 0, 0, 0, 1}};
  constexpr float kMaxHdrRatio = 16;
  std::printf("Scene: dim room with a sunlit window, captured at TET 10 ms, max HDR ratio %.0f\n",
              kMaxHdrRatio);
  const tarn::AeResult from_stats =
      ae->ComputeKelpAe(4000, 3000, metadata, awb, *Statistics(10, 96, 72), kMaxHdrRatio);
  const Nv12Frame frame(10, 640, 480);
  const tarn::AeResult from_yuv = ae->ComputeLinearizedKelpAe(metadata, frame.buffer, kMaxHdrRatio);
  PrintPair("from the 96x72 IPU6 statistics grid", from_stats);
  PrintPair("from a 640x480 NV12 frame", from_yuv);
}

}  // namespace

int main(int argc, char** argv) {
  // The libraries write their messages to standard error; keep the report in step with them.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Library exposure{"exposure library", KELP_AE_LIBRARY, "tarn::KelpAe::CreateInstance()",
                   "_ZN4tarn6KelpAe14CreateInstanceEv"};
  Library tonegrid{
      "tonegrid library", LUMAGRID_LIBRARY,
      "tarn::LumagridLinearRgbPipelineTarn::CreatePipeline(const Options&, std::string)",
      "_ZN4tarn29LumagridLinearRgbPipelineTarn14CreatePipelineERKNS0_7OptionsENSt7__"
      "cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"};
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--exposure-lib") == 0) exposure.path = argv[i + 1];
    if (std::strcmp(argv[i], "--tonegrid-lib") == 0) tonegrid.path = argv[i + 1];
  }

  auto context = kelp::gles::testing::HeadlessContext::Create();
  if (!context.ok()) {
    std::fprintf(stderr, "No OpenGL ES 3.0 context: %s\n", context.status().ToString().c_str());
    return 1;
  }
  std::printf("GL context: %s, %s\n", reinterpret_cast<const char*>(glGetString(GL_VERSION)),
              reinterpret_cast<const char*>(glGetString(GL_RENDERER)));

  // Like the service, keep both libraries loaded until the process ends.
  void* exposure_factory = LoadFactory(exposure);
  LoadFactory(tonegrid);
  if (exposure_factory == nullptr) return 1;
  RunExposure(exposure_factory);
  return 0;
}
