// The command line of tarn_tonemap: what it accepts, and the help text that explains it.
#pragma once

#include <string>
#include <vector>

#include "absl/status/statusor.h"

namespace tarn::tonemap {

// How a tone-mapped (or short-exposure) image is stored, from the output file's extension.
enum class OutputType { kPng, kJpeg, kTiff, kExr };

struct Options {
  std::vector<std::string> inputs;
  std::string output_file;                 // -o: exactly one input.
  std::string output_dir;                  // -d: each input becomes DIR/STEM.EXT.
  OutputType dir_type = OutputType::kPng;  // --format, with -d.
  int png_bits = 8;
  int jpeg_quality = 90;
  int width = 0;  // --size; 0 when not given.
  int height = 0;
  int max_side = 0;             // --max-side; 0 when not given.
  float ratio = 0.0f;           // --ratio; 0 when not given.
  float exposure_stops = 0.0f;  // --exposure.
  bool meter = true;            // false with --no-meter.
  std::string model_dir;        // Empty: the model built into the library.
  bool write_short = false;     // --short-exposure.
  bool verbose = false;
  bool help = false;
  bool version = false;
};

// The parsed command line, or InvalidArgument with one line saying what is wrong (an unknown
// option, a missing or malformed value, a contradiction such as -o with two inputs).
absl::StatusOr<Options> ParseCommandLine(const std::vector<std::string>& args);

// The type an output path asks for, or InvalidArgument naming the unknown extension.
absl::StatusOr<OutputType> OutputTypeOfPath(const std::string& path);
const char* Extension(OutputType type);

// One line: the synopsis printed with every refused command line.
std::string UsageLine();
// The full help: options, the camera model, the pixel rules and the exit status.
std::string HelpText();

}  // namespace tarn::tonemap
