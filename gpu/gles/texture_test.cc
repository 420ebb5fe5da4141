/*
 * Checks the format lookup functions, the life cycle of owning textures and the matrix from NDC to
 * texture space. Only the TextureTest cases need the GL context; the others work on plain values.
 * Ownership is followed through glIsTexture, which shows whether GL still knows a name after moves
 * and reassignment.
 */
#include "gpu/gles/texture.h"

#include <string>

#include "base/testing/captured_stderr.h"
#include "gmock/gmock.h"
#include "gpu/gles/formats.h"
#include "gpu/gles/gl_utils.h"
#include "gpu/gles/testing/gl_test.h"
#include "gtest/gtest.h"

namespace kelp::gles {
namespace {

using ::testing::HasSubstr;
using TextureTest = testing::GlTest;

TEST(FormatsTest, ChannelsAndIntegerFormats) {
  EXPECT_EQ(NumChannels(GL_RGB16F), 3);
  // Channels are counted whatever their width, so the 2-bit alpha makes this four.
  EXPECT_EQ(NumChannels(GL_RGB10_A2UI), 4);
  EXPECT_EQ(NumChannels(GL_R16_SNORM_EXT), 1);
  EXPECT_TRUE(IsIntegerFormat(GL_RGB10_A2UI));
  EXPECT_FALSE(IsIntegerFormat(GL_RGBA16F));
  EXPECT_FALSE(IsIntegerFormat(GL_SRGB8_ALPHA8));
  EXPECT_EQ(FormatForInternalFormat(GL_RG32F), static_cast<GLenum>(GL_RG));
  // GL transfers integer textures with the separate _INTEGER pixel formats.
  EXPECT_EQ(FormatForInternalFormat(GL_RGBA16UI), static_cast<GLenum>(GL_RGBA_INTEGER));
}

TEST(FormatsDeathTest, UnsupportedFormatsAreFatal) {
  // The message prints the format's enum value in hex: GL_SRGB8_ALPHA8 is 0x8C43.
  EXPECT_DEATH(FormatForInternalFormat(GL_SRGB8_ALPHA8), "Unsupported internal format: 8c43");
  EXPECT_DEATH(NumChannels(GL_R11F_G11F_B10F), "Unsupported internal format: 8c3a");
}

TEST_F(TextureTest, AllocatesImmutableStorageAndOwnsTheName) {
  Texture2D texture(GL_RGBA16F, 8, 4, 2);
  ASSERT_TRUE(texture.IsValid());
  EXPECT_EQ(texture.width(), 8);
  EXPECT_EQ(texture.height(), 4);
  EXPECT_EQ(texture.channels(), 4);
  EXPECT_EQ(texture.mipmap_levels(), 2);
  const GLuint id = texture.id();
  // A generated name counts as a texture only once it has been bound, which the constructor has
  // already done.
  EXPECT_TRUE(glIsTexture(id));
  // The query below reads the texture bound to the active unit, so it has to be bound first.
  texture.Bind();
  GLint immutable = 0;
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_IMMUTABLE_FORMAT, &immutable);
  EXPECT_EQ(immutable, GL_TRUE);
  Texture2DRef::UnbindAll();

  Texture2D moved = std::move(texture);
  // Reading the moved-from object is deliberate: a move must leave it empty, or two owners would
  // delete one name.
  EXPECT_FALSE(texture.IsValid());
  EXPECT_EQ(moved.id(), id);
  // The temporary is created while the old name is still in use, so it gets a different one and
  // the glIsTexture check below cannot hit a reused id.
  moved = Texture2D(GL_R16F, 2, 2, 1);  // The old name is deleted.
  EXPECT_FALSE(glIsTexture(id));

  Texture3D volume(GL_RGBA16F, 4, 4, 8, 1);
  ASSERT_TRUE(volume.IsValid());
  EXPECT_EQ(volume.depth(), 8);
  EXPECT_EQ(volume.ref().kTarget, static_cast<GLenum>(GL_TEXTURE_3D));
}

TEST_F(TextureTest, NonPositiveExtentsLeaveTheTextureEmpty) {
  kelp::CaptureStderr();
  // One extent of zero and one of -1 cover both sides of the "less than 1" test.
  Texture2D flat(GL_RGBA16F, 0, 8, 1);
  Texture3D volume(GL_RGBA16F, 4, 4, -1, 1);
  const std::string err = kelp::GetCapturedStderr();
  EXPECT_FALSE(flat.IsValid());
  EXPECT_EQ(flat.id(), 0u);
  EXPECT_FALSE(volume.IsValid());
  EXPECT_THAT(err, HasSubstr("Texture2D requires positive extents."));
  EXPECT_THAT(err, HasSubstr("Texture3D requires positive extents."));
}

TEST(GlUtilsTest, TextureSpaceFromNdc) {
  // x and y map from [-1, 1] to [0, 1] as (v + 1) / 2, so -1 gives 0 and 1 gives 1 with no
  // vertical flip, while z stays 0.3.
  const Eigen::Vector4f v = TextureSpaceFromNdc() * Eigen::Vector4f(-1, 1, 0.3f, 1);
  EXPECT_EQ(v, Eigen::Vector4f(0, 1, 0.3f, 1));
}

}  // namespace
}  // namespace kelp::gles
