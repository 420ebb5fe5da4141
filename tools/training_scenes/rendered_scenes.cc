/*
 * Produces random training views, some of them rendered with POV-Ray. RandomScene picks a panorama
 * view or a rendered one. For a rendered view, RandomRenderedView draws the scene's parameters,
 * asks ProjectedFaceRect whether a head would be fully in the frame, and has RenderScene render
 * the scene or take it from the cache. Random numbers come from the caller's generator, so adding,
 * removing or reordering a draw changes the views that follow for the same seed.
 */
#include "tools/training_scenes/rendered_scenes.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "tools/camera_sim/hdr_file.h"

namespace kelp::training {
namespace {

constexpr double kPi = 3.14159265358979323846;
// POV-Ray's settings for every render: no display, antialiasing above a 0.1 threshold.
constexpr char kRenderRecipe[] = "-D +A0.1";

// The text of a scene file, or nothing when it cannot be read (the render then fails and says so).
std::string FileText(const std::string& dir, const std::string& name) {
  std::ifstream in(dir + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Vec {
  double x, y, z;
  Vec operator-(const Vec& o) const { return {x - o.x, y - o.y, z - o.z}; }
  double Dot(const Vec& o) const { return x * o.x + y * o.y + z * o.z; }
  Vec Cross(const Vec& o) const {
    return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x};
  }
  // The vector must not be zero, since its length is the divisor.
  Vec Unit() const {
    const double n = std::sqrt(Dot(*this));
    return {x / n, y / n, z / n};
  }
};

}  // namespace

// Projects a sphere through a pinhole camera into frame fractions, x from the left and y from the
// top; the field of view is the horizontal one. Returns false and leaves `rect` alone when the
// sphere reaches the camera's plane. Returns false with `rect` filled in when part of it lies
// outside the frame.
bool ProjectedFaceRect(const Point3& camera_point, const Point3& look_at_point, double fov_degrees,
                       double aspect, const Point3& centre, double radius, NormalizedRect* rect) {
  const Vec camera{camera_point.x, camera_point.y, camera_point.z};
  const Vec look_at{look_at_point.x, look_at_point.y, look_at_point.z};
  const Vec head{centre.x, centre.y, centre.z};
  const Vec forward = (look_at - camera).Unit();
  // Left-handed axes as in POV-Ray: looking along +z, (0,1,0) x (0,0,1) gives +x as right. A
  // camera looking straight up or down would make this product zero.
  const Vec right = Vec{0, 1, 0}.Cross(forward).Unit();
  const Vec up = forward.Cross(right);
  const Vec d = head - camera;
  const double depth = d.Dot(forward);
  // Also keeps the depth positive for the divisions below.
  if (depth <= radius) return false;
  // Dividing by 360 instead of 180 turns the full angle into half of it in radians: 90 degrees
  // gives tan 45 = 1.
  const double t = std::tan(fov_degrees * kPi / 360);
  // At this depth the view reaches depth * t to either side. With t = 1, a head 2 ahead and 1 to
  // the right lands at 0.5 + 0.5 * 1 / 2 = 0.75.
  const double cx = 0.5 + 0.5 * d.Dot(right) / (depth * t);
  // Subtracted because frame y grows downwards while `up` points upwards; the vertical reach is
  // the horizontal one divided by the aspect.
  const double cy = 0.5 - 0.5 * d.Dot(up) / (depth * t / aspect);
  // Fractions of width and of height, hence the aspect factor: radius 0.12 at depth 2 with t = 1
  // gives 0.03 of the width and, at 4:3, 0.04 of the height. The outline is treated as a circle,
  // which is close for a small head.
  const double rx = 0.5 * radius / (depth * t), ry = rx * aspect;
  *rect = {static_cast<float>(cx - rx), static_cast<float>(cx + rx), static_cast<float>(cy - ry),
           static_cast<float>(cy + ry)};
  return rect->x0 >= 0 && rect->x1 <= 1 && rect->y0 >= 0 && rect->y1 <= 1;
}

// Returns the rendered scene, from the cache when the same render was made before. `p` must
// contain Width and Height, since at() throws without them, and every entry is also declared to
// the scene file.
absl::StatusOr<InterleavedImageF> RenderScene(const std::string& scenes_dir,
                                              const std::string& cache_dir, const std::string& file,
                                              const std::map<std::string, double>& p) {
  // The cache key: everything the render derives from (the renderer's settings, the scene files'
  // text and the parameters), so that editing a scene file renders afresh.
  std::string declares, key = absl::StrCat(kRenderRecipe, "\n", FileText(scenes_dir, "common.inc"),
                                           "\n", FileText(scenes_dir, file));
  // The map iterates in name order, so equal parameters always build the same key. Key and command
  // line round alike to six digits: values that share a key also give the same render.
  for (const auto& [name, value] : p) {
    absl::StrAppend(&declares, absl::StrFormat(" Declare=%s=%.6g", name, value));
    absl::StrAppend(&key, absl::StrFormat("_%.6g", value));
  }
  // The scene's file name stays readable in the cache, and the hash tells its variants apart.
  const std::string base =
      absl::StrFormat("%s/%s_%016x", cache_dir, file, std::hash<std::string>()(key));
  std::error_code error;
  // The error is not looked at here; a folder that could not be made shows up as a failed render
  // below.
  std::filesystem::create_directories(cache_dir, error);
  if (!std::filesystem::exists(base + ".exr")) {
    // Only numbers drawn here and the project's own paths reach the command line. The render
    // goes to a temporary name first, so that an interrupted one is not taken for a cached one.
    const std::string render = absl::StrFormat(
        "povray %s +W%d +H%d +FE +O'%s.tmp.exr' +L'%s' %s '%s/%s' >/dev/null 2>&1 && "
        "mv '%s.tmp.exr' '%s.exr'",
        kRenderRecipe, static_cast<int>(p.at("Width")), static_cast<int>(p.at("Height")), base,
        scenes_dir, declares, scenes_dir, file, base, base);
    // POV-Ray now and then fails on a busy machine on a scene it renders on the next try.
    if (std::system(render.c_str()) != 0 && std::system(render.c_str()) != 0) {
      return absl::InternalError(absl::StrCat("cannot render ", file, " into ", base, ".exr"));
    }
  }
  // A fresh render is read back from the file too, so it yields the same image as a later cache
  // hit.
  return sim::ReadHdrImage(base + ".exr");
}

// `kinds` limits the choice to the first so many scene types and must be at least 1. Types 0 to 4
// have their own branch, and a higher number falls to the last one.
absl::StatusOr<SceneView> RandomRenderedView(const std::string& scenes_dir,
                                             const std::string& cache_dir,
                                             const FrameSpec& frame_spec, int kinds,
                                             std::mt19937* rng) {
  auto uniform = [&](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(*rng);
  };
  const int kind = std::uniform_int_distribution<int>(0, kinds - 1)(*rng);
  const Frame frame = RandomFrame(frame_spec, rng);
  const int width = frame.width, height = frame.height;
  std::map<std::string, double> p;
  p["Width"] = width;
  p["Height"] = height;
  // Portrait frames are narrower, so their horizontal angle shrinks from 50-90 to 37.5-67.5
  // degrees.
  p["Fov"] = uniform(50, 90) * (frame.portrait ? 0.75 : 1.0);
  const char* file;
  if (kind == 0) {
    file = "room_window.pov";
    // These are comma operators, evaluated left to right, so the draws happen in a fixed order.
    p["CamX"] = uniform(-2, 2), p["CamY"] = uniform(1.2, 1.8), p["CamZ"] = uniform(-3.5, -1);
    p["LookX"] = uniform(-1.5, 1.5), p["LookY"] = uniform(1.0, 1.8), p["LookZ"] = 4;
    p["Sun"] = uniform(5, 60), p["Sky"] = uniform(2, 30), p["Wall"] = uniform(0.3, 0.8);
    // Non-zero in about 30 percent of the scenes. A zero uses one draw fewer, which shifts the
    // draws after it.
    p["Lamp"] = uniform(0, 1) < 0.3 ? uniform(2, 20) : 0;
  } else if (kind == 1) {
    file = "night_street.pov";
    p["CamX"] = uniform(-1, 1.5), p["CamY"] = uniform(1.2, 1.8), p["CamZ"] = uniform(-2, 0);
    p["LookX"] = uniform(0, 3), p["LookY"] = uniform(1, 2.5), p["LookZ"] = 15;
    p["Sky"] = uniform(0, 1) < 0.5 ? 0 : uniform(0.01, 0.3), p["Lamp"] = uniform(5, 50);
    p["Lamps"] = std::uniform_int_distribution<int>(1, 3)(*rng);
  } else if (kind == 2) {
    file = "sunlit_open.pov";
    p["CamX"] = 0, p["CamY"] = uniform(1.2, 1.8), p["CamZ"] = uniform(-4, -1);
    p["LookX"] = uniform(-2, 2), p["LookY"] = uniform(0.8, 1.8), p["LookZ"] = 10;
    p["Sun"] = uniform(20, 100), p["Sky"] = uniform(5, 30);
    // Two fixed values with equal chance, not a range.
    p["Ground"] = uniform(0, 1) < 0.5 ? 0.9 : 0.45;
    p["SunZ"] = uniform(0, 1) < 0.5 ? -60 : 60;
  } else if (kind == 3) {
    // Looking towards the sun, which stays inside the frame: up to about a third of the field of
    // view off the axis, in the upper half of the frame.
    file = "sun_in_frame.pov";
    p["Sun"] = uniform(20, 100), p["Sky"] = uniform(3, 30), p["Ground"] = uniform(0.1, 0.6);
    p["SunElev"] = uniform(3, 40), p["SunAz"] = uniform(-180, 180);
    // Six digits at most, so the %.6g used for declarations passes each seed on exactly.
    p["Seed"] = std::uniform_int_distribution<int>(0, 999999)(*rng);
    // Scales the angle itself, which is only approximate: 80 degrees at 4:3 gives 60, where the
    // exact value is about 64.
    const double vertical_fov = p["Fov"] * height / width;
    // Turns at most 0.3 of the field of view away from the sun, while the frame reaches 0.5 to
    // each side: with 80 degrees, 24 out of 40.
    const double yaw = (p["SunAz"] + uniform(-0.3, 0.3) * p["Fov"]) * kPi / 180;
    // Aims below the sun, but never more than 5 degrees under the horizon. Elevation 3 with a
    // vertical angle of 60 and a draw of 0.35 gives 3 - 21 = -18, which becomes -5; the sun is
    // then 8 degrees above the axis.
    const double pitch =
        std::max(-5.0, p["SunElev"] - uniform(0.05, 0.35) * vertical_fov) * kPi / 180;
    p["CamX"] = 0, p["CamY"] = uniform(1.2, 1.8), p["CamZ"] = 0;
    // A point 20 units from the camera, where yaw 0 is +z and positive yaw turns to +x. CamX and
    // CamZ are 0, so only the height needs the camera's position added.
    p["LookX"] = 20 * std::sin(yaw) * std::cos(pitch);
    p["LookY"] = p["CamY"] + 20 * std::sin(pitch);
    p["LookZ"] = 20 * std::cos(yaw) * std::cos(pitch);
  } else if (kind == 4) {
    file = "night_lamps.pov";
    p["CamX"] = uniform(-2, 2), p["CamY"] = uniform(1.2, 1.8), p["CamZ"] = uniform(-2, 0);
    p["LookX"] = uniform(-4, 4), p["LookY"] = uniform(1, 4), p["LookZ"] = 20;
    p["Lamp"] = uniform(5, 60), p["Lamps"] = std::uniform_int_distribution<int>(1, 6)(*rng);
    p["Sky"] = uniform(0, 1) < 0.5 ? 0 : uniform(0.01, 0.2);
    p["Windows"] = uniform(0, 1) < 0.5 ? 0 : uniform(0.05, 1);
    p["Seed"] = std::uniform_int_distribution<int>(0, 999999)(*rng);
  } else {
    // Facing the window of a dark room; half of the time the sun shines in through it.
    file = "dark_room.pov";
    // WinX is set first because LookX below aims within 1.5 of it.
    p["WinX"] = uniform(-2, 2), p["WinW"] = uniform(0.4, 1.5), p["WinH"] = uniform(0.5, 1.4);
    p["CamX"] = uniform(-2, 2), p["CamY"] = uniform(1.2, 1.8), p["CamZ"] = uniform(-3.5, -1);
    p["LookX"] = p["WinX"] + uniform(-1.5, 1.5), p["LookY"] = uniform(1.0, 1.8), p["LookZ"] = 4;
    p["Sun"] = uniform(10, 80), p["Sky"] = uniform(3, 30), p["Wall"] = uniform(0.05, 0.3);
    p["SunAz"] = uniform(0, 1) < 0.5 ? uniform(-60, 60) : 180;
  }
  // A person a few metres in front of the camera, off its axis.
  const Vec camera{p["CamX"], p["CamY"], p["CamZ"]}, look{p["LookX"], p["LookY"], p["LookZ"]};
  const Vec forward = (look - camera).Unit();
  const double distance = uniform(1.5, 5);
  // Follows the viewing direction only in x and z; the height is drawn on its own, so the head
  // stays at a standing person's level however the camera tilts.
  const Vec head{camera.x + forward.x * distance + uniform(-0.6, 0.6), uniform(1.45, 1.75),
                 camera.z + forward.z * distance};
  // Declared with or without a person, and HasPerson tells the scene which it is. The radius must
  // match the one given to ProjectedFaceRect below.
  p["HeadX"] = head.x, p["HeadY"] = head.y, p["HeadZ"] = head.z, p["HeadR"] = 0.12;
  NormalizedRect face;
  // At most half of the views get a person. `face` holds a usable rectangle only when this is
  // true.
  const bool person =
      uniform(0, 1) < 0.5 &&
      ProjectedFaceRect({camera.x, camera.y, camera.z}, {look.x, look.y, look.z}, p["Fov"],
                        double(width) / height, {head.x, head.y, head.z}, 0.12, &face);
  // Has to be set before RenderScene, which declares the map's entries and builds the cache key
  // from them.
  p["HasPerson"] = person ? 1 : 0;

  absl::StatusOr<InterleavedImageF> image = RenderScene(scenes_dir, cache_dir, file, p);
  if (!image.ok()) return image.status();

  SceneView out;
  out.scene = *std::move(image);
  // Applied after the image is loaded, so these random changes are not part of the cached file.
  RandomiseCameraAndBrightness(&out, rng);
  if (person) out.faces.push_back(face);
  out.description =
      absl::StrFormat("%s%s %dx%d", file, person ? " with a face" : "", width, height);
  return out;
}

absl::StatusOr<SceneView> RandomScene(const std::vector<Panorama>& panoramas,
                                      const std::string& scenes_dir, const std::string& cache_dir,
                                      const FrameSpec& frame_spec, int rendered_kinds,
                                      std::mt19937* rng) {
  // One of three equally likely values, so about a third of the scenes are rendered and the rest
  // are cut from panoramas.
  if (std::uniform_int_distribution<int>(0, 2)(*rng) == 0) {
    return RandomRenderedView(scenes_dir, cache_dir, frame_spec, rendered_kinds, rng);
  }
  return RandomView(panoramas, frame_spec, rng);
}

}  // namespace kelp::training
