// Public interface of libkelp_ae_tarn, the exposure library of the camera service.
//
// The service creates one KelpAe with KelpAe::CreateInstance() and calls it once per frame, from
// one thread at a time, with either the ISP's IPU6 statistics grid (ComputeKelpAe) or a small NV12
// frame (ComputeLinearizedKelpAe). Both return the total exposure times (milliseconds at unit
// gain) of the next HDR capture, or {0, 0} when no exposure could be computed.
//
// What a call refuses, with an error on standard error and {0, 0}: a non-finite gain, exposure
// time, sensitivity, crop, compensation or white balance (a face or metering area with a
// non-finite coordinate is left out instead, with a warning), a sensor_sensitivity that is not
// positive, a max_hdr_ratio that is not finite or is below 1 (the long exposure is never the
// shorter one), a YUV record whose format is not kNv12 or whose planes do not describe an NV12
// frame or span more than 2 GiB each, an unusable statistics record. Every pair returned
// otherwise is two finite TETs within [0.1, 12,000,000] ms with short <= long.
//
// The library stays loaded once loaded: its command-line flags live in the process-wide flag
// registry, so dlclose does not unmap it and a later dlopen gets the same copy back.
//
// The records below are filled by the service: their field order and widths are a binary
// interface and must not change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Beside this header, here and where it is installed.
#include "ae_stats_intel_ipu6.h"

namespace tarn {

// Coordinates normalised to [0, 1] of the full frame, x to the right, y downwards.
struct NormalizedRect {
  float x0;
  float x1;
  float y0;
  float y1;

  float width() const { return x1 - x0; }
  float height() const { return y1 - y0; }
};

// Capture metadata of the frame that the statistics or the YUV image came from.
struct AeFrameMetadata {
  float actual_analog_gain;
  float applied_digital_gain;
  float actual_exposure_time_ms;
  float sensor_sensitivity;
  NormalizedRect crop;  // Region of the full frame that the output image shows.
  std::vector<NormalizedRect> faces;
  std::vector<NormalizedRect> metering_areas;
  float exposure_compensation;  // In stops.
};

enum YuvFormat : int32_t { kNv12 = 0 };

// A caller-owned 8-bit YUV image, read only during the call.
struct YuvBuffer {
  struct Plane {
    int32_t width;
    int32_t height;
    // Bytes between rows; (height - 1) * stride + row bytes must not exceed 2^31 - 1.
    int32_t stride;
    const uint8_t* data;
  };

  YuvFormat format;
  int32_t width;
  int32_t height;
  Plane planes[2];  // Luma, then interleaved chroma.
};

// White-balance gains in Bayer order R, Gr, Gb, B and the row-major colour-correction matrix.
struct AwbInfo {
  float gains[4];
  float ccm[9];
};

struct AeResult {
  float short_tet;
  float long_tet;

  bool IsValid() const { return short_tet > 0.0f && long_tet > 0.0f; }
};

class KelpAe {
 public:
  virtual AeResult ComputeLinearizedKelpAe(const AeFrameMetadata& metadata, const YuvBuffer& yuv,
                                           float max_hdr_ratio) = 0;
  virtual AeResult ComputeKelpAe(int frame_width, int frame_height, const AeFrameMetadata& metadata,
                                 const AwbInfo& awb, const AeStatsIntelIpu6& stats,
                                 float max_hdr_ratio) = 0;
  virtual ~KelpAe() = default;

  // The library's only export.
  __attribute__((visibility("default"))) static std::unique_ptr<KelpAe> CreateInstance();
};

static_assert(sizeof(NormalizedRect) == 16, "host record layout");
static_assert(offsetof(AeFrameMetadata, sensor_sensitivity) == 12 &&
                  offsetof(AeFrameMetadata, crop) == 16 && offsetof(AeFrameMetadata, faces) == 32,
              "host record layout");
static_assert(offsetof(YuvBuffer, planes) == 16 && sizeof(YuvBuffer::Plane) == 24 &&
                  offsetof(YuvBuffer::Plane, data) == 16 && sizeof(YuvBuffer) == 64,
              "host record layout");
static_assert(sizeof(AwbInfo) == 52 && offsetof(AwbInfo, ccm) == 16, "host record layout");
static_assert(sizeof(AeResult) == 8, "host record layout");

}  // namespace tarn
