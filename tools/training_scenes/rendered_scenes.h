// HDR scenes rendered with POV-Ray from the parametric scene files in scenes/, six kinds alike: a
// room lit by a window onto a sunlit exterior (with or without a lamp), a street at night or dusk
// under lamps, snow or a beach in full sun, the sun in the frame above a backlit foreground, a
// square at night lit only by small bright lamps and windows, a dark room facing its bright
// window; half of them with a person whose face rectangle follows from the head's geometry.
// Renders are cached in a directory outside the tree, keyed by everything they derive from: the
// renderer's settings, the scene files' text and the parameters.
#pragma once

#include <map>
#include <random>
#include <string>

#include "absl/status/statusor.h"
#include "tools/training_scenes/scene_views.h"

namespace kelp::training {

struct Point3 {
  double x, y, z;
};

// The square image rectangle, in [0, 1] coordinates, of a sphere of `radius` at `centre` seen by
// the scenes' camera (POV-Ray's left-handed frame, y up, at `camera` looking at `look_at` with the
// horizontal field of view `fov_degrees` and width / height `aspect`); false when the sphere is
// behind the camera or not wholly in the image.
bool ProjectedFaceRect(const Point3& camera, const Point3& look_at, double fov_degrees,
                       double aspect, const Point3& centre, double radius, NormalizedRect* rect);

// Renders `scenes_dir`/`file` with POV-Ray at the size of its parameters "Width" and "Height",
// every parameter declared on the command line (Declare=Name=Value), or takes the render from
// `cache_dir` (made when missing); reads it back through OpenImageIO.
absl::StatusOr<InterleavedImageF> RenderScene(const std::string& scenes_dir,
                                              const std::string& cache_dir, const std::string& file,
                                              const std::map<std::string, double>& params);

// The kinds of rendered scenes, numbered in the order they joined the set: a room by a window, a
// night street, sunlit snow or a beach; then the sun in the frame, lamps at night and a dark room
// facing its window, the small bright sources in black added for the exposure engine. A draw from
// the first kOriginalRenderedSceneKinds gives the scenes the set gave before the others joined,
// which the built-in tone-mapping model was trained and evaluated on.
inline constexpr int kRenderedSceneKinds = 6;
inline constexpr int kOriginalRenderedSceneKinds = 3;

// Renders (or takes from `cache_dir`, made when missing) a random scene of the first `kinds` kinds
// (1 to kRenderedSceneKinds) with `povray` and reads it back through OpenImageIO; the view's
// radiance scale and camera are drawn as for panorama views.
absl::StatusOr<SceneView> RandomRenderedView(const std::string& scenes_dir,
                                             const std::string& cache_dir,
                                             const FrameSpec& frame_spec, int kinds,
                                             std::mt19937* rng);

// One scene of the training or evaluation mix: a rendered scene of the first `rendered_kinds`
// kinds one time in three, otherwise a view of one of `panoramas`.
absl::StatusOr<SceneView> RandomScene(const std::vector<Panorama>& panoramas,
                                      const std::string& scenes_dir, const std::string& cache_dir,
                                      const FrameSpec& frame_spec, int rendered_kinds,
                                      std::mt19937* rng);

}  // namespace kelp::training
