// Metering maps: per-paxel metering weight (channel 0, in [0, 1]) and face mask (channel 1) over
// the grid of the HDR image, one per AE type, from a centre-weighted profile, faces and metering
// areas. Also the helpers that bring faces and areas into the coordinates of a crop.
#pragma once

#include <vector>

#include "absl/types/span.h"
#include "ae/ae_types.h"
#include "base/pixel_rect.h"
#include "image/image.h"
#include "image_metadata/face_info.h"

namespace kelp {

struct CenterWeightedAverageOptions {
  float inner_radius = 0;
  float outer_radius = 0;
  float inner_strength = 0;
  float outer_strength = 0;
  float horizontal_stretch = 1;
  float vertical_stretch = 1;
};

MeteringMap ComputeMeteringMap(int w, int h, AeType mode, const std::vector<FaceInfo>& faces,
                               const std::vector<WeightedNormalizedRect>& weighted_metering_areas);

// Zeroes both channels and writes the centre-weighted profile into channel 0.
void InitMeteringMap(MeteringMapWriteView map, const CenterWeightedAverageOptions& options);

// Multiplies channel 0 by each face's boost and writes the face mask into channel 1.
void ApplyFaceWeights(MeteringMapWriteView map, absl::Span<const FaceInfo> faces,
                      float face_boost_factor, float outer_strength, float inner_strength,
                      float outer_rad, float inner_rad);

// Plane 0: the largest boost at each pixel (1 outside faces); plane 1: the largest mask value.
void GenerateFaceMask(absl::Span<const FaceInfo> faces,
                      const std::vector<float>& face_boost_factors, PlanarWriteViewF output,
                      float outer_strength, float inner_strength, float outer_rad, float inner_rad);

// Multiplies channel 0 by the summed weights of the areas covering each pixel (0 outside all).
void ApplyMeteringAreas(MeteringMapWriteView map,
                        absl::Span<const WeightedNormalizedRect> metering_areas,
                        float size_scale_factor);

// Channel 0 = min(channel 0 * scale, 1).
void ScaleAndClipWeights(MeteringMapWriteView map, float scale);

// A face square from a face rectangle of a frame of w x h pixels: centred on it, with the mean
// side length relative to the longer side.
FaceInfo FaceFromRect(const NormalizedRect& rect, float w, float h);

// Weight of a host metering area; the full frame, added in front, weighs 1.
constexpr float kMeteringAreaWeight = 25.0f;

// Nothing when there are no areas; otherwise the full frame and then every area.
std::vector<WeightedNormalizedRect> WeightedMeteringAreas(const std::vector<NormalizedRect>& areas);

std::vector<FaceInfo> CropFaces(absl::Span<const FaceInfo> faces, const NormalizedRect& crop,
                                bool landscape_aspect_ratio);
std::vector<WeightedNormalizedRect> CropMeteringAreas(
    absl::Span<const WeightedNormalizedRect> metering_areas, const NormalizedRect& crop);

// Face rectangles placed on a frame of w x h pixels and metering areas weighted as above, both
// brought into the coordinates of `crop`.
void FacesAndMeteringAreasInCrop(const std::vector<NormalizedRect>& face_rects,
                                 const std::vector<NormalizedRect>& metering_areas,
                                 const NormalizedRect& crop, float w, float h,
                                 bool landscape_aspect_ratio, std::vector<FaceInfo>* faces_out,
                                 std::vector<WeightedNormalizedRect>* areas_out);

}  // namespace kelp
