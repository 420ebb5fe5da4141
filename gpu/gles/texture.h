// Textures: non-owning references (plain values that callers pass around) and move-only owners
// that allocate immutable storage and delete their name on destruction.
#pragma once

#include <Eigen/Core>

#include "gpu/gles/formats.h"
#include "gpu/gles/gl.h"

namespace kelp::gles {
namespace internal {

template <int N>
class TextureRef {
 public:
  static constexpr int kNumDimensions = N;
  static constexpr GLenum kTarget = N == 2 ? GL_TEXTURE_2D : GL_TEXTURE_3D;
  using Extents = Eigen::Matrix<int, N, 1>;

  TextureRef() : extents_(Extents::Zero()) {}
  TextureRef(GLuint id, GLenum internal_format, const Extents& extents, int mipmap_levels)
      : id_(id),
        internal_format_(internal_format),
        extents_(extents),
        mipmap_levels_(mipmap_levels) {}

  bool IsValid() const { return id_ != 0; }
  GLuint id() const { return id_; }
  GLenum internal_format() const { return internal_format_; }
  const Extents& extents() const { return extents_; }
  int channels() const { return NumChannels(internal_format_); }
  int mipmap_levels() const { return mipmap_levels_; }
  // Binds to the texture target of the active unit.
  void Bind() const { glBindTexture(kTarget, id_); }
  static void UnbindAll() { glBindTexture(kTarget, 0); }

 protected:
  GLuint id_ = 0;
  GLenum internal_format_ = 0;
  Extents extents_;
  int mipmap_levels_ = 0;
};

}  // namespace internal

class Texture2DRef : public internal::TextureRef<2> {
 public:
  using TextureRef::TextureRef;
  Texture2DRef(GLuint id, GLenum internal_format, int width, int height, int mipmap_levels)
      : TextureRef(id, internal_format, Extents(width, height), mipmap_levels) {}
  int width() const { return extents_[0]; }
  int height() const { return extents_[1]; }
};

class Texture3DRef : public internal::TextureRef<3> {
 public:
  using TextureRef::TextureRef;
  Texture3DRef(GLuint id, GLenum internal_format, int width, int height, int depth,
               int mipmap_levels)
      : TextureRef(id, internal_format, Extents(width, height, depth), mipmap_levels) {}
  int width() const { return extents_[0]; }
  int height() const { return extents_[1]; }
  int depth() const { return extents_[2]; }
};

// A camera buffer imported by the host.
class TextureExternalRef {
 public:
  static constexpr GLenum kTarget = GL_TEXTURE_EXTERNAL_OES;
  explicit TextureExternalRef(GLuint id = 0) : id_(id) {}
  bool IsValid() const { return id_ != 0; }
  GLuint id() const { return id_; }

 private:
  GLuint id_ = 0;
};

namespace internal {

// Owns the texture of a reference.
template <typename Ref>
class Texture {
 public:
  using Extents = typename Ref::Extents;

  Texture() = default;
  Texture(GLenum internal_format, const Extents& extents, int mipmap_levels);
  Texture(Texture&& other) noexcept { *this = std::move(other); }
  Texture& operator=(Texture&& other) noexcept;
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;
  ~Texture() { Invalidate(); }

  const Ref& ref() const { return ref_; }
  bool IsValid() const { return ref_.IsValid(); }
  GLuint id() const { return ref_.id(); }
  GLenum internal_format() const { return ref_.internal_format(); }
  const Extents& extents() const { return ref_.extents(); }
  const Extents& size() const { return ref_.extents(); }
  int channels() const { return ref_.channels(); }
  int mipmap_levels() const { return ref_.mipmap_levels(); }
  void Bind() const { ref_.Bind(); }
  // Deletes the texture and leaves this object empty.
  void Invalidate();

 protected:
  Ref ref_;
};

extern template class Texture<Texture2DRef>;
extern template class Texture<Texture3DRef>;

}  // namespace internal

class Texture2D : public internal::Texture<Texture2DRef> {
 public:
  using Texture::Texture;
  Texture2D(GLenum internal_format, int width, int height, int mipmap_levels)
      : Texture(internal_format, Extents(width, height), mipmap_levels) {}
  int width() const { return ref_.width(); }
  int height() const { return ref_.height(); }
};

// Replaces level 0 of `texture` with `data`: rows packed without padding, in the pixel format of
// the texture's internal format, samples of `type` (GL_FLOAT, GL_HALF_FLOAT, ...), whatever unpack
// state the context has. Uses unit 0 and restores its binding, the unpack pixel store and the
// pixel unpack buffer binding.
void UploadLevel0(const Texture2DRef& texture, GLenum type, const void* data);
void UploadLevel0(const Texture3DRef& texture, GLenum type, const void* data);

class Texture3D : public internal::Texture<Texture3DRef> {
 public:
  using Texture::Texture;
  Texture3D(GLenum internal_format, int width, int height, int depth, int mipmap_levels)
      : Texture(internal_format, Extents(width, height, depth), mipmap_levels) {}
  int width() const { return ref_.width(); }
  int height() const { return ref_.height(); }
  int depth() const { return ref_.depth(); }
};

}  // namespace kelp::gles
