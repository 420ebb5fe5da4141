// The tone-mapping pipeline beside the tone mappers a camera service could run instead, in one
// process and one GL context, at 1920 x 1080 and 4000 x 3000:
//
//   - `Run` of the exported pipeline with the built-in model, and its three parts apart: the
//     reduction to the network's input, the network with the permutation into the grid, and the
//     full-resolution render;
//   - a copy of the input into an RGBA16F texture, one full-screen pass: the floor any
//     full-resolution GPU pass on this rasteriser pays;
//   - OpenCV's Reinhard, Drago and Mantiuk tone mappers on the linear frame, and its exposure
//     fusion of the HDR pair in display space (the merge the built-in network imitates), on two
//     threads, their outputs kept between calls as a service calling them frame after frame would.
//
// Every figure is the median of `iterations` timed calls (default 20) after two untimed ones; GPU
// work ends in glFinish inside the timing. Prints one table: milliseconds and the ratio to the copy
// pass of the same size.
//
//   build/bench/tonegrid_bench [iterations]
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include "bench/median_ms.h"
#include "gpu/gles/buffer.h"
#include "gpu/gles/framebuffer.h"
#include "gpu/gles/gl_utils.h"
#include "gpu/gles/shader.h"
#include "gpu/gles/shader_manager.h"
#include "gpu/gles/testing/headless_context.h"
#include "gpu/gles/testing/read_back.h"
#include "gpu/gles/texture.h"
#include "host/lumagrid_tarn.h"
#include "image/pfm.h"
#include "lumagrid/gl/affine_bilateral_grid.h"
#include "lumagrid/gl/gpu_coeff_predictor.h"
#include "lumagrid/gl/image_processor.h"
#include "lumagrid/gl/renderer.h"
#include "lumagrid/gl/shader_resources.h"
#include "lumagrid/models/tarn_camera_model_resources.h"
#include "lumagrid/saved_tf_model.h"

namespace {

using kelp::gles::Texture2D;
using Pipeline = tarn::LumagridLinearRgbPipelineTarn;

constexpr float kHdrRatio = 8.0f;
// Untimed calls first: the first draw of every program pays the rasteriser's JIT.
constexpr int kWarmUp = 2;

// Prints its figure on stderr as it goes: a full run takes minutes on a busy machine.
double MedianMs(const char* what, int iterations, const std::function<void()>& call) {
  const double ms = kelp::bench::MedianMs(kWarmUp, iterations, call);
  std::fprintf(stderr, "%s: %.1f ms\n", what, ms);
  return ms;
}

// The bundled HDR sample scaled so that its brightest value is 1 (the short exposure of the
// pair), enlarged to width x height. RGB float.
cv::Mat ShortFrame(const cv::Mat& sample, int width, int height) {
  double brightest;
  cv::minMaxLoc(sample.reshape(1), nullptr, &brightest);
  cv::Mat frame;
  cv::resize(sample / brightest, frame, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
  return frame;
}

cv::Mat LoadSample() {
  const auto image = kelp::ReadPfm(KELP_HDR_SAMPLE);
  if (!image.ok()) return cv::Mat();
  cv::Mat sample(image->height(), image->width(), CV_32FC3);
  for (int y = 0; y < image->height(); ++y) {
    for (int x = 0; x < image->width(); ++x) {
      for (int c = 0; c < 3; ++c) sample.at<cv::Vec3f>(y, x)[c] = (*image)(x, y, c);
    }
  }
  return sample;
}

Texture2D UploadFrame(const cv::Mat& frame) {
  std::vector<float> rgba(size_t{4} * frame.cols * frame.rows, 1.0f);
  for (int y = 0; y < frame.rows; ++y) {
    const cv::Vec3f* row = frame.ptr<cv::Vec3f>(y);
    for (int x = 0; x < frame.cols; ++x) {
      for (int c = 0; c < 3; ++c) rgba[(size_t{1} * y * frame.cols + x) * 4 + c] = row[x][c];
    }
  }
  return kelp::gles::testing::UploadTexture(GL_RGBA16F, frame.cols, frame.rows, rgba);
}

// A full-screen pass that writes every input texel unchanged.
class CopyPass {
 public:
  CopyPass()
      : vertex_(kelp::gles::ShaderType::VERTEX_SHADER,
                "#version 300 es\n"
                "layout(location = 0) in vec2 vXY;\n"
                "void main() { gl_Position = vec4(vXY, 0.0, 1.0); }\n"),
        fragment_(kelp::gles::ShaderType::FRAGMENT_SHADER,
                  "#version 300 es\n"
                  "precision highp float;\n"
                  "uniform highp sampler2D uInput;\n"
                  "out vec4 color;\n"
                  "void main() { color = texelFetch(uInput, ivec2(gl_FragCoord.xy), 0); }\n"),
        program_(std::vector<const kelp::gles::Shader*>{&vertex_, &fragment_}),
        rect_(-1, -1, 2, 2) {}

  bool valid() const { return program_.IsValid(); }

  void Run(const Texture2D& input, const Texture2D& output) const {
    fbo_.Bind();
    fbo_.Attach(GL_COLOR_ATTACHMENT0, output.ref(), 0);
    glViewport(0, 0, output.width(), output.height());
    program_.UseProgram();
    glActiveTexture(GL_TEXTURE0);
    input.ref().Bind();
    rect_.SetAsVertexInput();
    rect_.Draw();
    glFinish();
  }

 private:
  kelp::gles::Shader vertex_;
  kelp::gles::Shader fragment_;
  kelp::gles::ShaderProgram program_;
  kelp::gles::ScreenSpaceRect rect_;
  kelp::gles::Framebuffer fbo_;
};

// The pipeline's three parts as `Run` chains them for an input and output of one size, each
// timed on its own.
class Parts {
 public:
  explicit Parts(const lumagrid::SavedTfModel& model)
      : shader_manager_(lumagrid::gl::shader_resources_create(), {}),
        image_processor_(shader_manager_.shaders()),
        predictor_(model, false),
        renderer_(model.guide_coeffs[0], lumagrid::gl::RendererCurves1x2()),
        reduced_(predictor_.AllocateInputTexture(GL_RGBA16F)),
        grid_(predictor_.output_shape()) {}

  void Reduce(const Texture2D& input) {
    if (intermediate_.texture().height() != input.height()) {
      intermediate_ = lumagrid::gl::ImageProcessor::AllocateSeparableBoxDownsampleIntermediate(
          GL_RGBA16F, input.extents(), reduced_.texture().extents());
    }
    image_processor_.SeparableBoxDownsample(input.ref(), true, intermediate_,
                                            reduced_.render_target_desc());
    glFinish();
  }

  void Predict() {
    predictor_.PredictAndPermute(reduced_.texture().ref(), {}, kHdrRatio, grid_);
    glFinish();
  }

  void Render(const Texture2D& input, const Texture2D& output) {
    fbo_.Bind();
    fbo_.Attach(GL_COLOR_ATTACHMENT0, output.ref(), 0);
    lumagrid::gl::RendererOptions options;
    options.texture_matrix = kelp::gles::TextureSpaceFromNdc();
    options.output = kelp::gles::RenderTargetDesc(output.extents(), &fbo_);
    options.options_1x2 = {0.03f, 30.0f, 0.0f, false, {}};
    renderer_.Render(input.ref(), grid_, options);
    glFinish();
  }

 private:
  kelp::gles::ShaderManager shader_manager_;
  lumagrid::gl::ImageProcessor image_processor_;
  lumagrid::gl::GpuCoeffPredictor predictor_;
  lumagrid::gl::Renderer renderer_;
  kelp::gles::Texture2DRenderTarget reduced_;
  kelp::gles::Texture2DRenderTarget intermediate_;
  lumagrid::gl::AffineBilateralGrid grid_;
  kelp::gles::Framebuffer fbo_;
};

struct Row {
  std::string method;
  double ms[2];
};

}  // namespace

int main(int argc, char** argv) {
  const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  auto context = kelp::gles::testing::HeadlessContext::Create();
  const cv::Mat sample = LoadSample();
  if (!context.ok() || sample.empty()) {
    std::fprintf(stderr, "no GL context or no HDR sample\n");
    return 1;
  }
  cv::setNumThreads(2);
  // OpenCV's operators allocate their full-size temporaries on every call. glibc gives blocks
  // above 32 MB back to the system on free, so each call of a 12 MP operator would otherwise
  // fault in fresh pages and time the kernel: kept in the heap, they stay warm between calls, as
  // in a service that tone-maps frame after frame.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
  lumagrid::LoadTfModelOptions load;
  load.coeff_prediction_proto_filename = "frozen_graph.pb";
  load.guide_coeff_filenames = {"guide_coeffs.pb"};
  load.model_metadata_proto_filename = "metadata.pb";
  const std::unique_ptr<lumagrid::SavedTfModel> model =
      lumagrid::SavedTfModelFromFileToc(lumagrid::tarn_camera_model_resources_create(), load);
  if (model == nullptr) return 1;
  CopyPass copy;
  Parts parts(*model);
  if (!copy.valid()) return 1;

  const int sizes[2][2] = {{1920, 1080}, {4000, 3000}};
  std::vector<Row> rows = {{"`Run`, built-in model", {}},
                           {"copy pass into RGBA16F (the floor)", {}},
                           {"OpenCV Reinhard", {}},
                           {"OpenCV Drago", {}},
                           {"OpenCV Mantiuk", {}},
                           {"OpenCV exposure fusion", {}},
                           {"`Run`: reduction to 256 x 192", {}},
                           {"`Run`: network and grid", {}},
                           {"`Run`: full-resolution render", {}}};
  for (int s = 0; s < 2; ++s) {
    const int width = sizes[s][0], height = sizes[s][1];
    const cv::Mat frame = ShortFrame(sample, width, height);
    const Texture2D input = UploadFrame(frame);
    const Texture2D output(GL_RGBA16F, width, height, 1);

    const Pipeline::Options options = {width, height, width, height, GL_RGBA16F, 0.03f, 30.0f};
    const std::unique_ptr<Pipeline> pipeline = Pipeline::CreatePipeline(options, "");
    const Pipeline::Texture2DInfo in = {static_cast<GLint>(input.id()), GL_RGBA16F, width, height};
    const Pipeline::Texture2DInfo out = {static_cast<GLint>(output.id()), GL_RGBA16F, width,
                                         height};
    const Pipeline::Texture2DInfo none = {Pipeline::Texture2DInfo::kInvalidTextureId, 0, 0, 0};
    bool ran = true;
    rows[0].ms[s] = MedianMs("Run", iterations, [&] {
      ran = pipeline->Run(in, none, out, kHdrRatio) && ran;
      glFinish();
    });
    if (!ran) {
      std::fprintf(stderr, "Run failed\n");
      return 1;
    }
    rows[1].ms[s] = MedianMs("copy", iterations, [&] { copy.Run(input, output); });
    // The parts are timed by the wall clock, each on its own and ending in glFinish. This
    // context lists GL_EXT_disjoint_timer_query, but on this software rasteriser a
    // GL_TIME_ELAPSED_EXT query around a part does not time its work: around the render it gave
    // 0.4 ms at 1920 x 1080 and 1.1 ms at 4000 x 3000, where the render takes about 20 and
    // 120 ms by the clock.
    rows[6].ms[s] = MedianMs("reduction", iterations, [&] { parts.Reduce(input); });
    rows[7].ms[s] = MedianMs("network", iterations, [&] { parts.Predict(); });
    rows[8].ms[s] = MedianMs("render", iterations, [&] { parts.Render(input, output); });

    cv::Mat mapped;
    const cv::Ptr<cv::Tonemap> tone_mappers[3] = {
        cv::createTonemapReinhard(), cv::createTonemapDrago(), cv::createTonemapMantiuk()};
    for (int t = 0; t < 3; ++t) {
      rows[2 + t].ms[s] = MedianMs(rows[2 + t].method.c_str(), iterations,
                                   [&] { tone_mappers[t]->process(frame, mapped); });
    }
    // Fusion merges the two exposures in display space (gamma 1/2.2, 0 to 255), as the built-in
    // model's targets were made.
    auto display = [](const cv::Mat& linear) {
      cv::Mat clipped = cv::min(cv::max(linear, 0.0), 1.0), shown;
      cv::pow(clipped, 1 / 2.2, shown);
      return cv::Mat(shown * 255);
    };
    const std::vector<cv::Mat> pair = {display(frame), display(frame * kHdrRatio)};
    const cv::Ptr<cv::MergeMertens> merge = cv::createMergeMertens();
    cv::Mat fused;
    rows[5].ms[s] = MedianMs("fusion", iterations, [&] { merge->process(pair, fused); });
  }

  std::printf("Median of %d calls; x copy = ratio to the copy pass of the same size.\n\n",
              iterations);
  std::printf("| method | 1920x1080 | x copy | 4000x3000 | x copy |\n");
  std::printf("|---|---|---|---|---|\n");
  for (const Row& row : rows) {
    std::printf("| %s | %.1f ms | %.2f | %.1f ms | %.2f |\n", row.method.c_str(), row.ms[0],
                row.ms[0] / rows[1].ms[0], row.ms[1], row.ms[1] / rows[1].ms[1]);
  }
  return 0;
}
