// The tonegrid library as the camera service uses it: loaded with dlopen and driven through the
// versioned factory only, on a real HDR frame, against the CPU computation of the whole frame.
#include "host/lumagrid_tarn.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "gmock/gmock.h"
#include "gpu/gles/half_float.h"
#include "gpu/gles/testing/gl_test.h"
#include "gpu/gles/testing/read_back.h"
#include "gtest/gtest.h"
#include "image/pfm.h"
#include "lumagrid/models/default_model.h"
#include "lumagrid/testing/reference_pipeline.h"

namespace tarn {
namespace {

using lumagrid::testing::Tensor;
using ::testing::HasSubstr;
using Pipeline = LumagridLinearRgbPipelineTarn;
using CreatePipelineFn = std::unique_ptr<Pipeline> (*)(const Pipeline::Options&, std::string);

CreatePipelineFn Factory() {
  static CreatePipelineFn factory = [] {
    void* handle = dlopen(LUMAGRID_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    EXPECT_NE(handle, nullptr) << dlerror();
    return reinterpret_cast<CreatePipelineFn>(
        dlvsym(handle,
               "_ZN4tarn29LumagridLinearRgbPipelineTarn14CreatePipelineERKNS0_7OptionsENSt7__"
               "cxx1112basic_stringIcSt11char_traitsIcESaIcEEE",
               "LIBLUMAGRID_1.0"));
  }();
  return factory;
}

// The built-in model's description with the trained weights the library embeds.
lumagrid::BundleDescription TrainedModel() {
  auto d = lumagrid::DefaultModelDescription(LUMAGRID_DEFAULT_WEIGHTS);
  EXPECT_TRUE(d.ok()) << d.status();
  return d.ok() ? *std::move(d) : lumagrid::DefaultModelArchitecture();
}

kelp::InterleavedImageF ReadImage(const std::string& path) {
  absl::StatusOr<kelp::InterleavedImageF> image = kelp::ReadPfm(path);
  EXPECT_TRUE(image.ok()) << image.status();
  return image.ok() ? *std::move(image) : kelp::InterleavedImageF();
}

// `image` as RGBA, divided by `scale` and rounded to the half floats the input texture holds.
Tensor ToFrame(const kelp::InterleavedImageF& image, float scale = 1.0f) {
  Tensor frame(image.height(), image.width(), 4);
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      for (int c = 0; c < 3; ++c)
        frame.at(y, x, c) = kelp::gles::RoundToHalf(image(x, y, c) / scale);
      frame.at(y, x, 3) = 1.0f;
    }
  }
  return frame;
}

// The committed view of a CC0 panorama (a room with a sunlit window), scaled so that its
// brightest pixel is 1 (the short exposure of an HDR pair keeps its highlights).
Tensor Frame() {
  const kelp::InterleavedImageF image = ReadImage(LUMAGRID_TESTDATA "/interior_window.pfm");
  float brightest = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      for (int c = 0; c < 3; ++c) brightest = std::max(brightest, image(x, y, c));
    }
  }
  return ToFrame(image, brightest);
}

Pipeline::Texture2DInfo Info(const kelp::gles::Texture2D& texture) {
  return {static_cast<GLint>(texture.id()), texture.internal_format(), texture.width(),
          texture.height()};
}

constexpr Pipeline::Texture2DInfo kNoTexture = {Pipeline::Texture2DInfo::kInvalidTextureId, 0, 0,
                                                0};

// The whole-frame CPU computation with the trained model.
Tensor Reference(const Tensor& frame, int out_w, int out_h, float hdr_ratio,
                 const Tensor* network_input = nullptr) {
  static const lumagrid::BundleDescription* const model =
      new lumagrid::BundleDescription(TrainedModel());
  lumagrid::testing::ReferencePipelineOptions options;
  options.output_width = out_w;
  options.output_height = out_h;
  options.hdr_ratio = hdr_ratio;
  options.network_input = network_input;
  return lumagrid::testing::RunReferencePipeline(
      *model, lumagrid::GuideCoeffsFromProtoMessage(lumagrid::DefaultGuide()), frame, options);
}

// Differences between two RGBA outputs in half-float steps of `expected`'s values (with a floor
// of 1e-4 for values near 0): the worst and the mean over all values.
struct HalfSteps {
  float worst = 0;
  float mean = 0;
};

HalfSteps Compare(const std::vector<float>& actual, const std::vector<float>& expected) {
  EXPECT_EQ(actual.size(), expected.size());
  const size_t n = std::min(actual.size(), expected.size());
  HalfSteps steps;
  double total = 0;
  for (size_t i = 0; i < n; ++i) {
    const float d =
        std::fabs(actual[i] - expected[i]) / (1.0f / 1024 * std::fabs(expected[i]) + 1e-4f);
    steps.worst = std::max(steps.worst, d);
    total += d;
  }
  steps.mean = n > 0 ? static_cast<float>(total / n) : 0.0f;
  return steps;
}

// How far a whole frame may be from another computation of it. The trained network runs in
// half-float textures whose arithmetic llvmpipe carries out in 16 bits, through twelve layers:
// measured worst 4.8 steps and means up to 0.53 on the test frames. A systematic fault moves
// the mean (a guide offset of 0.005 alone gives dozens of steps); the worst catches local ones.
void ExpectAgree(const std::vector<float>& actual, const std::vector<float>& expected,
                 const std::string& what) {
  const HalfSteps steps = Compare(actual, expected);
  EXPECT_LT(steps.worst, 8.0f) << what;
  EXPECT_LT(steps.mean, 1.0f) << what;
}

class LumagridTarnTest : public kelp::gles::testing::GlTest {
 protected:
  std::unique_ptr<Pipeline> Create(int in_w, int in_h, int out_w, int out_h) {
    // The record's format and ratio limits are ignored by the library.
    const Pipeline::Options options = {in_w, in_h, out_w, out_h, GL_RGBA8, 5.0f, 6.0f};
    return Factory()(options, "");
  }

  // Runs `frame` through the library at `hdr_ratio` into an output of the given size.
  std::vector<float> RunLibrary(const Tensor& frame, int out_w, int out_h, float hdr_ratio,
                                const Tensor* network_input = nullptr) {
    const auto pipeline = Create(frame.width, frame.height, out_w, out_h);
    const kelp::gles::Texture2D input =
        kelp::gles::testing::UploadTexture(GL_RGBA16F, frame.width, frame.height, frame.data);
    const kelp::gles::Texture2D output(GL_RGBA16F, out_w, out_h, 1);
    kelp::gles::Texture2D prediction;
    if (network_input != nullptr) {
      prediction = kelp::gles::testing::UploadTexture(GL_RGBA16F, network_input->width,
                                                      network_input->height, network_input->data);
    }
    EXPECT_TRUE(pipeline->Run(Info(input), network_input ? Info(prediction) : kNoTexture,
                              Info(output), hdr_ratio));
    return kelp::gles::testing::ReadTexture(output.ref());
  }

  // Runs the frame at `hdr_ratio` into an output of the given size and compares every texel
  // with the reference.
  void ExpectMatchesReference(int out_w, int out_h, float hdr_ratio, const Tensor* network_input) {
    const Tensor frame = Frame();
    const std::vector<float> gpu = RunLibrary(frame, out_w, out_h, hdr_ratio, network_input);
    const Tensor reference = Reference(frame, out_w, out_h, hdr_ratio, network_input);
    ExpectAgree(gpu, reference.data, absl::StrFormat("%dx%d at ratio %g", out_w, out_h, hdr_ratio));
  }
};

TEST_F(LumagridTarnTest, EqualSizesMatchTheReference) {
  ExpectMatchesReference(320, 240, 8.0f, nullptr);
  // Ratios beyond the limits are clamped to [0.03, 30]; below 1 the gains are 1.
  ExpectMatchesReference(320, 240, 100.0f, nullptr);
  ExpectMatchesReference(320, 240, 0.5f, nullptr);
}

TEST_F(LumagridTarnTest, ReducedOutputsMatchTheReference) {
  ExpectMatchesReference(160, 120, 8.0f, nullptr);
  ExpectMatchesReference(200, 150, 4.0f, nullptr);
}

TEST_F(LumagridTarnTest, CallerSuppliedNetworkInputMatchesTheReference) {
  const Tensor network_input = lumagrid::testing::BoxDownsample(Frame(), 256, 192, true);
  ExpectMatchesReference(320, 240, 8.0f, &network_input);
}

// The library runs the trained model as its training computed it. On held-out views, the PyTorch
// output (written by tools/tonegrid_training/make_fixtures.py from the committed weights, float32
// throughout), the CPU reference (with the GPU's half-float storage) and the library through its
// exported entry agree. The views are kept small (128 x 96); the network sees them enlarged to its
// input size by the box filter's nearest taps, given to the library as its network input.
TEST_F(LumagridTarnTest, RunsTheTrainedModelAsTrained) {
  for (int view : {0, 1}) {
    const Tensor frame =
        ToFrame(ReadImage(absl::StrFormat("%s/trained/view_%d.pfm", LUMAGRID_TESTDATA, view)));
    const Tensor network_input = lumagrid::testing::BoxDownsample(frame, 256, 192, true);
    for (int ratio : {4, 16}) {
      const Tensor trained = ToFrame(ReadImage(
          absl::StrFormat("%s/trained/view_%d_ratio_%d.pfm", LUMAGRID_TESTDATA, view, ratio)));
      const Tensor reference = Reference(frame, frame.width, frame.height, ratio, &network_input);
      const std::vector<float> gpu =
          RunLibrary(frame, frame.width, frame.height, ratio, &network_input);
      const std::string what = absl::StrFormat("view %d at ratio %d", view, ratio);
      ExpectAgree(reference.data, trained.data, what + ": reference vs PyTorch");
      ExpectAgree(gpu, reference.data, what + ": library vs reference");
      ExpectAgree(gpu, trained.data, what + ": library vs PyTorch");
    }
  }
}

TEST_F(LumagridTarnTest, FramesOfTheWrongSizeOrWithoutARatioFail) {
  const auto pipeline = Create(320, 240, 160, 120);
  const kelp::gles::Texture2D input(GL_RGBA16F, 320, 240, 1);
  const kelp::gles::Texture2D wrong(GL_RGBA16F, 32, 32, 1);
  const kelp::gles::Texture2D output(GL_RGBA16F, 160, 120, 1);
  const struct {
    Pipeline::Texture2DInfo input, output;
    float ratio;
    const char* message;
  } cases[] = {
      {Info(wrong), Info(output), 4.0f, "input did not have expected extents: 32x32 vs. 320 240"},
      {Info(input), Info(wrong), 4.0f, "output did not have expected extents."},
      {Info(input), Info(output), 0.0f, "Failed to predict affine grid."},
      {Info(input), Info(output), -2.0f,
       "hdr_ratio should be > 0 when using the 1x2 hdr ratio model. Got: -1"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(pipeline->Run(c.input, kNoTexture, c.output, c.ratio)) << c.message;
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr(c.message));
  }
  // The pipeline stays usable.
  EXPECT_TRUE(pipeline->Run(Info(input), kNoTexture, Info(output), 4.0f));
}

TEST_F(LumagridTarnTest, ABundleDirectoryLoadsLikeTheBuiltInModel) {
  const std::string dir = ::testing::TempDir() + "/bundle";
  ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
  ASSERT_TRUE(lumagrid::WriteBundleToDirectory(TrainedModel(), dir).ok());
  const Tensor frame = Frame();
  const kelp::gles::Texture2D input =
      kelp::gles::testing::UploadTexture(GL_RGBA16F, frame.width, frame.height, frame.data);
  std::vector<float> outputs[2];
  for (int i = 0; i < 2; ++i) {
    const Pipeline::Options options = {frame.width, frame.height, 160, 120, GL_RGBA16F, 0, 0};
    const auto pipeline = Factory()(options, i == 0 ? "" : dir);
    const kelp::gles::Texture2D output(GL_RGBA16F, 160, 120, 1);
    ASSERT_TRUE(pipeline->Run(Info(input), kNoTexture, Info(output), 8.0f));
    outputs[i] = kelp::gles::testing::ReadTexture(output.ref());
  }
  EXPECT_EQ(outputs[0], outputs[1]);
}

using LumagridTarnDeathTest = LumagridTarnTest;

TEST_F(LumagridTarnDeathTest, AMissingBundleEndsTheProcess) {
  const Pipeline::Options options = {320, 240, 320, 240, GL_RGBA16F, 0, 0};
  EXPECT_DEATH(Factory()(options, ::testing::TempDir() + "/no-such-bundle"),
               "saved_model != nullptr");
}

}  // namespace
}  // namespace tarn
