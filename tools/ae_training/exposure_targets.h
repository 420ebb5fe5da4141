// What the exposure engine is trained towards, and the exemplars that teach it.
//
// Ideal TETs come from an objective evaluated on the full-resolution scene through the camera
// simulator and the engine's own 8-bit rendering (ExposeHq, unit colour saturation), with the
// engine's centre-weighted metering map at the scene's resolution as pixel weights:
// - short: the largest TET at which at most kShortClippedShare of the frame's pixels have a
//   channel at 255, not counting light sources (kLightSourceShare; highlights kept; ClippedShare);
// - long: the TET at which the darker half of the metering weight (pixels below the weighted
//   median of scene luminance) renders with a weighted mean brightest channel of
//   kLongDarkHalfLevel (shadows shown at a mid-tone); with faces, the TET at which the pixels of
//   the faces render at that level instead.
// The metering maps include the faces as the engine builds them.
// Both are searched by bisection on log TET over the TET range the exported entry gives the engine,
// [kMinTet, kMaxTet]: no camera does better than the nearest end of it.
#pragma once

#include "ae/ae_exemplar.h"
#include "ae/ae_types.h"
#include "base/pixel_rect.h"
#include "image/image.h"
#include "image_metadata/ae_stats_intel_ipu6.h"
#include "image_metadata/face_info.h"
#include "tools/camera_sim/camera_simulator.h"
#include "tools/training_scenes/scene_views.h"

namespace kelp::training {

inline constexpr float kLongDarkHalfLevel = 100.0f;
inline constexpr float kMinTet = 0.1f;         // ms
inline constexpr float kMaxTet = 12000000.0f;  // ms
// The sensitivity the host reports for the simulated camera.
inline constexpr float kDeviceSensitivity = 100.0f;

struct IdealTets {
  float short_tet = 0;
  float long_tet = 0;
};

IdealTets ComputeIdealTets(InterleavedReadViewF scene, const sim::CameraModel& camera,
                           const std::vector<NormalizedRect>& faces = {});

// The engine's faces for face rectangles of a frame of `width` x `height`, as the exported entry
// converts them.
std::vector<FaceInfo> EngineFaces(const std::vector<NormalizedRect>& faces, int width, int height);

// The scene at `tet` as the engine renders 8-bit images (ExposeHq, unit saturation).
InterleavedImageU8 RenderScene(InterleavedReadViewF scene, const sim::CameraModel& camera,
                               float tet);

// The share of `ldr`'s pixels with a channel at 255; without `light_sources`, pixels of clipped
// regions (8-connected) smaller than kLightSourceShare of the frame do not count.
float ClippedShare(InterleavedReadViewU8 ldr, bool light_sources);

// The TET a camera without this engine would use: the one that brings the centre-weighted mean
// green level of the statistics, taken at `current_tet`, to kMeanGreyLevel, within
// [kMinTet, kMaxTet].
float BaselineTet(const AeStatsIntelIpu6& stats, float current_tet);

// The exemplar of `type` for statistics taken at `current_tet`: the engine's own features of them
// and the T value (TetToAvgLdrValue) that `ideal_tet` gives on them. Fails (returns false) when
// the statistics do not make an engine input, and for a long exemplar whose ideal TET those
// statistics cannot judge: beyond the engine's reach of `current_tet` (WithinReachOfFrame), or
// where the engine, searching for its T value on them, stops at a plateau (AvgLdrValueToTet: the
// shadows at 0 under everything else white, every longer TET alike). Such a T value tells the
// engine nothing about the TET it stands for; blended into the matches of scenes whose shadows
// their statistics do see, it throws their longs several stops off.
bool MakeExemplar(AeType type, const AeStatsIntelIpu6& stats, const AwbInfo& awb, float current_tet,
                  float ideal_tet, AeExemplar* exemplar, const std::vector<FaceInfo>& faces = {});

}  // namespace kelp::training
