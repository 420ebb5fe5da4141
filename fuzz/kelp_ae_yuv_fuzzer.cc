// The exposure library's NV12 entry on arbitrary host records: capture metadata, the maximum HDR
// ratio, and a frame whose sizes, strides and pixels come from the bytes. Each plane is a heap
// block of exactly the bytes its description covers ((height - 1) x stride + row bytes), so that a
// read outside what the host described is reported. Descriptions that would cover more than
// kMaxPlaneBytes are not run: the library reads every row the host describes, and the fuzzer
// cannot own such planes.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "host/kelp_ae_tarn.h"

namespace {

// Room for a 512 x 512 luma plane, or a thin frame with an edge of 16384 (past the 128:1
// reductions where the resampler's box weights round to 0), while runs stay fast.
constexpr int64_t kMaxPlaneBytes = int64_t{1} << 18;

// A size or stride: mostly up to a little beyond 16384, sometimes any 32-bit value.
int32_t Extent(FuzzedDataProvider& in) {
  return in.ConsumeBool() ? in.ConsumeIntegral<int32_t>() : in.ConsumeIntegralInRange(-2, 16500);
}

// The bytes a plane description covers, or 0 when it covers none (the library must refuse it).
int64_t CoveredBytes(const tarn::YuvBuffer::Plane& plane, int bytes_per_sample) {
  if (plane.width <= 0 || plane.height <= 0 || plane.stride <= 0) return 0;
  return int64_t{plane.height - 1} * plane.stride + int64_t{plane.width} * bytes_per_sample;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tarn::KelpAe* const ae = tarn::KelpAe::CreateInstance().release();
  FuzzedDataProvider in(data, size);
  const float max_hdr_ratio = tarn::fuzz::Float(in);
  const tarn::AeFrameMetadata metadata = tarn::fuzz::Metadata(in);
  tarn::YuvBuffer yuv;
  yuv.format = tarn::kNv12;
  yuv.width = Extent(in);
  yuv.height = Extent(in);
  for (tarn::YuvBuffer::Plane& plane : yuv.planes) {
    plane.width = Extent(in);
    plane.height = Extent(in);
    plane.stride = Extent(in);
  }
  const bool null_luma = in.ConsumeProbability<float>() < 0.01f;
  const int64_t covered[2] = {CoveredBytes(yuv.planes[0], 1), CoveredBytes(yuv.planes[1], 2)};
  if (std::max(covered[0], covered[1]) > kMaxPlaneBytes) return 0;
  const std::vector<uint8_t> pixels = in.ConsumeRemainingBytes<uint8_t>();
  std::vector<uint8_t> planes[2];
  for (int p = 0; p < 2; ++p) {
    // An empty vector has no storage: one byte keeps the pointer non-null.
    planes[p].resize(std::max<int64_t>(covered[p], 1));
    for (size_t i = 0; !pixels.empty() && i < planes[p].size(); i += pixels.size()) {
      std::copy_n(pixels.begin(), std::min(pixels.size(), planes[p].size() - i),
                  planes[p].begin() + i);
    }
    yuv.planes[p].data = planes[p].data();
  }
  if (null_luma) yuv.planes[0].data = nullptr;
  ae->ComputeLinearizedKelpAe(metadata, yuv, max_hdr_ratio);
  return 0;
}
