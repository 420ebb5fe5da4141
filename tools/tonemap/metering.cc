/*
 * Turns an image's brightness into an exposure scale and an HDR ratio. Both ways start from a high
 * percentile of the brightest channel: the plain rule maps that level straight to 1, while
 * metering uses it to set a simulated camera's sensitivity and then asks the caller's KelpAe
 * twice, the second time at the short exposure time of the first answer. If either answer is
 * invalid, the plain rule is used and a warning is set.
 */
#include "tools/tonemap/metering.h"

#include <algorithm>
#include <vector>

#include "tools/camera_sim/camera_simulator.h"

namespace tarn::tonemap {
namespace {

// Unit white-balance gains and the identity colour matrix: the image is already balanced.
kelp::sim::CameraModel Camera(float sensitivity) {
  kelp::sim::CameraModel camera;
  camera.awb = {{1, 1, 1, 1}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, kelp::WhiteBalanceMethod::kVendor};
  camera.exposure_scale = sensitivity;
  return camera;
}

// One statistics frame of `tet_ms` and the library's answer to it.
AeResult Meter(const HdrImage& image, const kelp::sim::CameraModel& camera, float tet_ms,
               KelpAe& ae) {
  AeFrameMetadata metadata = {};
  metadata.actual_analog_gain = 1;
  metadata.applied_digital_gain = 1;
  metadata.actual_exposure_time_ms = tet_ms;
  // ISO 100: the gains above are unit gains.
  metadata.sensor_sensitivity = 100;
  metadata.crop = {0, 1, 0, 1};
  AwbInfo awb;
  std::copy(camera.awb.gains, camera.awb.gains + 4, awb.gains);
  std::copy(camera.awb.rgb2rgb, camera.awb.rgb2rgb + 9, awb.ccm);
  // The simulated grid must be taken at the same `tet_ms` that the metadata reports, or the
  // library would misjudge the scene's light.
  const std::unique_ptr<kelp::AeStatsIntelIpu6> stats =
      kelp::sim::SimulateStatistics(image.view(), camera, tet_ms, kGridWidth, kGridHeight);
  return ae.ComputeKelpAe(image.width, image.height, metadata, awb, *stats, kMaxHdrRatio);
}

}  // namespace

float BrightestChannelPercentile(const HdrImage& image, double share) {
  const size_t n = image.num_pixels();
  if (n == 0) return 0.0f;
  std::vector<float> brightest(n);
  for (size_t i = 0; i < n; ++i) {
    const float* px = &image.rgb[3 * i];
    brightest[i] = std::max({px[0], px[1], px[2]});
  }
  // With 1000 pixels and a share of 0.99, k is 990; the bound keeps a share of 1 on the last
  // element.
  const size_t k = std::min(n - 1, static_cast<size_t>(share * static_cast<double>(n)));
  // A partial ordering is enough to place element k, and it reorders only the local copy.
  std::nth_element(brightest.begin(), brightest.begin() + k, brightest.end());
  return brightest[k];
}

Exposure PercentileExposure(const HdrImage& image, float ratio) {
  const float level = BrightestChannelPercentile(image, kMeteredShare);
  Exposure exposure;
  exposure.scale = level > 0 ? 1.0f / level : 1.0f;
  exposure.ratio = ratio;
  return exposure;
}

Exposure MeteredExposure(const HdrImage& image, KelpAe& ae) {
  const float level = BrightestChannelPercentile(image, kMeteredShare);
  // Written as a negation so that a NaN level also ends up here.
  if (!(level > 0)) {
    Exposure fallback = PercentileExposure(image, kNoMeterRatio);
    fallback.warning = "nothing to meter (the image is black); exposure left at 1";
    return fallback;
  }
  // Makes level x sensitivity x frame time equal 1: a level of 2 gives 1 / (2 x 10) = 0.05.
  const kelp::sim::CameraModel camera = Camera(1.0f / (level * kStatisticsFrameTetMs));
  AeResult pair = Meter(image, camera, kStatisticsFrameTetMs, ae);
  if (pair.IsValid()) pair = Meter(image, camera, pair.short_tet, ae);
  if (!pair.IsValid()) {
    Exposure fallback = PercentileExposure(image, kNoMeterRatio);
    fallback.warning =
        "the exposure library returned no exposure; exposed as with --no-meter instead";
    return fallback;
  }
  Exposure exposure;
  // TETs count only together with the sensitivity. At 0.05, a pair of 5 and 40 ms gives scale 0.25
  // and ratio 8.
  exposure.scale = camera.exposure_scale * pair.short_tet;
  exposure.ratio = pair.long_tet / pair.short_tet;
  exposure.short_tet = pair.short_tet;
  exposure.long_tet = pair.long_tet;
  return exposure;
}

}  // namespace tarn::tonemap
