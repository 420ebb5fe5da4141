/*
 * Runs the GPU coefficient predictor on models built in memory and compares it with a CPU-side
 * reference network, then checks its refusals, the GL state it leaves behind and its helper
 * functions. A description of layers is filled with random weights by ScaleWeights, serialized
 * into a model by Model, and handed to the predictor under test, while RandomInput and Upload
 * supply the input texture. ExpectMatchesReference carries the numeric comparison, layer by layer
 * and then for the grid. The failure tests start from the same default description and spoil one
 * aspect of it, so the expected error line points at that aspect. Tests that need a GL context use
 * the GlTest fixture; the PermuteDraws tests are pure arithmetic and do without.
 */
#include "lumagrid/gl/gpu_coeff_predictor.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "base/testing/captured_stderr.h"
#include "build_tools/bundle_writer.h"
#include "gmock/gmock.h"
#include "gpu/gles/gl_utils.h"
#include "gpu/gles/half_float.h"
#include "gpu/gles/testing/gl_test.h"
#include "gpu/gles/testing/read_back.h"
#include "gtest/gtest.h"
#include "lumagrid/testing/default_network.h"
#include "lumagrid/testing/reference_network.h"

namespace lumagrid::gl {
namespace {

using ::testing::HasSubstr;
using testing::Tensor;
using GpuCoeffPredictorTest = kelp::gles::testing::GlTest;

// Weights drawn so that activations stay near 1 through the whole chain (uniform with the
// variance that keeps a ReLU layer's output scale).
void ScaleWeights(BundleDescription* d, uint32_t seed) {
  // The fixed seed makes the weights the same on each run. One generator serves the whole chain,
  // so adding, removing or resizing a layer also changes the values drawn for the layers after it.
  std::mt19937 rng(seed);
  for (LayerSpec& layer : d->layers) {
    // The number of products summed into one output value: a 3 x 3 convolution over 8 channels has
    // 72, a fully connected layer as many as its inputs.
    const int fan_in = layer.family == LayerFamily::kGlobalFc
                           ? layer.inputs
                           : layer.kernel * layer.kernel * layer.inputs;
    // A uniform value on [-a, a] has variance a * a / 3, so a = sqrt(6 / fan_in) gives 2 / fan_in,
    // the variance meant for ReLU layers. For 72 terms a is about 0.29.
    std::uniform_real_distribution<float> value(-std::sqrt(6.0f / fan_in),
                                                std::sqrt(6.0f / fan_in));
    for (float& w : layer.weights) w = value(rng);
    std::uniform_real_distribution<float> bias(-0.2f, 0.2f);
    for (float& b : layer.biases) b = bias(rng);
  }
}

// A 3 x 4 colour model on a 13 x 17 x 3 input, whose odd sizes the strides truncate: grid 4 x 3
// cells, 2 slices, 24 channels.
BundleDescription Small3x4Description() {
  // Each stride of 2 halves and rounds down: 13 x 17 becomes 6 x 8, then 3 x 4, which is the
  // grid's height and width. The global convolution reduces that to 1 x 2 with 8 channels, the 16
  // inputs of the fully connected layer.
  BundleDescription d;
  d.model_type = COLOR;
  d.input_height = 13;
  d.input_width = 17;
  d.input_channels = 3;
  d.grid.set_width(4);
  d.grid.set_height(3);
  d.grid.set_depth(2);
  d.grid.set_rows(3);
  d.grid.set_cols(4);
  using F = LayerFamily;
  // The sizes must chain. The fully connected layer's 8 outputs equal the channels of the second
  // local layer, which takes them as its bias and so has no biases of its own. The last layer's 24
  // channels are 2 slices of 3 x 4 coefficients.
  d.layers = {Convolution(F::kSplat, 3, 2, 3, 8, true, true),
              Convolution(F::kSplat, 3, 2, 8, 8, true, true),
              Convolution(F::kGlobalConv, 3, 2, 8, 8, true, true), FullyConnected(16, 8, false),
              Convolution(F::kLocal, 3, 1, 8, 8, true, true),
              Convolution(F::kLocal, 3, 1, 8, 8, true, false),
              // No biases node: the layer adds nothing.
              Convolution(F::kPrediction, 1, 1, 8, 24, false, false)};
  ScaleWeights(&d, 7);
  return d;
}

// The weights depend on the layers and the seed, not on the type, so models of different types run
// the same network and differ only in how the predictor treats that type.
BundleDescription DefaultDescription(ModelType type = LUMA_WITH_HDR_RATIO) {
  BundleDescription d = testing::DefaultNetworkDescription();
  d.model_type = type;
  ScaleWeights(&d, 3);
  return d;
}

// The grid shape and model type travel in the metadata, apart from the serialized graph. That lets
// a test change the grid alone and make it disagree with the last layer.
SavedTfModel Model(const BundleDescription& d) {
  SavedTfModel model;
  auto graph = BuildGraph(d);
  EXPECT_TRUE(graph.ok()) << graph.status();
  model.coeff_prediction_proto_bytes = graph->SerializeAsString();
  model.metadata.set_model_type(d.model_type);
  *model.metadata.mutable_affine_bilateral_grid_shape() = d.grid;
  return model;
}

// Values that half floats hold exactly, so that the texture and the reference see the same input.
Tensor RandomInput(int height, int width, uint32_t seed) {
  // The tensor has four channels whatever the model reads, because it is uploaded as RGBA. A model
  // with three input channels has to ignore the fourth.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> value(0.0f, 1.0f);
  Tensor input(height, width, 4);
  for (float& v : input.data) v = kelp::gles::RoundToHalf(value(rng));
  return input;
}

kelp::gles::Texture2D Upload(const Tensor& input) {
  return kelp::gles::testing::UploadTexture(GL_RGBA16F, input.width, input.height, input.data);
}

// The largest error of `gpu` in units of what half-float arithmetic may lose on each value: the
// shaders compute in mediump, which rounds the terms and partial sums of a value to 11 bits, so
// the error scales with the sum of the terms' magnitudes, plus the rounding of the result.
float MaxErrorInHalfUnits(const std::vector<float>& gpu, const std::vector<float>& reference,
                          const std::vector<float>& magnitudes) {
  // This check does not stop the function, so the loop below is bounded by the shorter vector to
  // stay in range after a size mismatch.
  EXPECT_EQ(gpu.size(), reference.size());
  constexpr float kHalfEpsilon = 1.0f / 2048;
  float worst = 0;
  for (size_t i = 0; i < std::min(gpu.size(), reference.size()); ++i) {
    // With magnitudes of 3 and a reference of 1 the unit is 4 / 2048, about 0.002, so an error of
    // 0.004 counts as 2. The small constant keeps the division defined when both terms are zero.
    const float unit = kHalfEpsilon * (magnitudes[i] + std::fabs(reference[i])) + 1e-7f;
    worst = std::max(worst, std::fabs(gpu[i] - reference[i]) / unit);
  }
  return worst;
}

// Every layer's result against the reference computed from the GPU's own input to that layer,
// so that each pass is checked alone; then the grid against the permute of the GPU's last layer.
void ExpectMatchesReference(const BundleDescription& d, float hdr_ratio, float passed_ratio) {
  // `hdr_ratio` goes to the predictor and `passed_ratio` to the reference, which is given the
  // ratio expected to take effect. They differ when the predictor raises a ratio below 1, or when
  // the model type uses none and the reference gets -1.
  const SavedTfModel model = Model(d);
  const GpuCoeffPredictor predictor(model, false);
  ASSERT_TRUE(predictor.usable());
  const Tensor input = RandomInput(d.input_height, d.input_width, 11);
  const kelp::gles::Texture2D texture = Upload(input);
  const AffineBilateralGrid grid(predictor.output_shape());
  ASSERT_TRUE(predictor.PredictAndPermute(texture.ref(), {}, hdr_ratio, grid));

  const auto& layers = predictor.layers_info();
  std::vector<std::vector<float>> gpu(layers.size()), computed(layers.size());
  // Reading after the whole run works because each layer keeps its own activation texture, so no
  // later pass overwrites an earlier result.
  for (size_t i = 0; i < layers.size(); ++i) {
    gpu[i] = kelp::gles::testing::ReadTexture(layers[i].activations->ref());
  }
  testing::ReferenceOptions options;
  // Called after the reference has computed layer i. Its own result is stored for the comparison
  // first, then replaced by the GPU's values, which the reference feeds into the following layers.
  // Without the swap, rounding errors would add up along the chain and the tolerance could not
  // stay tight.
  options.after_layer = [&](int i, Tensor* result) {
    computed[i] = result->data;
    ASSERT_EQ(result->data.size(), gpu[i].size()) << layers[i].name;
    result->data = gpu[i];
  };
  const testing::ReferenceOutput reference =
      testing::RunReferenceNetwork(d, input, passed_ratio, options);
  ASSERT_EQ(layers.size(), reference.activations.size());
  for (size_t i = 0; i < layers.size(); ++i) {
    // The bound is in rounding units rather than absolute, so one limit serves layers whose sums
    // differ widely in size.
    EXPECT_LT(MaxErrorInHalfUnits(gpu[i], computed[i], reference.magnitudes[i].data), 4.0f)
        << layers[i].name;
  }
  const AffineBilateralGridShape& shape = grid.shape();
  for (int r = 0; r < grid.num_rows(); ++r) {
    for (int z = 0; z < shape.depth; ++z) {
      const std::vector<float> slice =
          kelp::gles::testing::ReadTextureLayer(grid.rows()[r].ref(), z);
      // Read back as RGBA; the render reads only the grid's columns.
      for (size_t i = 0; i < slice.size(); ++i) {
        // A grid with 2 columns uses channels 0 and 1 of each texel; channels 2 and 3 are skipped.
        // With 4 columns all are compared.
        if (static_cast<int>(i % 4) >= shape.cols) continue;
        // The reference stores a row's slices one after another. A 16 x 12 slice has 768 floats,
        // so slice 2 starts at index 1536.
        const float want = reference.grid[r][size_t(z) * slice.size() + i];
        // The permute starts from the same values on both sides, so only about one half-float step
        // is allowed, 1/1024 at a value of 1. The constant covers values near zero.
        ASSERT_NEAR(slice[i], want, std::fabs(want) / 1024 + 1e-6f) << r << " " << z << " " << i;
      }
    }
  }
}

TEST_F(GpuCoeffPredictorTest, DefaultBundleBuildsTheTwelveLayerNetwork) {
  const GpuCoeffPredictor predictor(Model(DefaultDescription()), false);
  ASSERT_TRUE(predictor.usable());
  // Extents are (width, height), whereas the layer shapes below are (H, W, C).
  EXPECT_EQ(predictor.input_texture_extents(), Eigen::Vector2i(256, 192));
  EXPECT_EQ(predictor.GetModelType(), LUMA_WITH_HDR_RATIO);
  constexpr Operation kConv = Operation::kConvolution, kFc = Operation::kFullyConnected;
  constexpr Activation kRelu = Activation::kReLU, kLinear = Activation::kNone;
  const struct {
    const char* name;
    Operation op;
    int stride, padding;
    Eigen::Vector3i output;
    // Four channels share a texel, laid out along the width: 128 columns of 8 channels need 128 *
    // 2 = 256 texels. A convolution loops over kernel * input channels / 4 texels across and the
    // kernel down, so splat/conv2 has 3 * 8 / 4 = 6 by 3. A fully connected layer loops over its
    // entire input texture: global/fc1 reads 64 x 3 texels, which are the 768 values of a 3 x 4 x
    // 64 input, and packs its 256 outputs into 8 x 8 texels.
    int texture_width, texture_height, loop_width, loop_height;
    Activation activation;
  } want[] = {
      // clang-format off
      {"splat/conv1", kConv, 2, 0, {96, 128, 8}, 256, 96, 3, 3, kRelu},
      {"splat/conv2", kConv, 2, 0, {48, 64, 16}, 256, 48, 6, 3, kRelu},
      {"splat/conv3", kConv, 2, 0, {24, 32, 32}, 256, 24, 12, 3, kRelu},
      {"splat/conv4", kConv, 2, 0, {12, 16, 64}, 256, 12, 24, 3, kRelu},
      {"global/conv1", kConv, 2, 0, {6, 8, 64}, 128, 6, 48, 3, kRelu},
      {"global/conv2", kConv, 2, 0, {3, 4, 64}, 64, 3, 48, 3, kRelu},
      {"global/fc1", kFc, 0, 0, {256, 1, 1}, 8, 8, 64, 3, kRelu},
      {"global/fc2", kFc, 0, 0, {128, 1, 1}, 8, 4, 8, 8, kRelu},
      {"global/fc3", kFc, 0, 0, {64, 1, 1}, 16, 1, 8, 4, kLinear},
      {"local/conv1", kConv, 1, 1, {12, 16, 64}, 256, 12, 48, 3, kRelu},
      {"local/conv2", kConv, 1, 1, {12, 16, 64}, 256, 12, 48, 3, kRelu},
      {"prediction/conv1", kConv, 1, 0, {12, 16, 16}, 64, 12, 16, 1, kLinear},
      // clang-format on
  };
  const auto& layers = predictor.layers_info();
  // Fatal on a mismatch, since the loop and the checks after it index the list and the table by
  // position.
  ASSERT_EQ(layers.size(), 12u);
  for (size_t i = 0; i < layers.size(); ++i) {
    const LayerParams& l = layers[i];
    SCOPED_TRACE(l.name);
    EXPECT_EQ(l.name, std::string("inference/coefficients/") + want[i].name);
    EXPECT_EQ(l.operation_type, want[i].op);
    EXPECT_EQ(l.conv_stride, want[i].stride);
    EXPECT_EQ(l.padding, want[i].padding);
    EXPECT_EQ(l.output_shape, want[i].output);
    EXPECT_EQ(l.activations->width(), want[i].texture_width);
    EXPECT_EQ(l.activations->height(), want[i].texture_height);
    EXPECT_EQ(l.activations->internal_format(), GL_RGBA16F);
    EXPECT_EQ(l.loop_width, want[i].loop_width);
    EXPECT_EQ(l.loop_height, want[i].loop_height);
    EXPECT_EQ(l.activation, want[i].activation);
    // The first layer reads the texture passed to each prediction, so it has no input at
    // construction.
    EXPECT_EQ(l.input == nullptr, i == 0);
    if (i > 0) {
      // The network forks after splat/conv4: global/conv1 (4) and local/conv1 (9) both read layer
      // 3, and the others read the layer before them.
      EXPECT_EQ(l.input_shape,
                i == 4 || i == 9 ? layers[3].output_shape : layers[i - 1].output_shape);
    }
  }
  // The fusion's bias is the global path's last output, a single row of 16 texels.
  EXPECT_EQ(layers[10].biases, layers[8].activations);
  EXPECT_EQ(layers[10].biases->width(), 16);
  EXPECT_EQ(layers[10].biases->height(), 1);
  // Comparing pointers shows that the local path reads the splat texture itself, not the global
  // path's output that precedes it in the list.
  EXPECT_EQ(layers[9].input, layers[3].activations);
  EXPECT_EQ(layers[10].input, layers[9].activations);
}

TEST_F(GpuCoeffPredictorTest, DefaultNetworkRunsAsTheReference) {
  // The ratio reaches the first layer (luma x 8 clamps at 12 for bright pixels) and the gains.
  ExpectMatchesReference(DefaultDescription(), 8.0f, 8.0f);
  // Ratios below 1 run as 1: every predicted scale becomes a gain of exactly 1.
  ExpectMatchesReference(DefaultDescription(), 0.5f, 1.0f);
  // Other model types keep the predicted scales and ignore the fourth input channel.
  ExpectMatchesReference(DefaultDescription(LUMA), 8.0f, -1.0f);
}

// Covers what the default network does not: three row textures, all four columns in use, odd input
// sizes and a grid of only 2 slices.
TEST_F(GpuCoeffPredictorTest, ColorModelWith3x4GridRunsAsTheReference) {
  ExpectMatchesReference(Small3x4Description(), 2.0f, -1.0f);
}

TEST_F(GpuCoeffPredictorTest, RatioOfOneMakesEveryGainOne) {
  const BundleDescription d = DefaultDescription();
  const GpuCoeffPredictor predictor(Model(d), false);
  const kelp::gles::Texture2D input = Upload(RandomInput(192, 256, 5));
  const AffineBilateralGrid grid(predictor.output_shape());
  // The ratio 0.25 is positive, so it is accepted, and it then runs as 1.
  ASSERT_TRUE(predictor.PredictAndPermute(input.ref(), {}, 0.25f, grid));
  for (int z = 0; z < 8; ++z) {
    const std::vector<float> texels =
        kelp::gles::testing::ReadTextureLayer(grid.rows()[0].ref(), z);
    // Steps through the first channel of each texel, the gain; the second column is not
    // constrained here. Exact equality is fair because half floats hold 1 exactly.
    for (size_t i = 0; i < texels.size(); i += 4) ASSERT_EQ(texels[i], 1.0f);
  }
}

TEST_F(GpuCoeffPredictorTest, PerCallFailuresWriteNothing) {
  const GpuCoeffPredictor predictor(Model(DefaultDescription()), false);
  const kelp::gles::Texture2D input = Upload(RandomInput(192, 256, 5));
  // It has the network's input size, so the format is the only reason to refuse it.
  const kelp::gles::Texture2D integer(GL_RGBA8UI, 256, 192, 1);
  const AffineBilateralGrid grid(predictor.output_shape());
  const struct {
    kelp::gles::Texture2DRef input;
    // NaN is among the ratios because it fails every ordered comparison: a test for `ratio <= 0`
    // would let it through, while requiring `ratio > 0` rejects it.
    float ratio;
    const char* message;
  } cases[] = {
      {integer.ref(), 4.0f, "input texture has an unsupported internal format."},
      {input.ref(), 0.0f, "hdr_ratio should be > 0 when using the 1x2 hdr ratio model. Got: 0"},
      {input.ref(), -1.0f, "hdr_ratio should be > 0 when using the 1x2 hdr ratio model. Got: -1"},
      {input.ref(), NAN, "hdr_ratio should be > 0 when using the 1x2 hdr ratio model. Got: nan"},
  };
  for (const auto& c : cases) {
    kelp::CaptureStderr();
    EXPECT_FALSE(predictor.PredictAndPermute(c.input, {}, c.ratio, grid)) << c.message;
    EXPECT_THAT(kelp::GetCapturedStderr(), HasSubstr(c.message));
  }
  kelp::CaptureStderr();
  EXPECT_FALSE(predictor.AllocateInputTexture(GL_RGBA8UI).IsValid());
  EXPECT_THAT(kelp::GetCapturedStderr(),
              HasSubstr("input texture has an unsupported internal format."));
  // The caller asks only for a format; the size comes from the network, 256 wide and 192 high.
  const kelp::gles::Texture2D allocated = predictor.AllocateInputTexture(GL_RGBA16F);
  EXPECT_EQ(allocated.extents(), Eigen::Vector2i(256, 192));

  // A face model needs its face texture; without one it refuses silently.
  const GpuCoeffPredictor face(Model(DefaultDescription(LUMA_WITH_FACE)), false);
  kelp::CaptureStderr();
  // The grid made for the other predictor fits, since both models share the same grid shape. The
  // missing face texture is thus the only obstacle.
  EXPECT_FALSE(face.PredictAndPermute(input.ref(), {}, 4.0f, grid));
  EXPECT_EQ(kelp::GetCapturedStderr(), "");
}

TEST_F(GpuCoeffPredictorTest, LeavesTheCallersStateAsDocumented) {
  const GpuCoeffPredictor predictor(Model(DefaultDescription()), false);
  const kelp::gles::Texture2D input = Upload(RandomInput(192, 256, 5));
  const AffineBilateralGrid grid(predictor.output_shape());
  const kelp::gles::Framebuffer mine;
  // A framebuffer and a vertex array of the test's own are bound first, so that a pass that merely
  // reset the bindings to 0 instead of restoring them would be caught.
  mine.Bind();
  GLuint vao;
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  ASSERT_TRUE(predictor.PredictAndPermute(input.ref(), {}, 4.0f, grid));
  EXPECT_EQ(kelp::gles::Get<GLint>(GL_DRAW_FRAMEBUFFER_BINDING), mine.id());
  EXPECT_EQ(kelp::gles::Get<GLint>(GL_READ_FRAMEBUFFER_BINDING), mine.id());
  EXPECT_EQ(kelp::gles::Get<GLuint>(GL_VERTEX_ARRAY_BINDING), vao);
  kelp::gles::testing::ExpectPassLeftUnits0To2Clean(16, 12);
  glBindVertexArray(0);
  glDeleteVertexArrays(1, &vao);
  // `mine` is still bound, as the checks above require, and is released here before it goes out of
  // scope.
  kelp::gles::Framebuffer::UnbindAll();
}

// A predictor built from a graph it cannot run reports why and refuses to predict.
TEST_F(GpuCoeffPredictorTest, UnusableGraphsAreReportedAndNeverRun) {
  // Applies `change` to one layer of a fresh default description. Indices follow the list order: 0
  // to 3 splat, 4 and 5 global convolutions, 6 to 8 fully connected, 9 and 10 local, 11
  // prediction. A change of dimension must also resize the layer's weights, and its biases for
  // outputs, so that the layer agrees with itself and clashes only with its neighbours.
  auto spoil_layer = [](int index, auto change) {
    BundleDescription d = DefaultDescription();
    change(&d.layers[index]);
    return Model(d);
  };
  struct Case {
    const char* what;
    SavedTfModel model;
    const char* message;
  };
  std::vector<Case> cases;
  {
    SavedTfModel model = Model(DefaultDescription());
    model.coeff_prediction_proto_bytes = "not a graph";
    cases.push_back({"unparsable", model, "Failed to load TF model from a string_view."});
  }
  {
    BundleDescription d = DefaultDescription();
    // Removes both global convolutions, which moves global/fc1 from index 6 to 4. Its inputs are
    // then enlarged to the 12288 splat values, so the shapes agree and only the missing family is
    // left to report.
    d.layers.erase(d.layers.begin() + 4, d.layers.begin() + 6);
    // Without global convolutions the first fc layer would read the splat output.
    d.layers[4].inputs = 12 * 16 * 64;
    d.layers[4].weights.assign(size_t(12) * 16 * 64 * 256, 0.0f);
    cases.push_back({"missing family", Model(d),
                     "The graph structure is not supported. num_low_level_conv = 4, "
                     "num_global_conv = 0, num_global_fc = 3, num_local_conv = 2, "
                     "num_fuse_conv = 1"});
  }
  {
    SavedTfModel model = Model(DefaultDescription());
    tensorflow::GraphDef graph;
    graph.ParseFromString(model.coeff_prediction_proto_bytes);
    // Only the declared type of the weights node changes; the rest of the graph stays as it was.
    for (auto& node : *graph.mutable_node()) {
      if (node.name() == "inference/coefficients/splat/conv1/weights") {
        (*node.mutable_attr())["dtype"].set_type(tensorflow::DT_HALF);
      }
    }
    model.coeff_prediction_proto_bytes = graph.SerializeAsString();
    cases.push_back({"weights not float", model, "Failed to load weights."});
  }
  cases.push_back({"fc input is not the previous output",
                   spoil_layer(6,
                               [](LayerSpec* l) {
                                 // The layer before delivers 3 x 4 x 64 = 768 values, not 512.
                                 l->inputs = 512;
                                 l->weights.resize(size_t(512) * 256);
                               }),
                   "Input dimension is incorrect in inference/coefficients/global/fc1, "
                   "chan_in = 512"});
  cases.push_back({"fc output not whole rows",
                   spoil_layer(7,
                               [](LayerSpec* l) {
                                 // 120 outputs are 30 texels, which do not fill rows of 8; the
                                 // usual 128 make 32 texels, exactly 4 rows.
                                 l->outputs = 120;
                                 l->weights.resize(size_t(256) * 120);
                                 l->biases.resize(120);
                               }),
                   "Output dimension is incorrect in inference/coefficients/global/fc2, "
                   "chan_out = 120"});
  {
    // The fusion's 64 channels against a 32-value global vector.
    BundleDescription d = DefaultDescription();
    // The last fully connected layer is consistent in itself, so the error names local/conv2,
    // where the 32 values are to be added to 64 channels.
    d.layers[8].outputs = 32;
    d.layers[8].weights.resize(size_t(128) * 32);
    d.layers[8].biases.resize(32);
    cases.push_back({"fusion channels differ from the global output", Model(d),
                     "Output dimension is incorrect in inference/coefficients/local/conv2, "
                     "chan_out = 64"});
  }
  cases.push_back({"convolution input channels differ",
                   spoil_layer(1,
                               [](LayerSpec* l) {
                                 // splat/conv1 delivers 8 channels. The 9 below is the 3 x 3
                                 // kernel.
                                 l->inputs = 12;
                                 l->weights.resize(size_t(9) * 12 * 16);
                               }),
                   "Input dimension is incorrect in inference/coefficients/splat/conv2, "
                   "chan_in = 12"});
  {
    BundleDescription d = DefaultDescription();
    // Four slices of 1 x 2 coefficients take 8 channels, while the last layer still delivers 16.
    d.grid.set_depth(4);
    cases.push_back({"last layer does not fill the grid", Model(d),
                     "Output dimension is incorrect in inference/coefficients/prediction/conv1, "
                     "chan_out = 16"});
  }
  {
    SavedTfModel model = Model(DefaultDescription());
    tensorflow::GraphDef graph;
    graph.ParseFromString(model.coeff_prediction_proto_bytes);
    for (auto& node : *graph.mutable_node()) {
      if (node.name() == "inference/coefficients/splat/conv3/Conv2D") {
        node.mutable_attr()->erase("strides");
      }
    }
    model.coeff_prediction_proto_bytes = graph.SerializeAsString();
    cases.push_back({"no strides", model,
                     "Failed to read the convolution \"inference/coefficients/splat/conv3\"."});
  }
  {
    BundleDescription d = DefaultDescription();
    // PermuteDraws is fatal for an odd slice end, so this shape has to be rejected before the
    // draws are worked out; otherwise the process would end instead of reporting an error.
    d.grid.set_depth(7);
    cases.push_back(
        {"odd depth", Model(d), "Unsupported affine grid shape: 1 x 2 coefficients, depth 7."});
  }

  const kelp::gles::Texture2D input = Upload(RandomInput(192, 256, 5));
  for (const Case& c : cases) {
    // Construction and prediction are captured separately: the specific reason is expected once,
    // when the predictor is built, and the general refusal on the call.
    kelp::CaptureStderr();
    const GpuCoeffPredictor predictor(c.model, false);
    EXPECT_THAT(kelp::GetCapturedStderr(), HasSubstr(c.message)) << c.what;
    EXPECT_FALSE(predictor.usable()) << c.what;
    AffineBilateralGridShape shape = predictor.output_shape();
    // The cases that altered the depth get 8 back, so the grid itself is a supported one and the
    // refusal comes from the predictor.
    shape.depth = 8;
    const AffineBilateralGrid grid(shape);
    kelp::CaptureStderr();
    EXPECT_FALSE(predictor.PredictAndPermute(input.ref(), {}, 4.0f, grid)) << c.what;
    EXPECT_THAT(kelp::GetCapturedStderr(),
                HasSubstr("The coefficient network failed to load; nothing is predicted."))
        << c.what;
  }
}

// A draw covers min(attachments, 8) slices. With 16 attachments a depth of 16 therefore still
// takes two draws, and a depth below the limit takes one shorter draw.
TEST(PermuteDrawsTest, SplitsTheDepthByColorAttachments) {
  using Draws = std::vector<std::pair<int, int>>;
  EXPECT_EQ(PermuteDraws(8, 8), (Draws{{0, 8}}));
  EXPECT_EQ(PermuteDraws(8, 4), (Draws{{0, 4}, {4, 8}}));
  EXPECT_EQ(PermuteDraws(8, 16), (Draws{{0, 8}}));
  EXPECT_EQ(PermuteDraws(16, 16), (Draws{{0, 8}, {8, 16}}));
  EXPECT_EQ(PermuteDraws(2, 8), (Draws{{0, 2}}));
  EXPECT_TRUE(PermuteDraws(0, 8).empty());
}

TEST(PermuteDrawsDeathTest, OddSlicesAreFatal) {
  EXPECT_DEATH(PermuteDraws(7, 8), "z1 % 2 == 0");
  // The total depth of 12 is even, but the first draw would cover [0, 5) and end at an odd slice.
  EXPECT_DEATH(PermuteDraws(12, 5), "z1 % 2 == 0");
}

using GpuCoeffPredictorDeathTest = GpuCoeffPredictorTest;

// Unlike a bad graph, an unknown type ends the process. It is set after the model is built, so the
// graph and grid stay valid. The DeathTest suffix makes googletest run this suite ahead of the
// ordinary ones.
TEST_F(GpuCoeffPredictorDeathTest, UnknownModelTypeIsFatal) {
  SavedTfModel model = Model(DefaultDescription());
  model.metadata.set_model_type(UNKNOWN_MODEL_TYPE);
  EXPECT_DEATH(GpuCoeffPredictor(model, false), "Unsupported model type.");
}

TEST_F(GpuCoeffPredictorTest, ShaderModificationsDefineTheGrid) {
  // The braces give width, height, depth, rows and columns. The function is static, so no
  // predictor is built, and both shaders get the defines although this shape is 1 x 2.
  const auto modifications = GpuCoeffPredictor::GetShaderModifications({16, 12, 8, 1, 2});
  ASSERT_EQ(modifications.size(), 2u);
  EXPECT_EQ(modifications[0].filename, "inference_permute_1x2_es.frag");
  EXPECT_EQ(modifications[1].filename, "inference_permute_3x4_es.frag");
  for (const auto& m : modifications) {
    EXPECT_FALSE(m.new_name.has_value());
    EXPECT_FALSE(m.new_type.has_value());
    ASSERT_EQ(m.defines.size(), 4u);
    EXPECT_EQ(m.defines[0].name, "MAX_COLOR_ATTACHMENTS_");
    // The same limit of 8 that PermuteDraws puts on the slices of one draw; the two have to agree.
    EXPECT_EQ(m.defines[0].value, "8");
    EXPECT_EQ(m.defines[1].name, "AFFINE_GRID_WIDTH_");
    EXPECT_EQ(m.defines[1].value, "16");
    EXPECT_EQ(m.defines[2].name, "AFFINE_GRID_HEIGHT_");
    EXPECT_EQ(m.defines[2].value, "12");
    EXPECT_EQ(m.defines[3].name, "AFFINE_GRID_DEPTH_");
    EXPECT_EQ(m.defines[3].value, "8");
  }
}

}  // namespace
}  // namespace lumagrid::gl
