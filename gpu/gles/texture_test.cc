#include "gpu/gles/texture.h"

#include <functional>
#include <string>
#include <vector>

#include "base/testing/captured_stderr.h"
#include "gmock/gmock.h"
#include "gpu/gles/formats.h"
#include "gpu/gles/gl_utils.h"
#include "gpu/gles/testing/gl_test.h"
#include "gpu/gles/testing/read_back.h"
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

// The unpack state is the context's, and a host sets it for its own uploads (a row length for a
// strided frame, a pixel unpack buffer to stream it). An upload of the library's texels reads
// them as packed rows from client memory whatever the host left, and gives the host its state
// back. A row length of 4096 used to read past the end of the weights' texels, crashing the
// pipeline's construction; the other settings gave it wrong weights, and a bound unpack buffer
// left GL_INVALID_OPERATION too.
TEST_F(TextureTest, UploadsIgnoreAndKeepTheHostsUnpackState) {
  GLuint host_buffer = 0;
  glGenBuffers(1, &host_buffer);
  const struct {
    const char* name;
    std::function<void()> set;
  } cases[] = {
      {"row length", [] { glPixelStorei(GL_UNPACK_ROW_LENGTH, 4096); }},
      {"skip rows", [] { glPixelStorei(GL_UNPACK_SKIP_ROWS, 1); }},
      {"skip pixels", [] { glPixelStorei(GL_UNPACK_SKIP_PIXELS, 1); }},
      {"image height", [] { glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 4096); }},
      {"skip images", [] { glPixelStorei(GL_UNPACK_SKIP_IMAGES, 1); }},
      {"alignment", [] { glPixelStorei(GL_UNPACK_ALIGNMENT, 8); }},
      {"unpack buffer",
       [&] {
         glBindBuffer(GL_PIXEL_UNPACK_BUFFER, host_buffer);
         glBufferData(GL_PIXEL_UNPACK_BUFFER, 1 << 16, nullptr, GL_STATIC_DRAW);
       }},
  };
  const GLenum unpack_state[] = {GL_UNPACK_ROW_LENGTH,          GL_UNPACK_SKIP_ROWS,
                                 GL_UNPACK_SKIP_PIXELS,         GL_UNPACK_IMAGE_HEIGHT,
                                 GL_UNPACK_SKIP_IMAGES,         GL_UNPACK_ALIGNMENT,
                                 GL_PIXEL_UNPACK_BUFFER_BINDING};
  auto state = [&] {
    std::vector<GLint> values;
    for (GLenum name : unpack_state) values.push_back(Get<GLint>(name));
    return values;
  };
  // One float a texel and three texels a row: 12-byte rows, which an alignment of 8 would pad to
  // 16 (rows of four-channel float texels are whole multiples of 16 and never padded). Two layers.
  std::vector<float> texels(3 * 2 * 2);
  for (size_t i = 0; i < texels.size(); ++i) texels[i] = 0.25f * static_cast<float>(i + 1);
  const std::vector<float> layer_0(texels.begin(), texels.begin() + texels.size() / 2);
  const std::vector<float> layer_1(texels.begin() + texels.size() / 2, texels.end());
  // The read-back is (r, 0, 0, 1) a texel.
  auto red = [](const std::vector<float>& rgba) {
    std::vector<float> r;
    for (size_t i = 0; i < rgba.size(); i += 4) r.push_back(rgba[i]);
    return r;
  };
  for (const auto& c : cases) {
    const Texture2D flat(GL_R32F, 3, 2, 1);
    const Texture3D volume(GL_R32F, 3, 2, 2, 1);
    c.set();
    const std::vector<GLint> host = state();
    UploadLevel0(flat.ref(), GL_FLOAT, layer_0.data());
    UploadLevel0(volume.ref(), GL_FLOAT, texels.data());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.name;
    EXPECT_EQ(state(), host) << c.name;
    EXPECT_EQ(red(testing::ReadTexture(flat.ref())), layer_0) << c.name;
    EXPECT_EQ(red(testing::ReadTextureLayer(volume.ref(), 0)), layer_0) << c.name;
    EXPECT_EQ(red(testing::ReadTextureLayer(volume.ref(), 1)), layer_1) << c.name;
    for (GLenum name : {GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS,
                        GL_UNPACK_IMAGE_HEIGHT, GL_UNPACK_SKIP_IMAGES}) {
      glPixelStorei(name, 0);
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  }
  glDeleteBuffers(1, &host_buffer);
}

TEST(GlUtilsTest, TextureSpaceFromNdc) {
  // x and y map from [-1, 1] to [0, 1] as (v + 1) / 2, so -1 gives 0 and 1 gives 1 with no
  // vertical flip, while z stays 0.3.
  const Eigen::Vector4f v = TextureSpaceFromNdc() * Eigen::Vector4f(-1, 1, 0.3f, 1);
  EXPECT_EQ(v, Eigen::Vector4f(0, 1, 0.3f, 1));
}

}  // namespace
}  // namespace kelp::gles
