// Writes the built-in model bundle ("frozen_graph.pb", "guide_coeffs.pb", "metadata.pb") into a
// directory; the build embeds them in the tonegrid library.
//
//   lumagrid_default_bundle OUTPUT_DIRECTORY
#include <cstdio>
#include <string>

#include "lumagrid/models/default_model.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIRECTORY\n", argv[0]);
    return 2;
  }
  const absl::Status written =
      lumagrid::WriteBundleToDirectory(lumagrid::DefaultModelDescription(), argv[1]);
  if (!written.ok()) {
    std::fprintf(stderr, "%s\n", std::string(written.message()).c_str());
    return 1;
  }
  return 0;
}
