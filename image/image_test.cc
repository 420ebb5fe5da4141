/*
 * Checks how strides and allocation sizes follow from image dimensions, how crops clamp, and how
 * views become Halide buffers over the same memory. The YUV tests build on this, since a YuvImage
 * places both planes in one buffer and the expected addresses are worked out from row and sample
 * offsets. Error paths are checked in two ways: as process death, or as captured log text together
 * with an empty image.
 */
#include "image/image.h"

#include <string>

#include "base/testing/captured_stderr.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "image/halide_utils.h"
#include "image/yuv.h"

namespace kelp {
namespace {

// Counts what it hands out so tests can see allocation sizes and returns.
class CountingAllocator : public ImageSampleAllocator {
 public:
  void* Allocate(size_t bytes) override {
    last_bytes = bytes;
    // The balance returns to zero when each block comes back with the byte count it was requested
    // with.
    outstanding += bytes;
    return new unsigned char[bytes];
  }
  void Deallocate(void* block, size_t bytes) override {
    outstanding -= bytes;
    delete[] static_cast<unsigned char*>(block);
  }
  size_t last_bytes = 0;
  size_t outstanding = 0;
};

TEST(ImageTest, PackedStridesAndExactAllocation) {
  CountingAllocator allocator;
  {
    InterleavedImageU16 rgb(5, 4, 3, &allocator);
    EXPECT_EQ(rgb.x_stride(), 3);
    EXPECT_EQ(rgb.y_stride(), 15);
    EXPECT_EQ(rgb.c_stride(), 1);
    // The last of the 4 rows starts 3 * 15 = 45 samples in and holds 15 more, so the block is
    // exactly 60 samples.
    EXPECT_EQ(allocator.last_bytes, (3u * 5 + 3 * 15) * sizeof(uint16_t));

    PlanarImageF planar(5, 4, 2, &allocator);
    EXPECT_EQ(planar.y_stride(), 5);
    // A plane is 5 * 4 = 20 samples, and the second plane starts right after the first.
    EXPECT_EQ(planar.c_stride(), 20);
    EXPECT_EQ(allocator.last_bytes, 40u * sizeof(float));

    // Moving hands the block over; nothing is freed twice.
    InterleavedImageU16 moved = std::move(rgb);
    EXPECT_TRUE(rgb.empty());
    EXPECT_FALSE(moved.empty());
  }
  // The inner scope has closed, so the destructors have already returned their blocks.
  EXPECT_EQ(allocator.outstanding, 0u);

  InterleavedImageU8 none(0, 7, 3, &allocator);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.allocated_samples(), 0u);
}

TEST(ImageTest, NegativeStrideStaysInsideTheBlock) {
  // With a y stride of -4 the rows run backwards through memory: row 0 occupies samples 8 to 11 of
  // the block and row 2 samples 0 to 3.
  GrayImageU8 flipped(4, 3, 1, 1, -4, 0);
  EXPECT_EQ(flipped.allocated_samples(), 12u);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) flipped(x, y) = static_cast<uint8_t>(10 * y + x);
  }
  // Row 0 is the last row of the block.
  EXPECT_EQ(flipped.ptr(0, 2) + 8, flipped.ptr(0, 0));
  EXPECT_EQ(flipped(3, 2), 23);
}

TEST(ImageTest, FastCropClampsToTheView) {
  uint8_t pixels[100] = {};
  const GrayReadViewU8 view(pixels, 10, 10);
  const GrayReadViewU8 a = FastCrop(view, -3, -3, 20, 5);
  EXPECT_EQ(a.base(), pixels);
  EXPECT_EQ(a.width(), 10);
  EXPECT_EQ(a.height(), 5);
  // The right bound 3 lies left of the left bound 4; the width must become 0, not -1.
  const GrayReadViewU8 b = FastCrop(view, 4, 2, 3, 8);
  EXPECT_EQ(b.width(), 0);
  EXPECT_TRUE(b.empty());
  const GrayReadViewU8 c = FastCrop(view, 2, 3, 5, 4);
  // Row 3, column 2 is 3 * 10 + 2 = 32 samples in. A crop moves the base and keeps the stride of
  // the parent view.
  EXPECT_EQ(c.base(), pixels + 32);
  EXPECT_EQ(c.y_stride(), 10);
  // A null base must stay null instead of being offset by the crop origin.
  EXPECT_EQ(FastCrop(GrayReadViewU8(), 1, 1, 2, 2).base(), nullptr);
}

TEST(ImageTest, HalideBuffersDescribeTheSameMemory) {
  InterleavedImageU16 image(6, 4, 3);
  Halide::Runtime::Buffer<uint16_t> buf = TImageToHalideBuffer3D(image.view());
  EXPECT_EQ(buf.dimensions(), 3);
  EXPECT_EQ(buf.dim(0).stride(), 3);
  EXPECT_EQ(buf.dim(1).stride(), 18);
  // Equal addresses show that the buffer wraps the image's samples and does not copy them.
  EXPECT_EQ(&buf(5, 3, 2), &image(5, 3, 2));

  GrayImageF gray(7, 2);
  Halide::Runtime::Buffer<const float> flat = TImageToHalideBuffer2D(GrayReadViewF(gray));
  EXPECT_EQ(flat.dimensions(), 2);
  EXPECT_EQ(&flat(6, 1), &gray(6, 1));
}

TEST(ImageDeathTest, TwoDimensionalBufferNeedsOneChannel) {
  InterleavedImageU8 rgb(2, 2, 3);
  // The expected text is a regular expression matched against stderr, hence the escaped
  // parentheses.
  EXPECT_DEATH(TImageToHalideBuffer2D(rgb.view()), "buf.dim\\(2\\).extent\\(\\) == 1");
}

TEST(YuvImageTest, ChromaFollowsLumaRows) {
  CountingAllocator allocator;
  YuvImage image(640, 480, 640, 480, 240, YuvFormat::kNv12, &allocator);
  ASSERT_FALSE(image.empty());
  // 480 luma rows and 240 chroma rows share the 640-byte stride, which gives 720 rows in one
  // allocation.
  EXPECT_EQ(allocator.last_bytes, 640u * 720u);
  EXPECT_EQ(image.chroma_read_view().base(), image.luma_read_view().base() + 480 * 640);
  EXPECT_EQ(image.chroma_read_view().width(), 320);
  EXPECT_EQ(image.chroma_read_view().height(), 240);
  EXPECT_EQ(image.chroma_read_view().x_stride(), 2);

  // Luma keeps columns 3 to 8. The chroma bounds are halved with truncation, 3 / 2 = 1 and 9 / 2 =
  // 4.
  image.FastCrop(3, 2, 9, 10);
  EXPECT_EQ(image.width(), 6);
  EXPECT_EQ(image.chroma_read_view().width(), 3);  // Columns 1 to 3.
  // Taking 3 samples and 2 rows off the cropped luma base leads back to the start of the buffer.
  // Chroma begins 480 rows later, and its own crop skips one more row and one pixel of 2 samples.
  EXPECT_EQ(image.chroma_read_view().base(),
            image.luma_read_view().base() - 3 - 2 * 640 + 480 * 640 + 1 * 640 + 2);
}

TEST(YuvImageTest, InvalidArgumentsLeaveItEmptyWithAMessage) {
  struct Case {
    int width, height, stride, luma_rows, chroma_rows;
    const char* message;
  };
  // Each case breaks a single rule, so the expected message cannot come from another check.
  const Case cases[] = {
      {5, 4, 5, 4, 2, "Can't create YuvImage with odd dimensions."},
      {4, 3, 4, 3, 2, "Can't create YuvImage with odd dimensions."},
      {4, 4, 2, 4, 2, "Invalid row stride for YuvImage."},
      {4, 4, 4, 3, 2, "Invalid number of luma or chroma rows for YuvImage."},
      {4, 4, 4, 4, 1, "Invalid number of luma or chroma rows for YuvImage."},
  };
  for (const Case& c : cases) {
    // Capturing must start before the constructor runs, because the constructor does the logging.
    kelp::CaptureStderr();
    YuvImage image(c.width, c.height, c.stride, c.luma_rows, c.chroma_rows, YuvFormat::kNv21);
    const std::string log = kelp::GetCapturedStderr();
    EXPECT_TRUE(image.empty());
    EXPECT_THAT(log, ::testing::HasSubstr(c.message));
    EXPECT_THAT(log, ::testing::HasSubstr("yuv.cc:"));
  }
}

TEST(YuvTest, SwappedFormats) {
  EXPECT_TRUE(YuvFormatsHaveUvSwapped(YuvFormat::kNv12, YuvFormat::kNv21));
  EXPECT_TRUE(YuvFormatsHaveUvSwapped(YuvFormat::kNv21, YuvFormat::kNv12));
  EXPECT_FALSE(YuvFormatsHaveUvSwapped(YuvFormat::kNv12, YuvFormat::kNv12));
  EXPECT_FALSE(YuvFormatsHaveUvSwapped(YuvFormat::kInvalid, YuvFormat::kNv21));
}

TEST(YuvDeathTest, PlanesMustMatch) {
  uint8_t data[64] = {};
  // The heights agree (4 = 2 * 2) while the widths do not (8 against 3 * 2), so the width check is
  // the one that ends the process.
  EXPECT_DEATH(YuvReadView(8, 4, 8, data, 3, 2, 8, data + 32, YuvFormat::kNv12),
               "luma_width == chroma_width \\* 2");
}

}  // namespace
}  // namespace kelp
