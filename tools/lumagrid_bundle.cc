// Writes a tonegrid model bundle (frozen_graph.pb, guide_coeffs.pb, metadata.pb) into a directory
// from a text description of the network.
//
//   lumagrid_bundle DESCRIPTION.txt OUTPUT_DIRECTORY
//
// The description, one item per line ('#' starts a comment line):
//   model_type LUMA_WITH_HDR_RATIO              (a ModelType name)
//   input HEIGHT WIDTH CHANNELS                 (the network input, e.g. 256 192 4)
//   grid WIDTH HEIGHT DEPTH ROWS COLS           (the affine grid, e.g. 16 12 8 1 2)
//   conv FAMILY KERNEL STRIDE IN OUT relu|linear bias|nobias FILE
//                                               (FAMILY: splat, global, local or prediction;
//                                                FILE: little-endian float32 weights in HWIO
//                                                order, then OUT biases when "bias")
//   fc IN OUT relu|linear bias|nobias FILE      (a global fully-connected layer; weights [IN,OUT])
//   guide_ccm ROWS COLS VALUES...               (likewise guide_mix, guide_shifts, guide_slopes)
// Layers are listed in execution order: splat, global conv, fc, local (the last one is the
// fusion), prediction. Weight files are read relative to the description's directory.
#include <cstdio>
#include <string>

#include "base/file.h"
#include "build_tools/bundle_writer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DESCRIPTION.txt OUTPUT_DIRECTORY\n", argv[0]);
    return 2;
  }
  const absl::StatusOr<std::string> text = kelp::LoadFileToString(argv[1]);
  if (!text.ok()) {
    std::fprintf(stderr, "cannot read %s: %s\n", argv[1], text.status().ToString().c_str());
    return 1;
  }
  const std::string path = argv[1];
  const std::string directory =
      path.find('/') == std::string::npos ? std::string() : path.substr(0, path.rfind('/'));
  auto description = lumagrid::ParseBundleDescription(*text, directory);
  if (!description.ok()) {
    std::fprintf(stderr, "%s: %s\n", argv[1], std::string(description.status().message()).c_str());
    return 1;
  }
  const absl::Status written = lumagrid::WriteBundleToDirectory(*description, argv[2]);
  if (!written.ok()) {
    std::fprintf(stderr, "%s\n", std::string(written.message()).c_str());
    return 1;
  }
  return 0;
}
