// Separable fixed-point resampling of 8- and 16-bit images.
//
// Weights are 8-bit in units of 1/64 and sum to exactly 64 per output sample; each pass rounds
// (acc + 32) >> 6. Power-of-two box reductions and bilinear upsampling bypass the general filter
// and run generated kernels instead.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/context.h"
#include "image/image.h"
#include "image/yuv.h"

namespace kelp {

// A kernel evaluated at a distance in source pixels; may be empty.
using ContinuousKernel = std::function<float(float)>;

// 1 for |x| <= 0.5, else 0.
float BoxKernel(float x);
// max(0, 1 - |x|).
float LinearKernel(float x);

// Resamples `src` to the size of `dst` (same channel count). An empty kernel means the area
// kernel. Returns false after reporting an error for empty or mismatched images.
bool Resample(InterleavedReadViewU16 src, const ContinuousKernel& kernel,
              InterleavedWriteViewU16 dst, const Context& context);
bool Resample(InterleavedReadViewU8 src, const ContinuousKernel& kernel, InterleavedWriteViewU8 dst,
              const Context& context);
// Luma with `luma_kernel`, then chroma with `chroma_kernel`.
bool Resample(const YuvReadView& src, const ContinuousKernel& luma_kernel,
              const ContinuousKernel& chroma_kernel, const YuvWriteView& dst,
              const Context& context);

// Exact box downsampling by the integer factor src width / dst width, which must also relate the
// heights and be 2, 4, 8, 16 or 16^k times one of those; false otherwise.
bool BoxDownsample(InterleavedReadViewU8 src, InterleavedWriteViewU8 dst, const Context& context);
bool BoxDownsample(InterleavedReadViewU16 src, InterleavedWriteViewU16 dst, const Context& context);

// One axis of a separable filter: for output index j, `count[j]` weights starting at
// `weights[offset[j]]` apply to source indices first[j], first[j] + 1, ...
struct KernelTable {
  std::vector<int> first;
  std::vector<int> count;
  std::vector<int> offset;
  std::vector<int8_t> weights;
};

// The quantised table of one axis mapping `in` source samples to `out` at `scale` = out / in.
KernelTable BuildKernels(int in, int out, float scale, const ContinuousKernel& kernel);

// The box rate of a table (every output j starting at rate * j with `rate` taps of 64 / rate),
// or 0 when it is not such a box.
int BoxRate(const KernelTable& table, int rate);

}  // namespace kelp
