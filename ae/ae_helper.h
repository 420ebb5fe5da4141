// One exposure computation: metering maps, the dual AE search, then finalisation of the short and
// long TETs (exposure compensation, the allowed range, the maximum HDR ratio, overrides and the
// low-light adjustment).
#pragma once

#include <string>

#include "ae/ae_input.h"
#include "ae/ae_results.h"
#include "ae/ae_training_database.h"
#include "ae/tet_range.h"
#include "base/context.h"
#include "base/log_saver.h"
#include "image/image.h"

namespace kelp {

struct AeHelperConfig {
  TetRange device_tet_range;
  float max_hdr_ratio = 0;
  float device_sensitivity = 0;
  ColorSatParams color_sat_params;
  bool high_quality_tet_search = false;
  const AeTrainingDatabase* ae_training_db = nullptr;  // Null: the embedded database.
  Context context;
  std::string label;
  LogSaver* log_saver = nullptr;  // Receives the log block when set.
};

struct AeHelperParams {
  float exposure_compensation = 0;  // Stops.
  UxMode ux_mode = UxMode::kHalcyonOn;
  bool relighting_expected = false;
  bool cache_previous_result = false;
  float max_hdr_ratio_override = 0;
  float night_factor = -1;
  float short_tet_override = 0;
  float long_tet_override = 0;
};

// The TETs the library's entry points may return: {0.1, 12,000,000} ms.
TetRange EntryPointTetRange();

// The configuration of the library's entry points: the range above, neutral saturation, the
// normal search, the embedded database and no log block.
AeHelperConfig EntryPointConfig(float max_hdr_ratio, float device_sensitivity,
                                const Context& context, const std::string& label);

class AeHelper {
 public:
  explicit AeHelper(const AeHelperConfig& config);

  // The full computation. False (after an error line) for an invalid input, unusable ranges or a
  // failed image kernel.
  bool Run(const AeInput& input, const AeHelperParams& params, const TetRangeSpec& range_spec,
           AeResults* results);

  // Metering maps and the dual AE search.
  bool ComputeInitialAeResult(const AeInput& input, const AeHelperParams& params,
                              const TetRange& search_tet_range, AeResults* results);
  // Turns the ideal TETs into final ones; always true.
  bool FinalizeAeImpl(const AeInput& input, const AeHelperParams& params,
                      const TetRange& shot_tet_range, AeResults* results);
  // Re-exposure only: lowers the shot minimum by the underexposure that is safe. False, after an
  // error line, when the clipped pixels could not be counted.
  bool ApplyUnderexposure(const AeInput& input, bool safe_underexposure_allowed,
                          float* shot_min_tet, AeResults* results);
  float ComputePredictedImageBrightness(const SplitHdrImage& hdr, float long_tet,
                                        float log_scene_brightness_from_long_ae,
                                        float high_frequency_str, bool relighting_expected);

  const MeteringMap& metering_map_short() const { return metering_map_short_; }
  const MeteringMap& metering_map_long() const { return metering_map_long_; }

 private:
  AeHelperConfig config_;
  MeteringMap metering_map_short_;
  MeteringMap metering_map_long_;
};

// Brings long / short within `max_hdr_ratio`, moving the short TET up when many metered pixels
// come from the long exposure and the long TET down when few do.
void EnforceMaxHdrRatio(float max_hdr_ratio, float weighted_fraction_of_pixels_from_long_exposure,
                        float* short_tet, float* long_tet);

}  // namespace kelp
