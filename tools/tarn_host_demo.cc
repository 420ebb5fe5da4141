// Plays the camera service: creates a headless OpenGL ES 3.0 context, loads both libraries the
// way the service does (dlopen, then the versioned factory symbol) and reports what each offers.
//
//   tarn_host_demo [--exposure-lib PATH] [--tonegrid-lib PATH]
#include <dlfcn.h>

#include <GLES3/gl3.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "gpu/gles/testing/headless_context.h"

namespace {

constexpr char kVersion[] = "LIBLUMAGRID_1.0";

struct Library {
  const char* title;
  std::string path;
  const char* factory_name;  // Demangled, for the report.
  const char* factory_symbol;
};

// Loads one library and looks its factory up at the shared version node. Returns the handle, or
// null after printing why it could not be loaded.
void* Load(const Library& library) {
  void* handle = dlopen(library.path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::printf("%s: cannot load %s: %s\n", library.title, library.path.c_str(), dlerror());
    return nullptr;
  }
  std::printf("%s: loaded %s\n", library.title, library.path.c_str());
  void* factory = dlvsym(handle, library.factory_symbol, kVersion);
  std::printf("  %s@%s: %s\n", library.factory_name, kVersion,
              factory != nullptr ? "exported" : "not built yet");
  return handle;
}

}  // namespace

int main(int argc, char** argv) {
  Library exposure{"exposure library", KELP_AE_LIBRARY, "tarn::KelpAe::CreateInstance()",
                   "_ZN4tarn6KelpAe14CreateInstanceEv"};
  Library tonegrid{
      "tonegrid library", LUMAGRID_LIBRARY,
      "tarn::LumagridLinearRgbPipelineTarn::CreatePipeline(const Options&, std::string)",
      "_ZN4tarn29LumagridLinearRgbPipelineTarn14CreatePipelineERKNS0_7OptionsENSt7__"
      "cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"};
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--exposure-lib") == 0) exposure.path = argv[i + 1];
    if (std::strcmp(argv[i], "--tonegrid-lib") == 0) tonegrid.path = argv[i + 1];
  }

  auto context = kelp::gles::testing::HeadlessContext::Create();
  if (!context.ok()) {
    std::fprintf(stderr, "No OpenGL ES 3.0 context: %s\n", context.status().ToString().c_str());
    return 1;
  }
  std::printf("GL context: %s, %s\n", reinterpret_cast<const char*>(glGetString(GL_VERSION)),
              reinterpret_cast<const char*>(glGetString(GL_RENDERER)));

  void* exposure_handle = Load(exposure);
  void* tonegrid_handle = Load(tonegrid);
  // Like the service, keep both libraries loaded until the process ends.
  return exposure_handle != nullptr && tonegrid_handle != nullptr ? 0 : 1;
}
