/*
 * Creates and releases GL buffer objects and vertex arrays, each name held by one move-only object
 * whose id is 0 when construction failed. Constructors report problems to the log instead of
 * throwing, so a caller has to test IsValid() before drawing. A vertex array does not own the
 * buffers it reads; the rectangle at the end holds both, uploading four corners and describing
 * them as attribute 0. Creation needs a current GL context, and guards put back the bindings it
 * disturbs.
 */
#include "gpu/gles/buffer.h"

#include <EGL/egl.h>

#include <algorithm>
#include <set>
#include <vector>

#include "glog/logging.h"
#include "gpu/gles/gl_utils.h"
#include "gpu/gles/guards.h"

namespace kelp::gles {
namespace {

// The initializer of the static runs on the first call only, so a missing entry point logs one
// warning and later calls return the same null.
PFNGLBUFFERSTORAGEEXTPROC BufferStorageEXT() {
  static const PFNGLBUFFERSTORAGEEXTPROC function = [] {
    auto f = reinterpret_cast<PFNGLBUFFERSTORAGEEXTPROC>(eglGetProcAddress("glBufferStorageEXT"));
    if (f == nullptr) LOG(WARNING) << "Unable to load glBufferStorageEXT.";
    return f;
  }();
  return function;
}

}  // namespace

bool Buffer::SupportsBufferStorageEXT() { return BufferStorageEXT() != nullptr; }

Buffer::Buffer(absl::Span<const uint8_t> contents, const BufferCreationParams& params) {
  // No GL call is made for empty contents: id_ keeps its initial 0, so the object is invalid and
  // its destructor deletes nothing.
  if (contents.empty()) {
    LOG(ERROR) << "Attempted to construct OpenGL Buffer from empty src_data";
    return;
  }
  glGenBuffers(1, &id_);
  if (id_ == 0) {
    LOG(ERROR) << "Failed to allocate buffer.";
    return;
  }
  flags_ = params.flags;
  size_ = static_cast<GLsizeiptr>(contents.size());
  // The copy-read binding is not part of vertex array state, so uploading through it cannot alter
  // the vertex array the caller has bound.
  const BufferBindingGuard binding(GL_COPY_READ_BUFFER, GL_COPY_READ_BUFFER_BINDING);
  glBindBuffer(GL_COPY_READ_BUFFER, id_);
  // A nonzero usage takes the mutable path, which needs no extension. With usage 0 the storage is
  // immutable and flags_ decides how it may be accessed later.
  if (params.usage != 0) {
    glBufferData(GL_COPY_READ_BUFFER, size_, contents.data(), params.usage);
  } else if (!SupportsBufferStorageEXT()) {
    LOG(ERROR) << "GL_EXT_external_buffer not supported.";
    // The name has already been generated, so it is released and cleared here; otherwise IsValid()
    // would accept a buffer without storage.
    glDeleteBuffers(1, &id_);
    id_ = 0;
  } else {
    BufferStorageEXT()(GL_COPY_READ_BUFFER, size_, contents.data(), flags_);
  }
}

// Deletes the buffer held so far, then takes over the other's name. Zeroing the source's id_ keeps
// a single owner, so its destructor does not delete the name again. The move constructor comes
// through here too, with id_ still 0 and nothing to delete.
Buffer& Buffer::operator=(Buffer&& other) noexcept {
  if (this != &other) {
    if (id_ != 0) glDeleteBuffers(1, &id_);
    flags_ = other.flags_;
    size_ = other.size_;
    id_ = std::exchange(other.id_, 0);
    map_access_ = other.map_access_;
  }
  return *this;
}

Buffer::~Buffer() {
  if (id_ != 0) glDeleteBuffers(1, &id_);
}

// Checks the formats, buffers and bindings before the first GL call, so a description rejected
// there leaves GL state untouched and id_ at 0.
VertexArray::VertexArray(absl::Span<const AttribFormat> formats,
                         absl::Span<const BufferBindingDesc> buffers,
                         absl::Span<const AttribBinding> attrib_bindings) {
  auto has_duplicates = [](auto items, auto key) {
    std::set<GLuint> seen;
    for (const auto& item : items) {
      if (!seen.insert(key(item)).second) return true;
    }
    return false;
  };
  if (has_duplicates(formats, [](const AttribFormat& f) { return f.attrib_index; })) {
    LOG(ERROR) << "attrib_formats should not contain any duplicate values of attrib_index.";
    return;
  }
  for (const AttribFormat& f : formats) {
    if (f.num_components < 1 || f.num_components > 4) {
      LOG(ERROR) << "AttribFormat::num_components be 1, 2, 3, or 4.";
      return;
    }
  }
  if (has_duplicates(buffers, [](const BufferBindingDesc& b) { return b.binding_index; })) {
    LOG(ERROR) << "buffer_binding_descs should not contain any duplicate values of "
                  "binding_index.";
    return;
  }
  for (const BufferBindingDesc& b : buffers) {
    if (b.buffer == nullptr || b.offset < 0) {
      LOG(ERROR) << "buffer_binding_descs requires that 'buffer' is not null and offset be "
                    "non-negative.";
      return;
    }
  }
  if (has_duplicates(attrib_bindings, [](const AttribBinding& a) { return a.attrib_index; })) {
    LOG(ERROR) << "attrib_bindings should not contain any duplicate values of attrib_index.";
    return;
  }
  // An explicit binding wins, otherwise the attribute's own index is used: given {1, 7}, attribute
  // 1 resolves to 7, and with no bindings attribute 3 resolves to 3.
  auto binding_of = [&](GLuint attrib_index) {
    for (const AttribBinding& a : attrib_bindings) {
      if (a.attrib_index == attrib_index) return a.binding_index;
    }
    return attrib_index;
  };
  auto find_buffer = [&](GLuint binding_index) -> const BufferBindingDesc* {
    for (const BufferBindingDesc& b : buffers) {
      if (b.binding_index == binding_index) return &b;
    }
    return nullptr;
  };
  for (const AttribFormat& f : formats) {
    if (find_buffer(binding_of(f.attrib_index)) == nullptr) {
      LOG(ERROR) << "Each attrib_index must have a matching binding_index, whether specified "
                    "implicitly or explicitly.";
      return;
    }
  }

  glGenVertexArrays(1, &id_);
  if (id_ == 0) {
    LOG(ERROR) << "Failed to allocate VertexArray.";
    return;
  }
  const VertexArrayGuard guard;
  // Describing the attributes binds each buffer to GL_ARRAY_BUFFER, and the last one would stay
  // bound for the caller, whose next upload to what it takes for its own array buffer would
  // rewrite it.
  const BufferBindingGuard array_buffer(GL_ARRAY_BUFFER, GL_ARRAY_BUFFER_BINDING);
  // Has to follow the guards, which must see the caller's bindings first. From here on the
  // attribute calls write into the new array.
  glBindVertexArray(id_);
  std::vector<AttribBinding> bindings(attrib_bindings.begin(), attrib_bindings.end());
  if (bindings.empty()) {
    for (const AttribFormat& f : formats) bindings.push_back({f.attrib_index, f.attrib_index});
  }
  for (const AttribBinding& binding : bindings) {
    const BufferBindingDesc* buffer = find_buffer(binding.binding_index);
    // The checks above start from the formats, so a binding whose attribute has no format can
    // still arrive here without a buffer.
    if (buffer == nullptr) {
      LOG(ERROR) << "Unable to find buffer for binding " << binding.attrib_index;
      glDeleteVertexArrays(1, &id_);
      id_ = 0;
      return;
    }
    // The attribute pointer calls below record whichever buffer is bound to GL_ARRAY_BUFFER at
    // that moment, so this bind must come first.
    buffer->buffer->Bind(Buffer::ARRAY_BUFFER);
    const AttribFormat* format = nullptr;
    for (const AttribFormat& f : formats) {
      if (f.attrib_index == binding.attrib_index) format = &f;
    }
    if (format == nullptr) {
      LOG(ERROR) << "Unable to find attribute for binding at attrib_index = "
                 << binding.attrib_index;
      glDeleteVertexArrays(1, &id_);
      id_ = 0;
      return;
    }
    glEnableVertexAttribArray(format->attrib_index);
    // With a buffer bound, GL takes the pointer argument as a byte offset into it. A buffer offset
    // of 8 and a relative offset of 4 place the first element at byte 12.
    const auto* offset = reinterpret_cast<const void*>(
        buffer->offset + static_cast<GLintptr>(format->relative_offset));
    if (format->pure_integer) {
      glVertexAttribIPointer(format->attrib_index, format->num_components, format->type,
                             static_cast<GLsizei>(buffer->stride), offset);
    } else {
      glVertexAttribPointer(format->attrib_index, format->num_components, format->type,
                            format->normalized ? GL_TRUE : GL_FALSE,
                            static_cast<GLsizei>(buffer->stride), offset);
    }
  }
}

VertexArray& VertexArray::operator=(VertexArray&& other) noexcept {
  if (this != &other) {
    if (id_ != 0) glDeleteVertexArrays(1, &id_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

VertexArray::~VertexArray() {
  if (id_ != 0) glDeleteVertexArrays(1, &id_);
}

namespace {

// The corner order lets a strip form two triangles with a shared diagonal: (-1, -1, 2, 2) gives
// (-1, -1), (1, -1), (-1, 1), (1, 1). The local array may end with this function because
// glBufferData copies it.
Buffer QuadBuffer(float x, float y, float width, float height) {
  const float vertices[8] = {x, y, x + width, y, x, y + height, x + width, y + height};
  return Buffer(
      absl::Span<const uint8_t>(reinterpret_cast<const uint8_t*>(vertices), sizeof vertices),
      {0, GL_STATIC_DRAW});
}

}  // namespace

// Relies on vertex_buffer_ being declared before vertex_array_, since members are initialised in
// that order and the array binds the finished buffer. Two floats per corner make the stride 8
// bytes.
ScreenSpaceRect::ScreenSpaceRect(float x, float y, float width, float height)
    : vertex_buffer_(QuadBuffer(x, y, width, height)),
      vertex_array_({{0, 2, GL_FLOAT, false, false, 0}}, {{0, &vertex_buffer_, 0, 8}}, {}) {
  if (!vertex_buffer_.IsValid()) {
    LOG(ERROR) << "Failed to allocate vertex buffer.";
  } else if (!vertex_array_.IsValid()) {
    LOG(ERROR) << "Failed to allocate vertex array.";
  }
}

}  // namespace kelp::gles
