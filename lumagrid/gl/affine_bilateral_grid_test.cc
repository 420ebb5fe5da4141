/*
 * Checks the grid's textures against its shape on a live GL context, the shape's conversion from
 * its proto, and the fatal checks of the constructor.
 */
#include "lumagrid/gl/affine_bilateral_grid.h"

#include "gpu/gles/testing/gl_test.h"
#include "gtest/gtest.h"

namespace lumagrid::gl {
namespace {

using AffineBilateralGridTest = kelp::gles::testing::GlTest;

TEST_F(AffineBilateralGridTest, OneHalfFloatVolumePerAffineRow) {
  // Two channels hold the columns of a 1 x 2 grid; a 3 x 4 grid needs all four.
  for (const auto& [shape, format] :
       {std::pair{AffineBilateralGridShape{16, 12, 8, 1, 2}, GLenum{GL_RG16F}},
        std::pair{AffineBilateralGridShape{4, 3, 2, 3, 4}, GLenum{GL_RGBA16F}}}) {
    AffineBilateralGrid grid(shape);
    ASSERT_EQ(grid.num_rows(), shape.rows);
    for (const kelp::gles::Texture3D& row : grid.rows()) {
      EXPECT_EQ(row.extents(), shape.ExtentsXYZ());
      EXPECT_EQ(row.internal_format(), format);
      EXPECT_EQ(row.mipmap_levels(), 1);
    }
    // A move must hand over the GL textures rather than allocate new ones, so the id is read
    // before the move and compared after it.
    const GLuint first = grid.rows()[0].id();
    const AffineBilateralGrid moved = std::move(grid);
    EXPECT_EQ(moved.rows()[0].id(), first);
    EXPECT_EQ(moved.shape().ExtentsIJ(), shape.ExtentsIJ());
  }
}

TEST(AffineBilateralGridShapeTest, FromProtoFieldByField) {
  AffineBilateralGridShapeProto proto;
  proto.set_width(16);
  proto.set_height(12);
  proto.set_depth(8);
  proto.set_cols(2);
  // The row count was never set on the proto, so it reads as 0 and the matrix size becomes (0, 2).
  const AffineBilateralGridShape shape = AffineBilateralGridShapeFromProto(proto);
  EXPECT_EQ(shape.ExtentsXYZ(), Eigen::Vector3i(16, 12, 8));
  EXPECT_EQ(shape.ExtentsIJ(), Eigen::Vector2i(0, 2));
}

using AffineBilateralGridDeathTest = AffineBilateralGridTest;

TEST_F(AffineBilateralGridDeathTest, ChecksColumnsThenRows) {
  EXPECT_DEATH(AffineBilateralGrid({16, 12, 8, 1, 5}), "shape.cols < 5");
  // Rows are 0 here as well, yet the message names the columns, which pins the order of the
  // checks.
  EXPECT_DEATH(AffineBilateralGrid({16, 12, 8, 0, 0}), "shape.cols > 0");
  EXPECT_DEATH(AffineBilateralGrid({16, 12, 8, 0, 2}), "shape.rows > 0");
}

}  // namespace
}  // namespace lumagrid::gl
