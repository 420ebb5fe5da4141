/*
 * Binds a list of textures and samplers and puts the earlier ones back on destruction. For each
 * entry the constructor selects the unit, records what is bound there and only then binds the new
 * object. The optional fields tell "left alone" apart from "was 0", so the destructor touches just
 * what was changed.
 */
#include "gpu/gles/texture_binder.h"

#include "gpu/gles/gl_utils.h"

namespace kelp::gles {
namespace {

GLenum BindingQuery(GLenum target) {
  switch (target) {
    case GL_TEXTURE_EXTERNAL_OES:
      return GL_TEXTURE_BINDING_EXTERNAL_OES;
    case GL_TEXTURE_3D:
      return GL_TEXTURE_BINDING_3D;
    default:
      return GL_TEXTURE_BINDING_2D;
  }
}

}  // namespace

TextureBinder::TextureBinder(absl::Span<const Binding> bindings) {
  for (const Binding& binding : bindings) {
    glActiveTexture(GL_TEXTURE0 + binding.texture_unit);
    SavedBinding saved{binding.texture_unit, binding.texture_target, std::nullopt, std::nullopt};
    // Id 0 marks a sampler-only entry, and the unit keeps its texture; an empty texture reference
    // is treated the same way.
    if (binding.texture_id != 0) {
      saved.texture_id = Get<GLuint>(BindingQuery(binding.texture_target));
      glBindTexture(binding.texture_target, binding.texture_id);
    }
    if (binding.sampler != nullptr) {
      // This query answers for the active unit, so it relies on the glActiveTexture call above.
      saved.sampler_id = Get<GLuint>(GL_SAMPLER_BINDING);
      binding.sampler->Bind(binding.texture_unit);
    }
    saved_bindings_.push_back(saved);
  }
}

TextureBinder::~TextureBinder() {
  for (const SavedBinding& saved : saved_bindings_) {
    glActiveTexture(GL_TEXTURE0 + saved.texture_unit);
    // A saved 0 still counts as a value here and unbinds the texture.
    if (saved.texture_id) glBindTexture(saved.target, *saved.texture_id);
    // glBindSampler takes the plain unit number, without the GL_TEXTURE0 offset.
    if (saved.sampler_id) glBindSampler(saved.texture_unit, *saved.sampler_id);
  }
}

}  // namespace kelp::gles
