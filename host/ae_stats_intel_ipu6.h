// Public record of libkelp_ae_tarn: the ISP's auto-exposure statistics grid in Intel IPU6
// layout, as the camera service fills it. Its layout is a binary interface shared with the host;
// the exposure engine reads the record as it is.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarn {

// Block averages of the four Bayer channels and a saturation indicator, 5 bytes, unpadded.
struct AeStatsGridBlockIntelIpu6 {
  uint8_t avg_gr;
  uint8_t avg_r;
  uint8_t avg_b;
  uint8_t avg_gb;
  uint8_t sat;
};

struct AeStatsIntelIpu6 {
  static constexpr int kMaxGridBlocks = 6912;

  int32_t white_level;
  int32_t grid_width;   // Blocks per row.
  int32_t grid_height;  // Block rows.
  // Row-major; only the first grid_width x grid_height blocks are meaningful.
  AeStatsGridBlockIntelIpu6 grid_blocks[kMaxGridBlocks];
};

static_assert(sizeof(AeStatsGridBlockIntelIpu6) == 5, "a statistics block is 5 unpadded bytes");
static_assert(offsetof(AeStatsIntelIpu6, grid_blocks) == 12, "blocks follow the three int32");
static_assert(sizeof(AeStatsIntelIpu6) == 12 + 5 * 6912, "statistics record size is fixed");

}  // namespace tarn
