// Proves that the shared GPU fixture gives a real OpenGL ES 3 context that renders into
// half-float textures, the one capability every GPU pass of the tonegrid library relies on.
#include <GLES3/gl3.h>

#include <array>
#include <string>

#include "gpu/gles/testing/gl_test.h"
#include "gtest/gtest.h"

namespace kelp::gles::testing {
namespace {

constexpr char kVertexShader[] = R"(#version 300 es
void main() {
  // One triangle covering the whole viewport.
  vec2 corner = vec2(float((gl_VertexID & 1) << 2) - 1.0, float((gl_VertexID & 2) << 1) - 1.0);
  gl_Position = vec4(corner, 0.0, 1.0);
})";

// gl_FragCoord.x is 0.5, 1.5 and so on at pixel centres, so its floor adds the column index to red
// and makes every column differ.
constexpr char kFragmentShader[] = R"(#version 300 es
precision highp float;
uniform vec4 uColor;
layout(location = 0) out vec4 fragColor;
void main() { fragColor = uColor + vec4(floor(gl_FragCoord.x), 0.0, 0.0, 0.0); }
)";

// ADD_FAILURE records the error without returning, which a function with a return value needs, as
// ASSERT macros only work in void ones. The shader name is returned even after a failure, and the
// link check in the caller then stops the test.
GLuint Compile(GLenum type, const char* source) {
  const GLuint shader = glCreateShader(type);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[1024] = {};
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    ADD_FAILURE() << "shader compile failed: " << log;
  }
  return shader;
}

using HeadlessContextTest = GlTest;

TEST_F(HeadlessContextTest, IsOpenGlEs3) {
  const std::string version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // accepts any 3.x version.
  EXPECT_EQ(version.rfind("OpenGL ES 3.", 0), 0u) << version;
  GLint attachments = 0;
  glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &attachments);
  // OpenGL ES 3.0 guarantees at least four colour attachments.
  EXPECT_GE(attachments, 4);
}

TEST_F(HeadlessContextTest, RendersIntoHalfFloatTextureAndReadsBack) {
  constexpr int kWidth = 4;
  constexpr int kHeight = 2;
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA16F, kWidth, kHeight);
  GLuint framebuffer = 0;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  // Core OpenGL ES 3.0 does not require RGBA16F to be renderable, so this is where a driver
  // without that ability fails.
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));

  const GLuint program = glCreateProgram();
  const GLuint vs = Compile(GL_VERTEX_SHADER, kVertexShader);
  const GLuint fs = Compile(GL_FRAGMENT_SHADER, kFragmentShader);
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  GLint linked = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  ASSERT_TRUE(linked);
  glUseProgram(program);
  // Values outside [0, 1] and with fractional bits prove a float target, not a normalised one.
  glUniform4f(glGetUniformLocation(program, "uColor"), 0.25f, -2.0f, 1024.5f, 0.0009765625f);
  // The vertex array stays empty, since the shader reads no attributes.
  GLuint vertex_array = 0;
  glGenVertexArrays(1, &vertex_array);
  glBindVertexArray(vertex_array);
  // There is no surface to give the viewport a size, so it is set to match the texture.
  glViewport(0, 0, kWidth, kHeight);
  glDrawArrays(GL_TRIANGLES, 0, 3);

  std::array<float, 4 * kWidth * kHeight> pixels{};
  glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_FLOAT, pixels.data());
  ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // Rows are tightly packed with four floats per pixel: pixel (1, 1) starts at 4 * (1 * 4 + 1)
      // = 20, and its red should be 1.25.
      const float* p = &pixels[4 * (y * kWidth + x)];
      EXPECT_EQ(p[0], 0.25f + x) << x << "," << y;
      EXPECT_EQ(p[1], -2.0f);
      EXPECT_EQ(p[2], 1024.0f);  // 1024.5 is not a half float: the nearest is 1024.
      // This is 2 to the power of -10, which a half float holds exactly.
      EXPECT_EQ(p[3], 0.0009765625f);
    }
  }

  // The context is shared by every test in the process, so bindings are reset here. The texture
  // needs no unbinding, because deleting a bound texture resets its binding to 0.
  glBindVertexArray(0);
  glUseProgram(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteVertexArrays(1, &vertex_array);
  glDeleteProgram(program);
  glDeleteShader(vs);
  glDeleteShader(fs);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteTextures(1, &texture);
}

}  // namespace
}  // namespace kelp::gles::testing
