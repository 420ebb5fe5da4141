/*
 * Loads HDR images from files and folders and turns them into randomly framed views with a random
 * camera and brightness. The command line is split into panorama and photograph paths, which the
 * loader reads into one list, marking each image as one or the other. A view then picks an image
 * from that list, projects or crops it to a random frame, and last has its white balance drawn and
 * its radiance rescaled. The random steps share the caller's generator, so adding, removing or
 * reordering a draw changes every later view of a seeded run.
 */
#include "tools/training_scenes/scene_views.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "ae/ae_types.h"
#include "ae/metering_map.h"
#include "tools/camera_sim/hdr_file.h"
#include "tools/camera_sim/panorama.h"

namespace kelp::training {
namespace {

// The extensions of the HDR formats a folder's images are taken from; other files (a licence, a
// list) are left alone.
bool HasHdrExtension(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  // Lower case lets "A.EXR" match. The unsigned char parameter matters: std::tolower is undefined
  // for negative values other than EOF, which a plain char can hold.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  for (const char* known : {".exr", ".hdr", ".pfm", ".tif", ".tiff"}) {
    if (extension == known) return true;
  }
  return false;
}

// Appends the image at `path`, or the images directly inside it when it is a folder. On an error
// `images` may already hold some of them; LoadSceneImages then returns the status and drops the
// list.
absl::Status AddImages(const std::string& path, bool equirectangular,
                       std::vector<Panorama>* images) {
  std::error_code error;
  std::vector<std::filesystem::path> files;
  // A path that does not exist is not a directory either, so it goes on as a file and the reader
  // reports it by name.
  if (std::filesystem::is_directory(path, error)) {
    for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
      if (entry.is_regular_file() && HasHdrExtension(entry.path())) files.push_back(entry.path());
    }
    // Checked before the empty test: a folder that cannot be opened also yields no files, and
    // would otherwise be reported as having no images.
    if (error) return absl::InvalidArgumentError(absl::StrCat(path, ": ", error.message()));
    if (files.empty()) {
      return absl::InvalidArgumentError(
          absl::StrCat(path, ": no HDR images (.exr, .hdr, .pfm, .tif) in the folder"));
    }
    // Directory iteration has no defined order. Sorting keeps each image's index stable, and
    // RandomView picks by index, so a seed gives the same images on every machine.
    std::sort(files.begin(), files.end());
  } else {
    files.push_back(path);
  }
  for (const std::filesystem::path& file : files) {
    absl::StatusOr<InterleavedImageF> image = sim::ReadHdrImage(file.string());
    if (!image.ok()) return image.status();
    // An 8 x 4 image passes; 6 x 4 would need a height of 3.
    if (equirectangular && image->width() != 2 * image->height()) {
      return absl::InvalidArgumentError(absl::StrFormat(
          "%s: %d x %d is not an equirectangular panorama (width twice the height); give "
          "photographs with --photo",
          file.string(), image->width(), image->height()));
    }
    images->push_back({file.stem().string(), *std::move(image), equirectangular});
  }
  return absl::OkStatus();
}

}  // namespace

// Averages the green level at a TET of 1, weighted by the metering map, and divides the target by
// it, level being proportional to TET: a mean of 0.09 gives 0.18 / 0.09 = 2.
float PlainMeanTet(InterleavedReadViewF scene, const sim::CameraModel& camera) {
  const MeteringMap map = ComputeMeteringMap(scene.width(), scene.height(), kHdrLong, {}, {});
  const InterleavedImageF levels = sim::SensorLevels(scene, camera, 1.0f);
  double sum = 0, weight = 0;
  for (int y = 0; y < scene.height(); ++y) {
    for (int x = 0; x < scene.width(); ++x) {
      const float q = map(x, y, kMeteringMapWeightChannel);
      sum += q * levels(x, y, 1);
      weight += q;
    }
  }
  // The floor keeps a wholly black scene from dividing by zero; its TET comes out huge but finite.
  return static_cast<float>(kMeanGreyLevel / std::max(sum / weight, 1e-12));
}

absl::StatusOr<std::vector<Panorama>> LoadPanoramas(const std::string& dir,
                                                    const std::vector<std::string>& names) {
  std::vector<std::string> paths;
  for (const std::string& name : names) paths.push_back(absl::StrCat(dir, "/", name, ".exr"));
  return LoadSceneImages(paths, {});
}

absl::StatusOr<std::vector<Panorama>> LoadSceneImages(const std::vector<std::string>& panoramas,
                                                      const std::vector<std::string>& photos) {
  std::vector<Panorama> images;
  for (const std::string& path : panoramas) {
    if (absl::Status added = AddImages(path, true, &images); !added.ok()) return added;
  }
  for (const std::string& path : photos) {
    if (absl::Status added = AddImages(path, false, &images); !added.ok()) return added;
  }
  // Reached only when both lists are empty, as AddImages either adds at least one image or fails.
  if (images.empty()) {
    return absl::InvalidArgumentError("no HDR images: give --panorama or --photo files or folders");
  }
  return images;
}

absl::Status SplitSceneImageArguments(int argc, char** argv, std::vector<std::string>* positional,
                                      std::vector<std::string>* panoramas,
                                      std::vector<std::string>* photos) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::vector<std::string>* list = nullptr;
    std::string value;
    // `arg` is a copy, so advancing `i` for one flag does not change what the other is compared
    // with.
    for (auto [flag, target] : {std::pair{"--panorama", panoramas}, std::pair{"--photo", photos}}) {
      if (arg == flag) {
        if (i + 1 >= argc) return absl::InvalidArgumentError(absl::StrCat(flag, " needs a path"));
        // The next word is taken as the path whatever it looks like, even if it starts with "--".
        list = target, value = argv[++i];
      } else if (absl::StartsWith(arg, absl::StrCat(flag, "="))) {
        // The 1 skips the "=": "--photo=p" leaves "p".
        list = target, value = arg.substr(std::string(flag).size() + 1);
      }
    }
    if (list != nullptr) {
      if (value.empty()) return absl::InvalidArgumentError(absl::StrCat(arg, ": an empty path"));
      list->push_back(value);
    } else if (absl::StartsWith(arg, "--")) {
      return absl::InvalidArgumentError(absl::StrCat("unknown option ", arg));
    } else {
      positional->push_back(arg);
    }
  }
  return absl::OkStatus();
}

Frame RandomFrame(const FrameSpec& spec, std::mt19937* rng) {
  const int long_side = spec.long_side;
  // Dividing and multiplying by 2 in integers rounds the short side down to an even number: 192
  // gives 144, 100 gives 75 and then 74.
  if (spec.landscape_4x3_only) return {long_side, long_side * 3 / 4 / 2 * 2, false};
  auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(*rng) < p; };
  // Separate statements fix the order of the two draws, which a single expression might not.
  const bool wide = chance(0.5);
  const bool portrait = chance(0.25);
  const int short_side = long_side * (wide ? 9 : 3) / (wide ? 16 : 4) / 2 * 2;
  return {portrait ? short_side : long_side, portrait ? long_side : short_side, portrait};
}

float RandomiseCameraAndBrightness(SceneView* view, std::mt19937* rng) {
  auto uniform = [&](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(*rng);
  };
  // The gains come first because PlainMeanTet below measures the scene through this camera. Braces
  // evaluate left to right, so R is drawn before B.
  view->camera.awb = {
      {static_cast<float>(uniform(1.6, 2.2)), 1, 1, static_cast<float>(uniform(1.3, 1.9))},
      {1, 0, 0, 0, 1, 0, 0, 0, 1},
      WhiteBalanceMethod::kVendor};
  // Uniform in the logarithm, so each doubling of the TET within the range is equally likely.
  const float plain_tet = static_cast<float>(std::exp2(uniform(std::log2(0.005), std::log2(1e5))));
  // The plain TET is inversely proportional to radiance: a scene that measures 10 and should need
  // 40 is multiplied by 0.25.
  const float scale = PlainMeanTet(view->scene, view->camera) / plain_tet;
  for (int y = 0; y < view->scene.height(); ++y) {
    for (int x = 0; x < view->scene.width(); ++x) {
      for (int c = 0; c < 3; ++c) view->scene(x, y, c) *= scale;
    }
  }
  return scale;
}

namespace {

SceneView RandomCrop(const Panorama& photo, const FrameSpec& frame_spec, std::mt19937* rng) {
  auto uniform = [&](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(*rng);
  };
  const Frame frame = RandomFrame(frame_spec, rng);
  const double aspect = double(frame.width) / frame.height;
  const int w = photo.image.width(), h = photo.image.height();
  // Half the views show the largest centred rectangle of the frame's shape (all of a photograph
  // of that shape); the others 50 to 100 % of it on each side, anywhere in the photograph.
  const double full_width = std::min<double>(w, h * aspect);
  const bool whole = uniform(0, 1) < 0.5;
  const double crop_width = whole ? full_width : full_width * uniform(0.5, 1);
  // Taking the height from the width keeps the frame's shape, so nothing is stretched. It cannot
  // exceed `h`, since the width is at most `h * aspect`, and the offset ranges below stay
  // non-negative.
  const double crop_height = crop_width / aspect;
  const double x = whole ? (w - crop_width) / 2 : uniform(0, w - crop_width);
  const double y = whole ? (h - crop_height) / 2 : uniform(0, h - crop_height);

  SceneView out;
  out.scene =
      sim::CroppedView(photo.image, x, y, crop_width, crop_height, frame.width, frame.height);
  const float scale = RandomiseCameraAndBrightness(&out, rng);
  out.description = absl::StrFormat("%s crop %.0f,%.0f %.0fx%.0f %dx%d scale %.3g", photo.name, x,
                                    y, crop_width, crop_height, frame.width, frame.height, scale);
  return out;
}

}  // namespace

SceneView RandomView(const std::vector<Panorama>& panoramas, const FrameSpec& frame_spec,
                     std::mt19937* rng) {
  auto uniform = [&](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(*rng);
  };
  // `panoramas` must not be empty: size() - 1 would wrap around. A list LoadSceneImages returns
  // without error holds at least one image.
  const Panorama& panorama =
      panoramas[std::uniform_int_distribution<size_t>(0, panoramas.size() - 1)(*rng)];
  if (!panorama.equirectangular) return RandomCrop(panorama, frame_spec, rng);
  sim::ViewParams view;
  view.yaw_degrees = uniform(0, 360);
  view.pitch_degrees = uniform(-25, 25);
  view.horizontal_fov_degrees = uniform(45, 100);
  const Frame frame = RandomFrame(frame_spec, rng);
  view.width = frame.width;
  view.height = frame.height;
  // A portrait frame is narrower, so its horizontal field shrinks too: the drawn 45 to 100 degrees
  // become 33.75 to 75.
  if (frame.portrait) view.horizontal_fov_degrees *= 0.75;

  SceneView out;
  out.scene = sim::PerspectiveView(panorama.image, view);
  // Runs after the projection because the brightness is set from what this view shows, not from
  // the whole panorama.
  const float scale = RandomiseCameraAndBrightness(&out, rng);
  out.description = absl::StrFormat("%s yaw %.0f pitch %.0f fov %.0f %dx%d scale %.3g",
                                    panorama.name, view.yaw_degrees, view.pitch_degrees,
                                    view.horizontal_fov_degrees, view.width, view.height, scale);
  return out;
}

}  // namespace kelp::training
