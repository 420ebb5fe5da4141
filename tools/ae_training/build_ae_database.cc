// Builds the exposure engine's exemplar database from views of HDR images and writes it in the
// text form that the build embeds (ae/data/start_release.txt).
//
//   build_ae_database [--panorama PATH]... [--photo PATH]... OUT.txt [VIEWS] [SEED] [RENDER_CACHE]
//
// PATH is an HDR image file or a folder of them (kelp::training::LoadSceneImages; the committed
// database comes from the training panoramas, see tools/ae_training/README.md); a third of the
// scenes are rendered with POV-Ray instead and cached in RENDER_CACHE (default
// /tmp/kelp-ae-renders). Every scene gives one short exemplar and up to six long ones, each from
// statistics simulated at a TET up to two stops from the scene's plain mean exposure; a long one
// only where those statistics judge its ideal TET (MakeExemplar).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "build_tools/training_db_writer.h"
#include "tools/ae_training/exposure_targets.h"
#include "tools/training_scenes/rendered_scenes.h"

namespace {

// Raised whenever the scenes, the objectives or the simulator change what they produce.
constexpr uint32_t kGeneratorVersion = 6;
constexpr int kLongSide = 192;
constexpr int kGridWidth = 96, kGridHeight = 72;
// Statistics frames per scene for the long exemplars. Those whose statistics cannot judge the
// ideal (MakeExemplar) are left out, about 13 %; six per scene give the long list more
// of the frames each scene can be seen in, which narrowed the held-out long's spread.
constexpr int kLongPerView = 6;
// The scenes and their first three statistics frames are drawn from one stream, as they were
// when every scene had three, and further frames from a stream of their own: the scenes and the
// short exemplars stay those the engine's settling was tuned and tested on.
constexpr int kFramesFromSceneStream = 3;

uint32_t Fingerprint(uint32_t seed, int views, const std::vector<kelp::training::Panorama>& p) {
  // FNV-1a over the generator version, the seed, the view count and the panoramas' pixels.
  uint32_t h = 2166136261u;
  auto mix = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) h = (h ^ ((v >> (8 * i)) & 0xff)) * 16777619u;
  };
  mix(kGeneratorVersion);
  mix(seed);
  mix(static_cast<uint32_t>(views));
  for (const auto& panorama : p) {
    for (int y = 0; y < panorama.image.height(); y += 7) {
      for (int x = 0; x < panorama.image.width(); x += 7) {
        uint32_t bits;
        const float v = panorama.image(x, y, 1);
        std::memcpy(&bits, &v, 4);
        mix(bits);
      }
    }
  }
  return h;
}

constexpr char kUsage[] =
    "usage: build_ae_database [--panorama PATH]... [--photo PATH]... OUT.txt [VIEWS] [SEED] "
    "[RENDER_CACHE]\n";

constexpr char kHelp[] =
    "\n"
    "Builds the exposure engine's exemplar database from VIEWS scenes (default 3000; a third of\n"
    "them POV-Ray renders) and writes it to OUT.txt in the text form the build embeds\n"
    "(ae/data/start_release.txt). Every scene gives one short exemplar and up to six long\n"
    "ones (those whose statistics cannot judge the ideal TET are left out).\n"
    "\n"
    "  --panorama PATH  an equirectangular HDR panorama (width twice the height), or a folder of\n"
    "                   them, to cut views from; repeatable\n"
    "  --photo PATH     an HDR photograph, or a folder of them, used whole or cropped; repeatable\n"
    "  SEED             the draws of the scenes (default 1); RENDER_CACHE the POV-Ray cache\n"
    "                   (default /tmp/kelp-ae-renders)\n"
    "  --help           this text\n"
    "\n"
    "Images are read with OpenImageIO (.exr, .hdr, .pfm, .tif, .tiff, floating point).\n";

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::printf("%s%s", kUsage, kHelp);
      return 0;
    }
  }
  std::vector<std::string> args, panorama_paths, photo_paths;
  const absl::Status parsed =
      kelp::training::SplitSceneImageArguments(argc, argv, &args, &panorama_paths, &photo_paths);
  const int views = args.size() > 1 ? std::atoi(args[1].c_str()) : 3000;
  if (!parsed.ok() || args.empty() || args.size() > 4 || views <= 0) {
    if (!parsed.ok()) std::fprintf(stderr, "%s\n", std::string(parsed.message()).c_str());
    std::fprintf(stderr, "%s(VIEWS > 0; --help for more)\n", kUsage);
    return 2;
  }
  const std::string out_path = args[0];
  const uint32_t seed = args.size() > 2 ? static_cast<uint32_t>(std::atoi(args[2].c_str())) : 1;
  const std::string cache = args.size() > 3 ? args[3] : "/tmp/kelp-ae-renders";
  const auto panoramas = kelp::training::LoadSceneImages(panorama_paths, photo_paths);
  if (!panoramas.ok()) {
    std::fprintf(stderr, "%s\n", std::string(panoramas.status().message()).c_str());
    return 1;
  }
  std::mt19937 rng(seed), extra_frames(seed + 1);
  kelp::AeTrainingData data;
  data.fingerprint = Fingerprint(seed, views, *panoramas);
  const auto start = std::chrono::steady_clock::now();
  for (int v = 0; v < views; ++v) {
    const auto scene =
        kelp::training::RandomScene(*panoramas, KELP_TRAINING_SCENES, cache, {kLongSide},
                                    kelp::training::kRenderedSceneKinds, &rng);
    if (!scene.ok()) {
      std::fprintf(stderr, "\n%s\n", std::string(scene.status().message()).c_str());
      return 1;
    }
    const kelp::training::SceneView& view = *scene;
    const std::vector<kelp::FaceInfo> faces =
        kelp::training::EngineFaces(view.faces, view.scene.width(), view.scene.height());
    const kelp::training::IdealTets ideal =
        kelp::training::ComputeIdealTets(view.scene, view.camera, view.faces);
    const float plain = kelp::training::PlainMeanTet(view.scene, view.camera);
    for (int k = 0; k < kLongPerView; ++k) {
      std::mt19937& frame_rng = k < kFramesFromSceneStream ? rng : extra_frames;
      const float current =
          plain * static_cast<float>(std::exp2(std::uniform_real_distribution<>(-2, 2)(frame_rng)));
      const auto stats =
          kelp::sim::SimulateStatistics(view.scene, view.camera, current, kGridWidth, kGridHeight);
      for (kelp::AeType type : {kelp::kHdrShort, kelp::kHdrLong}) {
        if (type == kelp::kHdrShort && k > 0) continue;
        kelp::AeExemplar e;
        if (kelp::training::MakeExemplar(type, *stats, view.camera.awb, current,
                                         type == kelp::kHdrShort ? ideal.short_tet : ideal.long_tet,
                                         &e, faces)) {
          data.exemplars[type].push_back(e);
        }
      }
    }
    if ((v + 1) % 100 == 0 || v + 1 == views) {
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::fprintf(stderr, "\r%d/%d views, %zu short and %zu long exemplars, %.0f s", v + 1, views,
                   data.exemplars[kelp::kHdrShort].size(), data.exemplars[kelp::kHdrLong].size(),
                   seconds);
    }
  }
  std::fprintf(stderr, "\n");
  // The build embeds the text through the binary writer, which refuses a list longer than the
  // format holds; so many views fail here rather than leave a database no build can take.
  const absl::StatusOr<std::string> binary = kelp::SerializeAeTrainingDatabase(data);
  if (!binary.ok()) {
    std::fprintf(stderr, "%s\n", std::string(binary.status().message()).c_str());
    return 1;
  }
  std::ofstream out(out_path);
  out << "# Exemplar records of the embedded exposure database, written by\n"
         "# tools/ae_training/build_ae_database (generator version "
      << kGeneratorVersion << ", seed " << seed << ", " << views << " training scenes).\n"
      << kelp::FormatAeTrainingText(data);
  return out ? 0 : 1;
}
