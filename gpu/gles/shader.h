// Shaders, programs and uniform setters.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "absl/strings/string_view.h"
#include "absl/types/span.h"
#include "gpu/gles/gl.h"

namespace kelp::gles {

enum class ShaderType : GLenum {
  NONE = 0,
  FRAGMENT_SHADER = 0x8B30,
  VERTEX_SHADER = 0x8B31,
  GEOMETRY_SHADER = 0x8DD9,
  TESS_EVALUATION_SHADER = 0x8E87,
  TESS_CONTROL_SHADER = 0x8E88,
  COMPUTE_SHADER = 0x91B9,
};

// The enumerator's name; "NONE" for anything else.
const char* ToString(ShaderType type);

// ".frag", ".vert" or ".comp" at the end of a name of at least 5 characters; NONE otherwise.
ShaderType GetShaderTypeFromFilename(absl::string_view filename);

struct ShaderDefineDirective {
  std::string name;
  std::string value;
};

// How a resource file is compiled: under another name, as another type, with #defines.
struct ShaderModification {
  std::string filename;
  std::optional<std::string> new_name;
  std::optional<ShaderType> new_type;
  std::vector<ShaderDefineDirective> defines;
};

// Inserts "#define name value" lines, in order, directly after the #version line. Without a
// #version line the source is returned unchanged after an error.
std::string InsertDefinesIntoSource(absl::string_view source,
                                    absl::Span<const ShaderDefineDirective> defines);

class Shader {
 public:
  // Compiles; an invalid shader (after an error with the compiler's log) when that fails.
  Shader(ShaderType type, absl::string_view source);
  Shader(ShaderType type, absl::string_view source,
         absl::Span<const ShaderDefineDirective> defines);
  Shader(Shader&& other) noexcept { *this = std::move(other); }
  Shader& operator=(Shader&& other) noexcept;
  Shader(const Shader&) = delete;
  Shader& operator=(const Shader&) = delete;
  ~Shader();

  bool IsValid() const { return id_ != 0; }
  GLuint id() const { return id_; }
  ShaderType shader_type() const { return shader_type_; }
  const std::string& info_log() const { return info_log_; }

 private:
  GLuint id_ = 0;
  ShaderType shader_type_ = ShaderType::NONE;
  std::string info_log_;
};

class ShaderProgram {
 public:
  ShaderProgram() = default;
  // Links; an invalid program (after an error with the linker's log) when that fails.
  explicit ShaderProgram(absl::Span<const Shader* const> shaders);
  ShaderProgram(ShaderProgram&& other) noexcept { *this = std::move(other); }
  ShaderProgram& operator=(ShaderProgram&& other) noexcept;
  ShaderProgram(const ShaderProgram&) = delete;
  ShaderProgram& operator=(const ShaderProgram&) = delete;
  ~ShaderProgram();

  bool IsValid() const { return id_ != 0; }
  GLuint id() const { return id_; }
  const std::string& info_log() const { return info_log_; }
  void UseProgram() const { glUseProgram(id_); }
  static void UseInvalidProgram() { glUseProgram(0); }
  GLint GetUniformLocation(const std::string& name) const;
  // Fatal when `name` is not an active uniform.
  GLint GetUniformLocationOrDie(const std::string& name) const;

  // Setters act on the program in use; location -1 is a no-op, as in GL.
  static void SetUniform1b(GLint loc, bool a) { glUniform1i(loc, a); }
  static void SetUniform2b(GLint loc, bool a, bool b) { glUniform2i(loc, a, b); }
  static void SetUniform3b(GLint loc, bool a, bool b, bool c) { glUniform3i(loc, a, b, c); }
  static void SetUniform4b(GLint loc, bool a, bool b, bool c, bool d) {
    glUniform4i(loc, a, b, c, d);
  }
  static void SetUniform1f(GLint loc, float a) { glUniform1f(loc, a); }
  static void SetUniform2f(GLint loc, float a, float b) { glUniform2f(loc, a, b); }
  static void SetUniform3f(GLint loc, float a, float b, float c) { glUniform3f(loc, a, b, c); }
  static void SetUniform4f(GLint loc, float a, float b, float c, float d) {
    glUniform4f(loc, a, b, c, d);
  }
  static void SetUniform1i(GLint loc, int a) { glUniform1i(loc, a); }
  static void SetUniform2i(GLint loc, int a, int b) { glUniform2i(loc, a, b); }
  static void SetUniform3i(GLint loc, int a, int b, int c) { glUniform3i(loc, a, b, c); }
  static void SetUniform4i(GLint loc, int a, int b, int c, int d) { glUniform4i(loc, a, b, c, d); }
  static void SetUniform1ui(GLint loc, GLuint a) { glUniform1ui(loc, a); }
  static void SetUniform2ui(GLint loc, GLuint a, GLuint b) { glUniform2ui(loc, a, b); }
  static void SetUniform3ui(GLint loc, GLuint a, GLuint b, GLuint c) { glUniform3ui(loc, a, b, c); }
  static void SetUniform4ui(GLint loc, GLuint a, GLuint b, GLuint c, GLuint d) {
    glUniform4ui(loc, a, b, c, d);
  }
  static void SetUniformArray1f(GLint loc, int count, const float* v) {
    glUniform1fv(loc, count, v);
  }
  static void SetUniformArray2f(GLint loc, int count, const float* v) {
    glUniform2fv(loc, count, v);
  }
  static void SetUniformArray3f(GLint loc, int count, const float* v) {
    glUniform3fv(loc, count, v);
  }
  static void SetUniformArray4f(GLint loc, int count, const float* v) {
    glUniform4fv(loc, count, v);
  }
  static void SetUniformArray1f(GLint loc, const std::vector<float>& v) {
    glUniform1fv(loc, static_cast<GLsizei>(v.size()), v.data());
  }
  static void SetUniformArray2f(GLint loc, const std::vector<float>& v) {
    glUniform2fv(loc, static_cast<GLsizei>(v.size() / 2), v.data());
  }
  static void SetUniformArray3f(GLint loc, const std::vector<float>& v) {
    glUniform3fv(loc, static_cast<GLsizei>(v.size() / 3), v.data());
  }
  static void SetUniformArray4f(GLint loc, const std::vector<float>& v) {
    glUniform4fv(loc, static_cast<GLsizei>(v.size() / 4), v.data());
  }
  static void SetUniformArray2x2f(GLint loc, int count, const float* v, bool transpose) {
    glUniformMatrix2fv(loc, count, transpose, v);
  }
  static void SetUniformArray3x3f(GLint loc, int count, const float* v, bool transpose) {
    glUniformMatrix3fv(loc, count, transpose, v);
  }
  static void SetUniformArray4x4f(GLint loc, int count, const float* v, bool transpose) {
    glUniformMatrix4fv(loc, count, transpose, v);
  }
  static void SetUniform3(GLint loc, absl::Span<const float> v) { glUniform3fv(loc, 1, v.data()); }
  // Column-major, as Eigen stores it.
  static void SetUniform(GLint loc, const Eigen::Matrix4f& m) {
    glUniformMatrix4fv(loc, 1, GL_FALSE, m.data());
  }

 private:
  GLuint id_ = 0;
  std::string info_log_;
};

}  // namespace kelp::gles
