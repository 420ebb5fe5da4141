// 8-bit YUV 4:2:0 frames with interleaved chroma (NV12: U then V; NV21: V then U): a luma plane
// of width x height and a chroma plane of width/2 x height/2 pixels of 2 samples.
#pragma once

#include <cstdint>

#include "image/image.h"

namespace kelp {

enum class YuvFormat : int32_t { kInvalid = 0, kNv12 = 1, kNv21 = 2 };

// True exactly for (kNv12, kNv21) and (kNv21, kNv12).
bool YuvFormatsHaveUvSwapped(YuvFormat a, YuvFormat b);

class YuvReadView {
 public:
  YuvReadView() = default;
  // Wraps two planes with row strides in bytes. The chroma plane must be exactly half the luma
  // plane in both directions (fatal check otherwise).
  YuvReadView(int luma_width, int luma_height, int luma_row_stride, const uint8_t* luma_data,
              int chroma_width, int chroma_height, int chroma_row_stride,
              const uint8_t* chroma_data, YuvFormat format);
  virtual ~YuvReadView() = default;

  // Crops luma to [x0, x1) x [y0, y1) and chroma to the integer halves of the bounds.
  virtual void FastCrop(int x0, int y0, int x1, int y1);

  bool empty() const { return luma_read_view_.empty(); }
  int width() const { return luma_read_view_.width(); }
  int height() const { return luma_read_view_.height(); }
  const GrayReadViewU8& luma_read_view() const { return luma_read_view_; }
  const InterleavedReadViewU8& chroma_read_view() const { return chroma_read_view_; }
  YuvFormat yuv_format() const { return yuv_format_; }
  uint8_t y_at(int x, int y) const { return luma_read_view_(x, y); }
  uint8_t uv_at(int x, int y, int c) const { return chroma_read_view_(x, y, c); }

 protected:
  GrayReadViewU8 luma_read_view_;
  InterleavedReadViewU8 chroma_read_view_;
  YuvFormat yuv_format_ = YuvFormat::kInvalid;
};

class YuvWriteView : public YuvReadView {
 public:
  YuvWriteView() = default;
  YuvWriteView(int luma_width, int luma_height, int luma_row_stride, uint8_t* luma_data,
               int chroma_width, int chroma_height, int chroma_row_stride, uint8_t* chroma_data,
               YuvFormat format);

  void FastCrop(int x0, int y0, int x1, int y1) override;

  const GrayWriteViewU8& luma_write_view() const { return luma_write_view_; }
  const InterleavedWriteViewU8& chroma_write_view() const { return chroma_write_view_; }

 protected:
  GrayWriteViewU8 luma_write_view_;
  InterleavedWriteViewU8 chroma_write_view_;
};

// Owns both planes in one buffer: luma rows first, chroma from row `luma_rows` on.
class YuvImage : public YuvWriteView {
 public:
  YuvImage() = default;
  YuvImage(int width, int height, YuvFormat format, ImageSampleAllocator* allocator = nullptr);
  // Invalid arguments (odd sizes, row_stride < width, too few rows) log an error and leave the
  // image empty.
  YuvImage(int width, int height, int row_stride, int luma_rows, int chroma_rows, YuvFormat format,
           ImageSampleAllocator* allocator = nullptr);
  YuvImage(YuvImage&&) = default;
  YuvImage& operator=(YuvImage&&) = default;

 private:
  GrayImageU8 buffer_;
  int luma_rows_ = 0;
  int chroma_rows_ = 0;
};

}  // namespace kelp
