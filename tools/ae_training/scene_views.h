// Random views of HDR panoramas seen by a randomised simulated camera: the scenes the exposure
// engine is trained and evaluated on.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "base/pixel_rect.h"
#include "image/image.h"
#include "tools/camera_sim/camera_simulator.h"

namespace kelp::training {

// The panoramas of the blender-data package, and which of them only the evaluation sees.
inline const std::vector<std::string>& TrainingPanoramas() {
  static const std::vector<std::string> names = {"city",  "forest", "interior",
                                                 "night", "studio", "sunrise"};
  return names;
}
inline const std::vector<std::string>& HeldOutPanoramas() {
  static const std::vector<std::string> names = {"courtyard", "sunset"};
  return names;
}

struct Panorama {
  std::string name;
  InterleavedImageF image;
};

// Reads "<dir>/<name>.txt" (oiiotool --dumpdata output) for every name.
absl::StatusOr<std::vector<Panorama>> LoadPanoramas(const std::string& dir,
                                                    const std::vector<std::string>& names);

struct SceneView {
  InterleavedImageF scene;  // Linear radiance.
  sim::CameraModel camera;
  std::vector<NormalizedRect> faces;  // In [0, 1] image coordinates.
  std::string description;
};

struct Frame {
  int width = 0;
  int height = 0;
  bool portrait = false;
};

// The frames views are drawn in: `long_side` pixels on the long side, and either any of the
// shapes below or always 4:3 landscape.
struct FrameSpec {
  int long_side = 192;
  bool landscape_4x3_only = false;
};

// A frame of `spec.long_side` pixels on its long side: 4:3 or 16:9 alike, a quarter of them
// portrait; always 4:3 landscape (and nothing drawn) with `landscape_4x3_only`.
Frame RandomFrame(const FrameSpec& spec, std::mt19937* rng);

// Draws the view's white-balance gains (R in [1.6, 2.2], B in [1.3, 1.9]) and scales its radiance
// so that its plain mean exposure (PlainMeanTet) is log-uniform in [0.005 ms, 10^5 ms], from snow
// in sun (beyond the shortest TET the engine may choose) to a dark night at high gain. Returns
// the scale.
float RandomiseCameraAndBrightness(SceneView* view, std::mt19937* rng);

// A view of a random panorama: yaw anywhere, pitch within 25 degrees of the horizon, horizontal
// field of view 45 to 100 degrees, a frame drawn by RandomFrame; camera and brightness as
// RandomiseCameraAndBrightness draws them.
SceneView RandomView(const std::vector<Panorama>& panoramas, const FrameSpec& frame_spec,
                     std::mt19937* rng);

}  // namespace kelp::training
