/*
 * Exercises framebuffers, render targets, the texture binder and the state guards on a GL context,
 * asking the driver what is attached or bound instead of relying on the wrappers' own answers.
 * Inner blocks matter: leaving one destroys the guards, binder or framebuffers in it, and the
 * checks after it look at the state that remains. Expected errors are gathered from stderr.
 */
#include "gpu/gles/framebuffer.h"

#include <string>

#include "base/testing/captured_stderr.h"
#include "gmock/gmock.h"
#include "gpu/gles/gl_utils.h"
#include "gpu/gles/guards.h"
#include "gpu/gles/sampler.h"
#include "gpu/gles/testing/gl_test.h"
#include "gpu/gles/texture_binder.h"
#include "gtest/gtest.h"

namespace kelp::gles {
namespace {

using ::testing::HasSubstr;
using FramebufferTest = testing::GlTest;

TEST_F(FramebufferTest, PreattachedOutputsAndRestoredBindings) {
  Texture2D a(GL_RGBA16F, 4, 4, 1), b(GL_RGBA16F, 4, 4, 1);
  // Binding a second framebuffer gives a nonzero value to preserve, so a constructor that merely
  // reset the binding to 0 would fail here.
  const Framebuffer other;
  other.Bind();
  {
    const Texture2DRef outputs[] = {a.ref(), b.ref()};
    const Framebuffer fbo(outputs);
    ASSERT_TRUE(fbo.IsValid());
    // Construction leaves the caller's binding alone.
    EXPECT_EQ(Get<GLint>(GL_DRAW_FRAMEBUFFER_BINDING), other.id());
    // Attachment queries read the bound framebuffer, so this has to come first. One query uses the
    // draw target for output 1, the other the read target for output 0.
    fbo.Bind();
    GLint attached = 0;
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT1,
                                          GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &attached);
    EXPECT_EQ(static_cast<GLuint>(attached), b.id());
    glGetFramebufferAttachmentParameteriv(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                          GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &attached);
    EXPECT_EQ(static_cast<GLuint>(attached), a.id());
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER),
              static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  }
  Framebuffer::UnbindAll();
  // OpenGL ES 3.0 guarantees at least four color attachments.
  EXPECT_GE(Framebuffer::MaxColorAttachments(), 4);
}

TEST_F(FramebufferTest, MisuseIsLoggedAndRefused) {
  Texture2D a(GL_RGBA16F, 4, 4, 1);
  // One capture covers all the misuse below; each message is searched for in the combined text, so
  // their order does not matter.
  kelp::CaptureStderr();
  const Texture2DRef twice[] = {a.ref(), a.ref()};
  const Framebuffer duplicates(twice);
  const Texture2DRef empty[] = {Texture2DRef()};
  const Framebuffer invalid(empty);
  const Framebuffer window = Framebuffer::Default();
  EXPECT_FALSE(window.Attach(GL_COLOR_ATTACHMENT0, a.ref(), 0));
  EXPECT_FALSE(invalid.Attach(GL_COLOR_ATTACHMENT0, a.ref(), 0));
  EXPECT_FALSE(invalid.Bind());
  // Detaching passes a null renderbuffer to Attach, which is why the expected line speaks of a
  // renderbuffer and not a texture.
  EXPECT_FALSE(window.Detach(GL_COLOR_ATTACHMENT0));
  const std::string err = kelp::GetCapturedStderr();
  EXPECT_FALSE(duplicates.IsValid());
  EXPECT_FALSE(invalid.IsValid());
  for (const char* message :
       {"Duplicates detected attempting to construct a Framebuffer with preattached textures.",
        "detected attempt to construct a Framebuffer with invalid preattached textures.",
        "Can't attach a texture to the back buffer.",
        "Can't attach a texture to an invalid Framebuffer.",
        "Attempted to bind an invalid Framebuffer.",
        "Can't attach a renderbuffer to the back buffer."}) {
    EXPECT_THAT(err, HasSubstr(message));
  }
}

TEST_F(FramebufferTest, LayersOfVolumesAndRenderTargets) {
  Texture3D volume(GL_RGBA16F, 4, 4, 3, 1);
  Framebuffer fbo;
  ASSERT_TRUE(fbo.Bind());
  // The volume is 3 deep, so layers run from 0 to 2 and this picks the last one.
  ASSERT_TRUE(fbo.Attach(GL_COLOR_ATTACHMENT0, volume.ref(), 0, 2));
  // Starting at -1 keeps a query that writes nothing from looking like a valid layer.
  GLint layer = -1;
  glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                        GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LAYER, &layer);
  EXPECT_EQ(layer, 2);
  const GLenum buffers[] = {GL_COLOR_ATTACHMENT0};
  fbo.SetDrawBuffers(buffers);

  // Width and height differ so that swapping them would show in the viewport check.
  Texture2DRenderTarget source(GL_RGBA16F, 6, 5);
  // The id is read before the move, because afterwards the source's description has a null
  // framebuffer.
  const GLint source_fbo = source.render_target_desc().fbo()->id();
  Texture2DRenderTarget target;
  target = std::move(source);
  EXPECT_EQ(target.render_target_desc().width(), 6);
  EXPECT_EQ(target.render_target_desc().fbo()->id(), source_fbo);
  // The GL id moves across, but the pointer must not: the target's description refers to the
  // target's own Framebuffer member.
  EXPECT_NE(target.render_target_desc().fbo(), source.render_target_desc().fbo());
  EXPECT_EQ(source.render_target_desc().fbo(), nullptr);
  target.render_target_desc().SetAsRenderTarget();
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], 6);
  EXPECT_EQ(viewport[3], 5);
  Framebuffer::UnbindAll();
}

TEST_F(FramebufferTest, BinderAndGuardsRestoreState) {
  Texture2D outer(GL_RGBA8, 2, 2, 1), inner(GL_RGBA8, 2, 2, 1);
  Texture3D volume(GL_RGBA8, 2, 2, 2, 1);
  const Sampler sampler(Sampler::LinearClampToEdge());
  // Unit 3 starts with a texture and unit 5 with none, so the test covers putting back an earlier
  // binding as well as returning to 0.
  glActiveTexture(GL_TEXTURE3);
  glBindTexture(GL_TEXTURE_2D, outer.id());
  {
    const TextureBinder binder({{3, inner.ref(), &sampler}, {5, volume.ref()}});
    // Texture and sampler binding queries report the active unit only, so a unit is selected
    // before its checks, here and after the block.
    glActiveTexture(GL_TEXTURE3);
    EXPECT_EQ(Get<GLuint>(GL_TEXTURE_BINDING_2D), inner.id());
    EXPECT_EQ(Get<GLuint>(GL_SAMPLER_BINDING), sampler.id());
    glActiveTexture(GL_TEXTURE5);
    EXPECT_EQ(Get<GLuint>(GL_TEXTURE_BINDING_3D), volume.id());
  }
  glActiveTexture(GL_TEXTURE3);
  EXPECT_EQ(Get<GLuint>(GL_TEXTURE_BINDING_2D), outer.id());
  EXPECT_EQ(Get<GLuint>(GL_SAMPLER_BINDING), 0u);
  glActiveTexture(GL_TEXTURE5);
  EXPECT_EQ(Get<GLuint>(GL_TEXTURE_BINDING_3D), 0u);
  glActiveTexture(GL_TEXTURE0);

  // The guards must bring back these values; the width of 3 cannot be confused with the 9 set
  // inside the block.
  glViewport(1, 2, 3, 4);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  {
    const ViewportGuard viewport;
    const GLenum names[] = {GL_UNPACK_ALIGNMENT};
    const PixelStoreGuard store(names);
    const FramebufferGuard framebuffer;
    glViewport(0, 0, 9, 9);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Changing the alignment twice checks that the guard restores the 4 saved at its construction,
    // not the intermediate 1.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    // Locals are destroyed in reverse order: fbo is deleted while bound, which sets the binding to
    // 0, and only then does the framebuffer guard restore the saved binding.
    const Framebuffer fbo;
    fbo.Bind();
  }
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], 3);
  EXPECT_EQ(Get<int>(GL_UNPACK_ALIGNMENT), 4);
  EXPECT_EQ(Get<int>(GL_DRAW_FRAMEBUFFER_BINDING), 0);
  glViewport(0, 0, 1, 1);
}

}  // namespace
}  // namespace kelp::gles
