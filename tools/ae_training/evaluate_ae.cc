// Measures how well the exposure library exposes scenes it never saw: views of the held-out
// panoramas, metered through the library's ComputeKelpAe (its source compiled in, with the
// database embedded in this build) on simulated statistics, against the ideal TETs of the
// training objectives and against a plain camera's choice (centre-weighted mean to 18 % grey on
// the same statistics).
//
//   evaluate_ae DUMP_DIR [VIEWS] [SEED] [SHEET.png] [RENDER_CACHE]
//
// Its rendered scenes are drawn with another seed than the database's, so they are new too.
//
// Prints, per exposure type, the median and 90th percentile of |log2(TET / ideal TET)|, and
// writes a contact sheet of the first views: per row the engine's short and long exposures and
// the baseline's, as the engine renders them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/kelp_ae_tarn.h"
#include "image/png.h"
#include "tools/ae_training/exposure_targets.h"
#include "tools/ae_training/rendered_scenes.h"

namespace {

constexpr int kLongSide = 192;
// Large enough that the pair is never squeezed: each TET is judged on its own.
constexpr float kMaxHdrRatio = 1000.0f;
constexpr int kSheetRows = 8;

// Pastes `tile` centred in cell (column, row) of a sheet of kLongSide-square cells.
void Paste(const kelp::InterleavedImageU8& tile, int column, int row,
           kelp::InterleavedImageU8* sheet) {
  const int x0 = column * kLongSide + (kLongSide - tile.width()) / 2;
  const int y0 = row * kLongSide + (kLongSide - tile.height()) / 2;
  for (int y = 0; y < tile.height(); ++y) {
    for (int x = 0; x < tile.width(); ++x) {
      for (int c = 0; c < 3; ++c) (*sheet)(x0 + x, y0 + y, c) = tile(x, y, c);
    }
  }
}

struct Errors {
  std::vector<double> values;
  double Quantile(double q) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[std::min(values.size() - 1, size_t(q * values.size()))];
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DUMP_DIR [VIEWS] [SEED]\n", argv[0]);
    return 2;
  }
  const int views = argc > 2 ? std::atoi(argv[2]) : 400;
  const uint32_t seed = argc > 3 ? static_cast<uint32_t>(std::atoi(argv[3])) : 1000;
  const auto panoramas = kelp::training::LoadPanoramas(argv[1], kelp::training::HeldOutPanoramas());
  if (!panoramas.ok()) {
    std::fprintf(stderr, "%s\n", std::string(panoramas.status().message()).c_str());
    return 1;
  }
  const std::unique_ptr<tarn::KelpAe> ae = tarn::KelpAe::CreateInstance();
  const std::string sheet_path = argc > 4 ? argv[4] : "";
  const std::string cache = argc > 5 ? argv[5] : "/tmp/kelp-ae-renders";
  kelp::InterleavedImageU8 sheet(3 * kLongSide, kSheetRows * kLongSide, 3);
  for (int y = 0; y < sheet.height(); ++y) {
    for (int x = 0; x < sheet.width(); ++x) {
      for (int c = 0; c < 3; ++c) sheet(x, y, c) = 0;
    }
  }

  std::mt19937 rng(seed);
  Errors engine[2], baseline[2];
  int failed = 0;
  for (int v = 0; v < views; ++v) {
    const auto scene =
        kelp::training::RandomScene(*panoramas, KELP_TRAINING_SCENES, cache, {kLongSide}, &rng);
    if (!scene.ok()) {
      std::fprintf(stderr, "%s\n", std::string(scene.status().message()).c_str());
      return 1;
    }
    const kelp::training::SceneView& view = *scene;
    const kelp::training::IdealTets ideal =
        kelp::training::ComputeIdealTets(view.scene, view.camera, view.faces);
    const float current =
        kelp::training::PlainMeanTet(view.scene, view.camera) *
        static_cast<float>(std::exp2(std::uniform_real_distribution<>(-2, 2)(rng)));
    const auto stats = kelp::sim::SimulateStatistics(view.scene, view.camera, current, 96, 72);
    tarn::AeFrameMetadata metadata = {};
    metadata.actual_analog_gain = 1;
    metadata.applied_digital_gain = 1;
    metadata.actual_exposure_time_ms = current;
    metadata.sensor_sensitivity = kelp::training::kDeviceSensitivity;
    metadata.crop = {0, 1, 0, 1};
    for (const kelp::NormalizedRect& f : view.faces)
      metadata.faces.push_back({f.x0, f.x1, f.y0, f.y1});
    tarn::AwbInfo awb;
    std::copy(view.camera.awb.gains, view.camera.awb.gains + 4, awb.gains);
    std::copy(view.camera.awb.rgb2rgb, view.camera.awb.rgb2rgb + 9, awb.ccm);
    const tarn::AeResult result = ae->ComputeKelpAe(
        view.scene.width() * 20, view.scene.height() * 20, metadata, awb, *stats, kMaxHdrRatio);
    if (!result.IsValid()) {
      ++failed;
      continue;
    }
    const float plain = kelp::training::BaselineTet(*stats, current);
    if (v < kSheetRows && !sheet_path.empty()) {
      const float shown[3] = {result.short_tet, result.long_tet, plain};
      for (int column = 0; column < 3; ++column) {
        Paste(kelp::training::RenderScene(view.scene, view.camera, shown[column]), column, v,
              &sheet);
      }
    }
    const float ideals[2] = {ideal.short_tet, ideal.long_tet};
    const float tets[2] = {result.short_tet, result.long_tet};
    for (int t = 0; t < 2; ++t) {
      engine[t].values.push_back(std::fabs(std::log2(tets[t] / ideals[t])));
      baseline[t].values.push_back(std::fabs(std::log2(plain / ideals[t])));
    }
  }
  std::printf("%d held-out scenes (views of courtyard and sunset, renders), %d failed\n", views,
              failed);
  std::printf("| type | engine median | engine p90 | baseline median | baseline p90 |\n");
  std::printf("|---|---|---|---|---|\n");
  for (int t = 0; t < 2; ++t) {
    std::printf("| %s | %.2f | %.2f | %.2f | %.2f |\n", t == 0 ? "short" : "long",
                engine[t].Quantile(0.5), engine[t].Quantile(0.9), baseline[t].Quantile(0.5),
                baseline[t].Quantile(0.9));
  }
  if (!sheet_path.empty()) {
    std::ofstream out(sheet_path, std::ios::binary);
    out << kelp::EncodePng(sheet);
    std::printf("contact sheet (engine short, engine long, baseline): %s\n", sheet_path.c_str());
  }
  return 0;
}
