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

void ExpectPassLeftUnits0To2Clean(int viewport_width, int viewport_height) {
  GLint value = -1;
  glGetIntegerv(GL_CURRENT_PROGRAM, &value);
  EXPECT_EQ(value, 0) << "program in use";
  glGetIntegerv(GL_ACTIVE_TEXTURE, &value);
  EXPECT_EQ(value, GL_TEXTURE0) << "active unit";
  for (GLuint unit = 0; unit < 3; ++unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
    EXPECT_EQ(value, 0) << "texture on unit " << unit;
    glGetIntegerv(GL_SAMPLER_BINDING, &value);
    EXPECT_EQ(value, 0) << "sampler on unit " << unit;
  }
  glActiveTexture(GL_TEXTURE0);
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], viewport_width);
  EXPECT_EQ(viewport[3], viewport_height);
}

void GlTest::SetUp() {
  // Once a context has drawn, the software rasteriser's threads are running; a death test that
  // forks the process can then deadlock on a lock one of them held. The threadsafe style runs the
  // dying statement in a fresh run of the test binary instead.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CreateProcessContext();
  ASSERT_NE(process_context, nullptr) << "No headless OpenGL ES 3.0 context: " << *creation_error;
  ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "GL error left by an earlier test";
}

void GlTest::TearDown() {
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "GL error left by this test";
}

}  // namespace kelp::gles::testing
