/*
 * Maps normalised rectangles through flips, transposes and quarter turns of the image. A face
 * first becomes a rectangle of the unrotated image, with the aspect ratio folded into its half
 * sides, and then goes through the same mapping.
 */
#include "image_metadata/image_rotation.h"

#include <algorithm>

#include "base/messages.h"

namespace kelp {

NormalizedRect RotateNormalizedRect(const NormalizedRect& r, ImageRotation rotation) {
  switch (rotation) {
    case ImageRotation::kNone:
      return r;
    case ImageRotation::kFlipHorizontal:
      // Mirroring sends v to 1 - v and reverses the order, so the old far edge becomes the near
      // one: [0.1, 0.3] turns into [0.7, 0.9] and x0 <= x1 still holds.
      return {1 - r.x1, 1 - r.x0, r.y0, r.y1};
    case ImageRotation::kRotate180:
      return {1 - r.x1, 1 - r.x0, 1 - r.y1, 1 - r.y0};
    case ImageRotation::kFlipVertical:
      return {r.x0, r.x1, 1 - r.y1, 1 - r.y0};
    case ImageRotation::kTranspose:
      return {r.y0, r.y1, r.x0, r.x1};
    case ImageRotation::kRotateCw:
      return {1 - r.y1, 1 - r.y0, r.x0, r.x1};
    case ImageRotation::kTranspose180:
      return {1 - r.y1, 1 - r.y0, 1 - r.x1, 1 - r.x0};
    case ImageRotation::kRotateCcw:
      return {r.y0, r.y1, 1 - r.x1, 1 - r.x0};
    default:
      break;
  }
  KELP_WARNING(nullptr, "Unknown image rotation, assuming no rotation necessary.");
  return r;
}

NormalizedRect FaceInfoToNormalizedRect(const FaceInfo& face, int w_before_rotation,
                                        int h_before_rotation, bool clamp, ImageRotation rotation) {
  const float w = static_cast<float>(w_before_rotation);
  const float h = static_cast<float>(h_before_rotation);
  float half_width, half_height;
  // The shorter dimension needs the larger fraction for equal pixels: size 0.2 at 400 x 300 is 80
  // pixels, 0.2 of the width but 0.267 of the height.
  if (h_before_rotation < w_before_rotation) {
    half_width = face.size / 2;
    half_height = face.size * w / h / 2;
  } else {
    half_width = face.size * h / w / 2;
    half_height = face.size / 2;
  }
  NormalizedRect r{face.pos_x - half_width, face.pos_x + half_width, face.pos_y - half_height,
                   face.pos_y + half_height};
  // A face entirely outside the image collapses to zero extent on the border.
  if (clamp) {
    r = {std::clamp(r.x0, 0.0f, 1.0f), std::clamp(r.x1, 0.0f, 1.0f), std::clamp(r.y0, 0.0f, 1.0f),
         std::clamp(r.y1, 0.0f, 1.0f)};
  }
  return RotateNormalizedRect(r, rotation);
}

}  // namespace kelp
