// The exposure engine as a camera runs it on simulated statistics: one call the way the exported
// entry makes it, and a closed loop in which every next statistics frame is captured at the short
// TET just returned, as a viewfinder at the short exposure does.
#pragma once

#include <vector>

#include "ae/ae_training_database.h"
#include "base/context.h"
#include "base/pixel_rect.h"
#include "image/image.h"
#include "image_metadata/ae_stats_intel_ipu6.h"
#include "tools/camera_sim/camera_simulator.h"

namespace kelp::training {

// Statistics grid of the simulated ISP.
inline constexpr int kGridWidth = 96, kGridHeight = 72;
// The simulated sensor frame is this many times the scene's size, as a frame is to its grid.
inline constexpr int kFrameScale = 20;

struct ExposurePair {
  float short_tet = 0;
  float long_tet = 0;
  bool valid() const { return short_tet > 0 && long_tet > 0; }
};

// One call as the exported entry makes it for a statistics grid taken at `current_tet`: unit
// gains, the device's TET range, the process-wide previous-TET cache, no overrides, `faces` of
// the scene; on `db`, or on the embedded database when it is null. {0, 0} when the engine
// refuses the input.
ExposurePair MeterStatistics(const AeStatsIntelIpu6& stats, const sim::CameraModel& camera,
                             const std::vector<NormalizedRect>& faces, int scene_width,
                             int scene_height, float current_tet, float max_hdr_ratio,
                             const AeTrainingDatabase* db, const Context& context);

// `frames` calls on `scene`, the first on statistics taken at `start_tet`, every later one on
// statistics taken at the previous call's short TET. Stops early at a refused call.
std::vector<ExposurePair> RunClosedLoop(InterleavedReadViewF scene, const sim::CameraModel& camera,
                                        const std::vector<NormalizedRect>& faces, float start_tet,
                                        int frames, float max_hdr_ratio,
                                        const AeTrainingDatabase* db, const Context& context);

// The frame (1-based) from which no step of either TET reaches `settled_stops`: the frame the
// last larger step landed on, 1 when there was none.
int SettleFrame(const std::vector<ExposurePair>& run, double settled_stops);

}  // namespace kelp::training
