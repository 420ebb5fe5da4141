// Equirectangular HDR panoramas and perspective views cut out of them.
#pragma once

#include <istream>

#include "absl/status/statusor.h"
#include "image/image.h"

namespace kelp::sim {

// Reads oiiotool's text dump of an image ("... : W x H, ..." then "Pixel (x, y): r g b" lines),
// clamping negative values to 0.
absl::StatusOr<InterleavedImageF> ReadPixelDump(std::istream& in);

struct ViewParams {
  double yaw_degrees = 0;    // Turns the camera right from the panorama's centre.
  double pitch_degrees = 0;  // Turns it up.
  double horizontal_fov_degrees = 60;
  int width = 0;
  int height = 0;
};

// A pinhole view of the panorama, bilinear, wrapping around in longitude.
InterleavedImageF PerspectiveView(const InterleavedImageF& panorama, const ViewParams& view);

}  // namespace kelp::sim
