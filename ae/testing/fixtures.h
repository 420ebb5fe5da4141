// Small fixtures shared by the exposure engine's tests and benchmarks.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/string_view.h"
#include "ae/ae_training_database.h"
#include "build_tools/training_db_writer.h"
#include "image_metadata/ae_stats_intel_ipu6.h"
#include "image_metadata/awb_info.h"

namespace kelp::testing {

// Unit gains and the identity colour matrix.
inline AwbInfo UnitWb() {
  AwbInfo wb{{1, 1, 1, 1}, {}, WhiteBalanceMethod::kVendor};
  wb.SetIdentityRgbToRgb();
  return wb;
}

// A `width` x `height` statistics grid at white level 255, block (x, y) from `block_at(x, y)`,
// called row by row.
template <typename BlockAt>
AeStatsIntelIpu6 StatsGrid(int width, int height, BlockAt block_at) {
  AeStatsIntelIpu6 stats = {};
  stats.white_level = 255;
  stats.grid_width = width;
  stats.grid_height = height;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) stats.grid_blocks[y * width + x] = block_at(x, y);
  }
  return stats;
}

// Bytes in 4-byte aligned storage, as the embedded tables provide them.
class AlignedBytes {
 public:
  explicit AlignedBytes(const std::string& bytes) : words_((bytes.size() + 3) / 4) {
    std::memcpy(words_.data(), bytes.data(), bytes.size());
    view_ = absl::string_view(reinterpret_cast<const char*>(words_.data()), bytes.size());
  }
  absl::string_view view() const { return view_; }

 private:
  std::vector<uint32_t> words_;
  absl::string_view view_;
};

// A database written by the writer and loaded from aligned storage that it keeps alive.
class FixtureDatabase {
 public:
  explicit FixtureDatabase(AeTrainingData data)
      : bytes_(*SerializeAeTrainingDatabase(std::move(data))),
        db_(std::make_unique<AeTrainingDatabase>("fixture", bytes_.view())) {}
  const AeTrainingDatabase* get() const { return db_.get(); }

 private:
  AlignedBytes bytes_;
  std::unique_ptr<AeTrainingDatabase> db_;
};

}  // namespace kelp::testing
