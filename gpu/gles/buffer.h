// Buffer objects, vertex arrays with a validated attribute description, and the full-screen
// quad every pass draws.
#pragma once

#include <cstdint>
#include <utility>

#include "absl/types/span.h"
#include "gpu/gles/gl.h"

namespace kelp::gles {

struct BufferCreationParams {
  GLbitfield flags = 0;  // Storage flags of immutable storage.
  GLenum usage = 0;      // 0 selects immutable storage (needs GL_EXT_buffer_storage).
};

class Buffer {
 public:
  enum Target : GLenum {
    ARRAY_BUFFER = 0x8892,
    COPY_READ_BUFFER = 0x8F36,
    COPY_WRITE_BUFFER = 0x8F37,
    ELEMENT_ARRAY_BUFFER = 0x8893,
    PIXEL_PACK_BUFFER = 0x88EB,
    PIXEL_UNPACK_BUFFER = 0x88EC,
    TRANSFORM_FEEDBACK_BUFFER = 0x8C8E,
    UNIFORM_BUFFER = 0x8A11,
    ATOMIC_COUNTER_BUFFER = 0x92C0,
    DISPATCH_INDIRECT_BUFFER = 0x90EE,
    DRAW_INDIRECT_BUFFER = 0x8F3F,
    SHADER_STORAGE_BUFFER = 0x90D2,
    TEXTURE_BUFFER = 0x8C2A,
  };
  enum IndexedTarget : GLenum {
    INDEXED_TRANSFORM_FEEDBACK_BUFFER = TRANSFORM_FEEDBACK_BUFFER,
    INDEXED_UNIFORM_BUFFER = UNIFORM_BUFFER,
    INDEXED_ATOMIC_COUNTER_BUFFER = ATOMIC_COUNTER_BUFFER,
    INDEXED_SHADER_STORAGE_BUFFER = SHADER_STORAGE_BUFFER,
  };

  Buffer(absl::Span<const uint8_t> contents, const BufferCreationParams& params);
  Buffer(Buffer&& other) noexcept { *this = std::move(other); }
  Buffer& operator=(Buffer&& other) noexcept;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer();

  bool IsValid() const { return id_ != 0; }
  GLbitfield flags() const { return flags_; }
  GLsizeiptr size() const { return size_; }
  GLuint id() const { return id_; }
  void Bind(Target target) const { glBindBuffer(target, id_); }

  // Whether immutable buffer storage is available (looked up once per process).
  static bool SupportsBufferStorageEXT();

 private:
  GLbitfield flags_ = 0;
  GLsizeiptr size_ = 0;
  GLuint id_ = 0;
  GLbitfield map_access_ = 0;
};

class VertexArray {
 public:
  struct AttribFormat {
    GLuint attrib_index;
    GLint num_components;  // 1 to 4.
    GLenum type;
    bool pure_integer;
    bool normalized;
    GLuint relative_offset;  // Bytes.
  };
  struct BufferBindingDesc {
    GLuint binding_index;
    const Buffer* buffer;
    GLintptr offset;  // Bytes.
    GLintptr stride;  // Bytes.
  };
  struct AttribBinding {
    GLuint attrib_index;
    GLuint binding_index;
  };

  // Invalid (after an error line) when the description is inconsistent. Without attrib
  // bindings each attribute reads the buffer binding of its own index. Leaves the caller's vertex
  // array and array buffer bound.
  VertexArray(absl::Span<const AttribFormat> attrib_formats,
              absl::Span<const BufferBindingDesc> buffer_binding_descs,
              absl::Span<const AttribBinding> attrib_bindings);
  VertexArray(VertexArray&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  VertexArray& operator=(VertexArray&& other) noexcept;
  VertexArray(const VertexArray&) = delete;
  VertexArray& operator=(const VertexArray&) = delete;
  ~VertexArray();

  bool IsValid() const { return id_ != 0; }
  GLuint id() const { return id_; }
  void Bind() const { glBindVertexArray(id_); }

 private:
  GLuint id_ = 0;
};

// A rectangle in normalised device coordinates drawn as a two-triangle strip; (-1, -1, 2, 2)
// covers the whole viewport.
class ScreenSpaceRect {
 public:
  ScreenSpaceRect(float x, float y, float width, float height);
  bool IsValid() const { return vertex_buffer_.IsValid() && vertex_array_.IsValid(); }
  void SetAsVertexInput() const { vertex_array_.Bind(); }
  void Draw() const { glDrawArrays(GL_TRIANGLE_STRIP, 0, 4); }

 private:
  Buffer vertex_buffer_;
  VertexArray vertex_array_;
};

}  // namespace kelp::gles
