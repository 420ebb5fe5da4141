// The exposure library's host adapter: checks and converts the camera service's records, runs the
// engine once per call and maps its result back. Any failure is the TET pair {0, 0}.
#include "host/kelp_ae_tarn.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "ae/ae_helper.h"
#include "ae/ae_input.h"
#include "ae/metering_map.h"
#include "base/context.h"
#include "base/messages.h"
#include "image/yuv.h"
#include "pocket/linearized_kelp_ae.h"

namespace tarn {
namespace {

constexpr char kLabel[] = "kelp_ae_tarn";

// Bytes from the first to one past the last sample of a plane that the kernels can address.
constexpr int64_t kMaxPlaneBytes = INT32_MAX;

bool AllFinite(std::initializer_list<float> values) {
  return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

// The frame's TET: its exposure time times every gain.
float FrameTet(const AeFrameMetadata& m) {
  return m.actual_exposure_time_ms * m.actual_analog_gain * m.applied_digital_gain;
}

// What makes the host's scalars unusable, or null. Faces and metering areas are not checked here:
// the engine drops those it cannot place.
const char* MetadataProblem(const AeFrameMetadata& m, float max_hdr_ratio) {
  // The long exposure is never shorter than the short one, so a ratio below 1 cannot be met:
  // enforcing it would hand back a short TET above the long one.
  if (!std::isfinite(max_hdr_ratio) || !(max_hdr_ratio >= 1)) return "invalid max_hdr_ratio";
  if (!AllFinite({m.actual_analog_gain, m.applied_digital_gain, m.actual_exposure_time_ms,
                  m.sensor_sensitivity, m.exposure_compensation, m.crop.x0, m.crop.x1, m.crop.y0,
                  m.crop.y1})) {
    return "non-finite frame metadata";
  }
  // The scene brightness divides by the sensitivity and takes its logarithm: zero or a negative
  // value (-0 included) leaves no brightness to match exemplars by.
  if (!(m.sensor_sensitivity > 0)) return "invalid sensor_sensitivity";
  // Gains multiply the light a frame records: at 0 or below they describe no capture, and two
  // negative factors of the TET would pass for a positive one.
  if (!(m.actual_analog_gain > 0) || !(m.applied_digital_gain > 0)) {
    return "invalid analog or digital gain";
  }
  // Each factor may be finite and their product, the frame's TET, still overflow.
  const float tet = FrameTet(m);
  if (!(tet > 0) || !std::isfinite(tet)) return "invalid current TET";
  return nullptr;
}

bool HasArea(const NormalizedRect& r) { return r.width() > 0 && r.height() > 0; }

bool Finite(const NormalizedRect& r) { return AllFinite({r.x0, r.x1, r.y0, r.y1}); }

kelp::NormalizedRect ToKelp(const NormalizedRect& r) { return {r.x0, r.x1, r.y0, r.y1}; }

// The host's rectangles that `placed` accepts, in the engine's type; `dropped` counts the others.
// Non-finite rectangles are kept for the engine, which drops them with its own warning.
template <typename Predicate>
std::vector<kelp::NormalizedRect> Placeable(const std::vector<NormalizedRect>& rects,
                                            Predicate placed, int* dropped) {
  std::vector<kelp::NormalizedRect> out;
  for (const NormalizedRect& r : rects) {
    if (!Finite(r) || placed(r)) out.push_back(ToKelp(r));
  }
  *dropped = static_cast<int>(rects.size() - out.size());
  return out;
}

// The host's faces that can be placed. A face whose right or lower edge does not lie past its left
// or upper one has a size of 0 (an infinite weight on one paxel) or below.
std::vector<kelp::NormalizedRect> FacesWithArea(const std::vector<NormalizedRect>& faces,
                                                int* dropped) {
  return Placeable(faces, HasArea, dropped);
}

// The host's metering areas that meter some of what the crop shows. The engine clamps an area
// onto the image's edge, so one without area would weigh a single row or column 25 times the
// frame, and one wholly outside the crop (an area kept from before a zoom, say) the edge blocks
// nearest it.
std::vector<kelp::NormalizedRect> MeteringAreasInCrop(const std::vector<NormalizedRect>& areas,
                                                      const NormalizedRect& crop, int* dropped) {
  return Placeable(
      areas,
      [&](const NormalizedRect& r) {
        return HasArea(r) && r.x0 < crop.x1 && r.x1 > crop.x0 && r.y0 < crop.y1 && r.y1 > crop.y0;
      },
      dropped);
}

// Faces and weighted metering areas, cropped to the host's crop.
void FillWeightedMeteringAreasAndFaces(const std::vector<kelp::NormalizedRect>& faces,
                                       const std::vector<kelp::NormalizedRect>& metering_areas,
                                       const AeFrameMetadata& metadata, int frame_width,
                                       int frame_height, kelp::AeInputMetadata* out) {
  kelp::FacesAndMeteringAreasInCrop(faces, metering_areas, ToKelp(metadata.crop),
                                    static_cast<float>(frame_width),
                                    static_cast<float>(frame_height), frame_width > frame_height,
                                    &out->faces, &out->weighted_metering_areas);
}

// Whether the planes describe an NV12 frame that can be read without leaving them.
const char* YuvProblem(const YuvBuffer& yuv) {
  // The planes are read as NV12 whatever the record says: any other layout would be metered as
  // if it were one.
  if (yuv.format != kNv12) return "YUV format is not NV12";
  const YuvBuffer::Plane& luma = yuv.planes[0];
  const YuvBuffer::Plane& chroma = yuv.planes[1];
  if (luma.data == nullptr || chroma.data == nullptr) return "YUV plane without data";
  if (luma.width <= 0 || luma.height <= 0) return "empty YUV luma plane";
  // In 64 bits: twice a chroma size the host made up may not fit in an int.
  const int64_t chroma_row_bytes = 2 * int64_t{chroma.width};
  if (luma.width != chroma_row_bytes || luma.height != 2 * int64_t{chroma.height}) {
    return "YUV chroma plane is not half the luma plane";
  }
  if (luma.stride < luma.width || chroma.stride < chroma_row_bytes) {
    return "YUV row stride below the plane width";
  }
  // The image kernels address a buffer with 32-bit byte offsets; a plane reaching further is not
  // a preview frame this library can take.
  auto span = [](const YuvBuffer::Plane& p, int64_t row_bytes) {
    return int64_t{p.height - 1} * p.stride + row_bytes;
  };
  if (span(luma, luma.width) > kMaxPlaneBytes || span(chroma, chroma_row_bytes) > kMaxPlaneBytes) {
    return "YUV plane spans more than 2 GiB";
  }
  return nullptr;
}

// What makes a computed pair unfit to hand to the host, or an empty string. The failure pair
// {0, 0} is fit: its reason is already reported. Any other pair that is not two finite TETs,
// short <= long, inside the range the engine works in, is a fault of the computation and must not
// reach the camera as an exposure.
std::string PairProblem(const AeResult& result) {
  if (result.short_tet == 0 && result.long_tet == 0) return "";
  const kelp::TetRange range = kelp::EntryPointTetRange();
  if (range.Contains(result.short_tet) && range.Contains(result.long_tet) &&
      result.short_tet <= result.long_tet) {
    return "";
  }
  return absl::StrFormat("computed exposure pair {%g, %g} is not a valid pair within %s",
                         result.short_tet, result.long_tet, range.ToString());
}

class KelpAeImpl : public KelpAe {
 public:
  AeResult ComputeLinearizedKelpAe(const AeFrameMetadata& metadata, const YuvBuffer& yuv,
                                   float max_hdr_ratio) override;
  AeResult ComputeKelpAe(int frame_width, int frame_height, const AeFrameMetadata& metadata,
                         const AwbInfo& awb, const AeStatsIntelIpu6& stats,
                         float max_hdr_ratio) override;

 private:
  kelp::Context context_;
};

AeResult KelpAeImpl::ComputeKelpAe(int frame_width, int frame_height,
                                   const AeFrameMetadata& metadata, const AwbInfo& awb,
                                   const AeStatsIntelIpu6& stats, float max_hdr_ratio) {
  // The host sees a failed kernel as the kernel's error line alone, then {0, 0}.
  const kelp::KernelFailureScope one_line_per_kernel_failure;
  if (const char* problem = MetadataProblem(metadata, max_hdr_ratio)) {
    KELP_ERROR(nullptr, "%s", problem);
    return {0, 0};
  }
  if (frame_width <= 0 || frame_height <= 0) {
    KELP_ERROR(nullptr, "invalid frame size %dx%d", frame_width, frame_height);
    return {0, 0};
  }
  if (!AllFinite({awb.gains[0], awb.gains[1], awb.gains[2], awb.gains[3], awb.ccm[0], awb.ccm[1],
                  awb.ccm[2], awb.ccm[3], awb.ccm[4], awb.ccm[5], awb.ccm[6], awb.ccm[7],
                  awb.ccm[8]})) {
    KELP_ERROR(nullptr, "non-finite white balance");
    return {0, 0};
  }
  kelp::AeStatsMetadata stats_metadata;
  std::copy(awb.gains, awb.gains + 4, stats_metadata.wb.gains);
  std::copy(awb.ccm, awb.ccm + 9, stats_metadata.wb.rgb2rgb);
  stats_metadata.wb.method = kelp::WhiteBalanceMethod::kVendor;
  // The statistics are scaled by the (R, G, B) gains the record yields, three or four of them. A
  // gain of zero or below (a white balance not yet run, say) blackens a channel or the whole grid,
  // and the search would then answer for a frame far darker than the one captured: all-zero gains
  // would give a pair 8 stops above the frame.
  float rgb_gains[3];
  stats_metadata.wb.GetWbGainsRgb(rgb_gains);
  if (!(rgb_gains[0] > 0 && rgb_gains[1] > 0 && rgb_gains[2] > 0)) {
    KELP_ERROR(nullptr, "invalid white balance gains");
    return {0, 0};
  }
  // The colour matrix follows the gains: a row summing to 0 or below turns white black in its
  // channel, as a gain of 0 would.
  for (int row = 0; row < 3; ++row) {
    if (!(awb.ccm[3 * row] + awb.ccm[3 * row + 1] + awb.ccm[3 * row + 2] > 0)) {
      KELP_ERROR(nullptr, "invalid colour matrix");
      return {0, 0};
    }
  }

  const kelp::AeHelperConfig config =
      kelp::EntryPointConfig(max_hdr_ratio, metadata.sensor_sensitivity, context_, kLabel);

  stats_metadata.current_tet = FrameTet(metadata);
  int dropped = 0;
  const std::vector<kelp::NormalizedRect> faces = FacesWithArea(metadata.faces, &dropped);
  if (dropped > 0) KELP_WARNING(nullptr, "Dropped %d faces without area", dropped);
  if (HasArea(metadata.crop)) {
    const std::vector<kelp::NormalizedRect> areas =
        MeteringAreasInCrop(metadata.metering_areas, metadata.crop, &dropped);
    if (dropped > 0) {
      KELP_WARNING(nullptr, "Dropped %d metering areas without area or outside the crop", dropped);
    }
    FillWeightedMeteringAreasAndFaces(faces, areas, metadata, frame_width, frame_height,
                                      &stats_metadata.input_metadata);
  } else if (const size_t unplaced = faces.size() + metadata.metering_areas.size()) {
    // Mapped into a crop without area, faces and areas land nowhere or mirrored: the frame is
    // metered without them.
    KELP_WARNING(nullptr, "Dropped %zu faces and metering areas: the crop has no area", unplaced);
  }

  kelp::AeHelper helper(config);
  kelp::AeHelperParams params;
  params.exposure_compensation = metadata.exposure_compensation;
  params.ux_mode = kelp::UxMode::kHalcyonOn;
  params.relighting_expected = false;
  params.cache_previous_result = true;
  params.max_hdr_ratio_override = 0.0f;
  params.night_factor = -1.0f;
  params.short_tet_override = 0.0f;
  params.long_tet_override = 0.0f;
  const kelp::AeInput input(stats, stats_metadata);
  kelp::AeResults results;
  if (!helper.Run(input, params, kelp::TetRangeSpec::DeviceRange(), &results)) return {0, 0};
  const AeResult result = {results.FinalTet(kelp::kHdrShort), results.FinalTet(kelp::kHdrLong)};
  if (const std::string problem = PairProblem(result); !problem.empty()) {
    KELP_ERROR(nullptr, "%s", problem.c_str());
    return {0, 0};
  }
  return result;
}

AeResult KelpAeImpl::ComputeLinearizedKelpAe(const AeFrameMetadata& metadata, const YuvBuffer& yuv,
                                             float max_hdr_ratio) {
  // The host sees a failed kernel as the kernel's error line alone, then {0, 0}.
  const kelp::KernelFailureScope one_line_per_kernel_failure;
  if (const char* problem = MetadataProblem(metadata, max_hdr_ratio)) {
    KELP_ERROR(nullptr, "%s", problem);
    return {0, 0};
  }
  if (const char* problem = YuvProblem(yuv)) {
    KELP_ERROR(nullptr, "%s", problem);
    return {0, 0};
  }
  // The frame is metered as a raw capture whose gain is analog x digital, and the engine takes raw
  // captures at unit gain or above: refused here, so that the host reads one line saying why.
  if (!(metadata.actual_analog_gain * metadata.applied_digital_gain >= 1)) {
    KELP_ERROR(nullptr, "analog x digital gain below 1");
    return {0, 0};
  }
  kelp::pocket::AeFrameMetadata pocket_metadata;
  pocket_metadata.actual_analog_gain = metadata.actual_analog_gain;
  pocket_metadata.applied_digital_gain = metadata.applied_digital_gain;
  pocket_metadata.actual_exposure_time_ms = metadata.actual_exposure_time_ms;
  pocket_metadata.sensor_sensitivity = metadata.sensor_sensitivity;
  pocket_metadata.crop = {0, 1, 0, 1};
  int dropped = 0;
  pocket_metadata.faces = FacesWithArea(metadata.faces, &dropped);
  if (dropped > 0) KELP_WARNING(nullptr, "Dropped %d faces without area", dropped);

  const YuvBuffer::Plane& luma = yuv.planes[0];
  const YuvBuffer::Plane& chroma = yuv.planes[1];
  const kelp::YuvReadView view(luma.width, luma.height, luma.stride, luma.data, chroma.width,
                               chroma.height, chroma.stride, chroma.data, kelp::YuvFormat::kNv12);
  const kelp::pocket::AeResult result = kelp::pocket::ComputeLinearizedKelpAe(
      context_, pocket_metadata, view, max_hdr_ratio, nullptr);
  if (const std::string problem = PairProblem({result.short_tet, result.long_tet});
      !problem.empty()) {
    KELP_ERROR(nullptr, "%s", problem.c_str());
    return {0, 0};
  }
  return {result.short_tet, result.long_tet};
}

}  // namespace

std::unique_ptr<KelpAe> KelpAe::CreateInstance() { return std::make_unique<KelpAeImpl>(); }

}  // namespace tarn
