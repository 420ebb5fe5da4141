// Framebuffers, render-target descriptions and a texture with its own framebuffer.
#pragma once

#include <Eigen/Core>

#include <utility>

#include "absl/types/span.h"
#include "gpu/gles/gl.h"
#include "gpu/gles/texture.h"

namespace kelp::gles {

// A renderbuffer object (move-only).
class Renderbuffer {
 public:
  Renderbuffer(GLenum internal_format, int width, int height);
  Renderbuffer(Renderbuffer&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  Renderbuffer& operator=(Renderbuffer&& other) noexcept;
  Renderbuffer(const Renderbuffer&) = delete;
  Renderbuffer& operator=(const Renderbuffer&) = delete;
  ~Renderbuffer();
  GLuint id() const { return id_; }

 private:
  GLuint id_ = 0;
};

// Id -1 is invalid, 0 the default (window) framebuffer, above 0 an owned framebuffer object.
class Framebuffer {
 public:
  // Allocates a framebuffer object.
  Framebuffer();
  // Allocates one with `color_outputs` attached at color attachments 0, 1, ...
  explicit Framebuffer(absl::Span<const Texture2DRef> color_outputs);
  Framebuffer(Framebuffer&& other) noexcept : id_(std::exchange(other.id_, -1)) {}
  Framebuffer& operator=(Framebuffer&& other) noexcept;
  Framebuffer(const Framebuffer&) = delete;
  Framebuffer& operator=(const Framebuffer&) = delete;
  ~Framebuffer();

  bool IsValid() const { return id_ >= 0; }
  GLint id() const { return id_; }
  bool Bind() const;
  // Attach to the framebuffer currently bound (bind this one first), for drawing and reading.
  bool Attach(GLenum attachment, const Texture2DRef& texture, int level) const;
  bool Attach(GLenum attachment, const Texture3DRef& texture, int level, int layer) const;
  bool Attach(GLenum attachment, const Renderbuffer* renderbuffer) const;
  bool Detach(GLenum attachment) const { return Attach(attachment, nullptr); }
  void SetDrawBuffers(absl::Span<const GLenum> buffers) const;

  // The default (window) framebuffer, id 0; nothing can be attached to it.
  static Framebuffer Default() { return Framebuffer(GLint{0}); }
  static void UnbindAll();
  static int MaxColorAttachments();

 private:
  friend class Texture2DRenderTarget;
  explicit Framebuffer(GLint id) : id_(id) {}
  bool CheckAttachable(const char* what) const;

  GLint id_ = -1;
};

// Where a pass draws: a size and a framebuffer (null: the default framebuffer).
class RenderTargetDesc {
 public:
  RenderTargetDesc() = default;
  RenderTargetDesc(int width, int height, const Framebuffer* fbo)
      : size_(width, height), fbo_(fbo) {}
  RenderTargetDesc(const Eigen::Vector2i& size, const Framebuffer* fbo) : size_(size), fbo_(fbo) {}

  int width() const { return size_[0]; }
  int height() const { return size_[1]; }
  const Eigen::Vector2i& size() const { return size_; }
  const Framebuffer* fbo() const { return fbo_; }
  // Binds the framebuffer and sets the viewport to the whole target.
  void SetAsRenderTarget() const;

 private:
  Eigen::Vector2i size_ = Eigen::Vector2i::Zero();
  const Framebuffer* fbo_ = nullptr;
};

// A texture with a framebuffer that renders into it.
class Texture2DRenderTarget {
 public:
  Texture2DRenderTarget() = default;
  Texture2DRenderTarget(GLenum internal_format, int width, int height);
  Texture2DRenderTarget(GLenum internal_format, const Eigen::Vector2i& size);
  explicit Texture2DRenderTarget(Texture2D&& texture);
  Texture2DRenderTarget(Texture2DRenderTarget&& other) noexcept { *this = std::move(other); }
  // The description points at this object's own framebuffer, never the source's.
  Texture2DRenderTarget& operator=(Texture2DRenderTarget&& other) noexcept;

  const Texture2D& texture() const { return texture_; }
  const RenderTargetDesc& render_target_desc() const { return render_target_desc_; }

 private:
  Texture2D texture_;
  Framebuffer fbo_{GLint{-1}};
  RenderTargetDesc render_target_desc_;
};

}  // namespace kelp::gles
