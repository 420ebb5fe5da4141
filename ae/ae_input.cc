/*
 * Turns a raw frame or a statistics grid into the SplitHdrImage that metering works on. Both
 * constructors copy the faces and metering areas, drop the non-finite ones, check the remaining
 * input, build a RawImageWithPaxelSplit and pass it to SplitHdrImage::CreateFromFrame with the TET
 * and white balance. A failed check prints an error and returns early, which leaves
 * split_hdr_image_ null, the state IsValid() tests. The dropping has to come first, because the
 * flag for faces is taken from what is left.
 */
#include "ae/ae_input.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "absl/strings/str_format.h"
#include "ae/ae_helper_utils.h"
#include "ae/raw_image_with_paxel_split.h"
#include "base/messages.h"

namespace kelp {
namespace {

// One NaN or infinite edge is enough to reject the rectangle, as in {0, inf, 0, 1}.
bool Finite(const NormalizedRect& r) {
  return std::isfinite(r.x0) && std::isfinite(r.x1) && std::isfinite(r.y0) && std::isfinite(r.y1);
}

// Faces and areas with non-finite coordinates cannot be placed on the metering grid; they are
// dropped rather than converted to pixel positions. Returns how many were dropped.
int DropNonFiniteGeometry(AeInputMetadata* metadata) {
  auto& areas = metadata->weighted_metering_areas;
  auto& faces = metadata->faces;
  // Taken before either list shrinks, so the difference at the end is the total over both.
  const size_t before = areas.size() + faces.size();
  areas.erase(std::remove_if(areas.begin(), areas.end(),
                             [](const WeightedNormalizedRect& a) {
                               // The weight is tested as well, since a NaN weight would turn any
                               // sum it enters into NaN.
                               return !Finite(a.rect) || !std::isfinite(a.weight);
                             }),
              areas.end());
  faces.erase(std::remove_if(faces.begin(), faces.end(),
                             [](const FaceInfo& f) {
                               return !std::isfinite(f.pos_x) || !std::isfinite(f.pos_y) ||
                                      !std::isfinite(f.size);
                             }),
              faces.end());
  // The lists can only have shrunk, so this unsigned subtraction cannot wrap.
  return static_cast<int>(before - areas.size() - faces.size());
}

// The statistics record comes from the host: what the paxel split relies on, or an empty string
// when the record is usable.
std::string StatisticsProblem(const AeStatsIntelIpu6& stats, const AeStatsMetadata& metadata) {
  // Widened before multiplying: 65536 x 65536 is 2^32, which does not fit in 32 bits and could
  // slip under the block limit.
  const int64_t blocks = int64_t{stats.grid_width} * stats.grid_height;
  // The signs are tested separately because two negative sides give a positive product: -4 x -8
  // would count as 32 blocks.
  if (stats.grid_width <= 0 || stats.grid_height <= 0 ||
      blocks > AeStatsIntelIpu6::kMaxGridBlocks) {
    return absl::StrFormat("invalid statistics grid size %dx%d (at most %d blocks)",
                           stats.grid_width, stats.grid_height, AeStatsIntelIpu6::kMaxGridBlocks);
  }
  // Reached only with positive sides, so a 1x8 grid is reported as too small while a 0x8 one is
  // invalid.
  if (stats.grid_width < 2 || stats.grid_height < 2) {
    return absl::StrFormat("statistics grid %dx%d is too small to split into paxels",
                           stats.grid_width, stats.grid_height);
  }
  if (stats.white_level <= 0) {
    return absl::StrFormat("invalid statistics white level: %d", stats.white_level);
  }
  // The negated comparison also catches NaN, which compares false with everything; the second test
  // adds infinity.
  if (!(metadata.current_tet > 0) || !std::isfinite(metadata.current_tet)) {
    return absl::StrFormat("invalid current TET: %f", metadata.current_tet);
  }
  return "";
}

}  // namespace

// The frame is read in the initialiser list, so it must not be null. Its input metadata is copied,
// so dropping faces leaves the caller's frame unchanged. The pointer is kept even when a check
// below fails: raw_frame() can be non-null on an invalid input.
AeInput::AeInput(const AeRawFrame* raw_frame, const Context& context)
    : raw_frame_(raw_frame), metadata_(raw_frame->input_metadata) {
  if (const int dropped = DropNonFiniteGeometry(&metadata_)) {
    KELP_WARNING(nullptr, "Dropped %d faces or metering areas with non-finite coordinates",
                 dropped);
  }
  const AeRawFrameMetadata& raw_metadata = raw_frame->raw_metadata;
  // IsValid() has already printed the exact cause, so bad metadata yields two error lines.
  if (!raw_metadata.IsValid()) {
    KELP_ERROR(nullptr, "Invalid raw frame metadata");
    return;
  }
  if (raw_frame->sgm_with_raw_vignetting.empty()) {
    KELP_ERROR(nullptr, "A non-empty SGM must be provided for raw inputs");
    return;
  }
  if (!ae_helper::CheckDimensionsForAe({raw_frame->raw.width(), raw_frame->raw.height()})) {
    KELP_ERROR(nullptr, "Metering frame too small or has invalid aspect ratio.");
    return;
  }
  RawImageWithPaxelSplit::RawImageMetadata split_metadata;
  split_metadata.white_level = raw_metadata.white_level;
  split_metadata.bayer_pattern = raw_metadata.bayer_pattern;
  for (int i = 0; i < 4; ++i) {
    split_metadata.wb_gains_rggb[i] = raw_metadata.wb.gains[i];
    split_metadata.black_levels_bayer[i] = raw_metadata.black_levels_bayer[i];
  }
  const RawImageWithPaxelSplit split(raw_frame->raw, split_metadata,
                                     raw_frame->sgm_with_raw_vignetting, context);
  // A frame whose only face had a NaN position counts as having no faces here.
  const SplitHdrImage::InputMetadata input{raw_metadata.GetCurrentTet(), raw_metadata.wb,
                                           !metadata_.faces.empty()};
  split_hdr_image_ = SplitHdrImage::CreateFromFrame(split, input, nullptr);
}

// raw_frame_ keeps its null default on this path, which tells a statistics input from a raw one.
AeInput::AeInput(const AeStatsIntelIpu6& stats, const AeStatsMetadata& metadata)
    : metadata_(metadata.input_metadata) {
  if (const int dropped = DropNonFiniteGeometry(&metadata_)) {
    KELP_WARNING(nullptr, "Dropped %d faces or metering areas with non-finite coordinates",
                 dropped);
  }
  // Checked before the split is built, because the split relies on the grid size and white level
  // being usable.
  const std::string problem = StatisticsProblem(stats, metadata);
  if (!problem.empty()) {
    // The text goes in as an argument, so a percent sign in it would not be read as a format.
    KELP_ERROR(nullptr, "%s", problem.c_str());
    return;
  }
  const RawImageWithPaxelSplit split(stats);
  const SplitHdrImage::InputMetadata input{metadata.current_tet, metadata.wb,
                                           !metadata_.faces.empty()};
  split_hdr_image_ = SplitHdrImage::CreateFromFrame(split, input, nullptr);
}

}  // namespace kelp
