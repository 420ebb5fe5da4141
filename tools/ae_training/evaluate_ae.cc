// Measures how well the exposure engine exposes scenes it never saw: views of the held-out
// panoramas and renders of another seed than the database's, metered as the exported entry meters
// a statistics grid, against the ideal TETs of the training objectives and against a plain camera
// (centre-weighted mean to 18 % grey on the same statistics, one TET for both types).
//
// Open loop, every scene's statistics are simulated at a TET up to two stops from its plain mean
// exposure. Closed loop, as a viewfinder at the short exposure runs, each next statistics frame is
// simulated at the short TET just returned, starting from 1/8 and from 8 times the plain mean
// exposure within the device's range, with the engine's previous-TET cache as warm as in a camera.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_format.h"
#include "ae/ae_training_database.h"
#include "base/context.h"
#include "build_tools/training_db_writer.h"
#include "image/png.h"
#include "tools/ae_training/closed_loop.h"
#include "tools/ae_training/exposure_targets.h"
#include "tools/training_scenes/rendered_scenes.h"

namespace {

constexpr char kUsage[] =
    "usage: evaluate_ae [--views N] [--seed N] [--sheet FILE.png] [--renders DIR]\n"
    "                   [--database FILE.txt] [--without SOURCE]... PANORAMA_DIR\n";

constexpr char kHelp[] =
    "\n"
    "Evaluates the exposure engine on scenes it never saw: views of the held-out panoramas\n"
    "(PANORAMA_DIR/courtyard.exr and PANORAMA_DIR/sunset.exr, read through OpenImageIO) and "
    "POV-Ray\n"
    "renders of another seed than the database's. Prints markdown tables: open-loop\n"
    "|log2(TET / ideal TET)| per type beside a mean-metering camera, the share of short exposures\n"
    "with over 1 % of the frame clipped (light sources aside), the closed loop's settling, its\n"
    "runs that end away from the open-loop pair at 1x by the TET that is away, and its last\n"
    "pairs beside the open-loop pair at 1x against the ideal TETs; then the open-loop figures\n"
    "per source of the scenes.\n"
    "\n"
    "  --views N           scenes to evaluate (default 400)\n"
    "  --seed N            seed of the scenes (default 1000; the database is built with 1)\n"
    "  --sheet FILE.png    also write a contact sheet of the first 8 scenes: per row the engine's\n"
    "                      short and long exposures and the baseline's (its folder is created)\n"
    "  --renders DIR       cache of the rendered scenes (default /tmp/kelp-ae-renders)\n"
    "  --database FILE.txt evaluate this exemplar database (build_ae_database's text output)\n"
    "                      instead of the one embedded in this build\n"
    "  --without SOURCE    leave the scenes of SOURCE out of every figure and the sheet:\n"
    "                      a held-out panorama (courtyard, sunset) or a scene file\n"
    "                      (night_lamps.pov); the other scenes stay the same; may be repeated\n"
    "  --help              this text\n";

constexpr int kLongSide = 192;
// Open loop, large enough that the pair is never squeezed: each TET is judged on its own.
constexpr float kUnlimitedHdrRatio = 1000.0f;
// Closed loop, a camera's HDR merge of two frames four stops apart.
constexpr float kCameraHdrRatio = 16.0f;
constexpr int kSheetRows = 8;
// Closed loop: frames run, the frame by which a run must have settled, the step below which a TET
// counts as settled, and how close the settled pair must come to the open-loop pair at 1x.
constexpr int kClosedLoopFrames = 10;
constexpr int kSettleFrames = 6;
constexpr double kSettledStops = 0.1;
constexpr double kNearOpenLoopStops = 0.5;
constexpr double kClosedLoopStarts[] = {1.0 / 8, 8.0};
// A short exposure that keeps the highlights has at most this share clipped, light sources aside.
constexpr double kClippedShortShare = 0.01;
// No pair may clip more than this share of the frame when the statistics frame had fewer than
// kFewSaturatedBlocks saturated blocks: such a frame shows that the scene fits the sensor.
constexpr double kWhiteFrameShare = 0.5;
constexpr double kFewSaturatedBlocks = 0.1;

struct Options {
  std::string dump_dir;
  int views = 400;
  uint32_t seed = 1000;
  std::string sheet;
  std::string renders = "/tmp/kelp-ae-renders";
  std::string database;
  std::set<std::string> without;
};

// Parses the command line; on failure prints why (or the help) and returns false with `exit_code`.
bool ParseOptions(int argc, char** argv, Options* options, int* exit_code) {
  *exit_code = 2;
  auto fail = [&](const std::string& message) {
    std::fprintf(stderr, "evaluate_ae: %s\n%s", message.c_str(), kUsage);
    return false;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf("%s%s", kUsage, kHelp);
      *exit_code = 0;
      return false;
    }
    if (arg.rfind("--", 0) != 0) {
      if (!options->dump_dir.empty()) return fail("more than one PANORAMA_DIR: " + arg);
      options->dump_dir = arg;
      continue;
    }
    if (i + 1 >= argc) return fail(arg + " needs a value");
    const std::string value = argv[++i];
    if (arg == "--views") {
      if (!absl::SimpleAtoi(value, &options->views) || options->views < 1) {
        return fail("--views needs a whole number of at least 1, not '" + value + "'");
      }
    } else if (arg == "--seed") {
      if (!absl::SimpleAtoi(value, &options->seed)) {
        return fail("--seed needs a whole number from 0 to 4294967295, not '" + value + "'");
      }
    } else if (arg == "--sheet") {
      options->sheet = value;
    } else if (arg == "--renders") {
      options->renders = value;
    } else if (arg == "--database") {
      options->database = value;
    } else if (arg == "--without") {
      options->without.insert(value);
    } else {
      return fail("unknown option " + arg);
    }
  }
  if (options->dump_dir.empty()) return fail("PANORAMA_DIR is missing");
  return true;
}

// Creates `dir` (and its parents) unless it exists as a folder; false with the reason otherwise.
bool MakeFolder(const std::string& dir, const char* what) {
  if (dir.empty()) return true;
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (!std::filesystem::is_directory(dir)) {
    std::fprintf(stderr, "evaluate_ae: cannot create the %s folder %s: %s\n", what, dir.c_str(),
                 error ? error.message().c_str() : "a file of that name is in the way");
    return false;
  }
  return true;
}

// The exemplar database of --database, in the 4-byte aligned storage the reader needs, kept
// alive with it.
class LoadedDatabase {
 public:
  bool Load(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
      std::fprintf(stderr, "evaluate_ae: cannot read the database %s: %s\n", path.c_str(),
                   std::strerror(errno));
      return false;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    absl::StatusOr<kelp::AeTrainingData> data = kelp::ParseAeTrainingText(text);
    if (data.ok() &&
        (data->exemplars[kelp::kHdrShort].empty() || data->exemplars[kelp::kHdrLong].empty())) {
      data = absl::InvalidArgumentError("it lacks short or long exemplars");
    }
    absl::StatusOr<std::string> bytes = data.ok()
                                            ? kelp::SerializeAeTrainingDatabase(*std::move(data))
                                            : absl::StatusOr<std::string>(data.status());
    if (!bytes.ok()) {
      std::fprintf(stderr, "evaluate_ae: the database %s: %s\n", path.c_str(),
                   std::string(bytes.status().message()).c_str());
      return false;
    }
    words_.resize((bytes->size() + 3) / 4);
    std::memcpy(words_.data(), bytes->data(), bytes->size());
    db_ = std::make_unique<kelp::AeTrainingDatabase>(
        path, absl::string_view(reinterpret_cast<const char*>(words_.data()), bytes->size()));
    return true;
  }
  // Null (the embedded database) when nothing was loaded.
  const kelp::AeTrainingDatabase* get() const { return db_.get(); }

 private:
  std::vector<uint32_t> words_;
  std::unique_ptr<kelp::AeTrainingDatabase> db_;
};

double SaturatedBlockShare(const kelp::AeStatsIntelIpu6& stats) {
  const int n = stats.grid_width * stats.grid_height;
  int saturated = 0;
  for (int i = 0; i < n; ++i) saturated += stats.grid_blocks[i].sat != 0;
  return double(saturated) / n;
}

struct Values {
  std::vector<double> values;
  double Quantile(double q) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[std::min(values.size() - 1, size_t(q * values.size()))];
  }
  double ShareAbove(double limit) const {
    const auto n = std::count_if(values.begin(), values.end(), [&](double v) { return v > limit; });
    return values.empty() ? 0 : double(n) / values.size();
  }
};

double Stops(float a, float b) { return std::fabs(std::log2(a / b)); }

// Adds a pair's errors against the ideal TETs to `errors`: short, then long.
void AddErrors(float short_tet, float long_tet, const kelp::training::IdealTets& ideal,
               Values errors[2]) {
  errors[0].values.push_back(Stops(short_tet, ideal.short_tet));
  errors[1].values.push_back(Stops(long_tet, ideal.long_tet));
}

// Where a scene comes from: the first word of its description, a panorama's name or a scene file.
std::string Source(const std::string& description) {
  return description.substr(0, description.find(' '));
}

// Open-loop errors of the engine and the baseline, short and long.
struct OpenLoop {
  Values engine[2], baseline[2];
};

// Pastes `tile` centred in cell (column, row) of a sheet of kLongSide-square cells.
void Paste(const kelp::InterleavedImageU8& tile, int column, int row,
           kelp::InterleavedImageU8* sheet) {
  const int x0 = column * kLongSide + (kLongSide - tile.width()) / 2;
  const int y0 = row * kLongSide + (kLongSide - tile.height()) / 2;
  for (int y = 0; y < tile.height(); ++y) {
    for (int x = 0; x < tile.width(); ++x) {
      for (int c = 0; c < 3; ++c) (*sheet)(x0 + x, y0 + y, c) = tile(x, y, c);
    }
  }
}

// What the closed loop of one start gave over all scenes.
struct ClosedLoop {
  int runs = 0;
  int settled = 0;       // Within kSettleFrames frames.
  int near_open = 0;     // Settled pair within kNearOpenLoopStops of the open-loop pair at 1x.
  Values settle_frames;  // The frame from which the pair stays settled.
  Values errors[2];      // |log2(TET / ideal TET)| of the engine's last pair, short and long.
  // The engine's runs that end away from the open-loop pair at 1x, by what is away.
  struct {
    int short_off = 0;              // The short is (the long may be too).
    int short_off_loop_nearer = 0;  // Of those, the loop's short is the nearer to the ideal.
    int long_off_only = 0;
  } far;
};

using Pair = kelp::training::ExposurePair;

}  // namespace

int main(int argc, char** argv) {
  Options options;
  int exit_code;
  if (!ParseOptions(argc, argv, &options, &exit_code)) return exit_code;
  if (!MakeFolder(options.renders, "render cache")) return 2;
  std::ofstream sheet_file;
  if (!options.sheet.empty()) {
    if (!MakeFolder(std::filesystem::path(options.sheet).parent_path().string(), "sheet")) {
      return 2;
    }
    sheet_file.open(options.sheet, std::ios::binary);
    if (!sheet_file) {
      std::fprintf(stderr, "evaluate_ae: cannot write the sheet %s: %s\n", options.sheet.c_str(),
                   std::strerror(errno));
      return 2;
    }
  }
  LoadedDatabase database;
  if (!options.database.empty() && !database.Load(options.database)) return 2;
  const auto panoramas =
      kelp::training::LoadPanoramas(options.dump_dir, kelp::training::HeldOutPanoramas());
  if (!panoramas.ok()) {
    std::fprintf(stderr, "evaluate_ae: %s\n", std::string(panoramas.status().message()).c_str());
    return 1;
  }

  const int sheet_rows = std::min(kSheetRows, options.views);
  kelp::InterleavedImageU8 sheet(3 * kLongSide, sheet_rows * kLongSide, 3);
  for (int y = 0; y < sheet.height(); ++y) {
    for (int x = 0; x < sheet.width(); ++x) {
      for (int c = 0; c < 3; ++c) sheet(x, y, c) = 0;
    }
  }
  const kelp::Context context;
  const kelp::AeTrainingDatabase* db = database.get();
  std::mt19937 rng(options.seed);
  OpenLoop open_loop;
  std::map<std::string, OpenLoop> by_source;
  Values engine_clipped, baseline_clipped;
  ClosedLoop loops[2], baseline_loops[2];
  Values at_1x_errors[2];  // The engine's open-loop pair at 1x against the ideal TETs.
  int failed = 0, left_out = 0, calls = 0, white_frames = 0;
  for (int v = 0; v < options.views; ++v) {
    const auto scene =
        kelp::training::RandomScene(*panoramas, KELP_TRAINING_SCENES, options.renders, {kLongSide},
                                    kelp::training::kRenderedSceneKinds, &rng);
    if (!scene.ok()) {
      std::fprintf(stderr, "evaluate_ae: %s\n", std::string(scene.status().message()).c_str());
      return 1;
    }
    const kelp::training::SceneView& view = *scene;
    const std::string source = Source(view.description);
    // The frame's exposure is drawn for every scene, so that leaving some out keeps the others.
    const double exposure_stops = std::uniform_real_distribution<>(-2, 2)(rng);
    if (options.without.count(source) != 0) {
      ++left_out;
      continue;
    }
    const kelp::training::IdealTets ideal =
        kelp::training::ComputeIdealTets(view.scene, view.camera, view.faces);
    const float plain = kelp::training::PlainMeanTet(view.scene, view.camera);
    // Every call is checked for a white frame: more than half of the frame clipped at the short
    // TET, from statistics with few saturated blocks, where a shorter TET was possible.
    auto check = [&](const kelp::AeStatsIntelIpu6& stats, float current, const Pair& pair) {
      ++calls;
      const float white = kelp::training::ClippedShare(
          kelp::training::RenderScene(view.scene, view.camera, pair.short_tet), true);
      if (white > kWhiteFrameShare && SaturatedBlockShare(stats) < kFewSaturatedBlocks &&
          pair.short_tet > kelp::training::kMinTet) {
        ++white_frames;
        std::fprintf(stderr, "white frame: %s at %g ms gave %g / %g ms, %.0f %% clipped\n",
                     view.description.c_str(), current, pair.short_tet, pair.long_tet, 100 * white);
      }
    };
    auto statistics = [&](float tet) {
      return kelp::sim::SimulateStatistics(view.scene, view.camera, tet, kelp::training::kGridWidth,
                                           kelp::training::kGridHeight);
    };
    // The engine and the baseline on statistics taken at `current`.
    auto call = [&](float current, float ratio, float* baseline_tet) {
      const auto stats = statistics(current);
      *baseline_tet = kelp::training::BaselineTet(*stats, current);
      const Pair pair =
          kelp::training::MeterStatistics(*stats, view.camera, view.faces, view.scene.width(),
                                          view.scene.height(), current, ratio, db, context);
      if (pair.valid()) check(*stats, current, pair);
      return pair;
    };

    const float current = plain * static_cast<float>(std::exp2(exposure_stops));
    float plain_tet = 0;
    const Pair result = call(current, kUnlimitedHdrRatio, &plain_tet);
    if (!result.valid()) {
      ++failed;
      continue;
    }
    if (v < sheet_rows && !options.sheet.empty()) {
      const float shown[3] = {result.short_tet, result.long_tet, plain_tet};
      for (int column = 0; column < 3; ++column) {
        Paste(kelp::training::RenderScene(view.scene, view.camera, shown[column]), column, v,
              &sheet);
      }
    }
    for (OpenLoop* figures : {&open_loop, &by_source[source]}) {
      AddErrors(result.short_tet, result.long_tet, ideal, figures->engine);
      AddErrors(plain_tet, plain_tet, ideal, figures->baseline);
    }
    for (auto [tet, values] :
         {std::pair{result.short_tet, &engine_clipped}, std::pair{plain_tet, &baseline_clipped}}) {
      values->values.push_back(kelp::training::ClippedShare(
          kelp::training::RenderScene(view.scene, view.camera, tet), false));
    }

    // Closed loop, against the open-loop pair of statistics taken at the TET a mean-metering
    // camera would take them at: the plain mean exposure within the device's range (a bright
    // view's plain mean lies below the shortest TET, which is as short as such a camera goes).
    const float metered = std::clamp(plain, kelp::training::kMinTet, kelp::training::kMaxTet);
    float baseline_at_1x = 0;
    const Pair at_1x = call(metered, kCameraHdrRatio, &baseline_at_1x);
    if (at_1x.valid()) AddErrors(at_1x.short_tet, at_1x.long_tet, ideal, at_1x_errors);
    for (int s = 0; s < 2; ++s) {
      // A camera captures its first frame within its own range.
      const float start = std::clamp(metered * static_cast<float>(kClosedLoopStarts[s]),
                                     kelp::training::kMinTet, kelp::training::kMaxTet);
      std::vector<Pair> run =
          kelp::training::RunClosedLoop(view.scene, view.camera, view.faces, start,
                                        kClosedLoopFrames, kCameraHdrRatio, db, context);
      std::vector<Pair> baseline_run;
      for (size_t k = 0; k < run.size(); ++k) {
        const float taken_at = k == 0 ? start : run[k - 1].short_tet;
        check(*statistics(taken_at), taken_at, run[k]);
        const float b = baseline_run.empty() ? start : baseline_run.back().short_tet;
        const float next = kelp::training::BaselineTet(*statistics(b), b);
        baseline_run.push_back({next, next});
      }
      for (auto [r, loop, reference] :
           {std::tuple{&run, &loops[s], at_1x},
            std::tuple{&baseline_run, &baseline_loops[s], Pair{baseline_at_1x, baseline_at_1x}}}) {
        ++loop->runs;
        if (static_cast<int>(r->size()) < kClosedLoopFrames) continue;
        const int settle = kelp::training::SettleFrame(*r, kSettledStops);
        loop->settle_frames.values.push_back(settle);
        if (loop == &loops[s])
          AddErrors(r->back().short_tet, r->back().long_tet, ideal, loop->errors);
        if (settle <= kSettleFrames) {
          ++loop->settled;
        } else if (loop == &loops[s]) {
          std::string pairs;
          for (const Pair& p : *r) pairs += absl::StrFormat(" %.3g/%.3g", p.short_tet, p.long_tet);
          std::fprintf(stderr, "unsettled: %s from %g ms:%s\n", view.description.c_str(), start,
                       pairs.c_str());
        }
        if (!reference.valid()) continue;
        const Pair& last = r->back();
        const bool short_off = Stops(last.short_tet, reference.short_tet) > kNearOpenLoopStops;
        const bool long_off = Stops(last.long_tet, reference.long_tet) > kNearOpenLoopStops;
        if (!short_off && !long_off) {
          ++loop->near_open;
        } else if (loop == &loops[s]) {
          if (short_off) {
            ++loop->far.short_off;
            const bool loop_nearer = Stops(last.short_tet, ideal.short_tet) <
                                     Stops(reference.short_tet, ideal.short_tet);
            if (loop_nearer) ++loop->far.short_off_loop_nearer;
          } else {
            ++loop->far.long_off_only;
          }
        }
      }
    }
    std::fprintf(stderr, "\r%d/%d scenes", v + 1, options.views);
  }
  std::fprintf(stderr, "\n");

  std::printf(
      "%d held-out scenes (views of courtyard and sunset, renders), %d left out, %d failed, %s\n\n",
      options.views, left_out, failed,
      options.database.empty() ? "the embedded database"
                               : ("database " + options.database).c_str());
  std::printf(
      "Open loop (statistics up to 2 stops from the plain mean exposure), "
      "|log2(TET / ideal TET)|:\n\n");
  std::printf("| type | engine median | engine p90 | baseline median | baseline p90 |\n");
  std::printf("|---|---|---|---|---|\n");
  for (int t = 0; t < 2; ++t) {
    std::printf("| %s | %.2f | %.2f | %.2f | %.2f |\n", t == 0 ? "short" : "long",
                open_loop.engine[t].Quantile(0.5), open_loop.engine[t].Quantile(0.9),
                open_loop.baseline[t].Quantile(0.5), open_loop.baseline[t].Quantile(0.9));
  }
  std::printf(
      "\nShort exposures with over 1 %% of the frame clipped, light sources aside: "
      "engine %.1f %%, baseline %.1f %% (median clipped %.2f %% and %.2f %%)\n\n",
      100 * engine_clipped.ShareAbove(kClippedShortShare),
      100 * baseline_clipped.ShareAbove(kClippedShortShare), 100 * engine_clipped.Quantile(0.5),
      100 * baseline_clipped.Quantile(0.5));
  std::printf(
      "Closed loop (each next statistics frame at the short TET just returned, maximum HDR "
      "ratio %.0f, %d frames):\n\n",
      kCameraHdrRatio, kClosedLoopFrames);
  std::printf(
      "| start | engine settled within %d frames | engine near its open-loop pair at 1x "
      "| engine median settle frame | baseline settled | baseline near 1x |\n",
      kSettleFrames);
  std::printf("|---|---|---|---|---|---|\n");
  for (int s = 0; s < 2; ++s) {
    auto share = [](int n, int of) { return of == 0 ? 0.0 : 100.0 * n / of; };
    std::printf("| %s x plain mean | %.1f %% | %.1f %% | %.0f | %.1f %% | %.1f %% |\n",
                s == 0 ? "1/8" : "8", share(loops[s].settled, loops[s].runs),
                share(loops[s].near_open, loops[s].runs), loops[s].settle_frames.Quantile(0.5),
                share(baseline_loops[s].settled, baseline_loops[s].runs),
                share(baseline_loops[s].near_open, baseline_loops[s].runs));
  }
  // Where the closed loop ends away from the open-loop pair at 1x, which TET is away, and whether
  // the loop or the pair at 1x is the nearer to the ideal.
  std::printf(
      "\nThe engine's runs not near its open-loop pair at 1x, by the TET more than %.1f stop "
      "away:\n\n| start | runs not near | short away | of which the loop's short is nearer the "
      "ideal | only the long away |\n|---|---|---|---|---|\n",
      kNearOpenLoopStops);
  for (int s = 0; s < 2; ++s) {
    const auto& far = loops[s].far;
    std::printf("| %s x plain mean | %d | %d | %d | %d |\n", s == 0 ? "1/8" : "8",
                far.short_off + far.long_off_only, far.short_off, far.short_off_loop_nearer,
                far.long_off_only);
  }
  // Where the closed loop ends away from the open-loop pair at 1x, this tells which of the two
  // lies nearer the ideal TETs.
  std::printf(
      "\nThe engine's pairs against the ideal TETs, median / p90 of |log2(TET / ideal TET)|:\n\n"
      "| pair | short | long |\n|---|---|---|\n");
  auto print_errors = [](const char* pair, Values* errors) {
    std::printf("| %s | %.2f / %.2f | %.2f / %.2f |\n", pair, errors[0].Quantile(0.5),
                errors[0].Quantile(0.9), errors[1].Quantile(0.5), errors[1].Quantile(0.9));
  };
  print_errors("open loop at 1x plain mean", at_1x_errors);
  print_errors("closed loop from 1/8 x, last frame", loops[0].errors);
  print_errors("closed loop from 8 x, last frame", loops[1].errors);
  std::printf(
      "\nPairs with over 50 %% of the frame clipped at a short TET above the device's shortest, "
      "from statistics with under 10 %% saturated blocks: %d of %d calls\n",
      white_frames, calls);
  std::printf(
      "\nOpen loop per source, median / p90 of |log2(TET / ideal TET)|:\n\n"
      "| source | scenes | engine short | engine long | baseline short | baseline long |\n"
      "|---|---|---|---|---|---|\n");
  for (auto& [source, figures] : by_source) {
    std::printf("| %s | %zu |", source.c_str(), figures.engine[0].values.size());
    for (Values* v :
         {&figures.engine[0], &figures.engine[1], &figures.baseline[0], &figures.baseline[1]}) {
      std::printf(" %.2f / %.2f |", v->Quantile(0.5), v->Quantile(0.9));
    }
    std::printf("\n");
  }
  if (!options.sheet.empty()) {
    sheet_file << kelp::EncodePng(sheet);
    sheet_file.close();
    if (!sheet_file) {
      std::fprintf(stderr, "evaluate_ae: cannot write the sheet %s\n", options.sheet.c_str());
      return 1;
    }
    std::printf("contact sheet (engine short, engine long, baseline): %s\n", options.sheet.c_str());
  }
  return 0;
}
