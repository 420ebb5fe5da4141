// Writes the scenes the tone-mapping network is trained and evaluated on: views of the HDR
// panoramas and POV-Ray renders, each normalised as the short exposure of an HDR pair.
//
//   tonegrid_views DUMP_DIR OUT_DIR train|heldout COUNT SEED [RENDER_CACHE]
//
// "train" draws from the training panoramas, "heldout" from the two panoramas the training never
// sees; a third of the scenes are renders either way (different renders, as the seeds differ).
// Every view is 256 x 192 and written as OUT_DIR/NNNN.pfm, with one line per view in
// OUT_DIR/views.txt. Normalisation: the radiance is scaled so that the 99.5th percentile of the
// brightest channel is 1 (at most half a percent of the pixels clip) and clipped to [0, 1].
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "image/pfm.h"
#include "tools/ae_training/rendered_scenes.h"
#include "tools/ae_training/scene_views.h"

namespace {

constexpr float kHighlightPercentile = 0.995f;

// Scales `image` so that its brightest-channel percentile lands on 1, and clips; returns the scale.
float NormaliseAsShortExposure(kelp::InterleavedImageF* image) {
  std::vector<float> brightest;
  brightest.reserve(size_t(image->width()) * image->height());
  for (int y = 0; y < image->height(); ++y) {
    for (int x = 0; x < image->width(); ++x) {
      brightest.push_back(std::max({(*image)(x, y, 0), (*image)(x, y, 1), (*image)(x, y, 2)}));
    }
  }
  const size_t k =
      std::min(brightest.size() - 1, static_cast<size_t>(kHighlightPercentile * brightest.size()));
  std::nth_element(brightest.begin(), brightest.begin() + k, brightest.end());
  const float scale = brightest[k] > 0 ? 1.0f / brightest[k] : 1.0f;
  for (int y = 0; y < image->height(); ++y) {
    for (int x = 0; x < image->width(); ++x) {
      for (int c = 0; c < 3; ++c) {
        float& v = (*image)(x, y, c);
        v = std::clamp(v * scale, 0.0f, 1.0f);
      }
    }
  }
  return scale;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s DUMP_DIR OUT_DIR train|heldout COUNT SEED [RENDER_CACHE]\n",
                 argv[0]);
    return 2;
  }
  const std::string out_dir = argv[2];
  const std::string split = argv[3];
  if (split != "train" && split != "heldout") {
    std::fprintf(stderr, "the split is train or heldout, not %s\n", split.c_str());
    return 2;
  }
  const int count = std::atoi(argv[4]);
  const uint32_t seed = static_cast<uint32_t>(std::atoi(argv[5]));
  const std::string cache = argc > 6 ? argv[6] : "/tmp/kelp-ae-renders";
  const auto panoramas =
      kelp::training::LoadPanoramas(argv[1], split == "train" ? kelp::training::TrainingPanoramas()
                                                              : kelp::training::HeldOutPanoramas());
  if (!panoramas.ok()) {
    std::fprintf(stderr, "%s\n", std::string(panoramas.status().message()).c_str());
    return 1;
  }
  std::mt19937 rng(seed);
  std::ofstream list(out_dir + "/views.txt");
  for (int i = 0; i < count; ++i) {
    auto scene = kelp::training::RandomScene(*panoramas, KELP_TRAINING_SCENES, cache,
                                             {256, /*landscape_4x3_only=*/true}, &rng);
    if (!scene.ok()) {
      std::fprintf(stderr, "\n%s\n", std::string(scene.status().message()).c_str());
      return 1;
    }
    const float scale = NormaliseAsShortExposure(&scene->scene);
    const std::string name = absl::StrFormat("%04d.pfm", i);
    std::ofstream out(out_dir + "/" + name, std::ios::binary);
    out << kelp::EncodePfm(scene->scene);
    list << name << " " << scene->description << absl::StrFormat(" normalised x%.4g\n", scale);
    if (!out || !list) {
      std::fprintf(stderr, "\ncannot write %s/%s\n", out_dir.c_str(), name.c_str());
      return 1;
    }
    std::fprintf(stderr, "\r%d/%d views", i + 1, count);
  }
  std::fprintf(stderr, "\n");
  return 0;
}
