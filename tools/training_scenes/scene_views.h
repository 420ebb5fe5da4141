// Random views of HDR images (equirectangular panoramas and ordinary photographs) seen by a
// randomised simulated camera: the scenes the exposure engine and the tone-mapping network are
// trained and evaluated on.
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

// An HDR image views are drawn from.
struct Panorama {
  std::string name;  // The file name without its folder and extension.
  InterleavedImageF image;
  // Views of an equirectangular panorama (width twice the height) look in any direction;
  // a photograph is cropped.
  bool equirectangular = true;
};

// Reads "<dir>/<name>.exr" for every name, as equirectangular panoramas.
absl::StatusOr<std::vector<Panorama>> LoadPanoramas(const std::string& dir,
                                                    const std::vector<std::string>& names);

// The HDR images of the command line: every path a file or a folder, whose HDR image files
// (.exr, .hdr, .pfm, .tif, .tiff, in name order) are all taken; `panoramas` as equirectangular
// panoramas, `photos` as photographs. InvalidArgument naming the file and the reason for a file
// that cannot be read or is not HDR (see sim::ReadHdrImage), a panorama whose width is not twice
// its height, a folder without HDR images, or no image at all.
absl::StatusOr<std::vector<Panorama>> LoadSceneImages(const std::vector<std::string>& panoramas,
                                                      const std::vector<std::string>& photos);

// Takes "--panorama PATH" and "--photo PATH" (each may repeat; "--panorama=PATH" too) out of the
// command line into `panoramas` and `photos` and leaves the other arguments, in order, in
// `positional`. InvalidArgument for a flag without its path or another argument starting with
// "--".
absl::Status SplitSceneImageArguments(int argc, char** argv, std::vector<std::string>* positional,
                                      std::vector<std::string>* panoramas,
                                      std::vector<std::string>* photos);

struct SceneView {
  InterleavedImageF scene;  // Linear radiance.
  sim::CameraModel camera;
  std::vector<NormalizedRect> faces;  // In [0, 1] image coordinates.
  std::string description;
};

// What a camera without the exposure engine aims the centre-weighted mean green level at.
inline constexpr float kMeanGreyLevel = 0.18f;

// The TET that brings the centre-weighted mean green level of the scene itself (nothing clips) to
// kMeanGreyLevel, as a previous frame could have chosen it.
float PlainMeanTet(InterleavedReadViewF scene, const sim::CameraModel& camera);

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

// A view of a random image. Of a panorama: yaw anywhere, pitch within 25 degrees of the horizon,
// horizontal field of view 45 to 100 degrees. Of a photograph: half the time the largest centred
// rectangle of the frame's shape (the whole photograph when the shapes agree), otherwise 50 to
// 100 % of it on each side, anywhere in the image. The frame drawn by RandomFrame; camera and
// brightness as RandomiseCameraAndBrightness draws them.
SceneView RandomView(const std::vector<Panorama>& panoramas, const FrameSpec& frame_spec,
                     std::mt19937* rng);

}  // namespace kelp::training
