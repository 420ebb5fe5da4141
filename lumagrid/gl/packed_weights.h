// The layout of the weight textures the inference passes read: two output channels per texel
// row, each texel four 32-bit words of two half floats,
//
//   texel (t, r) = (w(2r, t).xy, w(2r, t).zw, w(2r + 1, t).xy, w(2r + 1, t).zw),
//
// where w(o, t) is the half-float texel t (four input channels) of output channel o. One fetch
// thus gives a pass the weights of two output channels for four inputs: half the fetches of one
// half-float texel per output channel, and the same half-float values (unpackHalf2x16 is exact).
// Fetches dominate these passes on a software rasteriser, which gathers every one lane by lane.
#pragma once

#include <cstdint>
#include <vector>

#include "absl/types/span.h"
#include "gpu/gles/gl.h"

namespace lumagrid::gl {

inline constexpr GLenum kPackedWeightsFormat = GL_RGBA32UI;

// The texels of a packed weight texture, (texels x rows / 2) of four words each, from `halves`:
// `rows` rows of 4 * `texels` half floats (rows even, halves of exactly that size; fatal
// otherwise).
std::vector<uint32_t> PackWeightRows(absl::Span<const uint16_t> halves, int texels, int rows);

}  // namespace lumagrid::gl
