#include "gpu/gles/texture.h"

#include <utility>

#include "glog/logging.h"
#include "gpu/gles/guards.h"
#include "gpu/gles/texture_binder.h"

namespace kelp::gles::internal {

template <typename Ref>
Texture<Ref>::Texture(GLenum internal_format, const Extents& extents, int mipmap_levels) {
  constexpr bool k2D = Ref::kNumDimensions == 2;
  // Checked before any GL call, so a size such as 0 x 8 logs an error and creates no texture name.
  if ((extents.array() < 1).any()) {
    LOG(ERROR) << (k2D ? "Texture2D" : "Texture3D") << " requires positive extents.";
    return;
  }
  GLuint id = 0;
  glGenTextures(1, &id);
  if (id == 0) {
    LOG(ERROR) << "Failed to allocate texture.";
    return;
  }
  glBindTexture(Ref::kTarget, id);
  if constexpr (k2D) {
    glTexStorage2D(GL_TEXTURE_2D, mipmap_levels, internal_format, extents[0], extents[1]);
  } else {
    glTexStorage3D(GL_TEXTURE_3D, mipmap_levels, internal_format, extents[0], extents[1],
                   extents[2]);
  }
  // The active unit is left with nothing bound to this target; an earlier binding is not put back.
  glBindTexture(Ref::kTarget, 0);
  ref_ = Ref(id, internal_format, extents, mipmap_levels);
}

template <typename Ref>
Texture<Ref>& Texture<Ref>::operator=(Texture&& other) noexcept {
  // Without this test a self-move would delete the texture it is meant to keep.
  if (this != &other) {
    Invalidate();
    // The source is left with id 0, so just one object deletes the name. The move constructor also
    // comes through here, with an empty reference that has nothing to delete.
    ref_ = std::exchange(other.ref_, Ref());
  }
  return *this;
}

template <typename Ref>
void Texture<Ref>::Invalidate() {
  if (ref_.id() != 0) {
    const GLuint id = ref_.id();
    glDeleteTextures(1, &id);
  }
  ref_ = Ref();
}

// The member definitions are visible only in this file, so another reference type needs an
// instantiation here and a matching extern declaration in the header.
template class Texture<Texture2DRef>;
template class Texture<Texture3DRef>;

}  // namespace kelp::gles::internal

namespace kelp::gles {

namespace {

// The unpack state belongs to the context, and a host sets it for its own uploads: a row length
// or skips for a strided frame, a pixel unpack buffer to stream one. The library's texels are
// packed rows in client memory, so for its uploads the state is put to that and then given back.
class PackedClientUnpack {
 public:
  PackedClientUnpack()
      : pixel_store_({GL_UNPACK_ALIGNMENT, GL_UNPACK_ROW_LENGTH, GL_UNPACK_IMAGE_HEIGHT,
                      GL_UNPACK_SKIP_PIXELS, GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_IMAGES}),
        unpack_buffer_(GL_PIXEL_UNPACK_BUFFER, GL_PIXEL_UNPACK_BUFFER_BINDING) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (GLenum name : {GL_UNPACK_ROW_LENGTH, GL_UNPACK_IMAGE_HEIGHT, GL_UNPACK_SKIP_PIXELS,
                        GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_IMAGES}) {
      glPixelStorei(name, 0);
    }
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  }
  PackedClientUnpack(const PackedClientUnpack&) = delete;
  PackedClientUnpack& operator=(const PackedClientUnpack&) = delete;

 private:
  PixelStoreGuard pixel_store_;
  BufferBindingGuard unpack_buffer_;
};

}  // namespace

void UploadLevel0(const Texture2DRef& texture, GLenum type, const void* data) {
  const PackedClientUnpack unpack;
  const TextureBinder binder({{0, texture}});
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, texture.width(), texture.height(),
                  FormatForInternalFormat(texture.internal_format()), type, data);
}

void UploadLevel0(const Texture3DRef& texture, GLenum type, const void* data) {
  const PackedClientUnpack unpack;
  const TextureBinder binder({{0, texture}});
  glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, 0, texture.width(), texture.height(), texture.depth(),
                  FormatForInternalFormat(texture.internal_format()), type, data);
}

}  // namespace kelp::gles
