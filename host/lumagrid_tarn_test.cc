// The tonegrid library as the camera service uses it: loaded with dlopen and driven through the
// versioned factory only, on a real HDR frame, against the CPU computation of the whole frame.
#include "host/lumagrid_tarn.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "base/testing/captured_stderr.h"
#include "build_tools/default_model.h"
#include "gmock/gmock.h"
#include "gpu/gles/framebuffer.h"
#include "gpu/gles/half_float.h"
#include "gpu/gles/sampler.h"
#include "gpu/gles/testing/gl_test.h"
#include "gpu/gles/testing/read_back.h"
#include "gtest/gtest.h"
#include "image/pfm.h"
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
    kelp::CaptureStderr();
    EXPECT_FALSE(pipeline->Run(c.input, kNoTexture, c.output, c.ratio)) << c.message;
    EXPECT_THAT(kelp::GetCapturedStderr(), HasSubstr(c.message));
  }
  // The pipeline stays usable.
  EXPECT_TRUE(pipeline->Run(Info(input), kNoTexture, Info(output), 4.0f));
}

// Names that are not textures are refused before any GL call: nothing is written and the host's
// context has no GL error afterwards.
TEST_F(LumagridTarnTest, NamesThatAreNotTexturesFail) {
  const auto pipeline = Create(320, 240, 160, 120);
  const kelp::gles::Texture2D input(GL_RGBA16F, 320, 240, 1);
  const kelp::gles::Texture2D output(GL_RGBA16F, 160, 120, 1);
  const kelp::gles::Texture2D prediction(GL_RGBA16F, 256, 192, 1);
  GLuint deleted = 0;
  glGenTextures(1, &deleted);
  glBindTexture(GL_TEXTURE_2D, deleted);
  glBindTexture(GL_TEXTURE_2D, 0);
  glDeleteTextures(1, &deleted);
  GLuint never_bound = 0;
  glGenTextures(1, &never_bound);
  const GLint never_created = 0x7fff0000;
  auto with_id = [](Pipeline::Texture2DInfo info, GLint id) {
    info.id = id;
    return info;
  };
  const struct {
    Pipeline::Texture2DInfo input, prediction, output;
    const char* message;
  } cases[] = {
      {Info(input), kNoTexture, with_id(Info(output), 0), "output is not a texture: 0"},
      {Info(input), kNoTexture, with_id(Info(output), never_created), "output is not a texture"},
      {Info(input), kNoTexture, with_id(Info(output), deleted), "output is not a texture"},
      {Info(input), kNoTexture, with_id(Info(output), never_bound), "output is not a texture"},
      {Info(input), kNoTexture, with_id(Info(output), -7), "output is not a texture: -7"},
      {with_id(Info(input), 0), kNoTexture, Info(output), "input is not a texture: 0"},
      {with_id(Info(input), deleted), kNoTexture, Info(output), "input is not a texture"},
      {with_id(Info(input), never_created), kNoTexture, Info(output), "input is not a texture"},
      {Info(input), with_id(Info(prediction), deleted), Info(output),
       "input_coeff_prediction is not a texture"},
  };
  for (const auto& c : cases) {
    kelp::CaptureStderr();
    EXPECT_FALSE(pipeline->Run(c.input, c.prediction, c.output, 4.0f)) << c.message;
    EXPECT_THAT(kelp::GetCapturedStderr(), HasSubstr(c.message));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.message;
  }
  glDeleteTextures(1, &never_bound);
  // A prediction input named 0 counts as absent.
  EXPECT_TRUE(pipeline->Run(Info(input), with_id(Info(prediction), 0), Info(output), 4.0f));
}

// Existing textures that cannot serve as a 2-D input or output are refused too, and a refused
// output never sends the frame into the texture the previous call drew.
TEST_F(LumagridTarnTest, TexturesThatCannotServeFail) {
  const Tensor frame = Frame();
  const auto pipeline = Create(frame.width, frame.height, 160, 120);
  const kelp::gles::Texture2D input =
      kelp::gles::testing::UploadTexture(GL_RGBA16F, frame.width, frame.height, frame.data);
  const kelp::gles::Texture2D black(GL_RGBA16F, frame.width, frame.height, 1);
  const kelp::gles::Texture2D output(GL_RGBA16F, 160, 120, 1);
  const kelp::gles::Texture2D prediction(GL_RGBA16F, 256, 192, 1);
  const kelp::gles::Texture3D volume(GL_RGBA16F, 160, 120, 2, 1);
  const kelp::gles::Texture2D integer_output(GL_RGBA8UI, 160, 120, 1);
  GLuint no_storage = 0;
  glGenTextures(1, &no_storage);
  glBindTexture(GL_TEXTURE_2D, no_storage);
  glBindTexture(GL_TEXTURE_2D, 0);
  auto as = [](Pipeline::Texture2DInfo info, GLint id) {
    info.id = id;
    return info;
  };
  const GLint volume_id = static_cast<GLint>(volume.id());
  const struct {
    Pipeline::Texture2DInfo input, prediction, output;
    const char* message;
    GLenum error;  // What the call that revealed it leaves pending.
  } cases[] = {
      // Used to return true, leaving the frame in the previous call's output.
      {Info(black), kNoTexture, as(Info(output), volume_id), "output is not a 2-D texture",
       GL_INVALID_OPERATION},
      // Used to return true with a black frame.
      {as(Info(input), volume_id), kNoTexture, Info(output), "input is not a 2-D texture",
       GL_INVALID_OPERATION},
      {Info(input), as(Info(prediction), volume_id), Info(output),
       "input_coeff_prediction is not a 2-D texture", GL_INVALID_OPERATION},
      // Used to return true, having written nothing.
      {Info(input), kNoTexture, as(Info(output), static_cast<GLint>(no_storage)),
       "output cannot be drawn into.", GL_NO_ERROR},
      // Used to return true, having filled it with what GL leaves undefined: the passes write
      // floats, which an integer texture cannot hold.
      {Info(input), kNoTexture, Info(integer_output), "output cannot be drawn into.", GL_NO_ERROR},
  };
  ASSERT_TRUE(pipeline->Run(Info(input), kNoTexture, Info(output), 4.0f));
  const std::vector<float> drawn = kelp::gles::testing::ReadTexture(output.ref());
  for (const auto& c : cases) {
    kelp::CaptureStderr();
    EXPECT_FALSE(pipeline->Run(c.input, c.prediction, c.output, 4.0f)) << c.message;
    EXPECT_THAT(kelp::GetCapturedStderr(), HasSubstr(c.message));
    EXPECT_EQ(glGetError(), c.error) << c.message;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.message;
    EXPECT_EQ(kelp::gles::testing::ReadTexture(output.ref()), drawn) << c.message;
  }
  glDeleteTextures(1, &no_storage);
  EXPECT_TRUE(pipeline->Run(Info(input), kNoTexture, Info(output), 4.0f));
}

// The GL state a host may leave set between its own draws, by name, as Run must give it back.
using GlState = std::map<std::string, std::vector<GLint>>;

GLint Get(GLenum name) {
  GLint value = 0;
  glGetIntegerv(name, &value);
  return value;
}

GlState Snapshot() {
  GlState state;
  const std::pair<const char*, GLenum> capabilities[] = {
      {"scissor", GL_SCISSOR_TEST},
      {"blend", GL_BLEND},
      {"depth", GL_DEPTH_TEST},
      {"stencil", GL_STENCIL_TEST},
      {"dither", GL_DITHER},
      {"cull", GL_CULL_FACE},
      {"discard", GL_RASTERIZER_DISCARD},
      {"polygon offset", GL_POLYGON_OFFSET_FILL}};
  for (const auto& [name, cap] : capabilities) state[name] = {glIsEnabled(cap)};
  GLboolean mask[4];
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  state["colour mask"] = {mask[0], mask[1], mask[2], mask[3]};
  const std::pair<const char*, GLenum> values[] = {
      {"draw framebuffer", GL_DRAW_FRAMEBUFFER_BINDING},
      {"read framebuffer", GL_READ_FRAMEBUFFER_BINDING},
      {"program", GL_CURRENT_PROGRAM},
      {"vertex array", GL_VERTEX_ARRAY_BINDING},
      {"array buffer", GL_ARRAY_BUFFER_BINDING},
      {"renderbuffer", GL_RENDERBUFFER_BINDING},
      {"unpack alignment", GL_UNPACK_ALIGNMENT},
      {"pack alignment", GL_PACK_ALIGNMENT},
      {"blend src", GL_BLEND_SRC_RGB},
      {"depth func", GL_DEPTH_FUNC},
      {"cull face", GL_CULL_FACE_MODE},
      {"front face", GL_FRONT_FACE},
      {"active texture", GL_ACTIVE_TEXTURE}};
  for (const auto& [name, value] : values) state[name] = {Get(value)};
  GLint box[4];
  glGetIntegerv(GL_VIEWPORT, box);
  state["viewport"] = {box[0], box[1], box[2], box[3]};
  glGetIntegerv(GL_SCISSOR_BOX, box);
  state["scissor box"] = {box[0], box[1], box[2], box[3]};
  const GLint active = Get(GL_ACTIVE_TEXTURE);
  for (GLint unit = 0; unit < Get(GL_MAX_TEXTURE_IMAGE_UNITS); ++unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    state[absl::StrFormat("unit %02d", unit)] = {
        Get(GL_TEXTURE_BINDING_2D), Get(GL_TEXTURE_BINDING_3D), Get(GL_SAMPLER_BINDING)};
  }
  glActiveTexture(active);
  return state;
}

// The entries of `after` that differ from `before`, as "name: before -> after" lines.
std::string Changes(const GlState& before, const GlState& after) {
  std::string changes;
  for (const auto& [name, value] : before) {
    const auto it = after.find(name);
    if (it != after.end() && it->second == value) continue;
    absl::StrAppend(&changes, name, ": ", absl::StrJoin(value, ","), " -> ",
                    it == after.end() ? "none" : absl::StrJoin(it->second, ","), "\n");
  }
  return changes;
}

// The GL defaults of everything Snapshot reads, as the other tests run.
void ResetToDefaults() {
  for (GLenum cap : {GL_SCISSOR_TEST, GL_BLEND, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_CULL_FACE,
                     GL_RASTERIZER_DISCARD, GL_POLYGON_OFFSET_FILL}) {
    glDisable(cap);
  }
  glEnable(GL_DITHER);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glBlendFunc(GL_ONE, GL_ZERO);
  glDepthFunc(GL_LESS);
  glStencilFunc(GL_ALWAYS, 0, ~0u);
  glCullFace(GL_BACK);
  glFrontFace(GL_CCW);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glUseProgram(0);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  for (GLint unit = Get(GL_MAX_TEXTURE_IMAGE_UNITS) - 1; unit >= 0; --unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindTexture(GL_TEXTURE_3D, 0);
    glBindSampler(unit, 0);
  }
  glViewport(0, 0, 1, 1);
}

// A newly linked program of the host's own.
GLuint LinkHostProgram() {
  const char* vertex = "#version 300 es\nvoid main() { gl_Position = vec4(0.0); }\n";
  const char* fragment =
      "#version 300 es\nprecision mediump float;\nout vec4 o;\nvoid main() { o = vec4(1.0); }\n";
  const GLuint p = glCreateProgram();
  for (auto [type, source] :
       {std::pair{GL_VERTEX_SHADER, vertex}, {GL_FRAGMENT_SHADER, fragment}}) {
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    glAttachShader(p, shader);
    glDeleteShader(shader);
  }
  glLinkProgram(p);
  return p;
}

// One linked program of the host's own, kept for the whole test process.
GLuint HostProgram() {
  static const GLuint program = LinkHostProgram();
  return program;
}

// Whatever fragment state and bindings the host left, Run writes the frame it writes on a context
// at its defaults, and the host gets its own state back.
TEST_F(LumagridTarnTest, HostStateNeitherChangesTheFrameNorIsLost) {
  const Tensor frame = Frame();
  const auto pipeline = Create(frame.width, frame.height, 160, 120);
  const kelp::gles::Texture2D input =
      kelp::gles::testing::UploadTexture(GL_RGBA16F, frame.width, frame.height, frame.data);
  const kelp::gles::Texture2D output(GL_RGBA16F, 160, 120, 1);
  ResetToDefaults();
  ASSERT_TRUE(pipeline->Run(Info(input), kNoTexture, Info(output), 8.0f));
  const std::vector<float> clean = kelp::gles::testing::ReadTexture(output.ref());

  const kelp::gles::Texture2D host_target(GL_RGBA8, 4, 4, 1);
  const kelp::gles::Framebuffer host_framebuffer;
  const kelp::gles::Texture3D host_volume(GL_RGBA8, 2, 2, 2, 1);
  const kelp::gles::Sampler host_sampler(kelp::gles::Sampler::NearestClampToEdge());
  GLuint host_vertex_array = 0;
  glGenVertexArrays(1, &host_vertex_array);
  // Every binding a pass could touch, set to objects of the host's.
  auto bindings = [&] {
    host_framebuffer.Bind();
    host_framebuffer.Attach(GL_COLOR_ATTACHMENT0, host_target.ref(), 0);
    glViewport(1, 2, 3, 4);
    glUseProgram(HostProgram());
    glBindVertexArray(host_vertex_array);
    for (GLint unit = 0; unit < Get(GL_MAX_TEXTURE_IMAGE_UNITS); ++unit) {
      glActiveTexture(GL_TEXTURE0 + unit);
      glBindTexture(GL_TEXTURE_2D, host_target.id());
      glBindTexture(GL_TEXTURE_3D, host_volume.id());
      glBindSampler(unit, host_sampler.id());
    }
    glActiveTexture(GL_TEXTURE5);
  };
  const struct {
    const char* name;
    std::function<void()> set;
  } cases[] = {
      {"scissor test", [] { glEnable(GL_SCISSOR_TEST), glScissor(0, 0, 1, 1); }},
      {"colour mask", [] { glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_TRUE); }},
      {"blending", [] { glEnable(GL_BLEND), glBlendFunc(GL_ZERO, GL_ONE); }},
      {"depth test", [] { glEnable(GL_DEPTH_TEST), glDepthFunc(GL_NEVER); }},
      {"stencil test", [] { glEnable(GL_STENCIL_TEST), glStencilFunc(GL_NEVER, 0, ~0u); }},
      {"no dithering", [] { glDisable(GL_DITHER); }},
      {"culling", [] { glEnable(GL_CULL_FACE), glCullFace(GL_FRONT_AND_BACK); }},
      {"rasterizer discard", [] { glEnable(GL_RASTERIZER_DISCARD); }},
      {"bindings", bindings},
  };
  for (const auto& c : cases) {
    ResetToDefaults();
    // A stale frame in the output, so that a pass that draws nothing shows.
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    {
      const kelp::gles::Framebuffer fbo;
      fbo.Bind();
      fbo.Attach(GL_COLOR_ATTACHMENT0, output.ref(), 0);
      glClear(GL_COLOR_BUFFER_BIT);
    }
    c.set();
    const GlState before = Snapshot();
    EXPECT_TRUE(pipeline->Run(Info(input), kNoTexture, Info(output), 8.0f)) << c.name;
    EXPECT_EQ(Changes(before, Snapshot()), "") << c.name;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.name;
    ResetToDefaults();
    EXPECT_EQ(kelp::gles::testing::ReadTexture(output.ref()), clean) << c.name;
  }
  glDeleteVertexArrays(1, &host_vertex_array);
}

// A host may delete its program while it is current: GL keeps the program until another is put
// in use, which Run does only to draw. A frame refused before drawing leaves it current; after a
// drawn frame it is gone and the host gets no program back. Putting its name back in use used to
// leave GL_INVALID_VALUE in the host's context.
TEST_F(LumagridTarnTest, AProgramDeletedWhileCurrentLastsUntilAFrameIsDrawn) {
  const auto pipeline = Create(320, 240, 160, 120);
  const kelp::gles::Texture2D input(GL_RGBA16F, 320, 240, 1);
  const kelp::gles::Texture2D wrong(GL_RGBA16F, 32, 32, 1);
  const kelp::gles::Texture2D output(GL_RGBA16F, 160, 120, 1);
  const struct {
    const char* name;
    Pipeline::Texture2DInfo input;
    bool drawn;
  } cases[] = {
      {"refused frame", Info(wrong), false},
      {"drawn frame", Info(input), true},
  };
  for (const auto& c : cases) {
    const GLuint program = LinkHostProgram();
    glUseProgram(program);
    glDeleteProgram(program);
    kelp::CaptureStderr();
    EXPECT_EQ(pipeline->Run(c.input, kNoTexture, Info(output), 4.0f), c.drawn) << c.name;
    kelp::GetCapturedStderr();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.name;
    EXPECT_EQ(Get(GL_CURRENT_PROGRAM), c.drawn ? 0 : static_cast<GLint>(program)) << c.name;
    glUseProgram(0);
  }
}

// Framebuffers and vertex arrays belong to the context they were made in; GL shares only textures,
// programs, samplers and buffers. In another context, even one sharing the pipeline's textures,
// Run used to return true having drawn nothing, leaving GL_INVALID_OPERATION there. It is refused
// before any GL call, and works again in its own context.
TEST_F(LumagridTarnTest, ARunInAnotherContextFails) {
  const auto pipeline = Create(320, 240, 160, 120);
  const kelp::gles::Texture2D input(GL_RGBA16F, 320, 240, 1);
  const kelp::gles::Texture2D output(GL_RGBA16F, 160, 120, 1);
  const EGLDisplay display = eglGetCurrentDisplay();
  const EGLContext own = eglGetCurrentContext();
  const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0,
                               EGL_NONE};
  const EGLContext shared = eglCreateContext(display, EGL_NO_CONFIG_KHR, own, attributes);
  ASSERT_NE(shared, EGL_NO_CONTEXT);
  ASSERT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, shared));
  // A stale frame in the output, so that a pass that draws shows.
  {
    const kelp::gles::Framebuffer fbo;
    fbo.Bind();
    fbo.Attach(GL_COLOR_ATTACHMENT0, output.ref(), 0);
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  const std::vector<float> stale = kelp::gles::testing::ReadTexture(output.ref());
  kelp::CaptureStderr();
  EXPECT_FALSE(pipeline->Run(Info(input), kNoTexture, Info(output), 4.0f));
  EXPECT_THAT(kelp::GetCapturedStderr(), HasSubstr("the GL context it was created in"));
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_EQ(kelp::gles::testing::ReadTexture(output.ref()), stale);
  ASSERT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, own));
  EXPECT_TRUE(eglDestroyContext(display, shared));
  EXPECT_TRUE(pipeline->Run(Info(input), kNoTexture, Info(output), 4.0f));
  EXPECT_NE(kelp::gles::testing::ReadTexture(output.ref()), stale);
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

// Sizes no texture can have used to give a pipeline that failed every frame, or (with a network
// input from the host) one that returned true having drawn nothing, leaving GL_INVALID_VALUE in
// the host's context.
TEST_F(LumagridTarnDeathTest, SizesItCannotHandleEndTheProcess) {
  GLint largest = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
  const Pipeline::Options cases[] = {
      {0, 0, 0, 0, GL_RGBA16F, 0, 0},
      {-1, -1, -1, -1, GL_RGBA16F, 0, 0},
      {320, 240, 0, 0, GL_RGBA16F, 0, 0},
      {320, 240, 160, -120, GL_RGBA16F, 0, 0},
      {largest + 1, 240, 320, 240, GL_RGBA16F, 0, 0},
      {320, largest + 1, 320, 240, GL_RGBA16F, 0, 0},
  };
  for (const Pipeline::Options& options : cases) {
    EXPECT_DEATH(Factory()(options, ""), "SetInputOutputExtents")
        << options.input_width << "x" << options.input_height << " to " << options.output_width
        << "x" << options.output_height;
  }
}

// A guide whose colour matrix does not match the grid used to give a pipeline that returned
// true for every frame, drawn by the 3 x 4 render pass from a grid of 1 x 2 coefficients.
TEST_F(LumagridTarnDeathTest, AGuideThatDoesNotMatchItsGridEndsTheProcess) {
  lumagrid::BundleDescription description = TrainedModel();
  lumagrid::FloatMatrix* ccm = description.guide.mutable_ccm();
  ccm->set_rows(3);
  ccm->set_cols(4);
  ccm->clear_data_row_major();
  for (int i = 0; i < 12; ++i) ccm->add_data_row_major(i % 5 == 0 ? 1.0f : 0.0f);
  lumagrid::FloatMatrix* mix = description.guide.mutable_mix_matrix();
  mix->set_cols(4);
  mix->clear_data_row_major();
  for (float v : {0.25f, 0.25f, 0.25f, 0.0f}) mix->add_data_row_major(v);
  const std::string dir = ::testing::TempDir() + "/mismatched_bundle";
  ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
  ASSERT_TRUE(lumagrid::WriteBundleToDirectory(description, dir).ok());
  const Pipeline::Options options = {320, 240, 320, 240, GL_RGBA16F, 0, 0};
  EXPECT_DEATH(Factory()(options, dir), "GuideMatchesGrid");
}

TEST_F(LumagridTarnDeathTest, AMissingBundleEndsTheProcess) {
  const Pipeline::Options options = {320, 240, 320, 240, GL_RGBA16F, 0, 0};
  EXPECT_DEATH(Factory()(options, ::testing::TempDir() + "/no-such-bundle"),
               "saved_model != nullptr");
}

}  // namespace
}  // namespace tarn
