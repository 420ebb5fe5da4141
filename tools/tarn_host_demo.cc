// Plays the camera service: creates a headless OpenGL ES 3.0 context, loads both libraries the
// way the service does (dlopen, then the versioned factory symbol) and uses what they offer.
//
// The scene is the bundled HDR sample (a view of a room with a sunlit window, cut from a CC0
// panorama) seen by a simple camera model: the exposure library meters it from the IPU6
// statistics grid and from a small NV12 frame and the demo prints the short and long TETs it
// picks; then the tonegrid library tone-maps the short exposure of that pair with the built-in
// model at the pair's HDR ratio, and the demo writes the short exposure and the tone-mapped frame
// as PNG images. It exits with 0 only when both images were written.
//
//   tarn_host_demo [--exposure-lib PATH] [--tonegrid-lib PATH] [--sample FILE.pfm] [--out DIR]
#include <dlfcn.h>
#include <sys/stat.h>

#include <GLES3/gl3.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/file_write.h"
#include "gpu/gles/testing/headless_context.h"
#include "gpu/gles/testing/read_back.h"
#include "gpu/gles/texture.h"
#include "host/kelp_ae_tarn.h"
#include "host/lumagrid_tarn.h"
#include "image/pfm.h"
#include "image/png.h"
#include "tools/camera_sim/camera_simulator.h"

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
              factory != nullptr ? "exported" : "missing");
  return factory;
}

// The camera that sees the sample: at 10 ms the room sits low in the sensor's range and the
// sunlit window far above it.
kelp::sim::CameraModel Camera() {
  kelp::sim::CameraModel camera;
  camera.awb = {{1.9f, 1, 1, 1.6f}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, kelp::WhiteBalanceMethod::kVendor};
  camera.exposure_scale = 0.0125f;
  return camera;
}

// The host's view of a simulated NV12 frame.
tarn::YuvBuffer HostBuffer(const kelp::YuvImage& yuv) {
  const auto& luma = yuv.luma_write_view();
  const auto& chroma = yuv.chroma_write_view();
  return {
      tarn::kNv12,
      luma.width(),
      luma.height(),
      {{luma.width(), luma.height(), static_cast<int32_t>(luma.y_stride()), luma.row(0)},
       {chroma.width(), chroma.height(), static_cast<int32_t>(chroma.y_stride()), chroma.row(0)}}};
}

void PrintPair(const char* what, const tarn::AeResult& result) {
  if (!result.IsValid()) {
    std::printf("  %s: no exposure (the library reported an error)\n", what);
    return;
  }
  std::printf("  %s: short TET %.3f ms, long TET %.3f ms (HDR ratio %.2f)\n", what,
              result.short_tet, result.long_tet, result.long_tet / result.short_tet);
}

// The exposure pair the library picks from the statistics grid (invalid after an error).
tarn::AeResult RunExposure(void* factory_symbol, const kelp::InterleavedImageF& scene) {
  using Factory = std::unique_ptr<tarn::KelpAe> (*)();
  std::unique_ptr<tarn::KelpAe> ae = reinterpret_cast<Factory>(factory_symbol)();
  tarn::AeFrameMetadata metadata = {};
  metadata.actual_analog_gain = 1;
  metadata.applied_digital_gain = 1;
  metadata.actual_exposure_time_ms = 10;
  metadata.sensor_sensitivity = 100;
  metadata.crop = {0, 1, 0, 1};
  const kelp::sim::CameraModel camera = Camera();
  tarn::AwbInfo awb;
  std::copy(camera.awb.gains, camera.awb.gains + 4, awb.gains);
  std::copy(camera.awb.rgb2rgb, camera.awb.rgb2rgb + 9, awb.ccm);
  constexpr float kMaxHdrRatio = 16;
  std::printf("Scene: the HDR sample, captured at TET 10 ms, max HDR ratio %.0f\n", kMaxHdrRatio);
  const tarn::AeResult from_stats =
      ae->ComputeKelpAe(4000, 3000, metadata, awb,
                        *kelp::sim::SimulateStatistics(scene, camera, 10, 96, 72), kMaxHdrRatio);
  const kelp::YuvImage frame = kelp::sim::SimulateNv12(scene, camera, 10);
  const tarn::AeResult from_yuv =
      ae->ComputeLinearizedKelpAe(metadata, HostBuffer(frame), kMaxHdrRatio);
  PrintPair("from the 96x72 IPU6 statistics grid", from_stats);
  PrintPair(("from a " + std::to_string(frame.luma_write_view().width()) + "x" +
             std::to_string(frame.luma_write_view().height()) + " NV12 frame")
                .c_str(),
            from_yuv);
  return from_stats;
}

// Writes the RGB of `rgba` as an 8-bit PNG, shown with a plain 2.2 display gamma; false when the
// file cannot be written.
bool WritePng(const std::string& path, const std::vector<float>& rgba, int w, int h) {
  kelp::InterleavedImageU8 rgb(w, h, 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) {
        const float v =
            std::pow(std::clamp(rgba[(size_t{1} * y * w + x) * 4 + c], 0.0f, 1.0f), 1 / 2.2f);
        rgb(x, y, c) = static_cast<uint8_t>(std::lround(255 * v));
      }
    }
  }
  const absl::Status written = kelp::file::WriteStringToFile(path, kelp::EncodePng(rgb));
  if (!written.ok()) {
    std::printf("  %s\n", std::string(written.message()).c_str());
    return false;
  }
  std::printf("  wrote %s\n", path.c_str());
  return true;
}

float MeanLuma(const std::vector<float>& rgba) {
  double sum = 0;
  for (size_t i = 0; i < rgba.size(); i += 4) {
    sum += 0.299 * rgba[i] + 0.587 * rgba[i + 1] + 0.114 * rgba[i + 2];
  }
  return static_cast<float>(sum / (rgba.size() / 4));
}

// Tone-maps the short exposure of `pair` at the pair's HDR ratio with the built-in model and
// writes both; false when the library fails or an image cannot be written.
bool RunToneMapping(void* factory_symbol, const kelp::InterleavedImageF& scene,
                    const tarn::AeResult& pair, const std::string& out_dir) {
  using Pipeline = tarn::LumagridLinearRgbPipelineTarn;
  using Factory = std::unique_ptr<Pipeline> (*)(const Pipeline::Options&, std::string);
  const int w = scene.width(), h = scene.height();
  const float ratio = pair.long_tet / pair.short_tet;
  // The short exposure, white-balanced and clipped: linear RGB in [0, 1].
  const kelp::sim::CameraModel camera = Camera();
  const kelp::InterleavedImageF levels = kelp::sim::SensorLevels(scene, camera, pair.short_tet);
  float gains[3];
  camera.awb.GetWbGainsRgb(gains);
  std::vector<float> short_frame(size_t{4} * w * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float* px = &short_frame[(size_t{1} * y * w + x) * 4];
      for (int c = 0; c < 3; ++c) px[c] = std::min(levels(x, y, c), 1.0f) * gains[c] / gains[1];
      px[3] = 1;
    }
  }
  const kelp::gles::Texture2D input_texture =
      kelp::gles::testing::UploadTexture(GL_RGBA16F, w, h, short_frame);
  const kelp::gles::Texture2D output_texture(GL_RGBA16F, w, h, 1);

  const Pipeline::Options options = {w, h, w, h, GL_RGBA16F, 0.03f, 30.0f};
  std::unique_ptr<Pipeline> pipeline = reinterpret_cast<Factory>(factory_symbol)(options, "");
  const Pipeline::Texture2DInfo input = {static_cast<GLint>(input_texture.id()), GL_RGBA16F, w, h};
  const Pipeline::Texture2DInfo output = {static_cast<GLint>(output_texture.id()), GL_RGBA16F, w,
                                          h};
  const Pipeline::Texture2DInfo none = {Pipeline::Texture2DInfo::kInvalidTextureId, 0, 0, 0};
  std::printf(
      "Tone mapping the short exposure (%dx%d) at HDR ratio %.2f with the built-in model, trained\n"
      "to reproduce exposure fusion of the short and long exposures in one grid prediction\n",
      w, h, ratio);
  if (!pipeline->Run(input, none, output, ratio)) {
    std::printf("  the tonegrid library reported an error\n");
    return false;
  }
  const std::vector<float> mapped = kelp::gles::testing::ReadTexture(output_texture.ref());
  std::printf("  mean luma %.4f before, %.4f after\n", MeanLuma(short_frame), MeanLuma(mapped));
  return WritePng(out_dir + "/short_exposure.png", short_frame, w, h) &&
         WritePng(out_dir + "/tone_mapped.png", mapped, w, h);
}

constexpr char kUsage[] =
    "usage: tarn_host_demo [--exposure-lib PATH] [--tonegrid-lib PATH] [--sample FILE.pfm] "
    "[--out DIR]";

// The scene from `path`, or an error line: a missing file, an unreadable one, or one with samples
// that are no light (NaN, infinite or negative), which a camera never sees.
bool ReadScene(const std::string& path, kelp::InterleavedImageF* scene) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    std::fprintf(stderr, "Cannot read the HDR sample %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  absl::StatusOr<kelp::InterleavedImageF> image = kelp::ReadPfm(path);
  if (!image.ok()) {
    std::fprintf(stderr, "Cannot read the HDR sample %s: %s\n", path.c_str(),
                 image.status().ToString().c_str());
    return false;
  }
  size_t invalid = 0;
  for (int y = 0; y < image->height(); ++y) {
    for (int x = 0; x < image->width(); ++x) {
      for (int c = 0; c < 3; ++c)
        invalid += !((*image)(x, y, c) >= 0 && std::isfinite((*image)(x, y, c)));
    }
  }
  if (invalid > 0) {
    std::fprintf(stderr, "The HDR sample %s has %zu NaN, infinite or negative samples\n",
                 path.c_str(), invalid);
    return false;
  }
  *scene = *std::move(image);
  return true;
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
  std::string sample = KELP_HDR_SAMPLE, out_dir = ".";
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      std::printf("%s\n", kUsage);
      return 0;
    }
    std::string* value = option == "--exposure-lib"   ? &exposure.path
                         : option == "--tonegrid-lib" ? &tonegrid.path
                         : option == "--sample"       ? &sample
                         : option == "--out"          ? &out_dir
                                                      : nullptr;
    if (value == nullptr || i + 1 >= argc) {
      std::fprintf(stderr, "tarn_host_demo: %s %s\n%s\n",
                   value == nullptr ? "unknown option" : "missing value for", option.c_str(),
                   kUsage);
      return 2;
    }
    *value = argv[++i];
  }
  kelp::InterleavedImageF scene;
  if (!ReadScene(sample, &scene)) return 1;

  auto context = kelp::gles::testing::HeadlessContext::Create();
  if (!context.ok()) {
    std::fprintf(stderr, "No OpenGL ES 3.0 context: %s\n", context.status().ToString().c_str());
    return 1;
  }
  std::printf("GL context: %s, %s\n", reinterpret_cast<const char*>(glGetString(GL_VERSION)),
              reinterpret_cast<const char*>(glGetString(GL_RENDERER)));

  // Like the service, keep both libraries loaded until the process ends.
  void* exposure_factory = LoadFactory(exposure);
  void* tonegrid_factory = LoadFactory(tonegrid);
  if (exposure_factory == nullptr || tonegrid_factory == nullptr) return 1;
  const tarn::AeResult pair = RunExposure(exposure_factory, scene);
  if (!pair.IsValid()) return 1;
  return RunToneMapping(tonegrid_factory, scene, pair, out_dir) ? 0 : 1;
}
