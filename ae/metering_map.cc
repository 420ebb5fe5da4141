/*
 * Builds a map of metering weights in stages that work in place: a centre-weighted profile is
 * written first, face boosts and area weights are multiplied in, and a positive peak is then
 * scaled to 1. The profile must come first because the later stages multiply what they find. Maps
 * without faces or areas are shared between calls, as copies, through a store guarded by a mutex.
 * The crop helpers prepare the inputs by moving faces and areas into a crop's coordinates without
 * clamping them.
 */
#include "ae/metering_map.h"

#include <algorithm>
#include <cmath>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "image_metadata/image_rotation.h"

namespace kelp {
namespace {

// Centre-weighted profiles, short then long.
constexpr float kCwaInnerRad[] = {0.1f, 0.1f};
constexpr float kCwaOuterRad[] = {0.8f, 0.55f};
constexpr float kCwaInnerStr[] = {0.8f, 0.75f};
constexpr float kCwaOuterStr[] = {0.288f, 0.288f};
constexpr float kFaceBoostFactor[] = {47.0f, 100.0f};

// Radii are fractions of the half diagonal of the face box. In a square box the middle of a side
// lies at about 0.707 of it, where the mask is (0.5625 - 0.5) / (0.5625 - 0.25) = 0.2; the
// corners, at 1, get 0.
constexpr float kFaceOuterStrength = 0.0f;
constexpr float kFaceInnerStrength = 1.0f;
constexpr float kFaceOuterRadius = 0.75f;
constexpr float kFaceInnerRadius = 0.5f;
// The area of a face of size 0.08.
constexpr float kTypicalFaceArea = 0.0064f;
// Caps the peak used for normalising: with a peak of 500 the scale is 1 / 250, so weights from 250
// to 500 all end at 1.
constexpr float kMaxMeteringWeight = 250.0f;

MeteringMap Copy(const MeteringMap& from) {
  MeteringMap to(from.width(), from.height());
  for (int y = 0; y < from.height(); ++y) {
    std::copy(from.row(y), from.row(y) + from.width() * kMeteringMapChannelCount, to.row(y));
  }
  return to;
}

// Without faces or metering areas a map depends only on its size and type, and a camera meters
// frames of one size: the last such map of each type is kept, and copied while the size holds.
class PlainMaps {
 public:
  static PlainMaps& Get() {
    static PlainMaps* const maps = new PlainMaps;
    return *maps;
  }
  // Leaves *map untouched when it returns false. The copy is made under the lock because Keep may
  // replace the kept map from another thread.
  bool Find(int w, int h, AeType mode, MeteringMap* map) {
    absl::MutexLock lock(&mutex_);
    const MeteringMap& kept = maps_[mode];
    if (kept.empty() || kept.width() != w || kept.height() != h) return false;
    *map = Copy(kept);
    return true;
  }
  void Keep(const MeteringMap& map, AeType mode) {
    // Copied before locking, so the lock covers only the move. The kept map of this type is
    // replaced whatever its size, so callers alternating between two sizes compute each time.
    MeteringMap copy = Copy(map);
    absl::MutexLock lock(&mutex_);
    maps_[mode] = std::move(copy);
  }

 private:
  absl::Mutex mutex_;
  MeteringMap maps_[kAeTypeCount] ABSL_GUARDED_BY(mutex_);
};

}  // namespace

MeteringMap ComputeMeteringMap(int w, int h, AeType mode, const std::vector<FaceInfo>& faces,
                               const std::vector<WeightedNormalizedRect>& weighted_metering_areas) {
  const bool plain = faces.empty() && weighted_metering_areas.empty();
  MeteringMap map;
  if (plain && PlainMaps::Get().Find(w, h, mode, &map)) return map;
  map = MeteringMap(w, h);
  CenterWeightedAverageOptions options;
  options.inner_radius = kCwaInnerRad[mode];
  options.outer_radius = kCwaOuterRad[mode];
  options.inner_strength = kCwaInnerStr[mode];
  options.outer_strength = kCwaOuterStr[mode];
  InitMeteringMap(map, options);
  if (!faces.empty()) {
    ApplyFaceWeights(map, faces, kFaceBoostFactor[mode], kFaceOuterStrength, kFaceInnerStrength,
                     kFaceOuterRadius, kFaceInnerRadius);
  }
  if (!weighted_metering_areas.empty()) ApplyMeteringAreas(map, weighted_metering_areas, 1.0f);

  float max_weight = 0.0f;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x)
      max_weight = std::max(max_weight, map(x, y, kMeteringMapWeightChannel));
  }
  const float capped_max_weight = std::min(kMaxMeteringWeight, max_weight);
  // An all-zero map, as areas without a positive weight produce, is left alone to avoid dividing
  // by 0.
  if (capped_max_weight > 0) ScaleAndClipWeights(map, 1.0f / capped_max_weight);
  if (plain) PlainMaps::Get().Keep(map, mode);
  return map;
}

void InitMeteringMap(MeteringMapWriteView map, const CenterWeightedAverageOptions& o) {
  const int w = map.width();
  const int h = map.height();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      map(x, y, kMeteringMapWeightChannel) = 0.0f;
      map(x, y, kMeteringMapFaceChannel) = 0.0f;
    }
  }
  // Nearly equal strengths give a flat profile of 1, not of the strength itself; the radii play no
  // part.
  if (std::fabs(o.inner_strength - o.outer_strength) < 0.01f) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) map(x, y, kMeteringMapWeightChannel) = 1.0f;
    }
    return;
  }
  const float cx = w / 2.0f - 0.5f;
  const float cy = h / 2.0f - 0.5f;
  const float dx = o.horizontal_stretch / (w / 2.0f);
  const float dy = o.vertical_stretch / (h / 2.0f);
  // Distance from the centre to a corner pixel. Dividing by it makes r run up to 1 at the corners
  // on a grid of any larger size.
  const float max_dist = std::sqrt((cx * dx) * (cx * dx) + (cy * dy) * (cy * dy));
  // Every candidate weight is computed and one selected, which keeps the row loop free of
  // branches; each is the value its own case would compute.
  const float inner_r2 = o.inner_radius * o.inner_radius;
  const float outer_r2 = o.outer_radius * o.outer_radius;
  for (int y = 0; y < h; ++y) {
    const float ey = (y - cy) * dy;
    float* weights = map.ptr(0, y, kMeteringMapWeightChannel);
    const int step = map.x_stride();
    for (int x = 0; x < w; ++x) {
      const float ex = (x - cx) * dx;
      const float distance_sq = ex * ex + ey * ey;
      // A one-pixel map has its only pixel at the centre; the ratio would be 0 / 0.
      const float r2 = max_dist > 0 ? distance_sq / (max_dist * max_dist) : 0.0f;
      // On a one-pixel map this is 0 / 0 and the ramp is NaN, but r2 is 0 there, below the square
      // of a positive inner radius, so the inner strength is selected.
      const float r = std::sqrt(distance_sq) / max_dist;
      // Linear between the two strengths. For the short profile at r = 0.45: 0.8 + 0.35 / 0.7 *
      // (0.288 - 0.8) = 0.544.
      const float ramp = o.inner_strength + (r - o.inner_radius) /
                                                (o.outer_radius - o.inner_radius) *
                                                (o.outer_strength - o.inner_strength);
      weights[x * step] = r2 < inner_r2   ? o.inner_strength
                          : r2 > outer_r2 ? o.outer_strength
                                          : ramp;
    }
  }
}

void ApplyFaceWeights(MeteringMapWriteView map, absl::Span<const FaceInfo> faces,
                      float face_boost_factor, float outer_strength, float inner_strength,
                      float outer_rad, float inner_rad) {
  if (faces.empty()) return;
  std::vector<float> boosts;
  for (const FaceInfo& face : faces) {
    const float this_face_area = face.size * face.size;
    // The boost grows as the face shrinks: size 0.08 gives the plain factor, 0.04 gives 1.75 times
    // it and 0.16 gives 0.8125 times it. GenerateFaceMask pairs boosts with faces by index, so
    // every face needs an entry here.
    boosts.push_back(face_boost_factor * (0.75f + 0.25f * kTypicalFaceArea / this_face_area));
  }
  PlanarImageF mask(map.width(), map.height(), 2);
  GenerateFaceMask(faces, boosts, mask, outer_strength, inner_strength, outer_rad, inner_rad);
  for (int y = 0; y < map.height(); ++y) {
    for (int x = 0; x < map.width(); ++x) {
      map(x, y, kMeteringMapWeightChannel) *= mask(x, y, 0);
      map(x, y, kMeteringMapFaceChannel) = mask(x, y, 1);
    }
  }
}

void GenerateFaceMask(absl::Span<const FaceInfo> faces,
                      const std::vector<float>& face_boost_factors, PlanarWriteViewF output,
                      float outer_strength, float inner_strength, float outer_rad,
                      float inner_rad) {
  const int w = output.width();
  const int h = output.height();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // 1 is the neutral factor. Boosts are merged with it by maximum, so a face can raise a
      // weight but not lower it.
      output(x, y, 0) = 1.0f;
      output(x, y, 1) = 0.0f;
    }
  }
  outer_strength = std::clamp(outer_strength, 0.0f, 1.0f);
  inner_strength = std::clamp(inner_strength, 0.0f, 1.0f);
  for (size_t i = 0; i < faces.size(); ++i) {
    const NormalizedRect r = FaceInfoToNormalizedRect(faces[i], w, h, true, ImageRotation::kNone);
    // Inclusive bounds of the rows and columns the box touches, even partly: 0.25 to 0.5 of 50
    // rows is 12.5 to 25, giving rows 12 to 24.
    const int row0 = static_cast<int>(std::floor(r.y0 * h));
    const int row1 = static_cast<int>(std::ceil(r.y1 * h)) - 1;
    const int col0 = static_cast<int>(std::floor(r.x0 * w));
    const int col1 = static_cast<int>(std::ceil(r.x1 * w)) - 1;
    // An empty column range needs no such test, as the inner loop then does nothing. Boxes
    // reaching past the frame are cut by the loop bounds, but keep their full centre and radius.
    if (row1 < row0) continue;
    const float hx = (r.x1 - r.x0) * w / 2.0f;
    const float hy = (r.y1 - r.y0) * h / 2.0f;
    const float cx = r.x0 * w + hx;
    const float cy = r.y0 * h + hy;
    // Squared half diagonal, held at 1 or more so that a tiny box does not divide by nearly 0.
    const float max_r_squared = std::max(hx * hx + hy * hy, 1.0f);
    for (int y = std::max(row0, 0); y <= std::min(row1, h - 1); ++y) {
      for (int x = std::max(col0, 0); x <= std::min(col1, w - 1); ++x) {
        const float ddx = x + 0.5f - cx;
        const float ddy = y + 0.5f - cy;
        const float d2 = ddx * ddx + ddy * ddy;
        // Goes from 0 at the inner radius to 1 at the outer one, linear in the squared distance;
        // the two radii must differ.
        const float t = std::clamp((d2 / max_r_squared - inner_rad * inner_rad) /
                                       (outer_rad * outer_rad - inner_rad * inner_rad),
                                   0.0f, 1.0f);
        const float v = std::clamp(outer_strength * t + inner_strength * (1.0f - t), 0.0f, 1.0f);
        output(x, y, 1) = std::max(output(x, y, 1), v);
        output(x, y, 0) = std::max(output(x, y, 0), v * face_boost_factors[i]);
      }
    }
  }
}

void ApplyMeteringAreas(MeteringMapWriteView map,
                        absl::Span<const WeightedNormalizedRect> metering_areas,
                        float size_scale_factor) {
  // Without areas the weights must stay as they are; going on would multiply them all by 0.
  if (metering_areas.empty() || size_scale_factor <= 0) return;
  const int w = map.width();
  const int h = map.height();
  GrayImageF touch(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) touch(x, y) = 0.0f;
  }
  for (const WeightedNormalizedRect& area : metering_areas) {
    NormalizedRect rect = area.rect;
    if (size_scale_factor != 1.0f) {
      rect.CenterCrop(size_scale_factor * rect.width(), size_scale_factor * rect.height());
      rect = {std::clamp(rect.x0, 0.0f, 1.0f), std::clamp(rect.x1, 0.0f, 1.0f),
              std::clamp(rect.y0, 0.0f, 1.0f), std::clamp(rect.y1, 0.0f, 1.0f)};
    }
    if (area.weight <= 0) continue;
    const PixelRect p = PixelRect::FromNormalizedRect(rect, w, h);
    // Both ends are inclusive. The clamp matters because rectangles from CropMeteringAreas can
    // reach outside 0 to 1.
    const int x0 = std::clamp(p.x0, 0, w - 1), x1 = std::clamp(p.x1, 0, w - 1);
    const int y0 = std::clamp(p.y0, 0, h - 1), y1 = std::clamp(p.y1, 0, h - 1);
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) touch(x, y) += area.weight;
    }
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) map(x, y, kMeteringMapWeightChannel) *= touch(x, y);
  }
}

void ScaleAndClipWeights(MeteringMapWriteView map, float scale) {
  for (int y = 0; y < map.height(); ++y) {
    for (int x = 0; x < map.width(); ++x) {
      float& weight = map(x, y, kMeteringMapWeightChannel);
      weight = std::min(weight * scale, 1.0f);
    }
  }
}

FaceInfo FaceFromRect(const NormalizedRect& r, float w, float h) {
  FaceInfo face;
  face.pos_x = (r.x0 + r.x1) * 0.5f;
  face.pos_y = (r.y0 + r.y1) * 0.5f;
  // Mean side in pixels: a box of 0.2 by 0.2 on 640 x 480 is 128 by 96, mean 112, which gives a
  // size of 0.175.
  const float size_px = ((r.x1 - r.x0) * w + (r.y1 - r.y0) * h) * 0.5f;
  face.size = size_px / std::max(w, h);
  face.confidence = 1.0f;
  face.familiarity = -1.0f;
  face.nis_type = -1.0f;
  return face;
}

std::vector<WeightedNormalizedRect> WeightedMeteringAreas(
    const std::vector<NormalizedRect>& areas) {
  std::vector<WeightedNormalizedRect> weighted;
  if (areas.empty()) return weighted;
  // ApplyMeteringAreas zeroes whatever no area covers, so this entry keeps the rest of the frame
  // at its profile weight.
  weighted.push_back({{0, 1, 0, 1}, 1.0f});
  for (const NormalizedRect& r : areas) weighted.push_back({r, kMeteringAreaWeight});
  return weighted;
}

// Faces outside the crop are kept, with centres below 0 or above 1. The crop must have a positive
// width and height.
std::vector<FaceInfo> CropFaces(absl::Span<const FaceInfo> faces, const NormalizedRect& crop,
                                bool landscape_aspect_ratio) {
  std::vector<FaceInfo> cropped(faces.begin(), faces.end());
  for (FaceInfo& face : cropped) {
    face.pos_x = (face.pos_x - crop.x0) / (crop.x1 - crop.x0);
    face.pos_y = (face.pos_y - crop.y0) / (crop.y1 - crop.y0);
    // A size is relative to the frame's longer side, so it scales with the crop's width in
    // landscape and with its height otherwise: 0.1 in a crop half as wide becomes 0.2.
    face.size *= 1.0f / (landscape_aspect_ratio ? crop.x1 - crop.x0 : crop.y1 - crop.y0);
  }
  return cropped;
}

std::vector<WeightedNormalizedRect> CropMeteringAreas(
    absl::Span<const WeightedNormalizedRect> metering_areas, const NormalizedRect& crop) {
  std::vector<WeightedNormalizedRect> cropped(metering_areas.begin(), metering_areas.end());
  for (WeightedNormalizedRect& area : cropped) {
    area.rect.x0 = (area.rect.x0 - crop.x0) / (crop.x1 - crop.x0);
    area.rect.x1 = (area.rect.x1 - crop.x0) / (crop.x1 - crop.x0);
    area.rect.y0 = (area.rect.y0 - crop.y0) / (crop.y1 - crop.y0);
    area.rect.y1 = (area.rect.y1 - crop.y0) / (crop.y1 - crop.y0);
  }
  return cropped;
}

void FacesAndMeteringAreasInCrop(const std::vector<NormalizedRect>& face_rects,
                                 const std::vector<NormalizedRect>& metering_areas,
                                 const NormalizedRect& crop, float w, float h,
                                 bool landscape_aspect_ratio, std::vector<FaceInfo>* faces_out,
                                 std::vector<WeightedNormalizedRect>* areas_out) {
  std::vector<FaceInfo> faces;
  faces.reserve(face_rects.size());
  // The rectangles are still in frame coordinates here, so w and h must be those of the uncropped
  // frame. The full-frame area is cropped later like the others and then reaches past the crop, so
  // it still covers all of a crop that lies within the frame.
  for (const NormalizedRect& r : face_rects) faces.push_back(FaceFromRect(r, w, h));
  *faces_out = CropFaces(faces, crop, landscape_aspect_ratio);
  *areas_out = CropMeteringAreas(WeightedMeteringAreas(metering_areas), crop);
}

}  // namespace kelp
