// Binds textures (and samplers) to texture units for the lifetime of the binder and restores the
// previous bindings of those units afterwards. The active unit is not restored.
#pragma once

#include <optional>

#include "absl/container/inlined_vector.h"
#include "absl/types/span.h"
#include "gpu/gles/gl.h"
#include "gpu/gles/sampler.h"
#include "gpu/gles/texture.h"

namespace kelp::gles {

class TextureBinder {
 public:
  struct Binding {
    Binding(GLuint unit, const Texture2DRef& texture, const Sampler* sampler = nullptr)
        : texture_unit(unit),
          texture_id(texture.id()),
          texture_target(GL_TEXTURE_2D),
          sampler(sampler) {}
    Binding(GLuint unit, const Texture3DRef& texture, const Sampler* sampler = nullptr)
        : texture_unit(unit),
          texture_id(texture.id()),
          texture_target(GL_TEXTURE_3D),
          sampler(sampler) {}
    Binding(GLuint unit, const TextureExternalRef& texture, const Sampler* sampler = nullptr)
        : texture_unit(unit),
          texture_id(texture.id()),
          texture_target(GL_TEXTURE_EXTERNAL_OES),
          sampler(sampler) {}
    // A sampler alone.
    Binding(GLuint unit, const Sampler* sampler)
        : texture_unit(unit), texture_id(0), texture_target(GL_TEXTURE_2D), sampler(sampler) {}

    GLuint texture_unit;
    GLuint texture_id;
    GLenum texture_target;
    const Sampler* sampler;
  };

  explicit TextureBinder(absl::Span<const Binding> bindings);
  ~TextureBinder();
  TextureBinder(const TextureBinder&) = delete;
  TextureBinder& operator=(const TextureBinder&) = delete;

 private:
  struct SavedBinding {
    GLuint texture_unit;
    GLenum target;
    std::optional<GLuint> texture_id;
    std::optional<GLuint> sampler_id;
  };
  absl::InlinedVector<SavedBinding, 16> saved_bindings_;
};

}  // namespace kelp::gles
