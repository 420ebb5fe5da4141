// The dual AE search: for the short and the long exposure type, summarise the scene estimate as
// a feature vector and a log scene brightness, blend the T values of the most similar training
// exemplars into a target, and search the TET whose rendering reaches it.
#pragma once

#include <vector>

#include "ae/ae_exemplar.h"
#include "ae/ae_results.h"
#include "ae/ae_training_database.h"
#include "ae/split_hdr_image.h"
#include "ae/tet_range.h"
#include "base/context.h"
#include "base/log_saver.h"

namespace kelp {

// What a short exposure may leave clipped: at most this share of the frame's pixels...
inline constexpr float kShortClippedShare = 0.01f;
// ...not counting light sources, clipped regions smaller than this share of the frame (lamps, the
// sun, specular glints), which no exposure that keeps the scene around them can hold. The short's
// highlight limit (RunAe) and the objective its training exemplars are made on share both.
inline constexpr float kLightSourceShare = 0.002f;

struct RunAeParams {
  TetRange search_range;
  const AeTrainingDatabase* ae_training_db = nullptr;
  ColorSatParams color_sat_adj;
  bool verbose = false;  // Run the two types one after the other, short first, on this thread.
  float device_sensitivity = 0;
  const Context* context = nullptr;
  bool high_quality_tet_search = false;
  bool relighting_expected = false;
  bool cache_previous_result = false;
  LogSaver* log_saver = nullptr;
};

// Runs RunAe for both types, as a task group of two unless `verbose`.
void RunDualAe(const SplitHdrImage& hdr, MeteringMapReadView metering_map_short,
               MeteringMapReadView metering_map_long, const RunAeParams& params,
               AeModeResult* short_result, AeModeResult* long_result);

// One AE type: fills ideal_tet, target_avg_ldr, confidence, log_scene_brightness,
// high_frequency_str, on_plateau, frame_kept and highlight_limit_tet of `result`. The TET is
// searched within 8 stops of the frame's own TET (WithinReachOfFrame); the short's is then limited
// to where the highlights the statistics measured would clip (SplitHdrImage::LongestTetClipping):
// a percent of the frame, or only light sources' worth where its search ended on a plateau, light
// sources themselves never counted.
void RunAe(AeType mode, const SplitHdrImage& hdr, MeteringMapReadView metering_map,
           const RunAeParams& params, AeModeResult* result);

// The three sample lists (max-RGB and luma of the split image, max-RGB of its blurred merged
// image), shifted by the mean log max-RGB value, and the scene's log brightness.
void HdrImageToWeightedAeSamples(const SplitHdrImage& hdr, MeteringMapReadView metering_map,
                                 float device_sensitivity, const Context& context,
                                 float* histogram_shift_out, float* log_scene_brightness_out,
                                 std::vector<HistogramSample>* samples_out);

// The scene as the search matches it against the exemplars: features, histogram shift and log
// scene brightness from the metering-weighted samples, the clipped fraction and the faces flag
// (the exemplar's T value stays 0).
AeExemplar SceneExemplar(const SplitHdrImage& hdr, MeteringMapReadView metering_map,
                         float device_sensitivity, const Context& context);

// Each histogram value is 1024 times the weighted mean of the log values in its weight quantile;
// the brightest quantiles are narrower.
void WeightedValuesToAeFeatureVector(const std::vector<HistogramSample>* samples,
                                     AeFeatures* features_out);

// ln(mean / ((device_sensitivity / 14.6) * input_tet / 1000) + 0.0001).
float ComputeLogSceneBrightness(float mean_max_rgb_value, float device_sensitivity,
                                float input_tet);

// The TET in `search_range` at which the scene's T value reaches `target_avg_ldr_value`, by
// regula falsi in log TET; with `cache_previous_result` it starts at the previous answer of the
// same type and stores the new one.
//
// Where the T value has stopped changing towards the top of the range (everything the statistics
// can see is white there, the shadows quantised to 0), a target above that plateau, or one the
// search meets on it, gets the plateau's smallest TET instead of a TET anywhere on it or the
// range's end, and `on_plateau` (when not null) is set. A TET is on the plateau where its T value
// lies within a tenth of the search tolerance of the top's. A T value that is flat over the whole
// range (nothing measured) keeps the range's end.
//
// A target below the T value at the bottom of the range gets that bottom, except where the T value
// hardly falls from `hdr`'s frame TET down to it (nothing measured dims: the frame is dark, not
// bright), or where the target lies under what the dark-scene terms alone add to the T value (no
// TET meets it, even with the frame's TET at the bottom); then the answer is the frame's TET and
// `frame_kept` (when not null) is set.
float AvgLdrValueToTet(AeType type, float target_avg_ldr_value, float log_scene_brightness,
                       float high_frequency_str, const SplitHdrImage& hdr,
                       MeteringMapReadView metering_map, const ColorSatParams& color_sat,
                       const TetRange& search_range, bool verbose, bool high_quality_tet_search,
                       bool relighting_expected, bool cache_previous_result, LogSaver* log_saver,
                       bool* on_plateau = nullptr, bool* frame_kept = nullptr);

// `range` narrowed to 8 stops either side of `frame_tet` (a frame's statistics see about that
// far), or to its nearer end when the frame lies further outside; `range` itself when
// `frame_tet` is not positive (unknown).
TetRange WithinReachOfFrame(const TetRange& range, float frame_tet);

// A camera whose viewfinder runs at the short exposure takes each next statistics frame at the
// short TET the engine returned last. Where the answers depend on the frame's own TET (highlights
// saturate or not, the exemplars matched change with what the statistics measure), such a loop can
// swing between two pairs frame after frame. A warm camera's answers are damped where they turn
// back: in a frame taken at the short returned last (RememberReturnedShort), a type's answer that
// turns back after its previous move, both under 1.5 stops, moves half way (in stops). Moves in
// one direction, larger turns (the scene changed), turns after a larger move (an overshoot
// corrected) and frames taken elsewhere are kept. `answers` holds each type's answer, damped in
// place.
void DampLoopReversals(float frame_tet, float answers[kAeTypeCount]);
void RememberReturnedShort(float short_tet);

// The process-wide previous TET of `type`, -1 when there is none; for tests.
float PreviousTetForTesting(AeType type);
// Forgets the previous TETs and what the loop damping remembers.
void ResetPreviousTetsForTesting();

}  // namespace kelp
