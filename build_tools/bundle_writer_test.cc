/*
 * Checks the bundle writer from network description to files on disk. Most tests start from the
 * shared default network description, pass it to BuildGraph, WriteBundle or
 * WriteBundleToDirectory, and inspect the nodes, the reloaded model or the returned status. The
 * others feed small hand-made inputs to SetLayerValues and ParseBundleDescription, where exact
 * counts and refusals matter. Tests that touch the disk work in a folder of their own under the
 * system's temporary directory, named with the process id so that concurrent runs stay apart.
 */
#include "build_tools/bundle_writer.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "lumagrid/saved_tf_model.h"
#include "lumagrid/testing/default_network.h"

namespace lumagrid {
namespace {

// Returns the first node of that name, or null when there is none. The pointer refers into
// `graph`, so it is valid only while the graph lives unchanged.
const tensorflow::NodeDef* Find(const tensorflow::GraphDef& graph, const std::string& name) {
  for (const auto& node : graph.node()) {
    if (node.name() == name) return &node;
  }
  return nullptr;
}

TEST(BundleWriterTest, DefaultShapedNetworkHasTheExpectedNodes) {
  const BundleDescription d = testing::DefaultNetworkDescription();
  const absl::StatusOr<tensorflow::GraphDef> graph = BuildGraph(d);
  ASSERT_TRUE(graph.ok()) << graph.status();
  std::map<std::string, int> ops;
  for (const auto& node : graph->node()) ++ops[node.op()];
  // The op counts below add up to this total. Nine Conv2D and three MatMul make twelve layers;
  // twelve weights and eleven biases account for 23 of the 26 Const nodes, leaving three, as many
  // as the Reshape nodes, which take their target shape as an input.
  EXPECT_EQ(graph->node_size(), 64);
  EXPECT_EQ(ops, (std::map<std::string, int>{{"AddV2", 1},
                                             {"BiasAdd", 11},
                                             {"Const", 26},
                                             {"Conv2D", 9},
                                             {"MatMul", 3},
                                             {"Placeholder", 1},
                                             {"Relu", 10},
                                             {"Reshape", 3}}));
  const auto* input = Find(*graph, "lowres_input");
  ASSERT_NE(input, nullptr);
  const auto& shape = input->attr().at("shape").shape();
  ASSERT_EQ(shape.dim_size(), 4);
  // The shape is [1, H, W, C], so height comes before width.
  EXPECT_EQ(shape.dim(1).size(), 192);
  EXPECT_EQ(shape.dim(2).size(), 256);
  EXPECT_EQ(shape.dim(3).size(), 4);

  const auto* weights = Find(*graph, "inference/coefficients/splat/conv1/weights");
  ASSERT_NE(weights, nullptr);
  const auto& tensor = weights->attr().at("value").tensor();
  EXPECT_EQ(weights->attr().at("dtype").type(), tensorflow::DT_FLOAT);
  EXPECT_EQ(tensor.tensor_shape().dim(3).size(), 8);
  // 3 x 3 x 4 x 8 floats are 1152 bytes. The assertion also guards the copy below, which reads the
  // first four of them.
  ASSERT_EQ(tensor.tensor_content().size(), 3 * 3 * 4 * 8 * sizeof(float));
  float first;
  // Copied rather than read through a cast pointer, since the content is a byte string with no
  // promise of float alignment.
  std::memcpy(&first, tensor.tensor_content().data(), sizeof first);
  EXPECT_EQ(first, d.layers[0].weights[0]);

  const auto* conv = Find(*graph, "inference/coefficients/splat/conv2/Conv2D");
  ASSERT_NE(conv, nullptr);
  EXPECT_EQ(conv->input(0), "inference/coefficients/splat/conv1/Relu");
  EXPECT_THAT(conv->attr().at("strides").list().i(), ::testing::ElementsAre(1, 2, 2, 1));
  // This layer has weights but no biases, which is why the graph counts eleven BiasAdd nodes for
  // twelve layers.
  EXPECT_EQ(Find(*graph, "inference/coefficients/local/conv2/biases"), nullptr);
  EXPECT_NE(Find(*graph, "inference/coefficients/local/conv2/Relu"), nullptr);
  EXPECT_EQ(Find(*graph, "inference/coefficients/global/fc3/Relu"), nullptr);
  // The local path branches off the last splat layer, although the global layers stand between the
  // two in the description's order.
  EXPECT_EQ(Find(*graph, "inference/coefficients/local/conv1/Conv2D")->input(0),
            "inference/coefficients/splat/conv4/Relu");
}

TEST(BundleWriterTest, BundlesLoadThroughBothLoaders) {
  const auto files = WriteBundle(testing::DefaultNetworkDescription());
  ASSERT_TRUE(files.ok()) << files.status();
  std::vector<FileToc> toc;
  for (const auto& [name, bytes] : *files) {
    // Each entry borrows its name and bytes from `files`, which must therefore outlive the load.
    // The loop binds by reference, so the pointers lead to the map's own strings and not to copies
    // that end with the iteration.
    toc.push_back(
        {name.c_str(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), {}});
  }
  // The loader receives a bare pointer without a count, so an empty entry has to end the table.
  toc.push_back(FileToc{});
  LoadTfModelOptions options;
  options.coeff_prediction_proto_filename = "frozen_graph.pb";
  options.guide_coeff_filenames = {"guide_coeffs.pb"};
  options.model_metadata_proto_filename = "metadata.pb";
  const auto model = SavedTfModelFromFileToc(toc.data(), options);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->metadata.model_type(), LUMA_WITH_HDR_RATIO);
  EXPECT_EQ(model->metadata.affine_bilateral_grid_shape().depth(), 8);
  EXPECT_EQ(model->metadata.input_metadata().width(), 256);
  EXPECT_EQ(model->metadata.input_metadata().height(), 192);
  tensorflow::GraphDef graph;
  // Parsing the loaded bytes again shows that the graph survives the round trip with its 64 nodes.
  ASSERT_TRUE(graph.ParseFromString(model->coeff_prediction_proto_bytes));
  EXPECT_EQ(graph.node_size(), 64);
}

TEST(BundleWriterTest, MakesTheOutputFolderOrSaysWhyItCannot) {
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("bundle_writer_test_" + std::to_string(getpid()));
  // Clears what an earlier process with the same id may have left, so that the folder is really
  // missing when the writer is called.
  std::filesystem::remove_all(root);
  // Two missing levels below the root, which is missing too: the parents have to be made as well.
  const std::filesystem::path nested = root / "new" / "bundle";
  ASSERT_TRUE(WriteBundleToDirectory(testing::DefaultNetworkDescription(), nested.string()).ok());
  for (const char* name : {"frozen_graph.pb", "guide_coeffs.pb", "metadata.pb"}) {
    EXPECT_GT(std::filesystem::file_size(nested / name), 0u) << name;
  }
  // The temporary stream closes at the end of this statement, so a regular file already occupies
  // the path when the writer tries to make a folder there.
  std::ofstream(root / "file") << "in the way";
  const absl::Status blocked =
      WriteBundleToDirectory(testing::DefaultNetworkDescription(), (root / "file").string());
  EXPECT_THAT(std::string(blocked.message()), ::testing::HasSubstr("cannot make the folder"));
  std::filesystem::remove_all(root);
}

// A file of the bundle that a full disk cuts short fails the write, the smallest one too, which
// its stream still holds when it is closed.
TEST(BundleWriterTest, SaysWhenAFileCannotBeWrittenInFull) {
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("bundle_full_test_" + std::to_string(getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  // On Linux, /dev/full opens normally but fails writes with "no space left". A small file may sit
  // in the stream's buffer until the flush, so checking only the open or the insertion would miss
  // the loss.
  std::filesystem::create_symlink("/dev/full", root / "metadata.pb");
  const absl::Status lost =
      WriteBundleToDirectory(testing::DefaultNetworkDescription(), root.string());
  EXPECT_EQ(lost.code(), absl::StatusCode::kUnavailable) << lost;
  EXPECT_THAT(std::string(lost.message()),
              ::testing::HasSubstr("cannot write " + (root / "metadata.pb").string()));
  std::filesystem::remove_all(root);
}

TEST(BundleWriterTest, WeightCountsMustFitTheShape) {
  BundleDescription d = testing::DefaultNetworkDescription();
  // Index 3 counts from zero while node names count from one, so the error must name splat/conv4.
  d.layers[3].weights.pop_back();
  const auto graph = BuildGraph(d);
  EXPECT_FALSE(graph.ok());
  EXPECT_THAT(std::string(graph.status().message()),
              ::testing::HasSubstr("inference/coefficients/splat/conv4"));
}

// Values fill each layer's weights, then its biases, in order; the data must hold exactly that
// many.
TEST(BundleWriterTest, LayerValuesComeInOrderAndMustFitExactly) {
  // The first layer takes two weights and one bias, the second a single weight and no biases: four
  // floats in all.
  std::vector<LayerSpec> layers = {FullyConnected(2, 1, true),
                                   Convolution(LayerFamily::kLocal, 1, 1, 1, 1, true, false)};
  const float values[] = {1, 2, 3, 4};
  const absl::string_view bytes(reinterpret_cast<const char*>(values), sizeof values);
  ASSERT_TRUE(SetLayerValues(bytes, absl::MakeSpan(layers)).ok());
  EXPECT_EQ(layers[0].weights, (std::vector<float>{1, 2}));
  EXPECT_EQ(layers[0].biases, (std::vector<float>{3}));
  EXPECT_EQ(layers[1].weights, (std::vector<float>{4}));
  EXPECT_TRUE(layers[1].biases.empty());
  // 12 and 20 bytes, that is one whole float too few and one too many; leftover data is refused
  // just like missing data.
  for (size_t size : {sizeof values - 4, sizeof values + 4}) {
    const std::string data(size, '\0');
    EXPECT_THAT(std::string(SetLayerValues(data, absl::MakeSpan(layers)).message()),
                ::testing::HasSubstr("the layers take 4 floats"));
  }
}

TEST(BundleWriterTest, ParsesTheTextForm) {
  const auto d = ParseBundleDescription(
      "# comment\nmodel_type LUMA\ninput 8 6 4\ngrid 2 2 8 1 2\n"
      "guide_ccm 1 2 1 0\nguide_mix 1 2 1 0\nguide_shifts 1 2 0 0.5\nguide_slopes 1 2 1 -0.5\n",
      "");
  ASSERT_TRUE(d.ok()) << d.status();
  EXPECT_EQ(d->model_type, LUMA);
  EXPECT_EQ(d->input_width, 6);
  EXPECT_EQ(d->grid.depth(), 8);
  // The first two numbers of a guide line are the matrix's dimensions and the rest its values, so
  // "1 2 1 -0.5" puts -0.5 at index 1.
  EXPECT_EQ(d->guide.slopes().data_row_major(1), -0.5f);
  EXPECT_FALSE(ParseBundleDescription("model_type NOPE\n", "").ok());
  EXPECT_FALSE(
      ParseBundleDescription("conv splat 3 2 4 8 relu bias missing.bin\n", "/nonexistent").ok());
}

// A layer line whose sizes are negative or larger than its weight file holds is refused with its
// line, before its values are allocated (nearly 2^64 of them for a negative size).
TEST(BundleWriterTest, RefusesLayerSizesItsFileCannotHold) {
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("bundle_sizes_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(root);
  // 16 bytes hold four floats, exactly what the accepted line at the end takes: two weights and
  // two biases for "fc 1 2".
  std::ofstream(root / "w.bin", std::ios::binary) << std::string(16, '\0');
  struct Row {
    std::string line;
    std::string says;
  };
  // The last row multiplies to 65536^4 = 2^64 weights, which wraps to 0 in 64-bit arithmetic, so a
  // plain product compared with the file's size would let it pass. The row before it asks for 4 x
  // 10^18 weights, which fits in 64 bits but is far beyond the file.
  const std::vector<Row> rows = {
      {"fc -1 2 relu bias w.bin", "line 1: bad size"},
      {"fc 2 -1 relu bias w.bin", "line 1: bad size"},
      {"conv splat -3 1 4 8 relu bias w.bin", "line 1: bad size"},
      {"conv local 3 0 4 8 relu bias w.bin", "line 1: bad size"},
      {"fc 2000000000 2000000000 relu nobias w.bin", "the data's 16 bytes hold"},
      {"conv global 65536 1 65536 65536 relu nobias w.bin", "the data's 16 bytes hold"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    const auto d = ParseBundleDescription(row.line + "\n", root.string());
    ASSERT_FALSE(d.ok());
    EXPECT_THAT(std::string(d.status().message()), ::testing::HasSubstr(row.says));
  }
  // Sizes the file holds exactly, for contrast.
  EXPECT_TRUE(ParseBundleDescription("fc 1 2 relu bias w.bin\n", root.string()).ok());
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace lumagrid
