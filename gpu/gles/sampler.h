// Sampler objects and the two standard descriptions.
#pragma once

#include <utility>

#include "gpu/gles/gl.h"

namespace kelp::gles {

class Sampler {
 public:
  struct Desc {
    GLenum min_filter;
    GLenum mag_filter;
    float min_lod;
    float max_lod;
    GLenum wrap_s;
    GLenum wrap_t;
    GLenum wrap_r;
    // GL_NONE makes lookups return texel values; compare_func matters only with
    // GL_COMPARE_REF_TO_TEXTURE.
    GLenum compare_mode;
    GLenum compare_func;
  };

  static Desc NearestClampToEdge();
  static Desc LinearClampToEdge();

  explicit Sampler(const Desc& desc);
  // The source ends up invalid but keeps its description.
  Sampler(Sampler&& other) noexcept : id_(std::exchange(other.id_, 0)), desc_(other.desc_) {}
  Sampler& operator=(Sampler&& other) noexcept;
  Sampler(const Sampler&) = delete;
  Sampler& operator=(const Sampler&) = delete;
  virtual ~Sampler();

  bool IsValid() const { return id_ != 0; }
  GLuint id() const { return id_; }
  const Desc& desc() const { return desc_; }
  // A bound sampler overrides the texture's own filter and wrap parameters on that unit.
  void Bind(GLuint unit) const { glBindSampler(unit, id_); }
  // Clears the given unit only; its texture's own parameters apply again.
  static void UnbindAll(GLuint unit) { glBindSampler(unit, 0); }

 private:
  GLuint id_ = 0;
  Desc desc_;
};

}  // namespace kelp::gles
