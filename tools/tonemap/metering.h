// How much light of a linear HDR image becomes the tone-mapping library's input, and at which
// HDR ratio: metered by the exposure library the way the camera service would, or by a fixed
// percentile rule.
//
// The camera model (the project's simulated camera, tools/camera_sim): a linear image is radiance
// already white-balanced, so the camera's white-balance gains are 1 and its colour matrix the
// identity. Its sensitivity is set per image so that a statistics frame of kStatisticsFrameTetMs
// puts the kMeteredShare percentile of the brightest channel at the white level. From that frame
// the camera builds the 96 x 72 IPU6 statistics grid and the exposure library returns a short and
// a long TET (maximum HDR ratio kMaxHdrRatio); as a camera's next frame would, a second grid is
// taken at that short TET and the library's answer to it is the pair used.
//
// The short exposure of the pair is the library input: radiance x sensitivity x short TET,
// clipped to [0, 1]; the HDR ratio is long TET / short TET.
#pragma once

#include <string>

#include "tools/tonemap/hdr_image.h"

namespace tarn::tonemap {

// The exposure library's largest and the tone mapper's default HDR ratio.
inline constexpr float kMaxHdrRatio = 16.0f;
// The exposure time of the camera's statistics frames before metering: a typical preview frame.
inline constexpr float kStatisticsFrameTetMs = 10.0f;
// The IPU6 grid the camera service receives for a 4:3 frame.
inline constexpr int kGridWidth = 96;
inline constexpr int kGridHeight = 72;
// Share of pixels whose brightest channel stays below the white level: in the statistics frame
// that sets the camera's sensitivity, and in the exposure of --no-meter.
inline constexpr double kMeteredShare = 0.99;
// The HDR ratio of --no-meter when --ratio is not given: a moderate pair, the middle of the
// range the built-in model was trained on (2 to 16).
inline constexpr float kNoMeterRatio = 4.0f;

struct Exposure {
  // Library input = min(radiance x scale, 1) per channel.
  float scale = 0.0f;
  float ratio = 0.0f;
  // The metered pair in milliseconds at the model's sensitivity; 0 when not metered.
  float short_tet = 0.0f;
  float long_tet = 0.0f;
  // Non-empty when the exposure fell back to the percentile rule, saying why.
  std::string warning;
};

// The value of the brightest channel that `share` of the pixels do not exceed; 0 for an empty
// image.
float BrightestChannelPercentile(const HdrImage& image, double share);

// Radiance in a file is relative and may sit anywhere in float's range, but the exposure
// arithmetic (the level times a TET, its reciprocal, the short exposure's scale) needs it near 1.
// An image whose kMeteredShare percentile of the brightest channel lies beyond 2^+-kLevelExponent
// is scaled by the power of two that brings it into [0.5, 1); any other image is left as it is.
// Scaling by a power of two changes no exposure the tools compute from the image: it only moves
// the exponent. Returns the exponent e of the factor 2^e applied, 0 when none was.
inline constexpr int kLevelExponent = 64;
int BringLevelIntoRange(HdrImage* image);

// The --no-meter exposure: the kMeteredShare percentile of the brightest channel maps to 1.
// A black image gets scale 1 (there is nothing to expose).
Exposure PercentileExposure(const HdrImage& image, float ratio);

// Meters `image` with a new instance of the exposure library (two statistics frames, as above),
// as a camera first pointed at the scene would: in a child process, so that the library's memory
// of earlier answers, which it keeps for the whole process as a camera's stream of frames needs,
// never carries from one image to the next. When the library finds no exposure, or the child
// fails, falls back to PercentileExposure with a warning. The calling process must not use the
// exposure library itself: its children would start from what it remembers.
Exposure MeteredExposure(const HdrImage& image);

}  // namespace tarn::tonemap
