// Transposes and box blur.
#pragma once

#include "image/image.h"

namespace kelp {

// dst(x, y, c) = src(y, x, c) for 8-, 16- or 32-bit samples; dst must be src's size transposed
// with the same channel count. False when a transpose kernel refused the arrays (its reason is
// already reported); dst is then incomplete.
template <typename T, int C>
[[nodiscard]] bool Transpose(InterleavedReadView<T, C> src, InterleavedWriteView<T, C> dst);

// In-place separable box blur: each sample becomes the rounded mean of the samples within
// `radius` along x, then along y, windows cut at the edges. The image must be at least
// 2 * radius + 1 samples in both directions.
void Blur_XY(InterleavedWriteViewU16 image, int radius);

}  // namespace kelp
