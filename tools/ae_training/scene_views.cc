/*
 * Loads panoramas from text dumps and cuts randomised views out of them. RandomView picks a
 * panorama and a viewing direction, takes the frame from RandomFrame, renders, and hands the view
 * to RandomiseCameraAndBrightness for gains and brightness. The random draws share the caller's
 * generator, so a seed reproduces a view only while the order and number of draws stay the same.
 */
#include "tools/ae_training/scene_views.h"

#include <cmath>
#include <fstream>

#include "absl/strings/str_format.h"
#include "tools/ae_training/exposure_targets.h"
#include "tools/camera_sim/panorama.h"

namespace kelp::training {

absl::StatusOr<std::vector<Panorama>> LoadPanoramas(const std::string& dir,
                                                    const std::vector<std::string>& names) {
  std::vector<Panorama> panoramas;
  for (const std::string& name : names) {
    std::ifstream in(dir + "/" + name + ".txt");
    if (!in) return absl::NotFoundError(absl::StrFormat("no dump %s/%s.txt", dir, name));
    absl::StatusOr<InterleavedImageF> image = sim::ReadPixelDump(in);
    // The first missing or unreadable dump fails the whole load, so a caller gets the panoramas
    // complete and in the order of `names`, or none.
    if (!image.ok()) return image.status();
    panoramas.push_back({name, *std::move(image)});
  }
  return panoramas;
}

Frame RandomFrame(const FrameSpec& spec, std::mt19937* rng) {
  const int long_side = spec.long_side;
  if (spec.landscape_4x3_only) return {long_side, long_side * 3 / 4 / 2 * 2, false};
  auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(*rng) < p; };
  const bool wide = chance(0.5);
  const bool portrait = chance(0.25);
  // Integer division by 2 and back makes the short side even, which SimulateNv12 needs: a long
  // side of 100 at 4:3 gives 75, then 74. The long side is used as given.
  const int short_side = long_side * (wide ? 9 : 3) / (wide ? 16 : 4) / 2 * 2;
  return {portrait ? short_side : long_side, portrait ? long_side : short_side, portrait};
}

float RandomiseCameraAndBrightness(SceneView* view, std::mt19937* rng) {
  auto uniform = [&](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(*rng);
  };
  // Set before PlainMeanTet below, which meters through this camera.
  view->camera.awb = {
      {static_cast<float>(uniform(1.6, 2.2)), 1, 1, static_cast<float>(uniform(1.3, 1.9))},
      {1, 0, 0, 0, 1, 0, 0, 0, 1},
      WhiteBalanceMethod::kVendor};
  // Uniform in log2, so each doubling of exposure is equally likely; a linear draw would hardly
  // ever give a bright scene.
  const float plain_tet = static_cast<float>(std::exp2(uniform(std::log2(0.005), std::log2(1e5))));
  // Relies on metered exposure being inversely proportional to radiance: a view metering 100 ms
  // with 25 ms drawn is scaled by 4.
  const float scale = PlainMeanTet(view->scene, view->camera) / plain_tet;
  for (int y = 0; y < view->scene.height(); ++y) {
    for (int x = 0; x < view->scene.width(); ++x) {
      for (int c = 0; c < 3; ++c) view->scene(x, y, c) *= scale;
    }
  }
  return scale;
}

SceneView RandomView(const std::vector<Panorama>& panoramas, const FrameSpec& frame_spec,
                     std::mt19937* rng) {
  auto uniform = [&](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(*rng);
  };
  // `panoramas` must not be empty, as size() - 1 would wrap around.
  const Panorama& panorama =
      panoramas[std::uniform_int_distribution<size_t>(0, panoramas.size() - 1)(*rng)];
  sim::ViewParams view;
  view.yaw_degrees = uniform(0, 360);
  view.pitch_degrees = uniform(-25, 25);
  view.horizontal_fov_degrees = uniform(45, 100);
  const Frame frame = RandomFrame(frame_spec, rng);
  view.width = frame.width;
  view.height = frame.height;
  // Portrait frames are narrower, so their field of view shrinks to 33.75 to 75 degrees.
  if (frame.portrait) view.horizontal_fov_degrees *= 0.75;

  SceneView out;
  out.scene = sim::PerspectiveView(panorama.image, view);
  const float scale = RandomiseCameraAndBrightness(&out, rng);
  out.description = absl::StrFormat("%s yaw %.0f pitch %.0f fov %.0f %dx%d scale %.3g",
                                    panorama.name, view.yaw_degrees, view.pitch_degrees,
                                    view.horizontal_fov_degrees, view.width, view.height, scale);
  return out;
}

}  // namespace kelp::training
