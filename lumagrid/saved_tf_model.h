// Model bundles: the coefficient-prediction network (raw GraphDef bytes), the guide coefficients
// of each pyramid level and the metadata record, read from a directory or an embedded table.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "absl/container/inlined_vector.h"
#include "absl/strings/string_view.h"
#include "base/file_toc.h"
#include "lumagrid/guide_coeffs.h"
#include "lumagrid/protos/model_metadata.pb.h"

namespace lumagrid {

struct SavedTfModel {
  std::string coeff_prediction_proto_bytes;
  absl::InlinedVector<GuideCoeffs, 4> guide_coeffs;  // Level 0 first.
  ModelMetadata metadata;
};

struct LoadTfModelOptions {
  std::string path;  // Directory, or name prefix inside a table; may be empty.
  std::string coeff_prediction_proto_filename;
  absl::InlinedVector<std::string, 4> guide_coeff_filenames;  // One per level, level 0 first.
  std::string model_metadata_proto_filename;
  // When set, the table loader gets every file's bytes from it instead of the table.
  std::function<std::string(const FileToc*, absl::string_view)> custom_get_contents_function;
};

// Pyramid models have one level more than downsampling kernels; every other model one level.
int NumPyramidLevels(const ModelMetadata& metadata);

// Null (after one error line) when a file is missing or unparsable, the number of guide files
// does not match the levels, or a guide does not convert.
std::unique_ptr<SavedTfModel> SavedTfModelFromDir(const LoadTfModelOptions& options);
std::unique_ptr<SavedTfModel> SavedTfModelFromFileToc(const FileToc* file_toc,
                                                      const LoadTfModelOptions& options);

}  // namespace lumagrid
