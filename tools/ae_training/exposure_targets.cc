/*
 * Turns a linear scene and a camera model into the TETs the exposure engine should choose, then
 * into exemplars it can match against. The ideal TETs come from searches that render the scene
 * again at every candidate TET and measure the 8-bit result, so the targets include the engine's
 * own tone rendering. Exemplars are built from grid statistics instead, and the ideal TET reaches
 * them only as an argument, translated into the average LDR value it gives on those statistics.
 * The baseline TET uses the same statistics but no rendering and no search.
 */
#include "tools/ae_training/exposure_targets.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "ae/ae_input.h"
#include "ae/dual_ae.h"
#include "ae/expose_hq.h"
#include "ae/metering_map.h"
#include "base/context.h"

namespace kelp::training {
namespace {

constexpr int kBisections = 28;
constexpr float kLumaWeights[3] = {0.299f, 0.587f, 0.114f};

}  // namespace

InterleavedImageU8 RenderScene(InterleavedReadViewF scene, const sim::CameraModel& camera,
                               float tet) {
  const InterleavedImageF levels = sim::SensorLevels(scene, camera, tet);
  InterleavedImageU16 raw(scene.width(), scene.height(), 3);
  for (int y = 0; y < scene.height(); ++y) {
    for (int x = 0; x < scene.width(); ++x) {
      for (int c = 0; c < 3; ++c) {
        // Levels above 1 saturate at 32767, the white level passed to ExposeHq, as a full sensor
        // pixel would. Without the min, a level of 2 would round to 65534 and lie beyond that
        // white level. A level of 0.5 becomes 16384.
        raw(x, y, c) = static_cast<uint16_t>(std::lround(32767 * std::min(levels(x, y, c), 1.0f)));
      }
    }
  }
  InterleavedImageU8 out(scene.width(), scene.height(), 3);
  ExposeHq(raw, 32767, 1.0f, camera.awb, ColorSatParams{}, out);
  return out;
}

float ClippedShare(InterleavedReadViewU8 ldr, bool light_sources) {
  const int w = ldr.width(), h = ldr.height();
  std::vector<uint8_t> clipped(size_t{1} * w * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Values in this mask are 0 for unclipped, 1 for clipped and, once the fill below has
      // reached a pixel, 2. The sum for light_sources relies on no 2 having been written yet.
      clipped[size_t{1} * y * w + x] = std::max({ldr(x, y, 0), ldr(x, y, 1), ldr(x, y, 2)}) == 255;
    }
  }
  const double frame = double{1} * w * h;
  size_t counted = 0;
  if (light_sources) {
    for (uint8_t c : clipped) counted += c;
    return static_cast<float>(counted / frame);
  }
  // Flood fill of each clipped region, which is then counted unless it is small.
  std::vector<int> region, stack;
  for (int start = 0; start < w * h; ++start) {
    if (clipped[start] != 1) continue;
    region.clear();
    stack.assign(1, start);
    clipped[start] = 2;
    while (!stack.empty()) {
      const int i = stack.back();
      stack.pop_back();
      region.push_back(i);
      const int x = i % w, y = i / w;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= w || ny >= h || clipped[ny * w + nx] != 1) continue;
          // Marking on push rather than on pop keeps a pixel with several clipped neighbours from
          // entering the stack, and so the region's size, more than once.
          clipped[ny * w + nx] = 2;
          stack.push_back(ny * w + nx);
        }
      }
    }
    // In a 100 x 100 frame whose threshold is 20 pixels, a region of 19 adds nothing and one of 21
    // adds all 21.
    if (region.size() >= kLightSourceShare * frame) counted += region.size();
  }
  return static_cast<float>(counted / frame);
}

namespace {

// The largest TET in [kMinTet, kMaxTet] for which `below` holds (it holds for all smaller TETs);
// kMinTet when it never holds.
template <typename Predicate>
float LargestTetWhere(Predicate below) {
  double lo = std::log2(kMinTet), hi = std::log2(kMaxTet);
  // Testing both ends first sets up the loop's invariant: the predicate holds at lo and fails at
  // hi. Returning lo therefore gives a TET on the side where it holds.
  if (!below(kMinTet)) return kMinTet;
  if (below(kMaxTet)) return kMaxTet;
  for (int i = 0; i < kBisections; ++i) {
    // Halving in log2 gives equal precision in stops over the whole range. The first midpoint is
    // about 1095 ms, the geometric mean of 0.1 and 12000000; 28 halvings shrink the range of about
    // 26.8 stops to about 1e-7 stop.
    const double mid = 0.5 * (lo + hi);
    (below(static_cast<float>(std::exp2(mid))) ? lo : hi) = mid;
  }
  return static_cast<float>(std::exp2(lo));
}

}  // namespace

std::vector<FaceInfo> EngineFaces(const std::vector<NormalizedRect>& faces, int width, int height) {
  std::vector<FaceInfo> out;
  std::vector<WeightedNormalizedRect> areas;
  // The crop is the whole frame, and the metering areas the call also fills in are dropped.
  FacesAndMeteringAreasInCrop(faces, {}, NormalizedRect{0, 1, 0, 1}, static_cast<float>(width),
                              static_cast<float>(height), width > height, &out, &areas);
  return out;
}

IdealTets ComputeIdealTets(InterleavedReadViewF scene, const sim::CameraModel& camera,
                           const std::vector<NormalizedRect>& faces) {
  const int w = scene.width(), h = scene.height();
  const std::vector<FaceInfo> engine_faces = EngineFaces(faces, w, h);
  const MeteringMap long_map = ComputeMeteringMap(w, h, kHdrLong, engine_faces, {});
  IdealTets tets;

  tets.short_tet = LargestTetWhere([&](float tet) {
    return ClippedShare(RenderScene(scene, camera, tet), /*light_sources=*/false) <=
           kShortClippedShare;
  });

  // The darker half of the long metering weight, by scene luminance.
  std::vector<int> order(size_t{1} * w * h);
  std::iota(order.begin(), order.end(), 0);
  auto luma = [&](int i) {
    return kLumaWeights[0] * scene(i % w, i / w, 0) + kLumaWeights[1] * scene(i % w, i / w, 1) +
           kLumaWeights[2] * scene(i % w, i / w, 2);
  };
  std::vector<float> lumas(order.size());
  for (int i : order) lumas[i] = luma(i);
  // Stability keeps pixels of equal luminance in row order, so a flat scene gets a repeatable
  // darker half.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return lumas[a] < lumas[b]; });
  double long_total = 0;
  for (int i : order) long_total += long_map(i % w, i / w, kMeteringMapWeightChannel);
  // The pixels the long exposure is judged on: the faces' when there are faces, else the darker
  // half of the metering weight.
  std::vector<int> dark;
  for (const NormalizedRect& face : faces) {
    // Rounding the start down and the end up keeps partly covered pixels: at width 64, x from 0.26
    // to 0.49 gives columns 16 to 31. A pixel inside two faces is added twice and weighs double.
    for (int y = std::max(0, int(face.y0 * h)); y < std::min(h, int(std::ceil(face.y1 * h))); ++y) {
      for (int x = std::max(0, int(face.x0 * w)); x < std::min(w, int(std::ceil(face.x1 * w)));
           ++x) {
        dark.push_back(y * w + x);
      }
    }
  }
  double accumulated = 0;
  for (int i : order) {
    // The test comes before the addition, so the pixel that crosses the half is included: three
    // equal weights of 1 select two pixels.
    if (!faces.empty() || accumulated >= 0.5 * long_total) break;
    accumulated += long_map(i % w, i / w, kMeteringMapWeightChannel);
    dark.push_back(i);
  }
  tets.long_tet = LargestTetWhere([&](float tet) {
    const InterleavedImageU8 ldr = RenderScene(scene, camera, tet);
    double sum = 0, weight = 0;
    for (int i : dark) {
      const int x = i % w, y = i / w;
      const float q = long_map(x, y, kMeteringMapWeightChannel);
      sum += q * std::max({ldr(x, y, 0), ldr(x, y, 1), ldr(x, y, 2)});
      weight += q;
    }
    // With no weight to judge by, for instance when all faces lie outside the frame, the predicate
    // holds everywhere and the search returns kMaxTet.
    return weight == 0 || sum / weight < kLongDarkHalfLevel;
  });
  return tets;
}

float BaselineTet(const AeStatsIntelIpu6& stats, float current_tet) {
  const int w = stats.grid_width, h = stats.grid_height;
  const MeteringMap map = ComputeMeteringMap(w, h, kHdrLong, {}, {});
  double sum = 0, weight = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const AeStatsGridBlockIntelIpu6& b = stats.grid_blocks[y * w + x];
      const float q = map(x, y, kMeteringMapWeightChannel);
      sum += q * 0.5 * (b.avg_gr + b.avg_gb) / stats.white_level;
      weight += q;
    }
  }
  // The floor keeps a black frame from dividing by zero; it limits the gain to 4096 times
  // kMeanGreyLevel before the clamp.
  const double mean = std::max(sum / weight, 1.0 / 4096);
  return std::clamp(static_cast<float>(current_tet * kMeanGreyLevel / mean), kMinTet, kMaxTet);
}

bool MakeExemplar(AeType type, const AeStatsIntelIpu6& stats, const AwbInfo& awb, float current_tet,
                  float ideal_tet, AeExemplar* exemplar, const std::vector<FaceInfo>& faces) {
  const TetRange reach = WithinReachOfFrame({kMinTet, kMaxTet}, current_tet);
  if (type == kHdrLong && !reach.Contains(ideal_tet)) return false;
  AeStatsMetadata metadata;
  metadata.wb = awb;
  metadata.current_tet = current_tet;
  metadata.input_metadata.faces = faces;
  const AeInput input(stats, metadata);
  if (!input.IsValid()) return false;
  const SplitHdrImage& hdr = *input.split_hdr_image();
  const MeteringMap map = ComputeMeteringMap(hdr.width(), hdr.height(), type, faces, {});
  const Context context;
  *exemplar = SceneExemplar(hdr, map, kDeviceSensitivity, context);
  const float high_frequency_str = type == kHdrLong ? exemplar->ComputeHighFrequencyStr() : -1.0f;
  // This must follow the SceneExemplar assignment, which overwrites the whole exemplar and
  // supplies the log_scene_brightness used here.
  exemplar->avg_ldr_value =
      hdr.TetToAvgLdrValue(TValuePurpose::kForAe, type, map, ColorSatParams{}, ideal_tet,
                           exemplar->log_scene_brightness, high_frequency_str, false);
  if (type != kHdrLong) return true;
  bool on_plateau = false;
  // Runs the search backwards from the T value just computed, only to learn whether it ends on a
  // plateau; the TET it finds is ignored. A rejection here leaves *exemplar already filled, so
  // callers must go by the return value.
  AvgLdrValueToTet(type, exemplar->avg_ldr_value, exemplar->log_scene_brightness,
                   high_frequency_str, hdr, map, ColorSatParams{}, reach, /*verbose=*/false,
                   /*high_quality_tet_search=*/false, /*relighting_expected=*/false,
                   /*cache_previous_result=*/false, /*log_saver=*/nullptr, &on_plateau);
  return !on_plateau;
}

}  // namespace kelp::training
