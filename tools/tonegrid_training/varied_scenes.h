// Rendered scenes that the tone-mapping network saw too few of and mapped badly: bright skies with
// the sun in the frame, sunlit facades and pavement, rooms with a person against a bright window,
// night streets under many lamps.
#pragma once

#include <random>
#include <string>

#include "absl/status/statusor.h"
#include "tools/training_scenes/scene_views.h"

namespace kelp::training {

// A random scene of one of the four kinds above, rendered (or taken from `cache_dir`) from the
// scene files in `scenes_dir` at `width` x `height`; linear radiance, camera left as it is (the
// views are normalised afterwards).
absl::StatusOr<SceneView> RandomVariedRender(const std::string& scenes_dir,
                                             const std::string& cache_dir, int width, int height,
                                             std::mt19937* rng);

}  // namespace kelp::training
