/*
 * Runs the exposure engine on simulated statistics, once or as a feedback loop. Each loop
 * iteration simulates a grid at the current TET, meters it and passes the short TET on to the next
 * iteration. The finished run can then be searched for the frame where it settled.
 */
#include "tools/ae_training/closed_loop.h"

#include <cmath>

#include "ae/ae_helper.h"
#include "ae/ae_input.h"
#include "tools/ae_training/exposure_targets.h"

namespace kelp::training {

ExposurePair MeterStatistics(const AeStatsIntelIpu6& stats, const sim::CameraModel& camera,
                             const std::vector<NormalizedRect>& faces, int scene_width,
                             int scene_height, float current_tet, float max_hdr_ratio,
                             const AeTrainingDatabase* db, const Context& context) {
  AeHelperConfig config =
      EntryPointConfig(max_hdr_ratio, kDeviceSensitivity, context, "simulated camera");
  config.ae_training_db = db;
  AeStatsMetadata metadata;
  metadata.wb = camera.awb;
  metadata.current_tet = current_tet;
  metadata.input_metadata.faces =
      EngineFaces(faces, scene_width * kFrameScale, scene_height * kFrameScale);
  // The helper lives for one call, so state from earlier frames can only reach it from outside
  // this object.
  AeHelper helper(config);
  AeHelperParams params;
  params.ux_mode = UxMode::kHalcyonOn;
  params.cache_previous_result = true;
  params.night_factor = -1.0f;
  const AeInput input(stats, metadata);
  AeResults results;
  // A refused input yields the zero pair, which valid() rejects and which ends a closed loop.
  if (!helper.Run(input, params, TetRangeSpec::DeviceRange(), &results)) return {};
  return {results.FinalTet(kHdrShort), results.FinalTet(kHdrLong)};
}

std::vector<ExposurePair> RunClosedLoop(InterleavedReadViewF scene, const sim::CameraModel& camera,
                                        const std::vector<NormalizedRect>& faces, float start_tet,
                                        int frames, float max_hdr_ratio,
                                        const AeTrainingDatabase* db, const Context& context) {
  std::vector<ExposurePair> run;
  float tet = start_tet;
  for (int frame = 0; frame < frames; ++frame) {
    const auto stats = sim::SimulateStatistics(scene, camera, tet, kGridWidth, kGridHeight);
    const ExposurePair pair = MeterStatistics(*stats, camera, faces, scene.width(), scene.height(),
                                              tet, max_hdr_ratio, db, context);
    // The refused pair is not recorded, so a run shorter than `frames` tells the caller of the
    // refusal.
    if (!pair.valid()) break;
    run.push_back(pair);
    tet = pair.short_tet;
  }
  return run;
}

int SettleFrame(const std::vector<ExposurePair>& run, double settled_stops) {
  // Taking the absolute log makes doubling and halving both count as one stop.
  auto stops = [](float a, float b) { return std::fabs(std::log2(a / b)); };
  int frame = 1;
  // Later large steps overwrite earlier ones: shorts 1, 2, 2, 2 with longs 8, 8, 8, 16 step at k =
  // 1 and k = 3, giving frame 4. Runs of zero or one pair give 1.
  for (size_t k = 1; k < run.size(); ++k) {
    if (stops(run[k].short_tet, run[k - 1].short_tet) >= settled_stops ||
        stops(run[k].long_tet, run[k - 1].long_tet) >= settled_stops) {
      frame = static_cast<int>(k) + 1;
    }
  }
  return frame;
}

}  // namespace kelp::training
