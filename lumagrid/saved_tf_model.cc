/*
 * Loads a model bundle from a directory or an embedded table through one shared routine. Each
 * public loader fills a BundleReader with lambdas for its source, and Load calls them in a fixed
 * order: graph, metadata, then the guides. The metadata must come before the guides because it
 * determines how many there have to be. A failure at any step discards the partly filled model and
 * returns null.
 */
#include "lumagrid/saved_tf_model.h"

#include "base/file.h"
#include "base/proto_utils.h"
#include "glog/logging.h"

namespace lumagrid {
namespace {

using kelp::file::JoinPath;

// Both loaders, given how to read the graph, the metadata and each guide. Each reader returns
// false after logging, or (for the graph) an error text to log.
struct BundleReader {
  // Only the raw bytes are kept for the graph; it is not parsed here, whereas metadata and guides
  // arrive as parsed messages.
  std::function<bool(const std::string& name, std::string* bytes)> read_graph;
  std::function<bool(const std::string& name, ModelMetadata* metadata)> read_metadata;
  std::function<bool(const std::string& name, GuideCoeffsProto* guide)> read_guide;
};

std::unique_ptr<SavedTfModel> Load(const LoadTfModelOptions& options, const BundleReader& reader) {
  // The model is owned locally until the end, so each early return frees whatever was loaded.
  auto model = std::make_unique<SavedTfModel>();
  // The || stops at the first failure, so a missing graph does not also produce a metadata error.
  if (!reader.read_graph(JoinPath(options.path, options.coeff_prediction_proto_filename),
                         &model->coeff_prediction_proto_bytes) ||
      !reader.read_metadata(JoinPath(options.path, options.model_metadata_proto_filename),
                            &model->metadata)) {
    return nullptr;
  }
  const int levels = NumPyramidLevels(model->metadata);
  // Too many names fail just as too few do: a one-level model given two guides is refused before
  // any guide is read.
  if (static_cast<int>(options.guide_coeff_filenames.size()) != levels) {
    LOG(ERROR) << "Model metadata has " << levels << " levels but only "
               << options.guide_coeff_filenames.size() << " guide coefficient paths were given.";
    return nullptr;
  }
  for (const std::string& filename : options.guide_coeff_filenames) {
    const std::string name = JoinPath(options.path, filename);
    GuideCoeffsProto proto;
    if (!reader.read_guide(name, &proto)) {
      LOG(ERROR) << "Error loading GuideCoeffs from: " << name;
      return nullptr;
    }
    // A message can parse and still fail here, for example when a matrix declares 1 x 16 but holds
    // 15 values.
    GuideCoeffs coeffs = GuideCoeffsFromProtoMessage(proto);
    if (!coeffs.IsValid()) {
      LOG(ERROR) << "Failed to convert GuideCoeffsProto to GuideCoeffs when loading GuideCoeffs "
                    "from: "
                 << name;
      return nullptr;
    }
    // Appending in the order of the file names makes the index the pyramid level. The move hands
    // over the buffers; a copy would duplicate all four.
    model->guide_coeffs.push_back(std::move(coeffs));
  }
  return model;
}

}  // namespace

int NumPyramidLevels(const ModelMetadata& metadata) {
  // The model type decides, not the kernels: two kernels mean three levels in a pyramid model, but
  // kernels in another type are ignored.
  if (metadata.model_type() != LUMA_PYRAMID_WITH_HDR_RATIO) return 1;
  return metadata.pyramid_metadata().downsampling_kernels_size() + 1;
}

std::unique_ptr<SavedTfModel> SavedTfModelFromDir(const LoadTfModelOptions& options) {
  BundleReader reader;
  // The lambdas capture the arguments by reference, which holds because the reader is used only
  // within this call.
  reader.read_graph = [&](const std::string& name, std::string* bytes) {
    absl::StatusOr<std::string> contents = kelp::LoadFileToString(name);
    // Only the read status counts, so an empty graph file is accepted here, unlike in the table
    // loader.
    if (!contents.ok()) {
      LOG(ERROR) << "Failed to load TF model from " << options.path
                 << ": unable to load coefficient prediction proto model from: "
                 << options.coeff_prediction_proto_filename << ": " << contents.status();
      return false;
    }
    *bytes = *std::move(contents);
    return true;
  };
  reader.read_metadata = [&](const std::string& name, ModelMetadata* metadata) {
    if (!kelp::GetBinaryProto(name, metadata).ok()) {
      LOG(ERROR) << "Failed to load TF model from " << options.path
                 << ": unable to load model metadata proto bytes from: "
                 << options.model_metadata_proto_filename;
      return false;
    }
    return true;
  };
  // Nothing is logged here because Load reports a failed guide with its full name.
  reader.read_guide = [](const std::string& name, GuideCoeffsProto* guide) {
    return kelp::GetBinaryProto(name, guide).ok();
  };
  return Load(options, reader);
}

std::unique_ptr<SavedTfModel> SavedTfModelFromFileToc(const FileToc* file_toc,
                                                      const LoadTfModelOptions& options) {
  // An empty std::function tests false and selects the table. When it is set, file_toc is merely
  // handed on to it, so this function itself never looks inside the table.
  const auto& custom = options.custom_get_contents_function;
  // A table entry (or the custom reader's result) parsed as `message`.
  auto parse = [&](const std::string& name, google::protobuf::MessageLite* message) {
    if (custom) return message->ParseFromString(custom(file_toc, name));
    return kelp::GetBinaryProto(file_toc, name, message).ok();
  };
  BundleReader reader;
  reader.read_graph = [&](const std::string& name, std::string* bytes) {
    if (custom) {
      *bytes = custom(file_toc, name);
    } else {
      const absl::string_view contents = kelp::GetContents(file_toc, name);
      // A default string_view has a null data pointer, so an empty literal stands in to give
      // assign a valid pointer with length 0.
      bytes->assign(contents.data() == nullptr ? "" : contents.data(), contents.size());
    }
    // A string_view or a returned string carries no error status, so empty bytes are treated as a
    // failed lookup. This applies to the custom reader as well.
    if (bytes->empty()) {
      LOG(ERROR) << "Failed to load TF model from FileToc: unable to load coefficient prediction "
                    "proto model from: "
                 << options.coeff_prediction_proto_filename;
      return false;
    }
    return true;
  };
  reader.read_metadata = [&](const std::string& name, ModelMetadata* metadata) {
    if (!parse(name, metadata)) {
      LOG(ERROR) << "Failed to load TF model from FileToc: unable to load model metadata proto "
                    "bytes from: "
                 << options.model_metadata_proto_filename;
      return false;
    }
    return true;
  };
  reader.read_guide = [&](const std::string& name, GuideCoeffsProto* guide) {
    return parse(name, guide);
  };
  return Load(options, reader);
}

}  // namespace lumagrid
