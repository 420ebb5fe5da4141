// The model bundle loader on arbitrary bytes: the fuzzer's data is split into the three files of
// a bundle (network graph, metadata, guide coefficients), read through the table loader's custom
// reader. A bundle that loads has its guide coefficients turned into the lookup table the renderer
// uploads, which reads every matrix the loader accepted.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <memory>
#include <string>

#include "absl/strings/match.h"
#include "lumagrid/guide_coeffs.h"
#include "lumagrid/saved_tf_model.h"

namespace {

// The renderer's guide lookup table: 1024 samples over [-4, 4).
constexpr int kLutSize = 1024;
constexpr float kLutMin = -4.0f;
constexpr float kLutRange = 8.0f;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string metadata = in.ConsumeRandomLengthString();
  const std::string guide = in.ConsumeRandomLengthString();
  const std::string graph = in.ConsumeRemainingBytesAsString();
  lumagrid::LoadTfModelOptions options;
  options.coeff_prediction_proto_filename = "frozen_graph.pb";
  options.guide_coeff_filenames = {"guide_coeffs.pb"};
  options.model_metadata_proto_filename = "metadata.pb";
  options.custom_get_contents_function = [&](const FileToc*, absl::string_view name) {
    if (absl::EndsWith(name, "metadata.pb")) return metadata;
    if (absl::EndsWith(name, "guide_coeffs.pb")) return guide;
    return graph;
  };
  const std::unique_ptr<lumagrid::SavedTfModel> model =
      lumagrid::SavedTfModelFromFileToc(nullptr, options);
  if (model != nullptr) {
    for (const lumagrid::GuideCoeffs& coeffs : model->guide_coeffs) {
      lumagrid::ConvertToLut(coeffs, kLutMin, kLutRange, kLutSize);
    }
  }
  return 0;
}
