// Reading host records from a fuzzer's bytes. Scalars come as raw bit patterns, so that NaN,
// infinities, negative zero and denormals are as reachable as ordinary values; what the bytes run
// out of reads as zero.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "host/kelp_ae_tarn.h"

namespace tarn::fuzz {

inline float Float(FuzzedDataProvider& in) {
  const uint32_t bits = in.ConsumeIntegral<uint32_t>();
  float value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

inline NormalizedRect Rect(FuzzedDataProvider& in) {
  const float x0 = Float(in), x1 = Float(in), y0 = Float(in), y1 = Float(in);
  return {x0, x1, y0, y1};
}

// Up to `max_count` rectangles: a host sends a handful of faces and metering areas.
inline std::vector<NormalizedRect> Rects(FuzzedDataProvider& in, int max_count) {
  std::vector<NormalizedRect> rects(in.ConsumeIntegralInRange(0, max_count));
  for (NormalizedRect& r : rects) r = Rect(in);
  return rects;
}

inline AeFrameMetadata Metadata(FuzzedDataProvider& in) {
  AeFrameMetadata m;
  m.actual_analog_gain = Float(in);
  m.applied_digital_gain = Float(in);
  m.actual_exposure_time_ms = Float(in);
  m.sensor_sensitivity = Float(in);
  m.crop = Rect(in);
  m.exposure_compensation = Float(in);
  m.faces = Rects(in, 8);
  m.metering_areas = Rects(in, 8);
  return m;
}

}  // namespace tarn::fuzz
