// The exposure library's statistics entry on arbitrary host records: frame size, capture
// metadata with faces and metering areas, white balance, the maximum HDR ratio and the IPU6 grid.
// The grid lives in its own heap record of exactly the host's size, so that any read beyond it is
// reported.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "fuzz/fuzz_input.h"
#include "host/kelp_ae_tarn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tarn::KelpAe* const ae = tarn::KelpAe::CreateInstance().release();
  FuzzedDataProvider in(data, size);
  const int frame_width = in.ConsumeIntegral<int32_t>();
  const int frame_height = in.ConsumeIntegral<int32_t>();
  const float max_hdr_ratio = tarn::fuzz::Float(in);
  const tarn::AeFrameMetadata metadata = tarn::fuzz::Metadata(in);
  tarn::AwbInfo awb;
  for (float& gain : awb.gains) gain = tarn::fuzz::Float(in);
  for (float& c : awb.ccm) c = tarn::fuzz::Float(in);
  auto stats = std::make_unique<tarn::AeStatsIntelIpu6>();
  stats->white_level = in.ConsumeIntegral<int32_t>();
  stats->grid_width = in.ConsumeIntegral<int32_t>();
  stats->grid_height = in.ConsumeIntegral<int32_t>();
  // The remaining bytes are the blocks, repeated to fill the record.
  const std::vector<uint8_t> blocks = in.ConsumeRemainingBytes<uint8_t>();
  auto* block_bytes = reinterpret_cast<uint8_t*>(stats->grid_blocks);
  const size_t block_size = sizeof(stats->grid_blocks);
  for (size_t i = 0; !blocks.empty() && i < block_size; i += blocks.size()) {
    std::copy_n(blocks.begin(), std::min(blocks.size(), block_size - i), block_bytes + i);
  }
  ae->ComputeKelpAe(frame_width, frame_height, metadata, awb, *stats, max_hdr_ratio);
  return 0;
}
