#include "tools/tonegrid_training/varied_scenes.h"

#include <map>

#include "absl/strings/str_format.h"
#include "tools/training_scenes/rendered_scenes.h"

namespace kelp::training {

absl::StatusOr<SceneView> RandomVariedRender(const std::string& scenes_dir,
                                             const std::string& cache_dir, int width, int height,
                                             std::mt19937* rng) {
  auto uniform = [&](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(*rng);
  };
  std::map<std::string, double> p;
  p["Width"] = width;
  p["Height"] = height;
  p["Fov"] = uniform(50, 90);
  p["HeadR"] = 0.12;
  const int kind = std::uniform_int_distribution<int>(0, 3)(*rng);
  const char* file;
  if (kind == 0) {
    // The sun in front of the camera and the camera tilted up into the sky: the sun's disc or
    // its glare in the frame over snow or sand.
    file = "sunlit_open.pov";
    p["CamX"] = 0, p["CamY"] = uniform(1.2, 1.8), p["CamZ"] = uniform(-4, -1);
    p["LookX"] = uniform(-2, 2), p["LookY"] = uniform(2, 5), p["LookZ"] = 10;
    p["Sun"] = uniform(20, 100), p["Sky"] = uniform(5, 40);
    p["Ground"] = uniform(0, 1) < 0.5 ? 0.9 : 0.45;
    p["SunZ"] = 60;
    p["HasPerson"] = 0;
  } else if (kind == 1) {
    // Down a street between facades, one of them in full sun.
    file = "sunlit_facade.pov";
    p["CamX"] = uniform(-3, 3), p["CamY"] = uniform(1.2, 1.8), p["CamZ"] = uniform(-5, 5);
    p["LookX"] = uniform(-5, 5), p["LookY"] = uniform(0.5, 5), p["LookZ"] = p["CamZ"] + 20;
    p["Sun"] = uniform(20, 100), p["Sky"] = uniform(3, 30), p["Wall"] = uniform(0.4, 0.9);
    p["Pavement"] = uniform(0.3, 0.8), p["SunAz"] = uniform(-90, 90),
    p["SunElev"] = uniform(20, 70);
    p["Seed"] = std::uniform_int_distribution<int>(1, 1000)(*rng);
    p["HasPerson"] = 0;
  } else if (kind == 2) {
    // A person between the camera and a sunlit window.
    file = "room_window.pov";
    p["CamX"] = uniform(-1, 1), p["CamY"] = uniform(1.2, 1.8), p["CamZ"] = uniform(-3.5, -1.5);
    p["LookX"] = uniform(-1, 1), p["LookY"] = uniform(1.2, 1.8), p["LookZ"] = 4;
    p["Sun"] = uniform(20, 80), p["Sky"] = uniform(10, 40), p["Wall"] = uniform(0.3, 0.8);
    p["Lamp"] = uniform(0, 1) < 0.3 ? uniform(2, 20) : 0;
    p["HeadX"] = p["LookX"] * 0.5 + uniform(-0.4, 0.4), p["HeadY"] = uniform(1.45, 1.75);
    p["HeadZ"] = uniform(1, 3);
    p["HasPerson"] = 1;
  } else {
    // A night street under three bright lamps, sometimes at dusk.
    file = "night_street.pov";
    p["CamX"] = uniform(-1, 1.5), p["CamY"] = uniform(1.2, 1.8), p["CamZ"] = uniform(-2, 0);
    p["LookX"] = uniform(0, 3), p["LookY"] = uniform(1, 3.5), p["LookZ"] = 15;
    p["Sky"] = uniform(0, 1) < 0.5 ? 0 : uniform(0.01, 0.3), p["Lamp"] = uniform(20, 200);
    p["Lamps"] = 3;
    p["HasPerson"] = 0;
  }
  if (p["HasPerson"] == 0) p["HeadX"] = 0, p["HeadY"] = 0, p["HeadZ"] = 0;
  absl::StatusOr<InterleavedImageF> image = RenderScene(scenes_dir, cache_dir, file, p);
  if (!image.ok()) return image.status();
  SceneView out;
  out.scene = *std::move(image);
  out.description = absl::StrFormat("%s (varied) %dx%d", file, width, height);
  return out;
}

}  // namespace kelp::training
