/*
 * Turns a description of a small TensorFlow network into a model bundle: a frozen graph, its
 * metadata and its guide coefficients, each a serialized protobuf. A description can be built in
 * code from zero-filled layers or parsed from text that names a weight file per layer; both fill
 * layers through the same raw-float copy. The graph is wired purely from the order of the layer
 * list, so splat layers must precede the global and local ones, and fully-connected layers must
 * precede the last local one. Bundles are assembled as a map from file name to bytes, and writing
 * to a folder is a thin step on top.
 */
#include "build_tools/bundle_writer.h"

#include <cstring>
#include <filesystem>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "absl/strings/strip.h"
#include "base/file.h"
#include "base/file_write.h"

namespace lumagrid {
namespace {

using tensorflow::AttrValue;
using tensorflow::GraphDef;
using tensorflow::NodeDef;

// The graph owns the returned node. The pointer stays valid while further nodes are added, because
// repeated message fields keep their elements in place.
NodeDef* AddNode(GraphDef* graph, const std::string& name, const std::string& op,
                 std::vector<std::string> inputs) {
  NodeDef* node = graph->add_node();
  node->set_name(name);
  node->set_op(op);
  for (std::string& input : inputs) node->add_input(std::move(input));
  return node;
}

// Float only: integer constants set their dtype themselves.
void SetType(NodeDef* node, const char* attr) {
  (*node->mutable_attr())[attr].set_type(tensorflow::DT_FLOAT);
}

// Appends to the shape, so it must start without dimensions.
void SetShape(tensorflow::TensorShapeProto* shape, const std::vector<int64_t>& dims) {
  for (int64_t d : dims) shape->add_dim()->set_size(d);
}

// A DT_FLOAT constant with its values as little-endian tensor_content.
void AddFloatConst(GraphDef* graph, const std::string& name, const std::vector<int64_t>& shape,
                   const std::vector<float>& values) {
  NodeDef* node = AddNode(graph, name, "Const", {});
  SetType(node, "dtype");
  tensorflow::TensorProto* tensor = (*node->mutable_attr())["value"].mutable_tensor();
  tensor->set_dtype(tensorflow::DT_FLOAT);
  SetShape(tensor->mutable_tensor_shape(), shape);
  // An empty vector may have no storage: memcpy must not see its null pointer even for 0 bytes.
  std::string bytes(values.size() * sizeof(float), '\0');
  if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  tensor->set_tensor_content(bytes);
}

// A DT_INT32 shape constant for a Reshape, held in int_val.
void AddShapeConst(GraphDef* graph, const std::string& name, const std::vector<int>& values) {
  // The constant is a vector, so its own shape has one dimension: the number of values. For {1, 1,
  // 1, -1} that is 4.
  NodeDef* node = AddNode(graph, name, "Const", {});
  (*node->mutable_attr())["dtype"].set_type(tensorflow::DT_INT32);
  tensorflow::TensorProto* tensor = (*node->mutable_attr())["value"].mutable_tensor();
  tensor->set_dtype(tensorflow::DT_INT32);
  SetShape(tensor->mutable_tensor_shape(), {static_cast<int64_t>(values.size())});
  for (int v : values) tensor->add_int_val(v);
}

// Indices count from 1 within a family, not over the whole network, so the caller has to keep one
// counter per family.
std::string Name(const LayerSpec& layer, int index) {
  return absl::StrCat(LayerPrefix(layer.family), index);
}

}  // namespace

// Weights are laid out as kernel, kernel, inputs, outputs. The cast comes first so that the
// product is computed in size_t rather than int. Empty biases are what tells BuildGraph to leave
// out the BiasAdd node.
LayerSpec Convolution(LayerFamily family, int kernel, int stride, int inputs, int outputs,
                      bool relu, bool biases) {
  LayerSpec l;
  l.family = family;
  l.kernel = kernel;
  l.stride = stride;
  l.inputs = inputs;
  l.outputs = outputs;
  l.relu = relu;
  l.weights.assign(size_t(kernel) * kernel * inputs * outputs, 0.0f);
  if (biases) l.biases.assign(outputs, 0.0f);
  return l;
}

// Kernel and stride keep the defaults of LayerSpec, since neither is read for this family. Biases
// are always allocated here; a layer without them has to clear the vector.
LayerSpec FullyConnected(int inputs, int outputs, bool relu) {
  LayerSpec l;
  l.family = LayerFamily::kGlobalFc;
  l.inputs = inputs;
  l.outputs = outputs;
  l.relu = relu;
  l.weights.assign(size_t(inputs) * outputs, 0.0f);
  l.biases.assign(outputs, 0.0f);
  return l;
}

// Makes one pass over the layers, carrying the name of the node that the next one reads. The splat
// output is kept aside because two paths branch from it, global and local, which meet again at the
// last local layer. Weight or bias counts that do not fit a layer's shape stop the build with an
// error.
absl::StatusOr<GraphDef> BuildGraph(const BundleDescription& d) {
  GraphDef graph;
  graph.mutable_versions()->set_producer(1);
  NodeDef* input = AddNode(&graph, kInputNode, "Placeholder", {});
  SetType(input, "dtype");
  SetShape((*input->mutable_attr())["shape"].mutable_shape(),
           {1, d.input_height, d.input_width, d.input_channels});

  // After the loop below, last_index holds each family's layer count, which is also the 1-based
  // index of its last layer. With two local layers it is 2, so the second is the one that fuses.
  // This has to be known before the main pass starts.
  int counts[kLayerFamilyCount] = {};
  int last_index[kLayerFamilyCount] = {};
  for (const LayerSpec& layer : d.layers) ++last_index[static_cast<int>(layer.family)];

  std::string splat_output = kInputNode;
  std::string path_output;  // Output of the last layer of the current chain.
  std::string global_output, fusion_output;
  for (const LayerSpec& layer : d.layers) {
    const int family = static_cast<int>(layer.family);
    const int index = ++counts[family];
    const std::string name = Name(layer, index);
    const bool fc = layer.family == LayerFamily::kGlobalFc;
    // A 3 x 3 convolution from 4 to 8 channels needs 3 * 3 * 4 * 8 = 288 weights. Widening the
    // first factor keeps the product out of int arithmetic.
    const int64_t expected_weights =
        fc ? int64_t{layer.inputs} * layer.outputs
           : int64_t{layer.kernel} * layer.kernel * layer.inputs * layer.outputs;
    if (static_cast<int64_t>(layer.weights.size()) != expected_weights ||
        (!layer.biases.empty() && static_cast<int>(layer.biases.size()) != layer.outputs)) {
      return absl::InvalidArgumentError(absl::StrCat(name, ": ", layer.weights.size(),
                                                     " weights and ", layer.biases.size(),
                                                     " biases do not fit its shape"));
    }
    // The chain this layer continues.
    std::string source;
    // The first layer of a family picks its branch point; later ones continue from path_output.
    // The first local layer must read splat_output, because by then path_output may name the end
    // of the global path.
    switch (layer.family) {
      case LayerFamily::kSplat:
        source = index == 1 ? kInputNode : path_output;
        break;
      case LayerFamily::kGlobalConv:
      case LayerFamily::kLocal:
        source = index == 1 ? splat_output : path_output;
        break;
      case LayerFamily::kGlobalFc:
        // MatMul needs a matrix, so the convolution's output is flattened to one row. The -1 lets
        // Reshape work out the length: a 3 x 4 map of 64 channels gives 768, which must equal this
        // layer's inputs.
        if (index == 1) {
          AddShapeConst(&graph, "inference/coefficients/global/flatten/shape", {1, -1});
          AddNode(&graph, "inference/coefficients/global/flatten", "Reshape",
                  {path_output, "inference/coefficients/global/flatten/shape"});
          source = "inference/coefficients/global/flatten";
        } else {
          source = path_output;
        }
        break;
      case LayerFamily::kPrediction:
        source = index == 1 ? fusion_output : path_output;
        break;
    }
    // The dimension order is the one Conv2D and MatMul expect of their second operand; the values
    // are stored as given, without transposing.
    AddFloatConst(
        &graph, name + kWeightsSuffix,
        fc ? std::vector<int64_t>{layer.inputs, layer.outputs}
           : std::vector<int64_t>{layer.kernel, layer.kernel, layer.inputs, layer.outputs},
        layer.weights);
    std::string output;
    if (fc) {
      output = AddNode(&graph, name + "/MatMul", "MatMul", {source, name + kWeightsSuffix})->name();
    } else {
      NodeDef* conv =
          AddNode(&graph, name + kConvolutionSuffix, "Conv2D", {source, name + kWeightsSuffix});
      SetType(conv, "T");
      AttrValue::ListValue* strides = (*conv->mutable_attr())["strides"].mutable_list();
      // One stride per NHWC dimension: batch and channels are not strided.
      for (int s : {1, layer.stride, layer.stride, 1}) strides->add_i(s);
      (*conv->mutable_attr())["padding"].set_s("SAME");
      output = conv->name();
    }
    // From here on, output names the latest node of this layer, so each optional step reads
    // whatever came before it.
    if (!layer.biases.empty()) {
      AddFloatConst(&graph, name + kBiasesSuffix, {layer.outputs}, layer.biases);
      output =
          AddNode(&graph, name + "/BiasAdd", "BiasAdd", {output, name + kBiasesSuffix})->name();
    }
    const bool fusion = layer.family == LayerFamily::kLocal && index == last_index[family];
    // Also reached when the fully-connected layers are listed after the last local one, since
    // global_output is filled in list order.
    if (fusion && global_output.empty()) {
      return absl::InvalidArgumentError(
          absl::StrCat(name, " fuses the global path, but there is no fully-connected layer"));
    }
    if (fusion) {
      // Shaped 1 x 1 x 1 x N, the global features broadcast in the addition: the same N values are
      // added at every grid position. N therefore has to match this layer's output channels, for
      // example 64 and 64.
      AddShapeConst(&graph, "inference/coefficients/fusion/shape", {1, 1, 1, -1});
      AddNode(&graph, "inference/coefficients/fusion/global", "Reshape",
              {global_output, "inference/coefficients/fusion/shape"});
      output = AddNode(&graph, "inference/coefficients/fusion/add", "AddV2",
                       {output, "inference/coefficients/fusion/global"})
                   ->name();
    }
    // Comes after the fusion so that the Relu acts on the sum of local and global features, not on
    // the local part alone.
    if (layer.relu) output = AddNode(&graph, name + kReluSuffix, "Relu", {output})->name();
    path_output = output;
    if (layer.family == LayerFamily::kSplat) splat_output = output;
    if (layer.family == LayerFamily::kGlobalFc) global_output = output;
    if (fusion) fusion_output = output;
  }
  // The last layer's channels are split into depth and matrix entries, so they must number depth *
  // rows * cols. A grid 8 deep with 1 x 2 matrices takes 16 channels, and the layer's height and
  // width must be those of the grid.
  AddShapeConst(
      &graph, "inference/coefficients/grid/shape",
      {1, d.grid.height(), d.grid.width(), d.grid.depth(), d.grid.rows() * d.grid.cols()});
  AddNode(&graph, "inference/coefficients/grid", "Reshape",
          {path_output, "inference/coefficients/grid/shape"});
  return graph;
}

// All bytes are made before the disk is touched, so a bad description leaves no folder behind. A
// failed write stops the loop, and files written before it stay.
absl::Status WriteBundleToDirectory(const BundleDescription& description,
                                    const std::string& directory) {
  auto files = WriteBundle(description);
  if (!files.ok()) return files.status();
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  // A folder that already exists is no error. The second test covers a path that exists as
  // something else without an error code being set, hence the two messages.
  if (error || !std::filesystem::is_directory(directory)) {
    return absl::UnavailableError(
        absl::StrCat("cannot make the folder ", directory, ": ",
                     error ? error.message() : std::string("a file of that name is in the way")));
  }
  for (const auto& [name, bytes] : *files) {
    const absl::Status written =
        kelp::file::WriteStringToFile(kelp::file::JoinPath(directory, name), bytes);
    if (!written.ok()) return written;
  }
  return absl::OkStatus();
}

// The files are returned in memory, keyed by the names a loader asks for, so callers can use a
// bundle without a file system.
absl::StatusOr<std::map<std::string, std::string>> WriteBundle(const BundleDescription& d) {
  absl::StatusOr<GraphDef> graph = BuildGraph(d);
  if (!graph.ok()) return graph.status();
  ModelMetadata metadata;
  metadata.set_model_type(d.model_type);
  metadata.mutable_input_metadata()->set_width(d.input_width);
  metadata.mutable_input_metadata()->set_height(d.input_height);
  metadata.mutable_input_metadata()->set_channels(d.input_channels);
  *metadata.mutable_affine_bilateral_grid_shape() = d.grid;
  // Explicit metadata replaces the derived message as a whole; nothing is merged, so the fields
  // set above are lost unless it carries them too.
  if (d.metadata.has_value()) metadata = *d.metadata;
  std::map<std::string, std::string> files;
  files["frozen_graph.pb"] = graph->SerializeAsString();
  files["metadata.pb"] = metadata.SerializeAsString();
  files["guide_coeffs.pb"] = d.guide.SerializeAsString();
  return files;
}

namespace {

// Appends as it goes: on failure, out keeps the values before the bad field. With no fields left
// from first on, it succeeds and adds nothing.
bool ParseFloats(const std::vector<absl::string_view>& fields, size_t first,
                 std::vector<float>* out) {
  for (size_t i = first; i < fields.size(); ++i) {
    float v;
    if (!absl::SimpleAtof(fields[i], &v)) return false;
    out->push_back(v);
  }
  return true;
}

}  // namespace

// The data is every layer's weights followed by its biases, in list order, as raw floats in the
// machine's byte order. Vectors must already have their final sizes, as these decide how much is
// read. The total must match exactly and is checked first, so a mismatch changes no layer.
absl::Status SetLayerValues(absl::string_view bytes, absl::Span<LayerSpec> layers) {
  size_t needed = 0;
  for (const LayerSpec& layer : layers) needed += layer.weights.size() + layer.biases.size();
  if (bytes.size() != needed * sizeof(float)) {
    return absl::InvalidArgumentError(absl::StrCat(
        "the layers take ", needed, " floats; the data holds ", bytes.size(), " bytes"));
  }
  const char* at = bytes.data();
  for (LayerSpec& layer : layers) {
    for (std::vector<float>* values : {&layer.weights, &layer.biases}) {
      if (values->empty()) continue;  // No storage to copy into (a layer without biases).
      std::memcpy(values->data(), at, values->size() * sizeof(float));
      at += values->size() * sizeof(float);
    }
  }
  return absl::OkStatus();
}

// Each line is handled on its own and the first bad one ends the parse. Layer lines append, so
// their order in the text is the order BuildGraph wires them in. Weight files are looked up
// relative to directory.
absl::StatusOr<BundleDescription> ParseBundleDescription(absl::string_view text,
                                                         const std::string& directory) {
  BundleDescription d;
  int line_number = 0;
  for (absl::string_view line : absl::StrSplit(text, '\n')) {
    // Counted before blank and comment lines are skipped, so errors give the line's real position
    // in the text.
    ++line_number;
    line = absl::StripAsciiWhitespace(line);
    if (line.empty() || line[0] == '#') continue;
    const std::vector<absl::string_view> f = absl::StrSplit(line, ' ', absl::SkipEmpty());
    auto error = [&](absl::string_view what) {
      return absl::InvalidArgumentError(absl::StrCat("line ", line_number, ": ", what));
    };
    // Reads through to the end of the line, so callers check the number of values afterwards,
    // which also catches extra fields.
    auto ints = [&](size_t first, std::vector<int>* out) {
      for (size_t i = first; i < f.size(); ++i) {
        int v;
        if (!absl::SimpleAtoi(f[i], &v)) return false;
        out->push_back(v);
      }
      return true;
    };
    if (f[0] == "model_type") {
      if (f.size() != 2 || !ModelType_Parse(std::string(f[1]), &d.model_type)) {
        return error("expected: model_type NAME");
      }
    } else if (f[0] == "input") {
      std::vector<int> v;
      if (!ints(1, &v) || v.size() != 3) return error("expected: input HEIGHT WIDTH CHANNELS");
      d.input_height = v[0], d.input_width = v[1], d.input_channels = v[2];
    } else if (f[0] == "grid") {
      std::vector<int> v;
      if (!ints(1, &v) || v.size() != 5)
        return error("expected: grid WIDTH HEIGHT DEPTH ROWS COLS");
      d.grid.set_width(v[0]), d.grid.set_height(v[1]), d.grid.set_depth(v[2]);
      d.grid.set_rows(v[3]), d.grid.set_cols(v[4]);
    } else if (f[0] == "conv" || f[0] == "fc") {
      // conv FAMILY KERNEL STRIDE INPUTS OUTPUTS relu|linear bias|nobias FILE
      // fc INPUTS OUTPUTS relu|linear bias|nobias FILE
      const bool fc = f[0] == "fc";
      if (f.size() != (fc ? 6u : 9u)) return error("wrong number of fields");
      LayerSpec layer;
      std::vector<int> v;
      if (fc) {
        layer.family = LayerFamily::kGlobalFc;
        if (!absl::SimpleAtoi(f[1], &layer.inputs) || !absl::SimpleAtoi(f[2], &layer.outputs)) {
          return error("bad size");
        }
      } else {
        const std::map<std::string, LayerFamily> families = {
            {"splat", LayerFamily::kSplat},
            {"global", LayerFamily::kGlobalConv},
            {"local", LayerFamily::kLocal},
            {"prediction", LayerFamily::kPrediction}};
        auto family = families.find(std::string(f[1]));
        if (family == families.end()) return error(absl::StrCat("unknown family ", f[1]));
        layer.family = family->second;
        if (!absl::SimpleAtoi(f[2], &layer.kernel) || !absl::SimpleAtoi(f[3], &layer.stride) ||
            !absl::SimpleAtoi(f[4], &layer.inputs) || !absl::SimpleAtoi(f[5], &layer.outputs)) {
          return error("bad size");
        }
      }
      // Sizes below 1 must be refused here: the factors are used as divisors further down, and a
      // negative one would become a huge size_t.
      if (layer.inputs < 1 || layer.outputs < 1 ||
          (!fc && (layer.kernel < 1 || layer.stride < 1))) {
        return error("bad size");
      }
      // Index of the first field both forms share: activation, bias and file follow in the same
      // order, at 3 to 5 for fc and 6 to 8 for conv.
      const size_t rest = fc ? 3 : 6;
      layer.relu = f[rest] == "relu";
      const bool bias = f[rest + 1] == "bias";
      const std::string path = kelp::file::JoinPath(directory, f[rest + 2]);
      const absl::StatusOr<std::string> bytes = kelp::LoadFileToString(path);
      if (!bytes.ok()) return error(bytes.status().message());
      // The weight file bounds the shape: one larger than the file holds is refused before its
      // values are allocated, which for sizes of a few hundred thousand would take more memory
      // than the machine has (and past 2^64 values would not even be a size).
      const size_t held = bytes->size() / sizeof(float);
      size_t weights = 1;
      const std::vector<int> factors =
          fc ? std::vector<int>{layer.inputs, layer.outputs}
             : std::vector<int>{layer.kernel, layer.kernel, layer.inputs, layer.outputs};
      for (const int factor : factors) {
        // Dividing instead of multiplying means the test itself cannot overflow. For a file of 296
        // floats and factors 3, 3, 4, 8, the running product 1, 3, 9, 36 is compared with 98, 98,
        // 74, 37; all pass and weights ends at 288.
        if (weights > held / static_cast<size_t>(factor)) {
          return error(absl::StrCat(path, ": the layer takes more floats than the data's ",
                                    bytes->size(), " bytes hold"));
        }
        weights *= static_cast<size_t>(factor);
      }
      layer.weights.assign(weights, 0.0f);
      layer.biases.assign(bias ? layer.outputs : 0, 0.0f);
      // The loop above bounds only the weights from above. The exact check happens here and
      // includes biases: 288 weights and 8 biases need a file of exactly 296 floats, or 1184
      // bytes.
      const absl::Status filled = SetLayerValues(*bytes, absl::MakeSpan(&layer, 1));
      if (!filled.ok()) return error(absl::StrCat(path, ": ", filled.message()));
      d.layers.push_back(std::move(layer));
    } else if (f[0] == "guide_ccm" || f[0] == "guide_mix" || f[0] == "guide_shifts" ||
               f[0] == "guide_slopes") {
      // guide_X ROWS COLS values...
      int rows, cols;
      std::vector<float> values;
      // The size test comes first because the fields after it are indexed directly.
      if (f.size() < 3 || !absl::SimpleAtoi(f[1], &rows) || !absl::SimpleAtoi(f[2], &cols) ||
          !ParseFloats(f, 3, &values)) {
        return error("expected: guide_X ROWS COLS VALUES...");
      }
      FloatMatrix* m = f[0] == "guide_ccm"      ? d.guide.mutable_ccm()
                       : f[0] == "guide_mix"    ? d.guide.mutable_mix_matrix()
                       : f[0] == "guide_shifts" ? d.guide.mutable_shifts()
                                                : d.guide.mutable_slopes();
      m->set_rows(rows);
      m->set_cols(cols);
      // Row-major order: for a matrix of 3 rows and 4 columns, the fifth value is the first of the
      // second row.
      for (float value : values) m->add_data_row_major(value);
    } else {
      return error(absl::StrCat("unknown keyword ", f[0]));
    }
  }
  return d;
}

}  // namespace lumagrid
