// Writes an exemplar database for the exposure library from the text form of its records.
//
//   ae_training_db INPUT.txt OUTPUT.dat
//
// The text form: "fingerprint N" once, then one exemplar per line,
//   short|long avg_ldr_value log_scene_brightness histogram_shift fraction_pixels_clipped
//   has_faces feature0 ... feature27
// with blank lines and '#' comments allowed. Each list is written sorted by log scene brightness.
#include <cstdio>
#include <fstream>
#include <string>

#include "base/file.h"
#include "build_tools/training_db_writer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s INPUT.txt OUTPUT.dat\n", argv[0]);
    return 2;
  }
  const absl::StatusOr<std::string> text = kelp::LoadFileToString(argv[1]);
  if (!text.ok()) {
    std::fprintf(stderr, "cannot read %s: %s\n", argv[1], text.status().ToString().c_str());
    return 1;
  }
  auto data = kelp::ParseAeTrainingText(*text);
  if (!data.ok()) {
    std::fprintf(stderr, "%s: %s\n", argv[1], std::string(data.status().message()).c_str());
    return 1;
  }
  auto bytes = kelp::SerializeAeTrainingDatabase(*std::move(data));
  if (!bytes.ok()) {
    std::fprintf(stderr, "%s\n", std::string(bytes.status().message()).c_str());
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
