#include "gpu/gles/testing/gl_test.h"

#include <dlfcn.h>

#include <memory>
#include <string>

#include "gpu/gles/testing/headless_context.h"

namespace kelp::gles::testing {
namespace {

// The context lives until the process ends: tests never tear it down in between.
HeadlessContext* process_context = nullptr;
std::string* creation_error = nullptr;

void CreateProcessContext() {
  static bool created = [] {
    // Keep the software rasteriser mapped until exit, so leak checkers see its allocations as
    // reachable rather than as leaks of an unloaded library.
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
    absl::StatusOr<std::unique_ptr<HeadlessContext>> context = HeadlessContext::Create();
    if (!context.ok()) {
      creation_error = new std::string(context.status().ToString());
      return false;
    }
    process_context = context->release();
    return true;
  }();
  (void)created;
}

}  // namespace

void GlTest::SetUp() {
  CreateProcessContext();
  ASSERT_NE(process_context, nullptr) << "No headless OpenGL ES 3.0 context: " << *creation_error;
  ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "GL error left by an earlier test";
}

void GlTest::TearDown() {
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "GL error left by this test";
}

}  // namespace kelp::gles::testing
