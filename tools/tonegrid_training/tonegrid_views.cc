// Writes the scenes the tone-mapping network is trained and evaluated on: views of HDR images
// and POV-Ray renders, each normalised as the short exposure of an HDR pair.
//
//   tonegrid_views [--panorama PATH]... [--photo PATH]... [--varied N] OUT_DIR COUNT SEED
//                  [RENDER_CACHE]
//
// PATH is an HDR image file or a folder of them (kelp::training::LoadSceneImages): views are cut
// from equirectangular panoramas and cropped from photographs; a third of the scenes are renders
// (cached in RENDER_CACHE, default /tmp/kelp-ae-renders). With --varied, N renders of the kinds of
// varied_scenes.h follow the COUNT scenes, drawn from a generator of their own so that the first
// COUNT views stay those of the seed without them. Every view is 256 x 192 and written as
// OUT_DIR/NNNN.pfm (the folder is made when missing), with one line per view in OUT_DIR/views.txt,
// which names the views of the folder. Normalisation: the radiance is scaled so that the 99.5th
// percentile of the brightest channel is 1 (at most half a percent of the pixels clip) and
// clipped to [0, 1].
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/file_write.h"
#include "image/pfm.h"
#include "tools/tonegrid_training/varied_scenes.h"
#include "tools/training_scenes/rendered_scenes.h"
#include "tools/training_scenes/scene_views.h"

namespace {

constexpr float kHighlightPercentile = 0.995f;
// The network's input size: views are used at the size it sees.
constexpr int kWidth = 256, kHeight = 192;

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

constexpr char kUsage[] =
    "usage: tonegrid_views [--panorama PATH]... [--photo PATH]... [--varied N] OUT_DIR COUNT SEED "
    "[RENDER_CACHE]\n";

constexpr char kHelp[] =
    "\n"
    "Writes COUNT views (256 x 192, normalised as the short exposure of an HDR pair) to\n"
    "OUT_DIR/NNNN.pfm and lists them in OUT_DIR/views.txt; the folder is made when missing.\n"
    "\n"
    "  --panorama PATH  an equirectangular HDR panorama (width twice the height), or a folder of\n"
    "                   them, to cut views from; repeatable\n"
    "  --photo PATH     an HDR photograph, or a folder of them, used whole or cropped; repeatable\n"
    "  --varied N       N more renders of the varied kinds (sun in the sky, sunlit facades, a\n"
    "                   person at a window, a night street), after the COUNT views\n"
    "  SEED             the draws of the views; RENDER_CACHE the POV-Ray cache\n"
    "                   (default /tmp/kelp-ae-renders)\n"
    "  --help           this text\n"
    "\n"
    "Images are read with OpenImageIO (.exr, .hdr, .pfm, .tif, .tiff, floating point).\n";

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
      std::printf("%s%s", kUsage, kHelp);
      return 0;
    }
  }
  // --varied is this tool's own; the rest is the image arguments and the positional ones.
  std::vector<char*> rest;
  int varied = 0;
  bool varied_ok = true;
  for (int i = 0; i < argc; ++i) {
    if (std::string(argv[i]) == "--varied") {
      varied_ok = i + 1 < argc && (varied = std::atoi(argv[++i])) > 0;
    } else {
      rest.push_back(argv[i]);
    }
  }
  std::vector<std::string> args, panorama_paths, photo_paths;
  const absl::Status parsed = kelp::training::SplitSceneImageArguments(
      static_cast<int>(rest.size()), rest.data(), &args, &panorama_paths, &photo_paths);
  const int count = args.size() >= 3 ? std::atoi(args[1].c_str()) : 0;
  if (!parsed.ok() || !varied_ok || args.size() < 3 || args.size() > 4 || count <= 0) {
    if (!parsed.ok()) std::fprintf(stderr, "%s\n", std::string(parsed.message()).c_str());
    std::fprintf(stderr, "%s(COUNT > 0, N > 0; --help for more)\n", kUsage);
    return 2;
  }
  const std::string out_dir = args[0];
  const uint32_t seed = static_cast<uint32_t>(std::atoi(args[2].c_str()));
  const std::string cache = args.size() > 3 ? args[3] : "/tmp/kelp-ae-renders";
  const auto panoramas = kelp::training::LoadSceneImages(panorama_paths, photo_paths);
  if (!panoramas.ok()) {
    std::fprintf(stderr, "%s\n", std::string(panoramas.status().message()).c_str());
    return 1;
  }
  std::error_code error;
  std::filesystem::create_directories(out_dir, error);
  if (error) {
    std::fprintf(stderr, "cannot make %s: %s\n", out_dir.c_str(), error.message().c_str());
    return 1;
  }
  std::mt19937 rng(seed);
  std::seed_seq varied_seed{seed, 1u};
  std::mt19937 varied_rng(varied_seed);
  // The list is written once every view is: a list the disk refuses fails the tool with it.
  std::string list;
  const int total = count + varied;
  for (int i = 0; i < total; ++i) {
    auto scene =
        i < count ? kelp::training::RandomScene(*panoramas, KELP_TRAINING_SCENES, cache,
                                                {kWidth, /*landscape_4x3_only=*/true},
                                                kelp::training::kOriginalRenderedSceneKinds, &rng)
                  : kelp::training::RandomVariedRender(KELP_TRAINING_SCENES, cache, kWidth, kHeight,
                                                       &varied_rng);
    if (!scene.ok()) {
      std::fprintf(stderr, "\n%s\n", std::string(scene.status().message()).c_str());
      return 1;
    }
    const float scale = NormaliseAsShortExposure(&scene->scene);
    const std::string name = absl::StrFormat("%04d.pfm", i);
    const absl::Status written =
        kelp::file::WriteStringToFile(out_dir + "/" + name, kelp::EncodePfm(scene->scene));
    if (!written.ok()) {
      std::fprintf(stderr, "\n%s\n", std::string(written.message()).c_str());
      return 1;
    }
    absl::StrAppend(&list, name, " ", scene->description,
                    absl::StrFormat(" normalised x%.4g\n", scale));
    std::fprintf(stderr, "\r%d/%d views", i + 1, total);
  }
  std::fprintf(stderr, "\n");
  const absl::Status listed = kelp::file::WriteStringToFile(out_dir + "/views.txt", list);
  if (!listed.ok()) {
    std::fprintf(stderr, "%s\n", std::string(listed.message()).c_str());
    return 1;
  }
  return 0;
}
