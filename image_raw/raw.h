// Camera raw frames: 16-bit samples (one Bayer mosaic channel or three RGB channels) or packed
// RAW10. RawReadView hides the difference: one width, height and layout, and rows handed out as
// 16-bit samples, unpacked on the fly for RAW10. Crops always keep the Bayer phase.
#pragma once

#include <cstdint>

#include "image/image.h"

namespace kelp {

enum class RawBufferLayout : int32_t { kRaw10 = 0, kRaw16 = 1, kRawRgb16 = 2, kRawPlanar16 = 3 };

// Colours of the 2x2 quad in raster order.
enum class BayerPattern : int32_t {
  kInvalid = 0,
  kRGGB = 1,
  kBGGR = 2,
  kGRBG = 3,
  kGBRG = 4,
  kNone = 5
};

enum class BoundaryCondition : int32_t { kNone = 0, kMirrorImage = 1, kZeroPad = 2 };

// Packed RAW10 bytes: x counts bytes, y rows.
class PackedReadViewRaw10 {
 public:
  PackedReadViewRaw10() = default;
  explicit PackedReadViewRaw10(const GrayReadViewU8& packed) : packed_read_view_(packed) {}
  virtual ~PackedReadViewRaw10() = default;

  // Rounds x bounds to the nearest multiple of 4 pixels and y bounds down to even. Returns false
  // and leaves the view unchanged (after logging "Illegal FastCrop coordinates.") when the
  // rounded crop is empty or reaches outside the view.
  virtual bool FastCrop(int x0, int y0, int x1, int y1);

  int width() const { return packed_read_view_.width() * 4 / 5; }
  int height() const { return packed_read_view_.height(); }
  int channels() const { return 1; }
  bool empty() const { return packed_read_view_.empty(); }
  const GrayReadViewU8& packed_read_view() const { return packed_read_view_; }

 protected:
  GrayReadViewU8 packed_read_view_;
};

class PackedReadWriteViewRaw10 : public PackedReadViewRaw10 {
 public:
  PackedReadWriteViewRaw10() = default;
  explicit PackedReadWriteViewRaw10(const GrayWriteViewU8& packed)
      : PackedReadViewRaw10(packed), packed_write_view_(packed) {}

  bool FastCrop(int x0, int y0, int x1, int y1) override;
  const GrayWriteViewU8& packed_write_view() const { return packed_write_view_; }

 protected:
  GrayWriteViewU8 packed_write_view_;
};

class PackedImageRaw10 : public PackedReadWriteViewRaw10 {
 public:
  PackedImageRaw10() = default;
  // An uninitialised image of `width` pixels (a multiple of 4) by `height` rows.
  PackedImageRaw10(int width, int height, ImageSampleAllocator* allocator = nullptr);
  PackedImageRaw10(PackedImageRaw10&&) = default;
  PackedImageRaw10& operator=(PackedImageRaw10&&) = default;

  bool FastCrop(int x0, int y0, int x1, int y1) override;

 private:
  GrayImageU8 packed_image_;
};

class RawReadView {
 public:
  RawReadView() = default;
  explicit RawReadView(const InterleavedReadViewU16& unpacked) : unpacked_read_view_(unpacked) {}
  explicit RawReadView(const PackedReadViewRaw10& packed) : packed10_read_view_(packed) {}
  virtual ~RawReadView() = default;

  // 16-bit data: bounds rounded down to even (starts raised to 0) and clamped to the view.
  // RAW10: the packed crop.
  virtual void FastCrop(int x0, int y0, int x1, int y1);

  int width() const;
  int height() const;
  int channels() const;
  RawBufferLayout layout() const;
  int BitsPerPixel() const { return layout() == RawBufferLayout::kRaw10 ? 10 : 16; }
  bool empty() const { return width() <= 0 || height() <= 0; }

  // Pixels [x0, x1) of row y: a pointer into 16-bit data, or, for RAW10, `buf` after unpacking
  // into it (sized by the caller).
  const uint16_t* GetRow(int x0, int x1, int y, uint16_t* buf) const;
  // One sample of a single-channel frame.
  uint16_t operator()(int x, int y) const;

  const InterleavedReadViewU16& unpacked_read_view() const { return unpacked_read_view_; }
  const PackedReadViewRaw10& packed10_read_view() const { return packed10_read_view_; }

 protected:
  bool HasUnpacked() const { return !unpacked_read_view_.empty(); }

  InterleavedReadViewU16 unpacked_read_view_;
  PackedReadViewRaw10 packed10_read_view_;
};

class RawWriteView : public RawReadView {
 public:
  RawWriteView() = default;
  explicit RawWriteView(const InterleavedWriteViewU16& unpacked)
      : RawReadView(unpacked), unpacked_write_view_(unpacked) {}
  explicit RawWriteView(const PackedReadWriteViewRaw10& packed)
      : RawReadView(packed), packed10_write_view_(packed) {}

  void FastCrop(int x0, int y0, int x1, int y1) override;

  const InterleavedWriteViewU16& unpacked_write_view() const { return unpacked_write_view_; }
  const PackedReadWriteViewRaw10& packed10_write_view() const { return packed10_write_view_; }

 protected:
  InterleavedWriteViewU16 unpacked_write_view_;
  PackedReadWriteViewRaw10 packed10_write_view_;
};

class RawImage : public RawWriteView {
 public:
  RawImage() = default;
  // Takes a 1- or 3-channel 16-bit image.
  explicit RawImage(InterleavedImageU16&& image);
  explicit RawImage(PackedImageRaw10&& image);
  RawImage(RawImage&&) = default;
  RawImage& operator=(RawImage&&) = default;

  void FastCrop(int x0, int y0, int x1, int y1) override;

 private:
  InterleavedImageU16 unpacked_image_;
  PackedImageRaw10 packed10_image_;
};

}  // namespace kelp
