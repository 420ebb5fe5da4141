// tarn_tonemap: a command-line HDR tone mapper on the Tarn camera libraries. Every input is
// metered with the exposure library, its short exposure tone-mapped with the tone-mapping
// library on a headless OpenGL ES 3.0 context, and written; `tarn_tonemap --help` explains the
// options, the camera model and the pixel rules.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <OpenImageIO/imageio.h>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "gpu/gles/half_float.h"
#include "tools/tonemap/image_files.h"
#include "tools/tonemap/metering.h"
#include "tools/tonemap/options.h"
#include "tools/tonemap/tone_mapper.h"

namespace tarn::tonemap {
namespace {

constexpr char kVersion[] = "1.0";

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// With no slash the whole path is the name; a path ending in a slash gives an empty one.
std::string Basename(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Only the last extension goes: "dir/a.b.exr" gives "a.b". A name whose only dot comes first, such
// as ".exr", is kept whole, so the stem does not become empty.
std::string Stem(const std::string& path) {
  const std::string base = Basename(path);
  const size_t dot = base.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

// Both OutputClash and Main get their paths here, so the paths checked for clashes are the ones
// later written. An explicit output file wins over the directory.
std::string OutputPath(const Options& options, const std::string& input) {
  if (!options.output_file.empty()) return options.output_file;
  return absl::StrCat(options.output_dir, "/", Stem(input), ".", Extension(options.dir_type));
}

// FILE.EXT -> FILE_short.EXT.
std::string ShortExposurePath(const std::string& output) {
  // `output` must contain a dot, because substr throws std::out_of_range when the position is
  // npos. "out/a.png" becomes "out/a_short.png".
  const size_t dot = output.find_last_of('.');
  return output.substr(0, dot) + "_short" + output.substr(dot);
}

// The output size of a `width` x `height` input, or an error when the options ask to enlarge.
absl::Status OutputSize(const Options& options, int width, int height, int* out_width,
                        int* out_height) {
  *out_width = width;
  *out_height = height;
  // An explicit size takes precedence over the side limit and is used as given, even if it changes
  // the aspect ratio. Exceeding the image in either dimension is enough to be refused.
  if (options.width > 0) {
    if (options.width > width || options.height > height) {
      return absl::InvalidArgumentError(
          absl::StrFormat("--size %dx%d is larger than the image (%dx%d); the tone mapper only "
                          "reduces",
                          options.width, options.height, width, height));
    }
    *out_width = options.width;
    *out_height = options.height;
  } else if (options.max_side > 0 && std::max(width, height) > options.max_side) {
    // One factor serves both sides, which keeps the aspect ratio up to rounding: 4000x3000 with a
    // limit of 1000 gives 0.25 and 1000x750. The floor of 1 matters for very thin images: 5000x2
    // gives 0.2, and the height of 0.4 would round to 0.
    const double scale = static_cast<double>(options.max_side) / std::max(width, height);
    *out_width = std::max(1, static_cast<int>(std::lround(width * scale)));
    *out_height = std::max(1, static_cast<int>(std::lround(height * scale)));
  }
  return absl::OkStatus();
}

// The library's input: radiance x scale clipped to [0, 1], RGBA half floats with alpha 1.
HalfRgbaImage ShortExposure(const HdrImage& image, float scale) {
  HalfRgbaImage frame;
  frame.width = image.width;
  frame.height = image.height;
  frame.rgba.resize(4 * image.num_pixels());
  const uint16_t one = kelp::gles::FloatToHalf(1.0f);
  for (size_t i = 0; i < image.num_pixels(); ++i) {
    for (int c = 0; c < 3; ++c) {
      // Only the upper bound is applied here. The lower one rests on Process replacing negative
      // samples by 0 before it calls this function.
      frame.rgba[4 * i + c] = kelp::gles::FloatToHalf(std::min(image.rgb[3 * i + c] * scale, 1.0f));
    }
    frame.rgba[4 * i + 3] = one;
  }
  return frame;
}

struct StageTimes {
  double read = 0, meter = 0, tone_map = 0, write = 0;
};

class Tool {
 public:
  Tool(const Options& options, ToneMapper* mapper) : options_(options), mapper_(mapper) {}

  // Reads, meters, tone-maps and writes one input; the error says why the file failed. On
  // success `summary` names what was written and `details` holds the --verbose lines.
  absl::Status Process(const std::string& input, const std::string& output, std::string* summary,
                       std::string* details) {
    StageTimes times;
    Clock::time_point start = Clock::now();
    absl::StatusOr<HdrImage> read = ReadHdrImage(input, mapper_->max_side());
    if (!read.ok()) return read.status();
    HdrImage image = *std::move(read);
    const ReplacedSamples replaced = ReplaceInvalidSamples(&image);
    if (replaced.total() > 0) {
      std::fprintf(stderr,
                   "tarn_tonemap: warning: %s: %zu invalid samples replaced (%zu NaN and %zu "
                   "negative by 0, %zu +Inf by the largest finite sample)\n",
                   input.c_str(), replaced.total(), replaced.nan, replaced.negative,
                   replaced.infinite);
    }
    const int exponent = BringLevelIntoRange(&image);
    if (image.width < mapper_->min_width() || image.height < mapper_->min_height()) {
      return absl::InvalidArgumentError(
          absl::StrFormat("too small: %dx%d, the model needs at least %dx%d", image.width,
                          image.height, mapper_->min_width(), mapper_->min_height()));
    }
    int out_width = 0, out_height = 0;
    if (absl::Status s = OutputSize(options_, image.width, image.height, &out_width, &out_height);
        !s.ok()) {
      return s;
    }
    times.read = Seconds(start);

    start = Clock::now();
    const float ratio_default = options_.ratio > 0 ? options_.ratio : kNoMeterRatio;
    Exposure exposure =
        options_.meter ? MeteredExposure(image) : PercentileExposure(image, ratio_default);
    if (!exposure.warning.empty()) {
      std::fprintf(stderr, "tarn_tonemap: warning: %s: %s\n", input.c_str(),
                   exposure.warning.c_str());
    }
    if (options_.ratio > 0) exposure.ratio = options_.ratio;
    exposure.scale *= std::exp2(options_.exposure_stops);
    HalfRgbaImage frame = ShortExposure(image, exposure.scale);
    image = HdrImage();  // The frame holds all that is needed from here.
    times.meter = Seconds(start);

    start = Clock::now();
    absl::StatusOr<HalfRgbaImage> mapped =
        mapper_->Run(frame, out_width, out_height, exposure.ratio);
    if (!mapped.ok()) return mapped.status();
    times.tone_map = Seconds(start);

    start = Clock::now();
    const OutputType type = *OutputTypeOfPath(output);
    const WriteOptions write_options = {options_.png_bits, options_.jpeg_quality};
    if (absl::Status s = WriteImage(output, type, *mapped, write_options); !s.ok()) {
      return absl::InternalError(absl::StrCat("write failed: ", output, ": ", s.message()));
    }
    if (options_.write_short) {
      const std::string short_path = ShortExposurePath(output);
      if (absl::Status s = WriteImage(short_path, type, frame, write_options); !s.ok()) {
        return absl::InternalError(absl::StrCat("write failed: ", short_path, ": ", s.message()));
      }
      *summary = absl::StrCat(" and ", short_path);
    }
    times.write = Seconds(start);

    *summary = absl::StrFormat("%s%s (%dx%d, HDR ratio %.2f)", output, *summary, out_width,
                               out_height, exposure.ratio);
    if (options_.verbose) {
      if (exposure.short_tet > 0) {
        absl::StrAppendFormat(details, "\n  metered: short TET %.4g ms, long TET %.4g ms",
                              exposure.short_tet, exposure.long_tet);
      }
      // The scale of the file's own radiance, before the image was brought into range.
      absl::StrAppendFormat(details, "\n  short exposure: radiance x %.6g, HDR ratio %.3f",
                            std::ldexp(static_cast<double>(exposure.scale), exponent),
                            exposure.ratio);
      absl::StrAppendFormat(details,
                            "\n  stages: read %.0f ms, meter %.0f ms, tone-map %.0f ms, "
                            "write %.0f ms",
                            1e3 * times.read, 1e3 * times.meter, 1e3 * times.tone_map,
                            1e3 * times.write);
    }
    return absl::OkStatus();
  }

 private:
  const Options& options_;
  ToneMapper* mapper_;
};

// What a path names, for finding two paths to one file: an existing file is its device and inode,
// so that "./x", "DIR/x" with DIR the current directory or a link to x all name x; a file not
// there yet is its path.
struct FileKey {
  dev_t device = 0;
  ino_t inode = 0;
  std::string path;  // Empty for an existing file.

  bool operator<(const FileKey& other) const {
    return std::tie(device, inode, path) < std::tie(other.device, other.inode, other.path);
  }
};

FileKey KeyOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return {st.st_dev, st.st_ino, ""};
  return {0, 0, path};
}

// Files that -d would write twice (outputs and their short exposures alike), or an output that is
// one of the inputs; empty when none.
std::string OutputClash(const Options& options) {
  std::set<FileKey> inputs;
  for (const std::string& input : options.inputs) inputs.insert(KeyOf(input));
  std::map<FileKey, std::string> writers;
  for (const std::string& input : options.inputs) {
    const std::string output = OutputPath(options, input);
    std::vector<std::string> written = {output};
    if (options.write_short) written.push_back(ShortExposurePath(output));
    for (const std::string& path : written) {
      const FileKey key = KeyOf(path);
      if (inputs.count(key) > 0) return absl::StrCat(path, " is an input and would be overwritten");
      auto [it, fresh] = writers.emplace(key, input);
      if (!fresh) {
        return absl::StrCat(it->second, " and ", input, " would both be written to ", path);
      }
    }
  }
  return "";
}

int Main(int argc, char** argv) {
  // Progress lines go out as they are made, in step with the warnings on standard error.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Files are read on one thread: the TIFF reader's parallel strip decoding crashes on a truncated
  // 16-bit TIFF, where the one-threaded read reports the damage. Only the library-wide setting
  // reaches that decoding (a reader's own threads(1) does not); the tool reads one file at a time.
  OIIO::attribute("threads", 1);
  absl::StatusOr<Options> parsed =
      ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.ok()) {
    std::fprintf(stderr, "tarn_tonemap: %s\n%s\n", std::string(parsed.status().message()).c_str(),
                 UsageLine().c_str());
    return 2;
  }
  const Options& options = *parsed;
  if (options.help) {
    std::fputs(HelpText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("tarn_tonemap %s\n", kVersion);
    return 0;
  }
  if (const std::string clash = OutputClash(options); !clash.empty()) {
    std::fprintf(stderr, "tarn_tonemap: %s\n%s\n", clash.c_str(), UsageLine().c_str());
    return 2;
  }
  if (!options.output_dir.empty()) {
    struct stat st;
    if (stat(options.output_dir.c_str(), &st) != 0) {
      if (mkdir(options.output_dir.c_str(), 0777) != 0) {
        std::fprintf(stderr, "tarn_tonemap: cannot create the output directory %s (%s)\n",
                     options.output_dir.c_str(), std::strerror(errno));
        return 1;
      }
    } else if (!S_ISDIR(st.st_mode)) {
      // Said once, rather than as every file's failure to open DIR/NAME.
      std::fprintf(stderr, "tarn_tonemap: the output directory %s is not a directory\n",
                   options.output_dir.c_str());
      return 1;
    }
  }
  absl::StatusOr<std::unique_ptr<ToneMapper>> mapper = ToneMapper::Create(options.model_dir);
  if (!mapper.ok()) {
    std::fprintf(stderr, "tarn_tonemap: %s\n", std::string(mapper.status().message()).c_str());
    return mapper.status().code() == absl::StatusCode::kInvalidArgument ? 2 : 1;
  }
  Tool tool(options, mapper->get());
  const Clock::time_point start = Clock::now();
  const size_t n = options.inputs.size();
  size_t written = 0;
  for (size_t i = 0; i < n; ++i) {
    const std::string& input = options.inputs[i];
    const Clock::time_point file_start = Clock::now();
    std::string summary, details;
    absl::Status status;
    try {
      status = tool.Process(input, OutputPath(options, input), &summary, &details);
    } catch (const std::bad_alloc&) {
      status = absl::ResourceExhaustedError("not enough memory for this image");
    }
    if (!status.ok()) {
      std::fprintf(stderr, "tarn_tonemap: %s: %s\n", input.c_str(),
                   std::string(status.message()).c_str());
      continue;
    }
    ++written;
    const std::string counter = n > 1 ? absl::StrFormat("[%zu/%zu] ", i + 1, n) : "";
    std::printf("%swrote %s in %.2f s%s\n", counter.c_str(), summary.c_str(), Seconds(file_start),
                details.c_str());
  }
  if (n > 1) {
    std::printf("%zu of %zu files written in %.1f s\n", written, n, Seconds(start));
  }
  return written == n ? 0 : 1;
}

}  // namespace
}  // namespace tarn::tonemap

int main(int argc, char** argv) { return tarn::tonemap::Main(argc, argv); }
