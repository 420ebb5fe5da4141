/*
 * Runs the buffer and vertex array classes against a GL context and reads the results back through
 * GL queries, a mapped buffer and captured log text. Rejected descriptions are recognised by their
 * error line together with an id of 0. Several tests also check that construction or a guard
 * leaves the caller's bindings as they were. The last test needs no GL fixture and covers the
 * helpers that inspect the shape and layout of Halide buffers.
 */
#include "gpu/gles/buffer.h"

#include <cstring>
#include <string>
#include <vector>

#include "HalideBuffer.h"
#include "base/testing/captured_stderr.h"
#include "gmock/gmock.h"
#include "gpu/gles/gl_utils.h"
#include "gpu/gles/guards.h"
#include "gpu/gles/image_buffer_checks.h"
#include "gpu/gles/testing/gl_test.h"
#include "gtest/gtest.h"

namespace kelp::gles {
namespace {

using ::testing::HasSubstr;
using BufferTest = testing::GlTest;

// Immutable storage is exercised only where the extension entry point was found, so the test also
// passes on drivers without it. The empty buffer comes last, inside the stderr capture, because
// its error line is part of what is checked.
TEST_F(BufferTest, MutableAndImmutableStorage) {
  const uint8_t bytes[16] = {1, 2, 3};
  const Buffer mutable_buffer(bytes, {0, GL_STATIC_DRAW});
  ASSERT_TRUE(mutable_buffer.IsValid());
  EXPECT_EQ(mutable_buffer.size(), 16);
  EXPECT_EQ(Get<GLuint>(GL_COPY_READ_BUFFER_BINDING), 0u);  // Restored.
  if (Buffer::SupportsBufferStorageEXT()) {
    const Buffer immutable(bytes, {GL_MAP_READ_BIT, 0});
    EXPECT_TRUE(immutable.IsValid());
    EXPECT_EQ(immutable.flags(), static_cast<GLbitfield>(GL_MAP_READ_BIT));
  }
  kelp::CaptureStderr();
  const Buffer empty({}, {0, GL_STATIC_DRAW});
  EXPECT_THAT(kelp::GetCapturedStderr(),
              HasSubstr("Attempted to construct OpenGL Buffer from empty src_data"));
  EXPECT_FALSE(empty.IsValid());
}

TEST_F(BufferTest, ScreenSpaceRectIsAStripOfFourCorners) {
  const ScreenSpaceRect rect(-1, -1, 2, 2);
  ASSERT_TRUE(rect.IsValid());
  // The vertex buffer is the one the vertex array reads through attribute 0.
  const VertexArrayGuard guard;
  // Attribute queries read the vertex array bound at the time, so the rectangle's own has to be
  // bound before they are made.
  rect.SetAsVertexInput();
  GLint buffer_id = 0;
  glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &buffer_id);
  std::vector<float> vertices(8);
  // The vertex buffer is a private member, so its name is taken from attribute 0 and bound to a
  // neutral target. The mapping covers 32 bytes: four corners of two 4-byte floats.
  glBindBuffer(GL_COPY_READ_BUFFER, buffer_id);
  const void* mapped = glMapBufferRange(GL_COPY_READ_BUFFER, 0, 32, GL_MAP_READ_BIT);
  std::memcpy(vertices.data(), mapped, 32);
  glUnmapBuffer(GL_COPY_READ_BUFFER);
  glBindBuffer(GL_COPY_READ_BUFFER, 0);
  // x and y start at -1 and a size of 2 takes them to 1, with x changing fastest.
  EXPECT_EQ(vertices, (std::vector<float>{-1, -1, 1, -1, -1, 1, 1, 1}));
  GLint stride = 0;
  glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &stride);
  EXPECT_EQ(stride, 8);
}

TEST_F(BufferTest, VertexArrayDescriptionsAreValidated) {
  const float data[8] = {};
  const Buffer buffer(absl::Span<const uint8_t>(reinterpret_cast<const uint8_t*>(data), 32),
                      {0, GL_STATIC_DRAW});
  using F = VertexArray::AttribFormat;
  using B = VertexArray::BufferBindingDesc;
  using A = VertexArray::AttribBinding;
  // One inconsistent description and the part of the log line that it must produce.
  struct Case {
    std::vector<F> formats;
    std::vector<B> buffers;
    std::vector<A> bindings;
    const char* message;
  };
  // Each row breaks one rule, in the order the constructor checks them, so an earlier check does
  // not hide the expected message. The last two reach the same error differently: attribute 3
  // falls back to binding 3, which has no buffer, and attribute 0 is sent explicitly to binding 4,
  // which has none either.
  const Case cases[] = {
      {{{0, 2, GL_FLOAT, false, false, 0}, {0, 2, GL_FLOAT, false, false, 8}},
       {{0, &buffer, 0, 16}},
       {},
       "attrib_formats should not contain any duplicate values of attrib_index."},
      {{{0, 5, GL_FLOAT, false, false, 0}},
       {{0, &buffer, 0, 16}},
       {},
       "AttribFormat::num_components be 1, 2, 3, or 4."},
      {{{0, 2, GL_FLOAT, false, false, 0}},
       {{0, &buffer, 0, 16}, {0, &buffer, 0, 16}},
       {},
       "buffer_binding_descs should not contain any duplicate values of binding_index."},
      {{{0, 2, GL_FLOAT, false, false, 0}},
       {{0, nullptr, 0, 16}},
       {},
       "buffer_binding_descs requires that 'buffer' is not null and offset be non-negative."},
      {{{0, 2, GL_FLOAT, false, false, 0}},
       {{0, &buffer, 0, 16}},
       {{0, 0}, {0, 0}},
       "attrib_bindings should not contain any duplicate values of attrib_index."},
      {{{3, 2, GL_FLOAT, false, false, 0}},
       {{0, &buffer, 0, 16}},
       {},
       "Each attrib_index must have a matching binding_index"},
      {{{0, 2, GL_FLOAT, false, false, 0}},
       {{0, &buffer, 0, 16}},
       {{0, 4}},
       "Each attrib_index must have a matching binding_index"},
  };
  for (const Case& c : cases) {
    kelp::CaptureStderr();
    const VertexArray array(c.formats, c.buffers, c.bindings);
    EXPECT_THAT(kelp::GetCapturedStderr(), HasSubstr(c.message));
    EXPECT_FALSE(array.IsValid()) << c.message;
    EXPECT_EQ(array.id(), 0u);
  }
  // Takes the pure integer path with an implicit binding: attribute 3 reads binding 3, starting at
  // byte 4 of each 8-byte element.
  const VertexArray good({{3, 4, GL_UNSIGNED_BYTE, true, false, 4}}, {{3, &buffer, 0, 8}}, {});
  EXPECT_TRUE(good.IsValid());
  // Takes the float path with an explicit binding: attribute 1 is routed to binding 7, whose
  // buffer is read from byte 8 in steps of 16.
  const VertexArray routed({{1, 2, GL_FLOAT, false, true, 0}}, {{7, &buffer, 8, 16}}, {{1, 7}});
  EXPECT_TRUE(routed.IsValid());
}

// The array buffer binding belongs to the context, not to the vertex array. Construction used to
// leave the new vertex buffer bound there: a caller's next glBufferSubData on what it took for its
// own array buffer rewrote the quad, and the passes that draw it went on drawing nothing.
TEST_F(BufferTest, VertexArraysKeepTheCallersArrayBuffer) {
  const uint8_t bytes[16] = {};
  const Buffer own(bytes, {0, GL_STATIC_DRAW});
  // Both values matter: a constructor that simply unbound the target at the end would pass with 0
  // but fail with a real buffer.
  for (GLuint bound : {0u, own.id()}) {
    glBindBuffer(GL_ARRAY_BUFFER, bound);
    const ScreenSpaceRect rect(-1, -1, 2, 2);
    ASSERT_TRUE(rect.IsValid());
    EXPECT_EQ(Get<GLuint>(GL_ARRAY_BUFFER_BINDING), bound);
  }
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// The inner block ends before the expectations, so the guards' destructors have run by then.
// Without the vertex array guard, the rectangle's array would still be bound and the first
// expectation would fail.
TEST_F(BufferTest, ProgramAndVertexArrayGuards) {
  const ScreenSpaceRect rect(-1, -1, 2, 2);
  glBindVertexArray(0);
  {
    const VertexArrayGuard guard;
    const ProgramGuard program_guard(0);
    rect.SetAsVertexInput();
  }
  EXPECT_EQ(Get<GLuint>(GL_VERTEX_ARRAY_BINDING), 0u);
  EXPECT_EQ(Get<GLuint>(GL_CURRENT_PROGRAM), 0u);
}

TEST(ImageBufferChecksTest, ExtentsAndLayout) {
  Halide::Runtime::Buffer<float> planar(4, 3, 2);
  // The number of dimensions has to match as well as the sizes: a shorter list that agrees as far
  // as it goes is refused, and so is a longer one.
  EXPECT_TRUE(HasExtents(*planar.raw_buffer(), {4, 3, 2}));
  EXPECT_FALSE(HasExtents(*planar.raw_buffer(), {4, 3}));
  EXPECT_FALSE(HasExtents(*planar.raw_buffer(), {4, 3, 2, 1}));
  EXPECT_FALSE(IsInterleaved(*planar.raw_buffer()));
  // Interleaving puts the two channels of a pixel next to each other, so dimension 2 has stride 1;
  // in the planar buffer its stride is 4 x 3 = 12.
  auto interleaved = Halide::Runtime::Buffer<float>::make_interleaved(4, 3, 2);
  EXPECT_EQ(interleaved.dim(2).stride(), 1);
  EXPECT_TRUE(IsInterleaved(*interleaved.raw_buffer()));
  EXPECT_EQ(Extents(*planar.raw_buffer()).size(), 3u);
  // A zeroed descriptor has no dimensions, so the layout check must answer false without a channel
  // dimension to look at.
  halide_buffer_t empty = {};
  EXPECT_TRUE(IsEmpty(empty));
  EXPECT_FALSE(IsInterleaved(empty));
}

}  // namespace
}  // namespace kelp::gles
