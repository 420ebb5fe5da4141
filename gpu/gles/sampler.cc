/*
 * Creates, configures and deletes GL sampler objects. A static function supplies a description,
 * the constructor applies it to a new object, and ownership then moves with the id, where 0 means
 * that nothing is owned.
 */
#include "gpu/gles/sampler.h"

#include "glog/logging.h"

namespace kelp::gles {

Sampler::Desc Sampler::NearestClampToEdge() {
  return {GL_NEAREST,       GL_NEAREST,       -1000.0f, 1000.0f,  GL_CLAMP_TO_EDGE,
          GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, GL_NONE,  GL_LEQUAL};
}

Sampler::Desc Sampler::LinearClampToEdge() {
  // GL_LINEAR as the minifying filter reads no mipmaps, so a texture with a single level works.
  // With compare mode GL_NONE the compare function has no effect.
  return {GL_LINEAR,        GL_LINEAR,        -1000.0f, 1000.0f,  GL_CLAMP_TO_EDGE,
          GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, GL_NONE,  GL_LEQUAL};
}

Sampler::Sampler(const Desc& desc) : desc_(desc) {
  glGenSamplers(1, &id_);
  // Leaves id_ at 0, which IsValid() reports.
  if (id_ == 0) {
    LOG(ERROR) << "Failed to create Sampler object.";
    return;
  }
  glSamplerParameteri(id_, GL_TEXTURE_MIN_FILTER, desc.min_filter);
  glSamplerParameteri(id_, GL_TEXTURE_MAG_FILTER, desc.mag_filter);
  glSamplerParameterf(id_, GL_TEXTURE_MIN_LOD, desc.min_lod);
  glSamplerParameterf(id_, GL_TEXTURE_MAX_LOD, desc.max_lod);
  glSamplerParameteri(id_, GL_TEXTURE_WRAP_S, desc.wrap_s);
  glSamplerParameteri(id_, GL_TEXTURE_WRAP_T, desc.wrap_t);
  glSamplerParameteri(id_, GL_TEXTURE_WRAP_R, desc.wrap_r);
  glSamplerParameteri(id_, GL_TEXTURE_COMPARE_MODE, desc.compare_mode);
  glSamplerParameteri(id_, GL_TEXTURE_COMPARE_FUNC, desc.compare_func);
}

Sampler& Sampler::operator=(Sampler&& other) noexcept {
  if (this != &other) {
    if (id_ != 0) glDeleteSamplers(1, &id_);
    // Zeroing the source's id keeps its destructor from deleting the sampler taken over here.
    id_ = std::exchange(other.id_, 0);
    desc_ = other.desc_;
  }
  return *this;
}

Sampler::~Sampler() {
  if (id_ != 0) glDeleteSamplers(1, &id_);
}

}  // namespace kelp::gles
