/*
 * Turns the command line's arguments into an Options value or an InvalidArgument error, and holds
 * the usage and help texts. ParseCommandLine walks the arguments once and fills one local Options:
 * flags are set on the spot, while an option with a value is looked up in kValueOptions, whose
 * entry checks the value and stores it. The first error ends the parse, so a half-filled Options
 * is never returned. Rules that involve several options are checked after the walk, so they hold
 * in whatever order the options came. OutputTypeOfPath and Extension translate between file
 * extensions and output types; the parser uses the former to refuse a bad -o or --format early.
 */
#include "tools/tonemap/options.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string_view>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_split.h"
#include "tools/tonemap/metering.h"

namespace tarn::tonemap {
namespace {

// Every refusal here is built by this helper, so callers see a single error code; the plain Status
// also converts to the StatusOr results below.
absl::Status Invalid(const std::string& message) { return absl::InvalidArgumentError(message); }

// Sets `*field` to `value`, a whole number from `min` to `max`.
absl::Status SetInt(const std::string& option, const std::string& value, int min, int max,
                    int* field) {
  int v = 0;
  // SimpleAtoi refuses trailing text, an empty string and a number too large for int, so "90%"
  // fails here. `*field` keeps its earlier value on failure.
  if (!absl::SimpleAtoi(value, &v) || v < min || v > max) {
    return Invalid(absl::StrFormat("%s: expected a whole number from %d to %d, got '%s'", option,
                                   min, max, value));
  }
  *field = v;
  return absl::OkStatus();
}

// Sets `*field` to `value`, a finite number from `min` to `max`.
absl::Status SetFloat(const std::string& option, const std::string& value, float min, float max,
                      float* field) {
  float v = 0;
  // SimpleAtof accepts "nan" and "inf". NaN compares false with both limits and would slip through
  // the range test alone, hence isfinite.
  if (!absl::SimpleAtof(value, &v) || !std::isfinite(v) || v < min || v > max) {
    return Invalid(
        absl::StrFormat("%s: expected a number from %g to %g, got '%s'", option, min, max, value));
  }
  *field = v;
  return absl::OkStatus();
}

// Sets `*field` to `value`, which must not be empty.
absl::Status SetNonEmpty(const std::string& option, const std::string& value, std::string* field) {
  if (value.empty()) return Invalid(absl::StrCat(option, ": missing value"));
  *field = value;
  return absl::OkStatus();
}

// The largest output side: the GPU's texture limit is checked per file, this only keeps the
// arithmetic in range.
constexpr int kMaxSide = 1 << 16;

// An option that takes a value: its names and what its value sets.
struct ValueOption {
  std::string_view name, alias;  // `alias` is empty when there is none (no name is empty).
  // A plain function pointer is enough because the lambdas below capture nothing, and it lets the
  // table be constexpr. `name` is passed only for error messages.
  absl::Status (*set)(const std::string& name, const std::string& value, Options* options);
};

// Every option that takes a value. A name neither here nor among the flags is unknown, and said
// to be so even when it ends the line, where looking for its value first would report that value
// as missing.
constexpr ValueOption kValueOptions[] = {
    {"-o", "--output",
     [](const std::string&, const std::string& v, Options* o) {
       // Checked while parsing, so that an unusable extension is refused before any work starts.
       // An empty value fails here too, as it has no dot. Only the path is stored, since the type
       // can be derived from it again.
       if (absl::Status s = OutputTypeOfPath(v).status(); !s.ok()) return s;
       o->output_file = v;
       return absl::OkStatus();
     }},
    {"-d", "--output-dir",
     [](const std::string& name, const std::string& v, Options* o) {
       return SetNonEmpty(name, v, &o->output_dir);
     }},
    {"--format", "",
     [](const std::string&, const std::string& v, Options* o) {
       // The dot makes the bare extension look like a path: "tiff" becomes ".tiff" and gives
       // kTiff. The names accepted are thus the same as for -o, in upper or lower case.
       absl::StatusOr<OutputType> type = OutputTypeOfPath("." + v);
       if (!type.ok()) {
         return Invalid(absl::StrCat("--format: unknown type '", v, "' (png, jpg, tif, exr)"));
       }
       o->dir_type = *type;
       return absl::OkStatus();
     }},
    {"--bits", "",
     [](const std::string&, const std::string& v, Options* o) {
       // Compared as text, so "08" or "+8", which a number parser would take, is refused. The
       // choice at the end relies on this: whatever is not "8" must be "16".
       if (v != "8" && v != "16") {
         return Invalid(absl::StrCat("--bits: expected 8 or 16, got '", v, "'"));
       }
       o->png_bits = v == "8" ? 8 : 16;
       return absl::OkStatus();
     }},
    {"--quality", "",
     [](const std::string& name, const std::string& v, Options* o) {
       return SetInt(name, v, 1, 100, &o->jpeg_quality);
     }},
    {"--size", "",
     [](const std::string&, const std::string& v, Options* o) {
       const std::vector<std::string> parts = absl::StrSplit(v, absl::ByAnyChar("xX"));
       int w = 0, h = 0;
       // "1920x1080" splits into two parts. "1920" gives one and "1x2x3" three, both refused by
       // the count; "1920x" gives an empty second part, which SimpleAtoi refuses. Width and height
       // are stored only once both have passed, so they are set together.
       if (parts.size() != 2 || !absl::SimpleAtoi(parts[0], &w) ||
           !absl::SimpleAtoi(parts[1], &h) || w < 1 || h < 1 || w > kMaxSide || h > kMaxSide) {
         return Invalid(
             absl::StrCat("--size: expected WIDTHxHEIGHT, e.g. 1920x1080, got '", v, "'"));
       }
       o->width = w;
       o->height = h;
       return absl::OkStatus();
     }},
    {"--max-side", "",
     [](const std::string& name, const std::string& v, Options* o) {
       return SetInt(name, v, 1, kMaxSide, &o->max_side);
     }},
    {"--ratio", "",
     [](const std::string& name, const std::string& v, Options* o) {
       return SetFloat(name, v, 1.0f, 30.0f, &o->ratio);
     }},
    {"--exposure", "",
     [](const std::string& name, const std::string& v, Options* o) {
       return SetFloat(name, v, -20.0f, 20.0f, &o->exposure_stops);
     }},
    {"--model", "",
     [](const std::string& name, const std::string& v, Options* o) {
       return SetNonEmpty(name, v, &o->model_dir);
     }},
};

}  // namespace

// Chooses the type by what follows the last dot of the file name, ignoring case: "a.b.PNG" is
// kPng. The file itself is not looked at.
absl::StatusOr<OutputType> OutputTypeOfPath(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a directory: in "out.d/image" the dot is at 5 - 2 = 3
  // and the slash at 5, so the file has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return Invalid(
        absl::StrCat(path, ": no extension to choose the output type by (png, jpg, tif, exr)"));
  }
  const std::string ext = absl::AsciiStrToLower(path.substr(dot + 1));
  if (ext == "png") return OutputType::kPng;
  if (ext == "jpg" || ext == "jpeg") return OutputType::kJpeg;
  if (ext == "tif" || ext == "tiff") return OutputType::kTiff;
  if (ext == "exr") return OutputType::kExr;
  return Invalid(absl::StrCat(path, ": unknown output type '.", ext, "' (png, jpg, tif, exr)"));
}

// Gives one spelling per type, without the dot, so "jpeg" and "tiff" come back as "jpg" and "tif".
// The strings are literals and need no freeing.
const char* Extension(OutputType type) {
  switch (type) {
    case OutputType::kPng:
      return "png";
    case OutputType::kJpeg:
      return "jpg";
    case OutputType::kTiff:
      return "tif";
    case OutputType::kExr:
      return "exr";
  }
  // Reached only by a value that is none of the enumerators. With no default case in the switch,
  // compilers can warn when a new type is not handled.
  return "";
}

// `args` must not include the program's name, which would be taken as an input. When an option is
// repeated, the last value wins.
absl::StatusOr<Options> ParseCommandLine(const std::vector<std::string>& args) {
  Options options;
  bool only_inputs = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" counts as an input, and so does everything after "--", which is how a file whose
    // name starts with a dash can be given.
    if (only_inputs || arg.empty() || arg[0] != '-' || arg == "-") {
      options.inputs.push_back(arg);
      continue;
    }
    if (arg == "--") {
      only_inputs = true;
      continue;
    }
    // "--name=value" or "--name value".
    std::string name = arg, value;
    // Kept apart from `value` because "--output-dir=" does give a value, an empty one: it must be
    // refused as such and not swallow the next argument.
    bool inline_value = false;
    // Only long options are split, at the first '=': "--output=a=b.png" gives the value "a=b.png",
    // while "-o=x.png" stays whole and is an unknown option.
    if (absl::StartsWith(arg, "--") && arg.find('=') != std::string::npos) {
      name = arg.substr(0, arg.find('='));
      value = arg.substr(arg.find('=') + 1);
      inline_value = true;
    }
    // Advances the loop's own index, so the value is not read again as an argument. The next
    // argument is taken even if it starts with a dash, which "--exposure -1.5" needs.
    auto take_value = [&]() -> absl::StatusOr<std::string> {
      if (inline_value) return value;
      if (i + 1 >= args.size()) return Invalid(absl::StrCat(name, ": missing value"));
      return args[++i];
    };
    // Refuses "--verbose=1", and "--verbose=" as well, since `inline_value` is set even when
    // nothing follows the '='.
    auto flag = [&](bool* field) -> absl::Status {
      if (inline_value) return Invalid(absl::StrCat(name, ": takes no value"));
      *field = true;
      return absl::OkStatus();
    };
    absl::Status status;
    if (name == "-h" || name == "--help") {
      status = flag(&options.help);
    } else if (name == "--version") {
      status = flag(&options.version);
    } else if (name == "-v" || name == "--verbose") {
      status = flag(&options.verbose);
    } else if (name == "--short-exposure") {
      status = flag(&options.write_short);
    } else if (name == "--no-meter") {
      // The option has the opposite sense of `meter`, and `flag` can only set true, so it goes
      // through a local.
      bool no_meter = false;
      status = flag(&no_meter);
      options.meter = !no_meter;
    } else {
      const ValueOption* option =
          std::find_if(std::begin(kValueOptions), std::end(kValueOptions),
                       [&](const ValueOption& o) { return name == o.name || name == o.alias; });
      if (option == std::end(kValueOptions)) return Invalid(absl::StrCat("unknown option ", name));
      absl::StatusOr<std::string> v = take_value();
      if (!v.ok()) return v.status();
      // Passes the name as typed, so an error for "-d" says "-d" and not "--output-dir".
      status = option->set(name, *v, &options);
    }
    if (!status.ok()) return status;
  }
  // Comes before the checks below so that "--help" works without inputs or an output. An option
  // that is wrong in itself has already been refused above, even beside "--help".
  if (options.help || options.version) return options;
  if (options.inputs.empty()) return Invalid("no input files");
  // Equal means both are missing or both are given; exactly one is needed.
  if (options.output_file.empty() == options.output_dir.empty()) {
    return Invalid("give either -o FILE (one input) or -d DIR (any number of inputs)");
  }
  if (!options.output_file.empty() && options.inputs.size() > 1) {
    return Invalid(absl::StrCat("-o takes one input, got ", options.inputs.size(), "; use -d DIR"));
  }
  // The setters accept nothing below 1, so a positive value marks an option that was given.
  // Testing the width is enough, as --size sets both sides.
  if (options.width > 0 && options.max_side > 0) {
    return Invalid("--size and --max-side are alternatives; give one");
  }
  return options;
}

std::string UsageLine() {
  return "usage: tarn_tonemap [options] INPUT (-o OUTPUT | -d DIR)  (tarn_tonemap --help for more)";
}

// The figures come from the constants in metering.h, so the text follows when they change: a
// kMeteredShare of 0.99 prints as 99%. The arguments must stay in the order of the conversions in
// the text, where kMeteredShare is used twice, and a literal percent sign has to be written as
// two.
std::string HelpText() {
  return absl::StrFormat(
      R"(tarn_tonemap: tone-maps linear HDR images with the Tarn camera libraries.

usage: tarn_tonemap [options] INPUT -o OUTPUT
       tarn_tonemap [options] INPUT... -d DIR

Each input is metered with the exposure library, its short exposure tone-mapped with the
tone-mapping library on a headless OpenGL ES 3.0 context, and the result written.

Inputs: OpenEXR, Radiance .hdr, PFM, float or 16-bit TIFF, read as linear RGB (the first three
channels; one channel is grey), turned or flipped as a file's orientation says (TIFF, and a
Radiance file stored bottom row first or column by column). NaN and negative samples become 0,
+Inf the largest finite sample of the image; one warning per file gives the counts. A PFM may hold
at most 2 GiB of pixel data (as much as the PFM reader reads); a larger one is refused. Devices
and pipes are refused: save the image to a file.

Output:
  -o, --output FILE    write FILE; its extension picks the type: .png, .jpg/.jpeg, .tif/.tiff, .exr
  -d, --output-dir DIR write DIR/NAME.EXT for every input NAME.*
  --format EXT         EXT of the files -d writes: png (default), jpg, tif or exr
  --bits 8|16          PNG sample depth (default 8)
  --quality Q          JPEG quality, 1 to 100 (default 90)
  --size WxH           output size, at most the input's (default: the input's)
  --max-side N         reduce so that the longer side is at most N, keeping the aspect
  --short-exposure     also write the plain short exposure (the library's input) as NAME_short.EXT
                       beside each output
PNG and JPEG hold the sRGB encoding of the output clipped to [0, 1]; TIFF (32-bit float) and
OpenEXR (half float) hold it linear.

Exposure:
  --ratio R            HDR ratio (long / short exposure) instead of the metered one, 1 to 30
  --exposure EV        stops added to the short exposure (and to the long one with it)
  --no-meter           do not ask the exposure library: expose so that %g%% of the pixels keep
                       their brightest channel below 1, at ratio --ratio (default %g)
  --model DIR          model bundle (frozen_graph.pb, guide_coeffs.pb, metadata.pb) instead of
                       the model built into the tone-mapping library

The camera model of metering (the project's simulated camera): the image is white-balanced
radiance, so the white-balance gains are 1 and the colour matrix the identity. Its sensitivity is
set so that in a statistics frame of %g ms, %g%% of the pixels have their brightest channel
below the white level; from that frame's %dx%d IPU6 statistics grid the exposure library picks a short and
a long exposure time (maximum HDR ratio %g); a second grid taken at that short exposure time, as
the camera's next frame, gives the pair used. Each file is metered on its own, as by a camera
first pointed at it: what the library remembers of earlier answers does not carry from one file
to the next. The short exposure (radiance x sensitivity x short time, clipped to [0, 1]) is the
tone mapper's input and long / short its HDR ratio. Should the exposure library find no
exposure, or the metering fail, the file is exposed as with --no-meter, with a warning.

The built-in model takes inputs of at least 256x192 pixels; smaller images are refused.

Other:
  -v, --verbose        print the metered exposure times, the ratio and the time of each stage
  -h, --help           this text
  --version            the version

Exit status: 0 when every output was written; 1 when any input failed (one line each, naming
the file and the reason; the others are still processed); 2 for a refused command line.
)",
      100 * kMeteredShare, kNoMeterRatio, kStatisticsFrameTetMs, 100 * kMeteredShare, kGridWidth,
      kGridHeight, kMaxHdrRatio);
}

}  // namespace tarn::tonemap
