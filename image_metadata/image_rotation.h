// Rotations of an image and the mapping of rectangles and faces into rotated coordinates.
#pragma once

#include <cstdint>

#include "base/pixel_rect.h"
#include "image_metadata/face_info.h"

namespace kelp {

enum class ImageRotation : int32_t {
  kInvalid = 0,
  kNone = 1,
  kFlipHorizontal = 2,
  kRotate180 = 3,
  kFlipVertical = 4,
  kTranspose = 5,
  kRotateCw = 6,
  kTranspose180 = 7,
  kRotateCcw = 8,
};

// `rect` in the coordinates of the rotated image; unknown rotations warn and return it unchanged.
NormalizedRect RotateNormalizedRect(const NormalizedRect& rect, ImageRotation rotation);

// The face's square (side `size` times the longer image side) as a normalised rectangle of the
// image before rotation, optionally clamped to [0, 1], then rotated.
NormalizedRect FaceInfoToNormalizedRect(const FaceInfo& face, int w_before_rotation,
                                        int h_before_rotation, bool clamp, ImageRotation rotation);

}  // namespace kelp
