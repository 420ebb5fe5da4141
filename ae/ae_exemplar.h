// Training exemplars: the summary of a scene (log scene brightness, three brightness histograms,
// clipping, faces) and the T value judged right for it, and how similar two exemplars are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ae/ae_types.h"

namespace kelp {

// Three histograms of shifted natural-log brightness in units of 1/1024: indices 0 to 13 max-RGB
// of the split image, 14 to 21 luma, 22 to 27 max-RGB of the blurred merged image.
struct AeFeatures {
  static constexpr int kSize = 28;
  int16_t vector[kSize];
};

constexpr int kAeHistogramCount = 3;
constexpr int kAeHistogramStartIndices[kAeHistogramCount] = {0, 14, 22};
constexpr int kAeHistogramValueCounts[kAeHistogramCount] = {14, 8, 6};

// 76 bytes, stored as is in the training database (little-endian, no padding).
struct AeExemplar {
  float avg_ldr_value;  // Target T value (0 to 255).
  float log_scene_brightness;
  float histogram_shift;          // Mean log max-RGB subtracted from the histograms.
  float fraction_pixels_clipped;  // 0 to 1.
  uint32_t has_faces;
  AeFeatures features;

  // Strength of fine detail: how far the blurred max-RGB histogram lies from the unblurred one.
  float ComputeHighFrequencyStr() const;
};

static_assert(sizeof(AeExemplar) == 76, "exemplar records are 76 bytes");
static_assert(offsetof(AeExemplar, has_faces) == 16 && offsetof(AeExemplar, features) == 20,
              "exemplar layout is fixed");

struct AeExemplarDebugInfo {
  char name[128];
  uint32_t active;  // 0 excludes the exemplar from matching.
  int32_t line_number_in_training_file;
  int32_t source_example_orig_index;
};

static_assert(sizeof(AeExemplarDebugInfo) == 140, "debug records are 140 bytes");

// The most exemplars of one AE type a database may hold.
constexpr int kMaxExemplarsPerType = 32768;

// The exemplars of one AE type, sorted by ascending log scene brightness.
class AeExemplarList {
 public:
  AeExemplarList() = default;
  AeExemplarList(const AeExemplarList&) = delete;
  AeExemplarList& operator=(const AeExemplarList&) = delete;
  ~AeExemplarList() { Clear(); }

  // Replaces the list; `debug` (may be null) is copied, `model` is freed later only when owned.
  void Set(int count, bool take_ownership_of_model, const AeExemplar* model,
           const AeExemplarDebugInfo* debug);
  void Clear();

  int count() const { return count_; }
  const AeExemplar* model() const { return model_; }
  bool HasDebug() const { return !debug_.empty(); }
  const std::vector<AeExemplarDebugInfo>& debug() const { return debug_; }

 private:
  int count_ = 0;
  const AeExemplar* model_ = nullptr;
  std::vector<AeExemplarDebugInfo> debug_;
  bool model_owned_ = false;
};

// The similarity of the current frame's exemplar `a` to training exemplar `b`: 0 for none, at
// most 40 / --ae_smoothness.
float CompareAeHistograms(const AeExemplar& a, const AeExemplar& b, AeType mode);
// The same for `count` consecutive exemplars from `b`, into scores[0, count).
void CompareAeHistograms(const AeExemplar& a, const AeExemplar* b, int count, AeType mode,
                         float* scores);

// Half-width of the log-scene-brightness window of candidate exemplars, short then long.
constexpr float kLogSceneBrightnessAeMatchThresh[kAeTypeCount] = {2.5f, 2.0f};

}  // namespace kelp
