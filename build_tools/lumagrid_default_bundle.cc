// Writes the built-in model bundle ("frozen_graph.pb", "guide_coeffs.pb", "metadata.pb") from the
// trained weights into a directory; the build embeds them in the tonegrid library.
//
//   lumagrid_default_bundle WEIGHTS.f32 OUTPUT_DIRECTORY
#include <cstdio>
#include <string>

#include "build_tools/default_model.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s WEIGHTS.f32 OUTPUT_DIRECTORY\n", argv[0]);
    return 2;
  }
  const absl::StatusOr<lumagrid::BundleDescription> description =
      lumagrid::DefaultModelDescription(argv[1]);
  absl::Status written = description.status();
  if (written.ok()) written = lumagrid::WriteBundleToDirectory(*description, argv[2]);
  if (!written.ok()) {
    std::fprintf(stderr, "%s\n", std::string(written.message()).c_str());
    return 1;
  }
  return 0;
}
