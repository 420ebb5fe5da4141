// Compiles every shader file of a set of embedded tables and keeps them by name, applying
// modifications (#defines, another name or type) to the files they name.
#pragma once

#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/types/span.h"
#include "base/file_toc.h"
#include "gpu/gles/shader.h"

namespace kelp::gles {

using ShaderMap = absl::flat_hash_map<std::string, Shader>;

class ShaderManager {
 public:
  ShaderManager(const FileToc* table, absl::Span<const ShaderModification> modifications);
  ShaderManager(absl::Span<const FileToc* const> tables,
                absl::Span<const ShaderModification> modifications);

  // Null when no shader is registered under `name`.
  const Shader* Find(const std::string& name) const;
  // Fatal when no shader is registered under `name`.
  const Shader& FindOrDie(const std::string& name) const;
  // Links the named shaders; fatal when the program is invalid.
  ShaderProgram CreateProgramOrDie(const std::vector<std::string>& names) const;
  const ShaderMap& shaders() const { return shaders_; }

  // Compiles `entry` as `modification` says and registers it, replacing any shader of that
  // name; on failure logs why and registers nothing. Files of no shader type are skipped.
  void AddModifiedProgramIfValid(const FileToc& entry, const ShaderModification& modification);

 private:
  ShaderMap shaders_;
};

// The shader registered under `name` in `shaders`; fatal when there is none.
const Shader& FindShaderOrDie(const ShaderMap& shaders, const std::string& name);

}  // namespace kelp::gles
