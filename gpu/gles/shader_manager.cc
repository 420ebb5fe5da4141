/*
 * Builds a name-to-shader map from embedded file tables and links programs from it. The
 * constructor walks the tables and hands each file, with its modifications or an empty one, to
 * AddModifiedProgramIfValid, which compiles and registers it. A compile failure is only logged at
 * that point; it turns fatal when an OrDie lookup asks for a name that has no shader.
 */
#include "gpu/gles/shader_manager.h"

#include "absl/strings/str_cat.h"
#include "glog/logging.h"

namespace kelp::gles {

ShaderManager::ShaderManager(const FileToc* table,
                             absl::Span<const ShaderModification> modifications)
    : ShaderManager(absl::Span<const FileToc* const>(&table, 1), modifications) {}

ShaderManager::ShaderManager(absl::Span<const FileToc* const> tables,
                             absl::Span<const ShaderModification> modifications) {
  for (const FileToc* table : tables) {
    // A table ends at the entry with a null name.
    for (const FileToc* entry = table; entry->name != nullptr; ++entry) {
      bool modified = false;
      for (const ShaderModification& modification : modifications) {
        if (modification.filename == entry->name) {
          // There is no break, so one file can yield several shaders: modifications naming it "a"
          // and "b" register both, and nothing under its own filename.
          AddModifiedProgramIfValid(*entry, modification);
          modified = true;
        }
      }
      if (!modified) AddModifiedProgramIfValid(*entry, ShaderModification{entry->name, {}, {}, {}});
    }
  }
}

void ShaderManager::AddModifiedProgramIfValid(const FileToc& entry,
                                              const ShaderModification& modification) {
  const std::string filename = entry.name;
  const std::string name = modification.new_name.value_or(filename);
  // The suffix of the original filename decides the type, not that of new_name.
  const ShaderType type = modification.new_type.value_or(GetShaderTypeFromFilename(filename));
  if (type == ShaderType::NONE) return;
  const char* source = reinterpret_cast<const char*>(entry.data);
  Shader shader(type, absl::string_view(source, entry.size), modification.defines);
  if (shader.IsValid()) {
    shaders_.insert_or_assign(name, std::move(shader));
    return;
  }
  std::string message =
      absl::StrCat("Failed to load shader from filename '", filename, "' as '", name, "'.\n",
                   "Attempted to compile and link shader as type: ", ToString(type), "\n");
  if (!modification.defines.empty()) {
    absl::StrAppend(&message, "Defines:\n");
    for (const ShaderDefineDirective& d : modification.defines) {
      absl::StrAppend(&message, d.name, ": ", d.value, "\n");
    }
  }
  absl::StrAppend(&message, "Info Log:\n", shader.info_log());
  LOG(ERROR) << message;
}

const Shader* ShaderManager::Find(const std::string& name) const {
  auto it = shaders_.find(name);
  // The map may move its values when it grows, so this pointer holds only until another shader is
  // registered.
  return it == shaders_.end() ? nullptr : &it->second;
}

const Shader& ShaderManager::FindOrDie(const std::string& name) const {
  const auto& m = shaders_;
  auto it = m.find(name);
  CHECK(it != m.end()) << "Map key not found: " << name;
  return it->second;
}

ShaderProgram ShaderManager::CreateProgramOrDie(const std::vector<std::string>& names) const {
  std::vector<const Shader*> shaders;
  // Nothing is inserted while these pointers are in use, so they stay valid through the link.
  for (const std::string& name : names) shaders.push_back(&FindOrDie(name));
  ShaderProgram program(shaders);
  CHECK(program.IsValid()) << "Invalid shader program";
  return program;
}

// Works on a bare map, such as the one shaders() returns.
const Shader& FindShaderOrDie(const ShaderMap& shaders, const std::string& name) {
  auto itr = shaders.find(name);
  CHECK(itr != shaders.end()) << "Could not find shader: " << name;
  return itr->second;
}

}  // namespace kelp::gles
