// Views of HDR images: perspective views cut out of equirectangular panoramas, and crops of
// ordinary photographs.
#pragma once

#include "image/image.h"

namespace kelp::sim {

struct ViewParams {
  double yaw_degrees = 0;    // Turns the camera right from the panorama's centre.
  double pitch_degrees = 0;  // Turns it up.
  double horizontal_fov_degrees = 60;
  int width = 0;
  int height = 0;
};

// A pinhole view of the panorama, bilinear, wrapping around in longitude.
InterleavedImageF PerspectiveView(const InterleavedImageF& panorama, const ViewParams& view);

// The rectangle of `photo` at (x, y) of `crop_width` x `crop_height` pixels (fractional, within
// the image) resampled to `width` x `height`: each output pixel averages bilinear samples spread
// over its footprint, so that a reduction does not alias.
InterleavedImageF CroppedView(const InterleavedImageF& photo, double x, double y, double crop_width,
                              double crop_height, int width, int height);

}  // namespace kelp::sim
