#include "ae/ae_exemplar.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "absl/base/call_once.h"
#include "absl/flags/flag.h"
#include "ae/ae_flags.h"
#include "base/cpu_features.h"

namespace kelp {
namespace {

constexpr int kHistWeight[kAeHistogramCount] = {18, 17, 21};
constexpr float kFaceVsNoFaceScoreScale[kAeTypeCount] = {0.7f, 0.85f};
// Bins of the max-RGB histogram, the one clipping is measured against.
constexpr int kMaxRgbBins = 13;

// Bin weights for every type and clipping cut. Weights are held as 32-bit values: the distance
// loop then widens only the differences.
struct BinWeights {
  // For the cut at max_bin (1 to kMaxRgbBins, which is no cut): the weights with every bin above
  // the cut of its histogram zeroed, so that a cut comparison is the same dot product...
  uint32_t weights[kAeTypeCount][kMaxRgbBins + 1][AeFeatures::kSize];
  // ...and for a cut, the weights' sum, exact as a float (it stays below 2^24).
  float cut_sum[kAeTypeCount][kMaxRgbBins];
  float sum_inv[kAeTypeCount];
  // The bin at which short histograms are aligned, for each cut.
  int align_bin[kMaxRgbBins + 1];
};

const BinWeights& GetBinWeights() {
  static absl::once_flag once;
  static BinWeights weights;
  absl::call_once(once, [] {
    uint32_t sums[kAeTypeCount] = {0, 0};
    for (int i = 0; i < kAeHistogramCount; ++i) {
      const int n = kAeHistogramValueCounts[i];
      const int s = kAeHistogramStartIndices[i];
      for (int j = 0; j < n; ++j) {
        // The brightest bins weigh most for the short exposure; the darkest for the long one.
        const double b = 0.1 + j * (0.9 / (n - 1));
        const double a = static_cast<double>(j) / (n - 1);
        const uint16_t short_w =
            static_cast<uint16_t>(std::lround(b * b * b * kHistWeight[i] / 56.0 * 65535));
        const uint16_t long_w =
            static_cast<uint16_t>(std::lround(65535.0 * kHistWeight[i] / 56.0 * (1 - 0.25 * a)));
        weights.weights[kHdrShort][kMaxRgbBins][s + j] = short_w;
        weights.weights[kHdrLong][kMaxRgbBins][s + j] = long_w;
        sums[kHdrShort] += short_w;
        sums[kHdrLong] += long_w;
      }
    }
    for (int m = 0; m < kAeTypeCount; ++m) {
      weights.sum_inv[m] = 1.0f / sums[m];
      for (int max_bin = 1; max_bin < kMaxRgbBins; ++max_bin) {
        uint32_t* cut = weights.weights[m][max_bin];
        uint32_t sum = 0;
        std::fill(cut, cut + AeFeatures::kSize, 0);
        for (int i = 0; i < kAeHistogramCount; ++i) {
          const int s = kAeHistogramStartIndices[i];
          const int last = s + kAeHistogramValueCounts[i] * max_bin / 14;
          for (int k = s; k <= last; ++k) {
            cut[k] = weights.weights[m][kMaxRgbBins][k];
            sum += cut[k];
          }
        }
        weights.cut_sum[m][max_bin] = static_cast<float>(sum);
      }
    }
    for (int max_bin = 1; max_bin <= kMaxRgbBins; ++max_bin) {
      weights.align_bin[max_bin] =
          std::min(static_cast<int>(std::lround((max_bin + 1) * 0.95)), kMaxRgbBins);
    }
  });
  return weights;
}

// std::lround of a float in [0, 13] without the library call: v + 0.5 is exact in double, and
// truncating it rounds halves away from zero. A NaN (a corrupt clipped fraction) gives 0, as
// lround's result does once narrowed to int.
int RoundBinCount(float v) { return v >= 0 ? static_cast<int>(static_cast<double>(v) + 0.5) : 0; }

// Sum over bins of |a - offset - b| (as an unsigned 16-bit value) times the bin's weight.
inline __attribute__((always_inline)) uint32_t WeightedDistance(const int16_t* a, const int16_t* b,
                                                                int16_t offset, const uint32_t* w) {
  // Two plain loops keep both vectorised.
  uint16_t diff[AeFeatures::kSize];
  for (int k = 0; k < AeFeatures::kSize; ++k) {
    const int16_t shifted = static_cast<int16_t>(a[k] - offset);
    const int16_t d = static_cast<int16_t>(shifted - b[k]);
    diff[k] = static_cast<uint16_t>(d < 0 ? -d : d);
  }
  uint32_t sum = 0;
  for (int k = 0; k < AeFeatures::kSize; ++k) sum += diff[k] * w[k];
  return sum;
}

float MaxScoreAdjusted() {
  static const float value = 40.0f / absl::GetFlag(FLAGS_ae_smoothness);
  return value;
}

// The comparisons of `count` exemplars, as built for the baseline processor and for AVX2 below.
inline __attribute__((always_inline)) void CompareBlocksImpl(const AeExemplar& a,
                                                             const AeExemplar* b, int count,
                                                             AeType mode, float* scores) {
  const BinWeights& bins = GetBinWeights();
  const float window = kLogSceneBrightnessAeMatchThresh[mode];
  const float inverse_max_score = 1.0f / MaxScoreAdjusted();
  const float face_scale = kFaceVsNoFaceScoreScale[mode];
  const float sum_inv = bins.sum_inv[mode];
  // A block of exemplars at a time: first each one's weighted distance (integers), then the
  // scores of the whole block in a loop of its own, which vectorises, so that the two divisions
  // of one score do not hold up the next.
  constexpr int kBlock = 64;
  float sum[kBlock], cut_sum[kBlock], scale[kBlock];
  int32_t cut[kBlock], near[kBlock];
  for (int first = 0; first < count; first += kBlock) {
    const int n = std::min(kBlock, count - first);
    for (int k = 0; k < n; ++k) {
      const AeExemplar& e = b[first + k];
      const float clipped =
          std::clamp(std::max(a.fraction_pixels_clipped, e.fraction_pixels_clipped), 0.0f, 1.0f);
      const int max_bin = std::max(RoundBinCount((1 - clipped) * kMaxRgbBins), 1);
      int16_t offset = 0;
      if (mode == kHdrShort) {
        // Align the two histograms at their highest unclipped bin.
        const int bin = bins.align_bin[max_bin];
        offset = static_cast<int16_t>(a.features.vector[bin] - e.features.vector[bin]);
      }
      // Only the unclipped low part of each histogram is compared when some of the scene clips.
      cut[k] = max_bin < kMaxRgbBins;
      const uint32_t* w = bins.weights[mode][max_bin];
      sum[k] =
          static_cast<float>(WeightedDistance(a.features.vector, e.features.vector, offset, w));
      cut_sum[k] = cut[k] ? bins.cut_sum[mode][max_bin] : 1.0f;
      // Scaling by 1 leaves a score unchanged.
      scale[k] = (a.has_faces != 0) != (e.has_faces != 0) ? face_scale : 1.0f;
      near[k] = !(std::fabs(a.log_scene_brightness - e.log_scene_brightness) > window);
    }
    for (int k = 0; k < n; ++k) {
      const float quotient = sum[k] / cut_sum[k];
      const float cut_distance = cut_sum[k] == 0 ? 0.0f : quotient;
      const float distance = cut[k] ? cut_distance : sum_inv * sum[k];
      const float score = 1.0f / (distance / 1024 + inverse_max_score) * scale[k];
      scores[first + k] = near[k] ? score : 0.0f;
    }
  }
}

void CompareBlocks(const AeExemplar& a, const AeExemplar* b, int count, AeType mode,
                   float* scores) {
  CompareBlocksImpl(a, b, count, mode, scores);
}

KELP_TARGET_AVX2 void CompareBlocksAvx2(const AeExemplar& a, const AeExemplar* b, int count,
                                        AeType mode, float* scores) {
  CompareBlocksImpl(a, b, count, mode, scores);
}

}  // namespace

void AeExemplarList::Set(int count, bool take_ownership_of_model, const AeExemplar* model,
                         const AeExemplarDebugInfo* debug) {
  Clear();
  count_ = count;
  model_ = model;
  model_owned_ = take_ownership_of_model;
  if (debug != nullptr) debug_.assign(debug, debug + count);
}

void AeExemplarList::Clear() {
  if (model_owned_) delete[] model_;
  count_ = 0;
  model_ = nullptr;
  model_owned_ = false;
  debug_.clear();
}

float AeExemplar::ComputeHighFrequencyStr() const {
  const int16_t* h = features.vector;
  float sum = 0;
  for (int i = 0; i < 6; ++i) {
    const float p = 0.2f * i * 13;
    const int q = static_cast<int>(std::floor(p));
    const float f = p - q;
    const float interpolated = (1 - f) * h[q] + f * h[std::min(q + 1, 13)];
    sum += std::fabs(h[22 + i] - interpolated);
  }
  return sum / 6 / 32767;
}

void CompareAeHistograms(const AeExemplar& a, const AeExemplar* b, int count, AeType mode,
                         float* scores) {
  (UseAvx2() ? CompareBlocksAvx2 : CompareBlocks)(a, b, count, mode, scores);
}

float CompareAeHistograms(const AeExemplar& a, const AeExemplar& b, AeType mode) {
  float score;
  CompareAeHistograms(a, &b, 1, mode, &score);
  return score;
}

}  // namespace kelp
