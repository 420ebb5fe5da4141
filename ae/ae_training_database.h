// The exemplar database: one list of training exemplars per AE type, read in place from the
// "start_release.dat" data embedded in the library (or any data in the same format).
//
// Format, little-endian: "KELP", fingerprint (u32), mode count (must be 2), then per mode (short,
// long) count (i32, at most 32768), has_debug (u32), count 76-byte exemplars and, with has_debug,
// count 140-byte debug records; then "DONE". Data that fails a check loads as an empty database.
#pragma once

#include <cstdint>

#include "absl/strings/string_view.h"
#include "ae/ae_exemplar.h"
#include "ae/ae_types.h"

namespace kelp {

class AeTrainingDatabase {
 public:
  static constexpr int kMaxExemplarsPerMode = kMaxExemplarsPerType;

  // Reads `data` in place; it must stay alive and be 4-byte aligned (fatal check otherwise).
  // `name` only labels the fatal message.
  AeTrainingDatabase(absl::string_view name, absl::string_view data);
  AeTrainingDatabase(const AeTrainingDatabase&) = delete;
  AeTrainingDatabase& operator=(const AeTrainingDatabase&) = delete;

  // The database embedded in the library, built on first use and never destroyed.
  static const AeTrainingDatabase* GetStaticInstance();

  const AeExemplarList& list(AeType type) const { return lists_[type]; }
  uint32_t fingerprint() const { return fingerprint_; }

 private:
  AeExemplarList lists_[kAeTypeCount];
  uint32_t fingerprint_ = 0;
};

}  // namespace kelp
