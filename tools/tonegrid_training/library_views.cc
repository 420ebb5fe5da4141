// Runs a build of the tonegrid library, loaded as the camera service loads it, over the views of
// a directory at every HDR ratio of the evaluation, so that `evaluate_library.py` can score what
// the library itself renders (rather than the PyTorch model) against the fusion targets, and two
// builds can be compared on the same views and weights.
//
//   library_views LIBRARY VIEW_DIR OUT_DIR
//
// Every VIEW_DIR/NNNN.pfm (256 x 192, the built-in model's input size, so the pipeline reduces
// nothing) becomes OUT_DIR/NNNN_r<ratio>.f32: the output's RGB as little-endian float32, top row
// first, the same orientation as the view.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "base/file_write.h"
#include "gpu/gles/testing/headless_context.h"
#include "gpu/gles/testing/read_back.h"
#include "gpu/gles/texture.h"
#include "host/lumagrid_tarn.h"
#include "image/pfm.h"

namespace {

using Pipeline = tarn::LumagridLinearRgbPipelineTarn;
using CreatePipelineFn = std::unique_ptr<Pipeline> (*)(const Pipeline::Options&, std::string);

// The ratios tools/tonegrid_training evaluates at.
constexpr float kRatios[] = {2, 4, 8, 16};

CreatePipelineFn LoadFactory(const char* library) {
  void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return nullptr;
  }
  return reinterpret_cast<CreatePipelineFn>(
      dlvsym(handle,
             "_ZN4tarn29LumagridLinearRgbPipelineTarn14CreatePipelineERKNS0_7OptionsENSt7__"
             "cxx1112basic_stringIcSt11char_traitsIcESaIcEEE",
             "LIBLUMAGRID_1.0"));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: library_views LIBRARY VIEW_DIR OUT_DIR\n");
    return 2;
  }
  auto context = kelp::gles::testing::HeadlessContext::Create();
  if (!context.ok()) {
    std::fprintf(stderr, "no GL context: %s\n", std::string(context.status().message()).c_str());
    return 1;
  }
  const CreatePipelineFn create = LoadFactory(argv[1]);
  if (create == nullptr) {
    std::fprintf(stderr, "%s has no CreatePipeline of version LIBLUMAGRID_1.0\n", argv[1]);
    return 1;
  }
  std::vector<std::filesystem::path> views;
  for (const auto& entry : std::filesystem::directory_iterator(argv[2])) {
    if (entry.path().extension() == ".pfm") views.push_back(entry.path());
  }
  std::sort(views.begin(), views.end());
  std::filesystem::create_directories(argv[3]);

  std::unique_ptr<Pipeline> pipeline;
  int width = 0, height = 0;
  for (const std::filesystem::path& path : views) {
    const auto image = kelp::ReadPfm(path.string());
    if (!image.ok()) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), std::string(image.status().message()).c_str());
      return 1;
    }
    if (pipeline == nullptr || image->width() != width || image->height() != height) {
      width = image->width();
      height = image->height();
      pipeline = create({width, height, width, height, GL_RGBA16F, 0.03f, 30.0f}, "");
    }
    std::vector<float> rgba(size_t{4} * width * height, 1.0f);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        for (int c = 0; c < 3; ++c) rgba[(size_t{1} * y * width + x) * 4 + c] = (*image)(x, y, c);
      }
    }
    const kelp::gles::Texture2D input =
        kelp::gles::testing::UploadTexture(GL_RGBA16F, width, height, rgba);
    const kelp::gles::Texture2D output(GL_RGBA16F, width, height, 1);
    for (float ratio : kRatios) {
      const bool ran =
          pipeline->Run({static_cast<GLint>(input.id()), GL_RGBA16F, width, height},
                        {Pipeline::Texture2DInfo::kInvalidTextureId, 0, 0, 0},
                        {static_cast<GLint>(output.id()), GL_RGBA16F, width, height}, ratio);
      if (!ran) {
        std::fprintf(stderr, "%s: Run failed at ratio %g\n", path.c_str(), ratio);
        return 1;
      }
      const std::vector<float> texels = kelp::gles::testing::ReadTexture(output.ref());
      std::vector<float> rgb;
      rgb.reserve(size_t{3} * width * height);
      for (size_t i = 0; i < texels.size(); i += 4)
        rgb.insert(rgb.end(), {texels[i], texels[i + 1], texels[i + 2]});
      const std::string out =
          absl::StrFormat("%s/%s_r%g.f32", argv[3], path.stem().string(), ratio);
      const absl::Status written = kelp::file::WriteStringToFile(
          out,
          absl::string_view(reinterpret_cast<const char*>(rgb.data()), rgb.size() * sizeof(float)));
      if (!written.ok()) {
        std::fprintf(stderr, "%s\n", std::string(written.message()).c_str());
        return 1;
      }
    }
  }
  std::printf("%zu views at %zu ratios written to %s\n", views.size(), std::size(kRatios), argv[3]);
  return 0;
}
