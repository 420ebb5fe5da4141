/*
 * Interleaves pairs of half-float rows, so that the texels of rows r and r + 1 sit side by side,
 * two words from each row to every packed texel.
 */
#include "lumagrid/gl/packed_weights.h"

#include "glog/logging.h"

namespace lumagrid::gl {

std::vector<uint32_t> PackWeightRows(absl::Span<const uint16_t> halves, int texels, int rows) {
  CHECK(texels > 0 && rows > 0 && rows % 2 == 0);
  const size_t row_length = size_t{4} * texels;
  CHECK_EQ(halves.size(), row_length * rows);
  std::vector<uint32_t> words(halves.size() / 2);
  size_t out = 0;
  for (int r = 0; r < rows; r += 2) {
    for (int t = 0; t < texels; ++t) {
      for (int row : {r, r + 1}) {
        const uint16_t* texel = &halves[row * row_length + size_t{4} * t];
        // unpackHalf2x16 takes the first half from the low 16 bits.
        words[out++] = texel[0] | uint32_t{texel[1]} << 16;
        // Widened before the shift: promoted to int, a half with its top bit set would be shifted
        // into the sign bit.
        words[out++] = texel[2] | uint32_t{texel[3]} << 16;
      }
    }
  }
  return words;
}

}  // namespace lumagrid::gl
