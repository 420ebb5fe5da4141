/*
 * Lays out and crops 4:2:0 frames as a luma view plus an interleaved chroma view of half the size.
 * The write view repeats the read view's two planes with mutable pointers, so its crop has to
 * update both pairs. YuvImage allocates one buffer for both planes and then points its inherited
 * views into it.
 */
#include "image/yuv.h"

#include "glog/logging.h"

namespace kelp {
namespace {

// Keeps a halved lower bound from going negative: -5 gives 0 and 3 gives 1.
int Half(int v) { return v / 2 < 0 ? 0 : v / 2; }

}  // namespace

bool YuvFormatsHaveUvSwapped(YuvFormat a, YuvFormat b) {
  return (a == YuvFormat::kNv12 && b == YuvFormat::kNv21) ||
         (a == YuvFormat::kNv21 && b == YuvFormat::kNv12);
}

YuvReadView::YuvReadView(int luma_width, int luma_height, int luma_row_stride,
                         const uint8_t* luma_data, int chroma_width, int chroma_height,
                         int chroma_row_stride, const uint8_t* chroma_data, YuvFormat format)
    : luma_read_view_(luma_data, luma_width, luma_height, 1, 1, luma_row_stride, 0),
      chroma_read_view_(chroma_data, chroma_width, chroma_height, 2, 2, chroma_row_stride, 1),
      yuv_format_(format) {
  // Twice an integer is even, so odd luma sizes cannot pass these checks.
  CHECK(luma_width == chroma_width * 2);
  CHECK(luma_height == chroma_height * 2);
}

void YuvReadView::FastCrop(int x0, int y0, int x1, int y1) {
  luma_read_view_.CropInPlace(x0, y0, x1, y1);
  // Luma columns 3 to 8 give chroma columns 1 to 3. Even x0 and y0 keep luma (x, y) paired with
  // chroma (x / 2, y / 2) after the crop.
  chroma_read_view_.CropInPlace(Half(x0), Half(y0), x1 / 2, y1 / 2);
}

YuvWriteView::YuvWriteView(int luma_width, int luma_height, int luma_row_stride, uint8_t* luma_data,
                           int chroma_width, int chroma_height, int chroma_row_stride,
                           uint8_t* chroma_data, YuvFormat format)
    : YuvReadView(luma_width, luma_height, luma_row_stride, luma_data, chroma_width, chroma_height,
                  chroma_row_stride, chroma_data, format),
      luma_write_view_(luma_data, luma_width, luma_height, 1, 1, luma_row_stride, 0),
      chroma_write_view_(chroma_data, chroma_width, chroma_height, 2, 2, chroma_row_stride, 1) {}

void YuvWriteView::FastCrop(int x0, int y0, int x1, int y1) {
  // The base call crops only the read views; the write views need the same bounds or the two would
  // describe different pixels.
  YuvReadView::FastCrop(x0, y0, x1, y1);
  luma_write_view_.CropInPlace(x0, y0, x1, y1);
  chroma_write_view_.CropInPlace(Half(x0), Half(y0), x1 / 2, y1 / 2);
}

YuvImage::YuvImage(int width, int height, YuvFormat format, ImageSampleAllocator* allocator)
    : YuvImage(width, height, width, height, height / 2, format, allocator) {}

YuvImage::YuvImage(int width, int height, int row_stride, int luma_rows, int chroma_rows,
                   YuvFormat format, ImageSampleAllocator* allocator) {
  // The checks come before any member is set, so an early return leaves default views and the
  // format kInvalid.
  if (width % 2 != 0 || height % 2 != 0) {
    LOG(ERROR) << "Can't create YuvImage with odd dimensions.";
    return;
  }
  if (row_stride < width) {
    LOG(ERROR) << "Invalid row stride for YuvImage.";
    return;
  }
  if (luma_rows < height || chroma_rows < height / 2) {
    LOG(ERROR) << "Invalid number of luma or chroma rows for YuvImage.";
    return;
  }
  // One stride serves both planes, because width / 2 chroma pixels of 2 bytes fill as many bytes
  // as a luma row.
  buffer_ = GrayImageU8(width, luma_rows + chroma_rows, 1, 1, row_stride, 0, allocator);
  luma_rows_ = luma_rows;
  chroma_rows_ = chroma_rows;
  uint8_t* luma = buffer_.base();
  // Without a base there is no row address to form, so both planes stay null.
  uint8_t* chroma = luma == nullptr ? nullptr : buffer_.row(luma_rows);
  // Assigns only the YuvWriteView part of the object; buffer_ and the row counts set above are
  // left alone.
  static_cast<YuvWriteView&>(*this) = YuvWriteView(width, height, row_stride, luma, width / 2,
                                                   height / 2, row_stride, chroma, format);
}

}  // namespace kelp
