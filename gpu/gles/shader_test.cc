/*
 * Checks four layers of the shader code in turn: shader types taken from file names, #define lines
 * inserted into source text, ShaderManager compiling a resource table with modifications, and
 * linked programs that draw. The string tests are plain TESTs because they touch no GL state,
 * while the ShaderTest cases run on the shared context that GlTest makes current and fail in
 * TearDown if a GL error is pending. Where a constructor or call is expected to log, stderr is
 * captured just before it and read just after it.
 */
#include "gpu/gles/shader.h"

#include <string>

#include "base/testing/captured_stderr.h"
#include "gmock/gmock.h"
#include "gpu/gles/buffer.h"
#include "gpu/gles/framebuffer.h"
#include "gpu/gles/guards.h"
#include "gpu/gles/shader_manager.h"
#include "gpu/gles/test_shader_resources.h"
#include "gpu/gles/testing/gl_test.h"
#include "gtest/gtest.h"

namespace kelp::gles {
namespace {

using ::testing::HasSubstr;
using ShaderTest = testing::GlTest;

TEST(ShaderNamesTest, TypesFromFileNames) {
  EXPECT_EQ(GetShaderTypeFromFilename("a.frag"), ShaderType::FRAGMENT_SHADER);
  EXPECT_EQ(GetShaderTypeFromFilename("a.vert"), ShaderType::VERTEX_SHADER);
  EXPECT_EQ(GetShaderTypeFromFilename("a.comp"), ShaderType::COMPUTE_SHADER);
  // The suffix decides the type and includes its dot: ".frag" matches with nothing before it,
  // while "frag" does not.
  EXPECT_EQ(GetShaderTypeFromFilename(".frag"), ShaderType::FRAGMENT_SHADER);
  EXPECT_EQ(GetShaderTypeFromFilename("frag"), ShaderType::NONE);
  EXPECT_EQ(GetShaderTypeFromFilename("a.glsl"), ShaderType::NONE);
  EXPECT_STREQ(ToString(ShaderType::TESS_CONTROL_SHADER), "TESS_CONTROL_SHADER");
  // A value cast from a plain 1 gets the same text as NONE, so ToString can be used on unchecked
  // values.
  EXPECT_STREQ(ToString(static_cast<ShaderType>(1)), "NONE");
}

TEST(ShaderNamesTest, DefinesFollowTheVersionLine) {
  // GLSL ES wants #version ahead of other statements, so the defines go directly below it and push
  // "line two" down by one line.
  const std::string with_version = InsertDefinesIntoSource(
      "#version 300 es\nline two\nline three\n", {{"MAX_COLOR_ATTACHMENTS_", "8"}});
  EXPECT_EQ(with_version,
            "#version 300 es\n#define MAX_COLOR_ATTACHMENTS_ 8\nline two\nline three\n");
  // The version line need not be the first one, and several defines keep the order they were
  // passed in.
  EXPECT_EQ(InsertDefinesIntoSource("// c\n#version 300 es\nx", {{"A", "1"}, {"B", "2"}}),
            "// c\n#version 300 es\n#define A 1\n#define B 2\nx");
  // Without a #version line there is no place to insert at, so the source comes back unchanged and
  // the only sign is the message on stderr.
  kelp::CaptureStderr();
  EXPECT_EQ(InsertDefinesIntoSource("void main() {}\n", {{"A", "1"}}), "void main() {}\n");
  EXPECT_THAT(kelp::GetCapturedStderr(),
              HasSubstr("Unable to find #version directive in shader program. Could not add "
                        "#define statements."));
}

TEST_F(ShaderTest, ManagerCompilesTablesWithModifications) {
  // Each entry gives the file name, an optional new name, an optional type and the defines. Two
  // entries may share a file, so fill.frag yields two shaders that differ in SCALE.
  const ShaderModification modifications[] = {
      {"fill.frag", "fill_x2.frag", std::nullopt, {{"SCALE", "2"}}},
      {"fill.frag", "fill_x3.frag", std::nullopt, {{"SCALE", "3"}}},
      {"quad.vert", std::nullopt, std::nullopt, {}},
      {"broken.frag", std::nullopt, std::nullopt, {{"UNUSED", "7"}}},
      {"missing.frag", std::nullopt, std::nullopt, {}},
  };
  kelp::CaptureStderr();
  const ShaderManager manager(testing::test_shader_resources_create(), modifications);
  const std::string err = kelp::GetCapturedStderr();
  EXPECT_NE(manager.Find("fill_x2.frag"), nullptr);
  EXPECT_NE(manager.Find("fill_x3.frag"), nullptr);
  EXPECT_EQ(manager.Find("fill.frag"), nullptr);  // Only the modified forms are registered.
  EXPECT_NE(manager.Find("quad.vert"), nullptr);
  EXPECT_EQ(manager.Find("broken.frag"), nullptr);
  EXPECT_EQ(manager.Find("notes.glsl"), nullptr);
  // Neither "notes.glsl" nor "frag" ends in a suffix that maps to a shader type.
  EXPECT_EQ(manager.Find("frag"), nullptr);
  // No modification mentions position.frag, yet it is registered, so table entries without a
  // modification are compiled too.
  EXPECT_NE(manager.Find("position.frag"), nullptr);
  // The four are fill_x2.frag, fill_x3.frag, quad.vert and position.frag; an entry that fails adds
  // nothing to the map.
  EXPECT_EQ(manager.shaders().size(), 4u);
  // The file name and the registered name are both printed, and are equal here because the entry
  // sets no new name. The expected text stops at "Info Log:" because what follows comes from the
  // driver.
  EXPECT_THAT(err, HasSubstr("Failed to load shader from filename 'broken.frag' as "
                             "'broken.frag'.\nAttempted to compile and link shader as type: "
                             "FRAGMENT_SHADER\nDefines:\nUNUSED: 7\nInfo Log:\n"));
  EXPECT_EQ(manager.FindOrDie("quad.vert").shader_type(), ShaderType::VERTEX_SHADER);
  // Comparing addresses shows that both lookups return the stored shader itself and not a copy.
  EXPECT_EQ(&FindShaderOrDie(manager.shaders(), "quad.vert"), &manager.FindOrDie("quad.vert"));
}

TEST_F(ShaderTest, TypesCanBeOverridden) {
  // position.frag holds a vertex shader.
  const ShaderModification as_vertex[] = {
      {"position.frag", "position", ShaderType::VERTEX_SHADER, {}}};
  // The captured log is dropped, since this test looks only at what was registered.
  kelp::CaptureStderr();
  const ShaderManager manager(testing::test_shader_resources_create(), as_vertex);
  kelp::GetCapturedStderr();
  ASSERT_NE(manager.Find("position"), nullptr);
  EXPECT_EQ(manager.Find("position")->shader_type(), ShaderType::VERTEX_SHADER);
  // A new name replaces the file name as the key; it does not add a second one.
  EXPECT_EQ(manager.Find("position.frag"), nullptr);
}

TEST_F(ShaderTest, ProgramsDrawWithTheirUniforms) {
  // With no new name given, the modified shader stays registered as "fill.frag", the name the
  // program is built from below.
  const ShaderModification x2[] = {{"fill.frag", std::nullopt, std::nullopt, {{"SCALE", "2"}}}};
  kelp::CaptureStderr();
  const ShaderManager manager(testing::test_shader_resources_create(), x2);
  kelp::GetCapturedStderr();
  const ShaderProgram program = manager.CreateProgramOrDie({"quad.vert", "fill.frag"});
  const GLint color = program.GetUniformLocationOrDie("uColor");
  // GL itself reports an unknown uniform as -1, so the plain lookup passes that on where the OrDie
  // form would end the process.
  EXPECT_EQ(program.GetUniformLocation("uMissing"), -1);

  // A float target is needed because the expected pixel holds -2 and 6, which a normalised format
  // would clamp.
  Texture2DRenderTarget target(GL_RGBA16F, 4, 2);
  const ScreenSpaceRect rect(-1, -1, 2, 2);
  {
    // The guards are built before any state changes and destroyed at the closing brace, which is
    // why the check for program 0 stands after the block.
    const ProgramGuard program_guard;
    const FramebufferGuard framebuffer_guard;
    const ViewportGuard viewport_guard;
    const VertexArrayGuard vertex_array_guard;
    program.UseProgram();
    ShaderProgram::SetUniform4f(color, 0.25f, 0.5f, -1.0f, 3.0f);
    // GL ignores a uniform call on location -1 without raising an error; an error would fail the
    // test in TearDown.
    ShaderProgram::SetUniform1f(-1, 9.0f);  // No-op.
    target.render_target_desc().SetAsRenderTarget();
    rect.SetAsVertexInput();
    rect.Draw();
    float pixel[4];
    glReadPixels(1, 1, 1, 1, GL_RGBA, GL_FLOAT, pixel);
    // Each component is the uniform times SCALE, which is 2: 0.25 gives 0.5, 0.5 gives 1, -1 gives
    // -2 and 3 gives 6. Half floats hold all of these exactly, so plain equality works.
    EXPECT_EQ(pixel[0], 0.5f);
    EXPECT_EQ(pixel[1], 1.0f);
    EXPECT_EQ(pixel[2], -2.0f);
    EXPECT_EQ(pixel[3], 6.0f);
  }
  EXPECT_EQ(Get<GLuint>(GL_CURRENT_PROGRAM), 0u);
}

TEST_F(ShaderTest, CompileAndLinkFailuresLeaveInvalidObjects) {
  kelp::CaptureStderr();
  // The undeclared name `nope` makes this a compile error, separate from the link error provoked
  // below.
  const Shader broken(ShaderType::FRAGMENT_SHADER, "#version 300 es\nvoid main() { nope; }\n");
  // The vertex shader writes a vec4 `v` while the fragment shader reads a vec3 `w` that nothing
  // supplies. Such a mismatch shows up only when the two are linked.
  const Shader vertex(
      ShaderType::VERTEX_SHADER,
      "#version 300 es\nout vec4 v;\nvoid main() { v = vec4(1); gl_Position = v; }\n");
  const Shader fragment(ShaderType::FRAGMENT_SHADER,
                        "#version 300 es\nprecision highp float;\nin vec3 w;\nout vec4 o;\n"
                        "void main() { o = vec4(w, 1); }\n");
  const Shader* pair[] = {&vertex, &fragment};
  const ShaderProgram unlinked(pair);
  const std::string err = kelp::GetCapturedStderr();
  EXPECT_FALSE(broken.IsValid());
  EXPECT_FALSE(broken.info_log().empty());
  // A valid vertex shader next to an invalid program shows that a failed link does not invalidate
  // the shader passed in.
  EXPECT_TRUE(vertex.IsValid());
  EXPECT_FALSE(unlinked.IsValid());
  EXPECT_THAT(err, HasSubstr("Shader failed to compile:\n"));
  EXPECT_THAT(err, HasSubstr("ShaderProgram constructed from source failed to link:\n"));
}

// GoogleTest runs suites whose names end in DeathTest before the others, so this one comes ahead
// of the tests that create a GL context. It needs none itself, as the map is empty.
TEST(ShaderDeathTest, LookupsOfUnknownNamesAreFatal) {
  const ShaderMap empty;
  EXPECT_DEATH(FindShaderOrDie(empty, "x.frag"), "Could not find shader: x.frag");
}

}  // namespace
}  // namespace kelp::gles
