/*
 * Implements owning wrappers for renderbuffers and framebuffers, the description of where a pass
 * draws, and a texture paired with its own framebuffer. The sign of a framebuffer id steers the
 * code: negative ids are refused with a log line, 0 can be bound but not attached to, and only
 * positive ids are deleted. Attachment calls act on whatever framebuffer is bound, so binding
 * comes first. A description holds a plain pointer to its framebuffer and must not be used after
 * that framebuffer is gone.
 */
#include "gpu/gles/framebuffer.h"

#include <algorithm>
#include <vector>

#include "glog/logging.h"
#include "gpu/gles/gl_utils.h"
#include "gpu/gles/guards.h"

namespace kelp::gles {

// Leaves the renderbuffer binding at 0, whatever was bound before.
Renderbuffer::Renderbuffer(GLenum internal_format, int width, int height) {
  glGenRenderbuffers(1, &id_);
  glBindRenderbuffer(GL_RENDERBUFFER, id_);
  glRenderbufferStorage(GL_RENDERBUFFER, internal_format, width, height);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
}

Renderbuffer& Renderbuffer::operator=(Renderbuffer&& other) noexcept {
  if (this != &other) {
    if (id_ != 0) glDeleteRenderbuffers(1, &id_);
    // Zeroing the source's id keeps its destructor from deleting the object now owned here.
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

Renderbuffer::~Renderbuffer() {
  if (id_ != 0) glDeleteRenderbuffers(1, &id_);
}

namespace {

GLint GenerateFramebuffer() {
  GLuint id = 0;
  glGenFramebuffers(1, &id);
  if (id == 0) {
    LOG(ERROR) << "Failed to allocate framebuffer object.";
    // Failure is reported as -1 because 0 already stands for the window framebuffer.
    return -1;
  }
  return static_cast<GLint>(id);
}

}  // namespace

Framebuffer::Framebuffer() : id_(GenerateFramebuffer()) {}

// Both checks run before any GL object is allocated; an early return leaves id_ at its default -1,
// so the object is invalid.
Framebuffer::Framebuffer(absl::Span<const Texture2DRef> color_outputs) {
  std::vector<GLuint> names;
  for (const Texture2DRef& texture : color_outputs) {
    if (texture.id() == 0) {
      LOG(ERROR) << "detected attempt to construct a Framebuffer with invalid preattached "
                    "textures.";
      return;
    }
    names.push_back(texture.id());
  }
  // Sorting puts equal ids side by side, so {7, 3, 7} becomes {3, 7, 7} and the repeat is found.
  // Only the copied ids are sorted; attachment order still follows color_outputs.
  std::sort(names.begin(), names.end());
  if (std::adjacent_find(names.begin(), names.end()) != names.end()) {
    LOG(ERROR) << "Duplicates detected attempting to construct a Framebuffer with preattached "
                  "textures.";
    return;
  }
  id_ = GenerateFramebuffer();
  if (id_ < 0) return;
  // Attach needs this framebuffer bound, so the guard is taken before Bind and puts the caller's
  // binding back on return.
  const FramebufferGuard guard;
  Bind();
  for (size_t i = 0; i < color_outputs.size(); ++i) {
    Attach(GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i), color_outputs[i], 0);
  }
}

Framebuffer& Framebuffer::operator=(Framebuffer&& other) noexcept {
  if (this != &other) {
    if (id_ > 0) {
      const GLuint id = static_cast<GLuint>(id_);
      glDeleteFramebuffers(1, &id);
    }
    id_ = std::exchange(other.id_, -1);
  }
  return *this;
}

Framebuffer::~Framebuffer() {
  if (id_ > 0) {
    const GLuint id = static_cast<GLuint>(id_);
    glDeleteFramebuffers(1, &id);
  }
}

bool Framebuffer::Bind() const {
  if (id_ < 0) {
    LOG(ERROR) << "Attempted to bind an invalid Framebuffer.";
    return false;
  }
  // GL_FRAMEBUFFER sets both the draw and the read binding, which is what the attach loops rely
  // on.
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(id_));
  return true;
}

bool Framebuffer::CheckAttachable(const char* what) const {
  if (id_ < 0) {
    LOG(ERROR) << "Can't attach a " << what << " to an invalid Framebuffer.";
    return false;
  }
  if (id_ == 0) {
    LOG(ERROR) << "Can't attach a " << what << " to the back buffer.";
    return false;
  }
  return true;
}

bool Framebuffer::Attach(GLenum attachment, const Texture2DRef& texture, int level) const {
  if (!CheckAttachable("texture")) return false;
  // For attachments GL_FRAMEBUFFER means the draw target only, so both targets are named. If
  // different framebuffers are bound for drawing and reading, both are changed.
  for (GLenum target : {GL_DRAW_FRAMEBUFFER, GL_READ_FRAMEBUFFER}) {
    glFramebufferTexture2D(target, attachment, GL_TEXTURE_2D, texture.id(), level);
  }
  return true;
}

bool Framebuffer::Attach(GLenum attachment, const Texture3DRef& texture, int level,
                         int layer) const {
  if (!CheckAttachable("texture")) return false;
  for (GLenum target : {GL_DRAW_FRAMEBUFFER, GL_READ_FRAMEBUFFER}) {
    glFramebufferTextureLayer(target, attachment, texture.id(), level, layer);
  }
  return true;
}

// A null renderbuffer attaches name 0, which clears the attachment point, even one holding a
// texture. Detach uses this overload, so its refusals are logged as a renderbuffer.
bool Framebuffer::Attach(GLenum attachment, const Renderbuffer* renderbuffer) const {
  if (!CheckAttachable("renderbuffer")) return false;
  for (GLenum target : {GL_DRAW_FRAMEBUFFER, GL_READ_FRAMEBUFFER}) {
    glFramebufferRenderbuffer(target, attachment, GL_RENDERBUFFER,
                              renderbuffer != nullptr ? renderbuffer->id() : 0);
  }
  return true;
}

// Applies to the bound draw framebuffer; id_ is not consulted, so bind this one first.
void Framebuffer::SetDrawBuffers(absl::Span<const GLenum> buffers) const {
  glDrawBuffers(static_cast<GLsizei>(buffers.size()), buffers.data());
}

void Framebuffer::UnbindAll() { glBindFramebuffer(GL_FRAMEBUFFER, 0); }

int Framebuffer::MaxColorAttachments() { return Get<int>(GL_MAX_COLOR_ATTACHMENTS); }

void RenderTargetDesc::SetAsRenderTarget() const {
  if (fbo_ != nullptr) {
    fbo_->Bind();
  } else {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  glViewport(0, 0, width(), height());
}

Texture2DRenderTarget::Texture2DRenderTarget(GLenum internal_format, int width, int height)
    : Texture2DRenderTarget(Texture2D(internal_format, width, height, 1)) {}

Texture2DRenderTarget::Texture2DRenderTarget(GLenum internal_format, const Eigen::Vector2i& size)
    : Texture2DRenderTarget(internal_format, size[0], size[1]) {}

// Members are initialised in declaration order: the framebuffer needs the finished texture, and
// the description needs the texture's size and the framebuffer's address. Reordering the
// declarations would break this.
Texture2DRenderTarget::Texture2DRenderTarget(Texture2D&& texture)
    : texture_(std::move(texture)),
      fbo_(absl::Span<const Texture2DRef>(&texture_.ref(), 1)),
      render_target_desc_(texture_.size(), &fbo_) {}

Texture2DRenderTarget& Texture2DRenderTarget::operator=(Texture2DRenderTarget&& other) noexcept {
  if (this != &other) {
    texture_ = std::move(other.texture_);
    fbo_ = std::move(other.fbo_);
    // The description is rebuilt rather than copied, since a copy would still point at the
    // source's fbo_ member. The source's own description is then cleared to size 0 and a null
    // framebuffer.
    render_target_desc_ = RenderTargetDesc(other.render_target_desc_.size(), &fbo_);
    other.render_target_desc_ = RenderTargetDesc();
  }
  return *this;
}

}  // namespace kelp::gles
