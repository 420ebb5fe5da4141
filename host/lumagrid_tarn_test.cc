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

// The committed view of a CC0 panorama (a room with a sunlit window), scaled so that its
// brightest pixel is 1 (the short exposure of an HDR pair keeps its highlights) and rounded to
// the half floats the input texture holds. RGBA.
Tensor Frame() {
  const auto image = kelp::ReadPfm(LUMAGRID_TESTDATA "/interior_window.pfm");
  EXPECT_TRUE(image.ok()) << image.status();
  float brightest = 0;
  for (int y = 0; y < image->height(); ++y) {
    for (int x = 0; x < image->width(); ++x) {
      for (int c = 0; c < 3; ++c) brightest = std::max(brightest, (*image)(x, y, c));
    }
  }
  Tensor frame(image->height(), image->width(), 4);
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      for (int c = 0; c < 3; ++c) {
        frame.at(y, x, c) = kelp::gles::RoundToHalf((*image)(x, y, c) / brightest);
      }
      frame.at(y, x, 3) = 1.0f;
    }
  }
  return frame;
}

Pipeline::Texture2DInfo Info(const kelp::gles::Texture2D& texture) {
  return {static_cast<GLint>(texture.id()), texture.internal_format(), texture.width(),
          texture.height()};
}

constexpr Pipeline::Texture2DInfo kNoTexture = {Pipeline::Texture2DInfo::kInvalidTextureId, 0, 0,
                                                0};

class LumagridTarnTest : public kelp::gles::testing::GlTest {
 protected:
  std::unique_ptr<Pipeline> Create(int in_w, int in_h, int out_w, int out_h) {
    // The record's format and ratio limits are ignored by the library.
    const Pipeline::Options options = {in_w, in_h, out_w, out_h, GL_RGBA8, 5.0f, 6.0f};
    return Factory()(options, "");
  }

  // Runs the frame at `hdr_ratio` into an output of the given size and compares every texel
  // with the reference.
  void ExpectMatchesReference(int out_w, int out_h, float hdr_ratio, const Tensor* network_input) {
    const Tensor frame = Frame();
    const auto pipeline = Create(frame.width, frame.height, out_w, out_h);
    const kelp::gles::Texture2D input =
        kelp::gles::testing::UploadTexture(GL_RGBA16F, frame.width, frame.height, frame.data);
    const kelp::gles::Texture2D output(GL_RGBA16F, out_w, out_h, 1);
    kelp::gles::Texture2D prediction;
    if (network_input != nullptr) {
      prediction = kelp::gles::testing::UploadTexture(GL_RGBA16F, network_input->width,
                                                      network_input->height, network_input->data);
    }
    ASSERT_TRUE(pipeline->Run(Info(input), network_input ? Info(prediction) : kNoTexture,
                              Info(output), hdr_ratio));
    const std::vector<float> gpu = kelp::gles::testing::ReadTexture(output.ref());

    lumagrid::testing::ReferencePipelineOptions options;
    options.output_width = out_w;
    options.output_height = out_h;
    options.hdr_ratio = hdr_ratio;
    options.network_input = network_input;
    const Tensor reference = lumagrid::testing::RunReferencePipeline(
        lumagrid::DefaultModelDescription(),
        lumagrid::GuideCoeffsFromProtoMessage(lumagrid::DefaultGuide()), frame, options);
    ASSERT_EQ(gpu.size(), reference.data.size());
    float worst = 0;
    for (size_t i = 0; i < gpu.size(); ++i) {
      worst = std::max(worst, std::fabs(gpu[i] - reference.data[i]) /
                                  (1.0f / 1024 * std::fabs(reference.data[i]) + 1e-4f));
    }
    // In units of a half-float step of the value (plus a small absolute floor).
    EXPECT_LT(worst, 4.0f) << out_w << "x" << out_h << " at ratio " << hdr_ratio;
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
  ASSERT_TRUE(lumagrid::WriteBundleToDirectory(lumagrid::DefaultModelDescription(), dir).ok());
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
