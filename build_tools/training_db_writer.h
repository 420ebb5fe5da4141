// Writes exemplar databases in the format the engine reads (see ae/ae_training_database.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "ae/ae_exemplar.h"
#include "ae/ae_types.h"

namespace kelp {

struct AeTrainingData {
  uint32_t fingerprint = 0;
  std::vector<AeExemplar> exemplars[kAeTypeCount];
  // Either empty or one record per exemplar of the same type.
  std::vector<AeExemplarDebugInfo> debug[kAeTypeCount];
};

// The database bytes, each list sorted by ascending log scene brightness (stable; debug records
// move with their exemplars). Fails when a list is too long or its debug records do not match.
absl::StatusOr<std::string> SerializeAeTrainingDatabase(AeTrainingData data);

// Parses the text form of exemplar records. Blank lines and lines starting with '#' are skipped;
// "fingerprint N" sets the fingerprint; every other line is one exemplar:
//   short|long avg_ldr_value log_scene_brightness histogram_shift fraction_pixels_clipped
//   has_faces feature0 ... feature27
absl::StatusOr<AeTrainingData> ParseAeTrainingText(absl::string_view text);

// The text form of `data` (without debug records), read back exactly by ParseAeTrainingText.
std::string FormatAeTrainingText(const AeTrainingData& data);

}  // namespace kelp
