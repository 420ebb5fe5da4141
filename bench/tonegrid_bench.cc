// The exported tone-mapping pipeline on a 1920 x 1080 frame beside exposure fusion of the same HDR
// pair at the same size: the multi-scale merge the built-in network was trained to reproduce
// (tools/tonegrid_training/README.md). The pipeline runs on the software rasteriser of a headless
// OpenGL ES context; each iteration waits for the GPU to finish.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include "gpu/gles/testing/headless_context.h"
#include "gpu/gles/testing/read_back.h"
#include "gpu/gles/texture.h"
#include "host/lumagrid_tarn.h"
#include "image/pfm.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr float kHdrRatio = 8.0f;

// The bundled HDR sample enlarged to 1920 x 1080, scaled so that its brightest value is 1: the
// short exposure of the pair. RGB float.
cv::Mat ShortFrame() {
  const auto image = kelp::ReadPfm(KELP_HDR_SAMPLE);
  if (!image.ok()) return cv::Mat();
  cv::Mat sample(image->height(), image->width(), CV_32FC3);
  for (int y = 0; y < image->height(); ++y) {
    for (int x = 0; x < image->width(); ++x) {
      for (int c = 0; c < 3; ++c) sample.at<cv::Vec3f>(y, x)[c] = (*image)(x, y, c);
    }
  }
  double brightest;
  cv::minMaxLoc(sample.reshape(1), nullptr, &brightest);
  cv::Mat frame;
  cv::resize(sample / brightest, frame, cv::Size(kWidth, kHeight), 0, 0, cv::INTER_LINEAR);
  return frame;
}

void BM_TonegridPipeline(benchmark::State& state) {
  auto context = kelp::gles::testing::HeadlessContext::Create();
  const cv::Mat frame = ShortFrame();
  if (!context.ok() || frame.empty()) {
    state.SkipWithError("no GL context or no HDR sample");
    return;
  }
  std::vector<float> rgba(size_t{4} * kWidth * kHeight, 1.0f);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      for (int c = 0; c < 3; ++c)
        rgba[(size_t{1} * y * kWidth + x) * 4 + c] = frame.at<cv::Vec3f>(y, x)[c];
    }
  }
  const kelp::gles::Texture2D input_texture =
      kelp::gles::testing::UploadTexture(GL_RGBA16F, kWidth, kHeight, rgba);
  const kelp::gles::Texture2D output_texture(GL_RGBA16F, kWidth, kHeight, 1);

  using Pipeline = tarn::LumagridLinearRgbPipelineTarn;
  const Pipeline::Options options = {kWidth, kHeight, kWidth, kHeight, GL_RGBA16F, 0.03f, 30.0f};
  std::unique_ptr<Pipeline> pipeline = Pipeline::CreatePipeline(options, "");
  const Pipeline::Texture2DInfo input = {static_cast<GLint>(input_texture.id()), GL_RGBA16F, kWidth,
                                         kHeight};
  const Pipeline::Texture2DInfo output = {static_cast<GLint>(output_texture.id()), GL_RGBA16F,
                                          kWidth, kHeight};
  const Pipeline::Texture2DInfo none = {Pipeline::Texture2DInfo::kInvalidTextureId, 0, 0, 0};
  for (auto _ : state) {
    if (!pipeline->Run(input, none, output, kHdrRatio)) state.SkipWithError("Run failed");
    glFinish();
  }
}
BENCHMARK(BM_TonegridPipeline)->Unit(benchmark::kMillisecond)->UseRealTime();

// The merge alone, on the two exposures already in display space (gamma 1/2.2, 0 to 255).
void BM_ExposureFusion(benchmark::State& state) {
  const cv::Mat frame = ShortFrame();
  if (frame.empty()) {
    state.SkipWithError("no HDR sample");
    return;
  }
  auto display = [](const cv::Mat& linear) {
    cv::Mat clipped = cv::min(cv::max(linear, 0.0), 1.0), shown;
    cv::pow(clipped, 1 / 2.2, shown);
    return cv::Mat(shown * 255);
  };
  const std::vector<cv::Mat> pair = {display(frame), display(frame * kHdrRatio)};
  const cv::Ptr<cv::MergeMertens> merge = cv::createMergeMertens();
  cv::Mat fused;
  for (auto _ : state) {
    merge->process(pair, fused);
    benchmark::DoNotOptimize(fused.data);
  }
}
BENCHMARK(BM_ExposureFusion)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
