/*
 * Turns GLSL text into GL shader objects and links those into programs. Source may first get
 * #define lines, then Shader compiles it, and ShaderProgram attaches the compiled shaders, links
 * them and detaches them again. Both classes own one GL id, with 0 for nothing owned, and store it
 * only after GL reports success, so a failed build leaves IsValid() false.
 */
#include "gpu/gles/shader.h"

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "glog/logging.h"

namespace kelp::gles {
namespace {

// The info log of a shader or program, without its terminating NUL.
template <typename GetIv, typename GetLog>
std::string InfoLog(GLuint id, GetIv get_iv, GetLog get_log) {
  GLint length = 0;
  get_iv(id, GL_INFO_LOG_LENGTH, &length);
  // GL counts the terminating NUL in this length, so 1 also means an empty log; `written` below
  // leaves the NUL out.
  if (length <= 1) return "";
  std::string log(length, '\0');
  GLsizei written = 0;
  get_log(id, length, &written, log.data());
  log.resize(written);
  return log;
}

}  // namespace

const char* ToString(ShaderType type) {
  switch (type) {
    case ShaderType::FRAGMENT_SHADER:
      return "FRAGMENT_SHADER";
    case ShaderType::VERTEX_SHADER:
      return "VERTEX_SHADER";
    case ShaderType::GEOMETRY_SHADER:
      return "GEOMETRY_SHADER";
    case ShaderType::TESS_EVALUATION_SHADER:
      return "TESS_EVALUATION_SHADER";
    case ShaderType::TESS_CONTROL_SHADER:
      return "TESS_CONTROL_SHADER";
    case ShaderType::COMPUTE_SHADER:
      return "COMPUTE_SHADER";
    default:
      return "NONE";
  }
}

ShaderType GetShaderTypeFromFilename(absl::string_view filename) {
  // Geometry and tessellation shaders have no suffix here, so their type has to be given
  // explicitly. Matching is case-sensitive.
  if (filename.size() < 5) return ShaderType::NONE;
  if (absl::EndsWith(filename, ".frag")) return ShaderType::FRAGMENT_SHADER;
  if (absl::EndsWith(filename, ".vert")) return ShaderType::VERTEX_SHADER;
  if (absl::EndsWith(filename, ".comp")) return ShaderType::COMPUTE_SHADER;
  return ShaderType::NONE;
}

std::string InsertDefinesIntoSource(absl::string_view source,
                                    absl::Span<const ShaderDefineDirective> defines) {
  std::vector<std::string> lines = absl::StrSplit(source, '\n');
  // The directive has to start its line; leading spaces hide it.
  auto version = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return absl::StartsWith(line, "#version");
  });
  if (version == lines.end()) {
    LOG(ERROR) << "Unable to find #version directive in shader program. "
               << "Could not add #define statements.";
    return std::string(source);
  }
  std::vector<std::string> define_lines;
  for (const ShaderDefineDirective& d : defines) {
    define_lines.push_back(absl::StrCat("#define ", d.name, " ", d.value));
  }
  // GLSL wants #version ahead of other directives, so the defines follow it: "#version 300 es"
  // with {"N", "4"} becomes "#version 300 es", "#define N 4", then the rest.
  lines.insert(version + 1, define_lines.begin(), define_lines.end());
  return absl::StrJoin(lines, "\n");
}

Shader::Shader(ShaderType type, absl::string_view source) {
  const GLuint id = glCreateShader(static_cast<GLenum>(type));
  if (id == 0) {
    LOG(ERROR) << "Failed to create shader.";
    return;
  }
  const char* text = source.data();
  // The explicit length is needed because a string_view need not end in NUL.
  const GLint length = static_cast<GLint>(source.size());
  glShaderSource(id, 1, &text, &length);
  glCompileShader(id);
  // Read before the status check because deleting the shader would lose the log; on success it
  // keeps any warnings.
  info_log_ = InfoLog(id, glGetShaderiv, glGetShaderInfoLog);
  GLint compiled = GL_FALSE;
  glGetShaderiv(id, GL_COMPILE_STATUS, &compiled);
  if (compiled != GL_TRUE) {
    glDeleteShader(id);
    LOG(ERROR) << "Shader failed to compile:\n" << info_log_;
    return;
  }
  id_ = id;
  shader_type_ = type;
}

// Without defines the source skips the #version search, so a missing directive logs no error here.
// The temporary string outlives the delegated constructor, which reads it through a view.
Shader::Shader(ShaderType type, absl::string_view source,
               absl::Span<const ShaderDefineDirective> defines)
    : Shader(type,
             defines.empty() ? std::string(source) : InsertDefinesIntoSource(source, defines)) {}

Shader& Shader::operator=(Shader&& other) noexcept {
  if (this != &other) {
    // The move constructor also comes through here, with id_ still 0 from its initialiser, so
    // nothing is deleted then.
    if (id_ != 0) glDeleteShader(id_);
    id_ = std::exchange(other.id_, 0);
    shader_type_ = other.shader_type_;
    info_log_ = std::move(other.info_log_);
  }
  return *this;
}

Shader::~Shader() {
  if (id_ != 0) glDeleteShader(id_);
}

ShaderProgram::ShaderProgram(absl::Span<const Shader* const> shaders) {
  const GLuint id = glCreateProgram();
  for (const Shader* shader : shaders) glAttachShader(id, shader->id());
  glLinkProgram(id);
  // A linked program keeps its executable without the shaders. Detaching lets GL free each shader
  // as soon as its owner deletes it.
  for (const Shader* shader : shaders) glDetachShader(id, shader->id());
  info_log_ = InfoLog(id, glGetProgramiv, glGetProgramInfoLog);
  GLint linked = GL_FALSE;
  glGetProgramiv(id, GL_LINK_STATUS, &linked);
  if (linked != GL_TRUE) {
    glDeleteProgram(id);
    LOG(ERROR) << "ShaderProgram constructed from source failed to link:\n" << info_log_;
    return;
  }
  id_ = id;
}

ShaderProgram& ShaderProgram::operator=(ShaderProgram&& other) noexcept {
  if (this != &other) {
    if (id_ != 0) glDeleteProgram(id_);
    id_ = std::exchange(other.id_, 0);
    info_log_ = std::move(other.info_log_);
  }
  return *this;
}

ShaderProgram::~ShaderProgram() {
  // GL puts off deleting a program that is still current until another one replaces it.
  if (id_ != 0) glDeleteProgram(id_);
}

GLint ShaderProgram::GetUniformLocation(const std::string& name) const {
  return glGetUniformLocation(id_, name.c_str());
}

GLint ShaderProgram::GetUniformLocationOrDie(const std::string& name) const {
  const GLint loc = GetUniformLocation(name);
  // A uniform that is declared but that the linker dropped as unused also has location -1, so it
  // is fatal too.
  CHECK(loc != -1) << "Uniform " << name << " is not the name of a valid and *active* uniform";
  return loc;
}

}  // namespace kelp::gles
