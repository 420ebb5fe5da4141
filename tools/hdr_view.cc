// Cuts a perspective view out of an equirectangular HDR panorama and writes it as a PFM, the
// form the project keeps its HDR samples in.
//
//   hdr_view PANORAMA.exr YAW PITCH FOV WIDTH HEIGHT OUT.pfm
//
// The panorama is any HDR image OpenImageIO reads. YAW and PITCH (degrees) turn the camera right
// and up from the panorama's centre; FOV is the horizontal field of view in degrees. Slightly
// negative pixels of the source are clamped to 0.
#include <cmath>
#include <cstdio>
#include <new>
#include <string>

#include "absl/strings/numbers.h"
#include "base/file_write.h"
#include "image/pfm.h"
#include "tools/camera_sim/hdr_file.h"
#include "tools/camera_sim/panorama.h"

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: %s PANORAMA.exr YAW PITCH FOV WIDTH HEIGHT OUT.pfm\n", argv[0]);
    return 2;
  }
  // Each number is read whole: a size of "64px", or one past 2^31 that would wrap to a small one,
  // is refused rather than cut as some other view.
  kelp::sim::ViewParams view;
  if (!absl::SimpleAtod(argv[2], &view.yaw_degrees) ||
      !absl::SimpleAtod(argv[3], &view.pitch_degrees) ||
      !absl::SimpleAtod(argv[4], &view.horizontal_fov_degrees) ||
      !absl::SimpleAtoi(argv[5], &view.width) || !absl::SimpleAtoi(argv[6], &view.height)) {
    std::fprintf(stderr, "the yaw, pitch, field of view and size must be numbers\n");
    return 2;
  }
  if (view.width <= 0 || view.height <= 0 || view.width > kelp::sim::kMaxHdrSide ||
      view.height > kelp::sim::kMaxHdrSide || !(view.horizontal_fov_degrees > 0) ||
      !(view.horizontal_fov_degrees < 180)) {
    std::fprintf(stderr, "bad view size (1 to %d a side) or field of view\n",
                 kelp::sim::kMaxHdrSide);
    return 2;
  }
  if (!std::isfinite(view.yaw_degrees) || !std::isfinite(view.pitch_degrees)) {
    std::fprintf(stderr, "the yaw and pitch must be finite numbers of degrees\n");
    return 2;
  }
  const auto panorama = kelp::sim::ReadHdrImage(argv[1]);
  if (!panorama.ok()) {
    std::fprintf(stderr, "%s\n", std::string(panorama.status().message()).c_str());
    return 1;
  }
  std::string bytes;
  try {
    bytes = kelp::EncodePfm(kelp::sim::PerspectiveView(*panorama, view));
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "not enough memory for a %d x %d view\n", view.width, view.height);
    return 1;
  }
  const absl::Status written = kelp::file::WriteStringToFile(argv[7], bytes);
  if (!written.ok()) {
    std::fprintf(stderr, "%s\n", std::string(written.message()).c_str());
    return 1;
  }
  return 0;
}
