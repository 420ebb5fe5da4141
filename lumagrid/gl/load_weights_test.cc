/*
 * Exercises the weight loader by building the default network's graph, altering one node or layer
 * where a case calls for it, and loading the result through a helper that also captures the log.
 * Successful loads are judged by layer counts, texture sizes and formats, and by texels read back
 * from the GPU; refusals by the return value and the exact layer named in the error line. Packed
 * weight textures need their own read-back, which undoes the packing so that values can be
 * compared per output channel. The last test covers the attribute helpers alone and needs no GL.
 */
#include "lumagrid/gl/load_weights.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/testing/captured_stderr.h"
#include "build_tools/bundle_writer.h"
#include "gmock/gmock.h"
#include "gpu/gles/framebuffer.h"
#include "gpu/gles/gl_utils.h"
#include "gpu/gles/guards.h"
#include "gpu/gles/half_float.h"
#include "gpu/gles/testing/gl_test.h"
#include "gpu/gles/testing/read_back.h"
#include "gtest/gtest.h"
#include "lumagrid/gl/packed_weights.h"
#include "lumagrid/testing/default_network.h"

namespace lumagrid::gl {
namespace {

using ::testing::HasSubstr;
using LoadWeightsTest = kelp::gles::testing::GlTest;

// Returned by value, so each test can alter its own graph without touching another's.
tensorflow::GraphDef DefaultGraph() {
  auto graph = BuildGraph(testing::DefaultNetworkDescription());
  EXPECT_TRUE(graph.ok());
  return *graph;
}

// The pointer leads into the graph itself, so edits through it change what is loaded. Callers
// dereference the result at once, so the name has to exist in the graph.
tensorflow::NodeDef* Node(tensorflow::GraphDef* graph, const std::string& name) {
  for (auto& node : *graph->mutable_node()) {
    if (node.name() == name) return &node;
  }
  ADD_FAILURE() << "no node " << name;
  return nullptr;
}

// Holds the results of one LoadWeights call together. The textures belong to the map in it, so
// they can be read back only while this object lives.
struct Loaded {
  bool ok = false;
  std::string log;
  TextureMap weights;
  std::vector<int> input_shape;
  GraphMeta meta;
};

// A packed weight texture as the shaders see it: rows of RGBA texels, one row per output
// channel.
std::vector<float> ReadPackedWeights(const kelp::gles::Texture2D& texture) {
  // Declared before fbo so that it is destroyed after it, once the temporary framebuffer is gone.
  const kelp::gles::FramebufferGuard guard;
  const kelp::gles::Framebuffer fbo;
  fbo.Bind();
  fbo.Attach(GL_COLOR_ATTACHMENT0, texture.ref(), 0);
  const int width = texture.width(), height = texture.height();
  // A packed texel has four 32-bit words and a word holds two halves, so the unpacked vector is
  // twice as long. A 9x4 texture gives 144 words and 288 floats, which is 8 rows of 9 RGBA texels.
  std::vector<uint32_t> words(size_t{4} * width * height);
  // The packed format is an unsigned integer one, so the bits have to be read with an integer
  // format and type; a float read is an error in GL ES for such an attachment.
  glReadPixels(0, 0, width, height, GL_RGBA_INTEGER, GL_UNSIGNED_INT, words.data());
  std::vector<float> rows(words.size() * 2);
  for (int r = 0; r < height; ++r) {
    for (int t = 0; t < width; ++t) {
      for (int k = 0; k < 4; ++k) {
        const uint32_t word = words[(size_t(r) * width + t) * 4 + k];
        // Words 0 and 1 belong to row 2r and words 2 and 3 to row 2r + 1; within a pair, the first
        // holds red and green, the second blue and alpha. For width 9, r = 1, t = 2 and k = 3 the
        // index is (3 * 9 + 2) * 4 + 2 = 118: row 3, texel 2, blue.
        float* texel = &rows[(size_t(2 * r + k / 2) * width + t) * 4 + (k % 2) * 2];
        // The low half is the earlier channel, the same order as GLSL's packHalf2x16.
        texel[0] = kelp::gles::HalfToFloat(word & 0xffff);
        texel[1] = kelp::gles::HalfToFloat(word >> 16);
      }
    }
  }
  return rows;
}

// Only the LoadWeights call runs while stderr is captured, so the log can be compared with an
// empty string as well as searched for a message.
Loaded Load(const tensorflow::GraphDef& graph) {
  Loaded loaded;
  kelp::CaptureStderr();
  loaded.ok =
      LoadWeights(graph, "lowres_input", &loaded.weights, &loaded.input_shape, &loaded.meta);
  loaded.log = kelp::GetCapturedStderr();
  return loaded;
}

TEST_F(LoadWeightsTest, DefaultGraphGivesShapeCountsAndTextureLayouts) {
  const Loaded loaded = Load(DefaultGraph());
  ASSERT_TRUE(loaded.ok) << loaded.log;
  // The order is height, width, channels; the batch dimension is dropped.
  EXPECT_EQ(loaded.input_shape, (std::vector<int>{192, 256, 4}));
  EXPECT_EQ(loaded.meta.num_low_level_conv, 4);
  EXPECT_EQ(loaded.meta.num_global_conv, 2);
  EXPECT_EQ(loaded.meta.num_global_fc, 3);
  EXPECT_EQ(loaded.meta.num_local_conv, 2);
  EXPECT_EQ(loaded.meta.num_fuse_conv, 1);
  // 12 weights and 11 biases: the fusion layer has none.
  EXPECT_EQ(loaded.weights.size(), 23u);
  EXPECT_FALSE(loaded.weights.contains("inference/coefficients/local/conv2/biases"));
  // The last dimension of a constant gives the rows and the rest, four values to a texel, the
  // width; packing then halves the height. The fc1 weights have 768 inputs and 256 outputs, hence
  // 768 / 4 = 192 texels by 256 / 2 = 128 rows. The fc1 biases are 256 values in a single row of
  // 64 texels.
  const struct {
    const char* name;
    int width, height;
    GLenum format;
  } textures[] = {
      // Weights are packed two rows to one; biases are half floats.
      {"inference/coefficients/splat/conv1/weights", 9, 4, kPackedWeightsFormat},
      {"inference/coefficients/splat/conv4/weights", 72, 32, kPackedWeightsFormat},
      {"inference/coefficients/global/fc1/weights", 192, 128, kPackedWeightsFormat},
      {"inference/coefficients/global/fc1/biases", 64, 1, GL_RGBA16F},
      {"inference/coefficients/prediction/conv1/weights", 16, 8, kPackedWeightsFormat},
  };
  for (const auto& t : textures) {
    const auto it = loaded.weights.find(t.name);
    ASSERT_NE(it, loaded.weights.end()) << t.name;
    EXPECT_EQ(it->second.width(), t.width) << t.name;
    EXPECT_EQ(it->second.height(), t.height) << t.name;
    EXPECT_EQ(it->second.internal_format(), t.format) << t.name;
  }
}

// Each output channel's inputs form one row, in (ky, kx, input channel) order, as half floats;
// a 3-channel texel reads a zero fourth channel.
TEST_F(LoadWeightsTest, ConstantsAreTransposedIntoRowsPerOutputChannel) {
  // Both channel counts give the same texture size, since the first layer packs as many values to
  // a texel as the input has channels: 36 / 4 and 27 / 3 are both 9 texels. Only the fourth
  // channel tells them apart.
  for (const int channels : {4, 3}) {
    BundleDescription d = testing::DefaultNetworkDescription();
    d.input_channels = channels;
    // The layer's input count and weight count must follow the changed channel count, or the
    // description would contradict itself.
    LayerSpec& first = d.layers[0];
    first.inputs = channels;
    first.weights.resize(size_t{9} * channels * 8);
    // A ramp makes a swapped index visible. It runs from -1 to 1.87 for 288 weights, and its step
    // of 0.01 is about ten times the spacing of half floats between 1 and 2, so neighbours stay
    // distinct after rounding.
    for (size_t i = 0; i < first.weights.size(); ++i) first.weights[i] = 0.01f * i - 1.0f;
    auto graph = BuildGraph(d);
    ASSERT_TRUE(graph.ok());
    const Loaded loaded = Load(*graph);
    ASSERT_TRUE(loaded.ok) << loaded.log;
    const kelp::gles::Texture2D& texture =
        loaded.weights.at("inference/coefficients/splat/conv1/weights");
    EXPECT_EQ(texture.width(), 9);
    EXPECT_EQ(texture.height(), 4);
    EXPECT_EQ(texture.internal_format(), kPackedWeightsFormat);
    const std::vector<float> texels = ReadPackedWeights(texture);
    for (int o = 0; o < 8; ++o) {
      for (int t = 0; t < 9; ++t) {
        for (int c = 0; c < 4; ++c) {
          // The source keeps the output channel as its fastest index, the texture as its row. With
          // 4 channels, o = 3, t = 2 and c = 1 the source element is (2 * 4 + 1) * 8 + 3 = 75,
          // worth about -0.25, and it is expected at texel value (3 * 9 + 2) * 4 + 1 = 117.
          const float want =
              c < channels
                  ? kelp::gles::RoundToHalf(first.weights[(size_t(t) * channels + c) * 8 + o])
                  : 0.0f;
          // Exact equality works because the expected value went through the same rounding to half
          // precision as the stored one.
          ASSERT_EQ(texels[(size_t(o) * 9 + t) * 4 + c], want) << channels << " " << o << " " << t;
        }
      }
    }
  }
}

TEST_F(LoadWeightsTest, FamiliesStopAtTheFirstMissingIndex) {
  tensorflow::GraphDef graph = DefaultGraph();
  // Layer 2 of the splat family disappears; layers 3 and 4 are never looked at.
  Node(&graph, "inference/coefficients/splat/conv2/weights")->set_name("renamed");
  const Loaded loaded = Load(graph);
  // A gap in the numbering is not an error to the loader: it just ends the family, so the load
  // succeeds with a smaller count.
  ASSERT_TRUE(loaded.ok) << loaded.log;
  EXPECT_EQ(loaded.meta.num_low_level_conv, 1);
  EXPECT_FALSE(loaded.weights.contains("inference/coefficients/splat/conv3/weights"));
  // Each family is counted from 1 on its own, so the gap in the splat layers does not shorten the
  // others.
  EXPECT_EQ(loaded.meta.num_global_conv, 2);
}

// Gives the last fully-connected layer's weights a shape of rows x cols and no content.
void Fc3WeightsWithoutContent(tensorflow::GraphDef* g, int64_t rows, int64_t cols) {
  // The element count may still fit an int: 46000 * 11000 x 4 is 2.024e9, below 2^31. Such a shape
  // passes ElementCount and is refused by the texture limits, as a row of 126.5 million texels.
  auto* t = (*Node(g, "inference/coefficients/global/fc3/weights")->mutable_attr())["value"]
                .mutable_tensor();
  // The first dimension becomes the row length in floats and the second the number of rows, so
  // 8192 x 2048 asks for 2048 x 2048 texels.
  t->mutable_tensor_shape()->mutable_dim(0)->set_size(rows);
  t->mutable_tensor_shape()->mutable_dim(1)->set_size(cols);
  t->clear_tensor_content();
}

TEST_F(LoadWeightsTest, RefusesUnusableGraphs) {
  // Each entry damages one thing and leaves the rest of the graph loadable, so the message must
  // name that very node. The lambdas capture nothing, which is what lets them convert to plain
  // function pointers.
  const struct {
    const char* what;
    void (*spoil)(tensorflow::GraphDef*);
    const char* message;
  } cases[] = {
      {"half constant",
       [](tensorflow::GraphDef* g) {
         (*Node(g, "inference/coefficients/global/fc1/weights")->mutable_attr())["dtype"].set_type(
             tensorflow::DT_HALF);
       },
       "Failed to load weights named: \"inference/coefficients/global/fc1/weights\"."},
      {"double constant",
       [](tensorflow::GraphDef* g) {
         (*Node(g, "inference/coefficients/splat/conv2/biases")->mutable_attr())["dtype"].set_type(
             tensorflow::DT_DOUBLE);
       },
       "Failed to load weights named: \"inference/coefficients/splat/conv2/biases\"."},
      {"no value",
       [](tensorflow::GraphDef* g) {
         // The dtype attribute is still DT_FLOAT here, so the refusal comes from the absent
         // tensor.
         Node(g, "inference/coefficients/local/conv1/weights")->mutable_attr()->erase("value");
       },
       "Failed to load weights named: \"inference/coefficients/local/conv1/weights\"."},
      {"content one float short",
       [](tensorflow::GraphDef* g) {
         auto* t = (*Node(g, "inference/coefficients/global/fc2/weights")->mutable_attr())["value"]
                       .mutable_tensor();
         // Four bytes are one float, so the remaining bytes still form whole floats and only the
         // comparison with the shape's count can notice.
         t->mutable_tensor_content()->resize(t->tensor_content().size() - 4);
       },
       "Failed to load weights named: \"inference/coefficients/global/fc2/weights\"."},
      {"content one byte long",
       [](tensorflow::GraphDef* g) {
         auto* t = (*Node(g, "inference/coefficients/global/fc2/biases")->mutable_attr())["value"]
                       .mutable_tensor();
         // Surplus bytes are refused like missing ones, since the size must be exactly four bytes
         // per element.
         t->mutable_tensor_content()->push_back('\0');
       },
       "Failed to load weights named: \"inference/coefficients/global/fc2/biases\"."},
      {"element count overflows",
       [](tensorflow::GraphDef* g) {
         auto* shape =
             (*Node(g, "inference/coefficients/global/fc3/weights")->mutable_attr())["value"]
                 .mutable_tensor()
                 ->mutable_tensor_shape();
         // 2^31 is one more than the largest int, so ElementCount gives -1 at the first dimension
         // already: its limit INT_MAX / 2^31 is 0, and the running count starts at 1.
         shape->mutable_dim(0)->set_size(int64_t{1} << 31);
         shape->mutable_dim(1)->set_size(int64_t{1} << 31);
       },
       "Failed to load weights named: \"inference/coefficients/global/fc3/weights\"."},
      {"zero elements",
       [](tensorflow::GraphDef* g) {
         auto* t = (*Node(g, "inference/coefficients/global/fc3/biases")->mutable_attr())["value"]
                       .mutable_tensor();
         // The content is cleared along with the size, so the bytes agree with the shape and the
         // zero count itself is what gets refused.
         t->mutable_tensor_shape()->mutable_dim(0)->set_size(0);
         t->clear_tensor_content();
       },
       "Failed to load weights named: \"inference/coefficients/global/fc3/biases\"."},
      {"rows not whole texels",
       [](tensorflow::GraphDef* g) {
         auto* t = (*Node(g, "inference/coefficients/global/fc3/biases")->mutable_attr())["value"]
                       .mutable_tensor();
         // 62 values leave 2 over after 15 texels of four. The content is cut to the matching 248
         // bytes, so the texel rule is the one that fails.
         t->mutable_tensor_shape()->mutable_dim(0)->set_size(62);
         t->mutable_tensor_content()->resize(62 * 4);
       },
       "Failed to load weights named: \"inference/coefficients/global/fc3/biases\"."},
      // Rows of more texels than the largest texture: GL would refuse the storage.
      {"wider than the largest texture",
       [](tensorflow::GraphDef* g) {
         auto* t = (*Node(g, "inference/coefficients/global/fc3/biases")->mutable_attr())["value"]
                       .mutable_tensor();
         const int64_t max_size = kelp::gles::Get<GLint>(GL_MAX_TEXTURE_SIZE);
         // This is one texel more than the limit allows, in a single row. A single row without
         // content is otherwise accepted as zeros, so only the width check can refuse it.
         t->mutable_tensor_shape()->mutable_dim(0)->set_size(4 * (max_size + 1));
         t->clear_tensor_content();
       },
       "Failed to load weights named: \"inference/coefficients/global/fc3/biases\"."},
      // A constant without content reads as zeros: a shape of 2.0e9 elements in a few bytes of
      // graph must be refused before its values are allocated.
      {"two billion elements without content",
       [](tensorflow::GraphDef* g) { Fc3WeightsWithoutContent(g, 46000 * 11000, 4); },
       "Failed to load weights named: \"inference/coefficients/global/fc3/weights\"."},
      // Zeros without content are taken only as a single row: these 16 million (each side within
      // 2048, the smallest largest texture GL allows) would be allocated from a few bytes of
      // graph, and sides up to the largest texture make that gigabytes.
      {"rows of weights without content",
       [](tensorflow::GraphDef* g) { Fc3WeightsWithoutContent(g, 4 * 2048, 2048); },
       "Failed to load weights named: \"inference/coefficients/global/fc3/weights\"."},
      {"input without a 4-dimension shape",
       [](tensorflow::GraphDef* g) {
         (*Node(g, "lowres_input")->mutable_attr())["shape"]
             .mutable_shape()
             ->mutable_dim()
             ->RemoveLast();
       },
       "Input node \"lowres_input\" has no [1, H, W, C] shape."},
  };
  for (const auto& c : cases) {
    // A fresh graph per case keeps one case's damage from causing the next one's refusal.
    tensorflow::GraphDef graph = DefaultGraph();
    c.spoil(&graph);
    const Loaded loaded = Load(graph);
    EXPECT_FALSE(loaded.ok) << c.what;
    EXPECT_THAT(loaded.log, HasSubstr(c.message)) << c.what;
  }

  // A missing input node is refused without a message.
  tensorflow::GraphDef graph = DefaultGraph();
  // The input lookup comes before the layers are searched, so no weight is touched on this path.
  Node(&graph, "lowres_input")->set_name("other");
  const Loaded loaded = Load(graph);
  EXPECT_FALSE(loaded.ok);
  // Compared for equality because a substring match against an empty string would accept whatever
  // was logged.
  EXPECT_EQ(loaded.log, "");
}

TEST_F(LoadWeightsTest, TypedValueListsAreNotRead) {
  // Values in float_val instead of tensor_content stay zero.
  tensorflow::GraphDef graph = DefaultGraph();
  auto* tensor =
      (*Node(&graph, "inference/coefficients/global/fc3/biases")->mutable_attr())["value"]
          .mutable_tensor();
  // Clearing the content is acceptable to the loader only because these biases form a single row
  // of 16 texels; weights of several rows would be refused.
  tensor->clear_tensor_content();
  // The 64 values match the element count and are not zero, so a loader that did read the typed
  // list would show up as ones in the texture.
  for (int i = 0; i < 64; ++i) tensor->add_float_val(1.0f);
  const Loaded loaded = Load(graph);
  ASSERT_TRUE(loaded.ok) << loaded.log;
  for (float v : kelp::gles::testing::ReadTexture(
           loaded.weights.at("inference/coefficients/global/fc3/biases").ref())) {
    ASSERT_EQ(v, 0.0f);
  }
}

// A plain TEST rather than the GL fixture: these helpers only look into protocol buffers and need
// no context.
TEST(GraphAttributesTest, ShapesAndLists) {
  tensorflow::NodeDef node;
  (*node.mutable_attr())["strides"].mutable_list()->add_i(1);
  (*node.mutable_attr())["strides"].mutable_list()->add_i(2);
  (*node.mutable_attr())["s"].set_s("x");
  EXPECT_EQ(GetListAttr(node, "strides"), (std::vector<int>{1, 2}));
  // This attribute exists but holds a string, so the result is empty for its kind, not for its
  // absence.
  EXPECT_TRUE(GetListAttr(node, "s").empty());
  EXPECT_TRUE(GetListAttr(node, "missing").empty());
  // The node has neither dtype nor value yet, and both are needed before a shape is returned.
  EXPECT_TRUE(GetTensorShape(node).empty());
  (*node.mutable_attr())["dtype"].set_type(tensorflow::DT_FLOAT);
  // Only the shape is filled in. GetTensorShape does not look at the content, so a tensor without
  // values still reports its dimensions.
  auto* shape = (*node.mutable_attr())["value"].mutable_tensor()->mutable_tensor_shape();
  shape->add_dim()->set_size(3);
  shape->add_dim()->set_size(5);
  EXPECT_EQ(GetTensorShape(node), (std::vector<int>{3, 5}));
  (*node.mutable_attr())["dtype"].set_type(tensorflow::DT_INT32);
  // The tensor is unchanged; the other dtype alone makes the node no longer count as a float
  // constant.
  EXPECT_TRUE(GetTensorShape(node).empty());
}

}  // namespace
}  // namespace lumagrid::gl
