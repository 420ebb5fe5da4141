/*
 * Crops raw frames and hands out their samples, held either as 16-bit data or as packed RAW10
 * bytes. RawReadView and its subclasses branch on whether the 16-bit view is non-empty, so a frame
 * holding neither kind behaves as RAW10 of size zero. Crop bounds are rounded first to keep the
 * Bayer phase; the same rounded crop then goes to the read view, write view and owned image, which
 * each carry their own shape.
 */
#include "image_raw/raw.h"

#include <algorithm>

#include "glog/logging.h"
#include "image_raw/packed_raw10.h"

namespace kelp {
namespace {

// Clearing low bits rounds towards minus infinity, so -1 becomes -2, where dividing and
// multiplying back would give 0.
int FloorEven(int v) { return v & ~1; }
int FloorMultipleOf4(int v) { return v & ~3; }

// The packed crop in pixels, or false when it is illegal for a view of width x height pixels.
bool PackedCropBounds(int width, int height, int* x0, int* y0, int* x1, int* y1) {
  // Starts of -2 and -1 round to 0 and lower ones to -4 or less, so this stands in for testing rx0
  // < 0.
  const bool x0_ok = *x0 + 2 >= 0;
  // Adding 2 turns the floor into rounding to nearest, halves upwards: 5 gives 4, 6 gives 8.
  const int rx0 = FloorMultipleOf4(*x0 + 2);
  const int rx1 = FloorMultipleOf4(*x1 + 2);
  const int ry0 = FloorEven(*y0);
  const int ry1 = FloorEven(*y1);
  if (!x0_ok || ry0 < 0 || rx1 > width || ry1 <= ry0 || rx1 <= rx0 || ry1 > height) {
    LOG(ERROR) << "Illegal FastCrop coordinates.";
    return false;
  }
  *x0 = rx0;
  *x1 = rx1;
  *y0 = ry0;
  *y1 = ry1;
  return true;
}

// The crop bounds of 16-bit raw data: rounded down to even, starts raised to 0, ends clamped.
struct EvenCrop {
  int x0, y0, x1, y1;
};
EvenCrop BayerAlignedCrop(int x0, int y0, int x1, int y1, int width, int height) {
  return {std::max(0, FloorEven(x0)), std::max(0, FloorEven(y0)), std::min(FloorEven(x1), width),
          std::min(FloorEven(y1), height)};
}

}  // namespace

bool PackedReadViewRaw10::FastCrop(int x0, int y0, int x1, int y1) {
  if (!PackedCropBounds(width(), height(), &x0, &y0, &x1, &y1)) return false;
  // Bounds are multiples of 4 pixels here, so the byte bounds are exact group edges: pixels 4 to
  // 12 become bytes 5 to 15.
  packed_read_view_.CropInPlace(x0 * 5 / 4, y0, x1 * 5 / 4, y1);
  return true;
}

bool PackedReadWriteViewRaw10::FastCrop(int x0, int y0, int x1, int y1) {
  if (!PackedCropBounds(width(), height(), &x0, &y0, &x1, &y1)) return false;
  packed_read_view_.CropInPlace(x0 * 5 / 4, y0, x1 * 5 / 4, y1);
  packed_write_view_.CropInPlace(x0 * 5 / 4, y0, x1 * 5 / 4, y1);
  return true;
}

PackedImageRaw10::PackedImageRaw10(int width, int height, ImageSampleAllocator* allocator)
    : packed_image_(width * 5 / 4, height, 1, allocator) {
  // Bound in the body because the base class, which holds the views, is constructed before
  // packed_image_.
  packed_read_view_ = packed_image_;
  packed_write_view_ = packed_image_;
}

bool PackedImageRaw10::FastCrop(int x0, int y0, int x1, int y1) {
  // The base version is named explicitly, since a plain call would come back to this override.
  if (!PackedReadWriteViewRaw10::FastCrop(x0, y0, x1, y1)) return false;
  // The image keeps its block and takes the cropped shape.
  static_cast<GrayWriteViewU8&>(packed_image_) = packed_write_view_;
  return true;
}

int RawReadView::width() const {
  if (HasUnpacked()) return unpacked_read_view_.width();
  return packed10_read_view_.empty() ? 0 : packed10_read_view_.width();
}

int RawReadView::height() const {
  if (HasUnpacked()) return unpacked_read_view_.height();
  return packed10_read_view_.empty() ? 0 : packed10_read_view_.height();
}

int RawReadView::channels() const {
  if (HasUnpacked()) return unpacked_read_view_.channels();
  return packed10_read_view_.empty() ? 0 : 1;
}

RawBufferLayout RawReadView::layout() const {
  if (!HasUnpacked()) return RawBufferLayout::kRaw10;
  return unpacked_read_view_.channels() == 3 ? RawBufferLayout::kRawRgb16 : RawBufferLayout::kRaw16;
}

void RawReadView::FastCrop(int x0, int y0, int x1, int y1) {
  if (!HasUnpacked()) {
    packed10_read_view_.FastCrop(x0, y0, x1, y1);
    return;
  }
  const EvenCrop c = BayerAlignedCrop(x0, y0, x1, y1, width(), height());
  unpacked_read_view_.CropInPlace(c.x0, c.y0, c.x1, c.y1);
}

const uint16_t* RawReadView::GetRow(int x0, int x1, int y, uint16_t* buf) const {
  // 16-bit rows are returned in place, leaving buf untouched, so callers must use the returned
  // pointer.
  if (HasUnpacked()) return unpacked_read_view_.ptr(x0, y);
  if (packed10_read_view_.empty()) return nullptr;
  UnpackRaw10Row(packed10_read_view_.packed_read_view().row(y), x0, x1, buf, 0);
  return buf;
}

uint16_t RawReadView::operator()(int x, int y) const {
  uint16_t sample = 0;
  return *GetRow(x, x + 1, y, &sample);
}

void RawWriteView::FastCrop(int x0, int y0, int x1, int y1) {
  if (!HasUnpacked()) {
    if (packed10_write_view_.FastCrop(x0, y0, x1, y1)) {
      // Copies only the read part of the write view, and only after a successful crop, so both
      // keep the same shape.
      packed10_read_view_ = packed10_write_view_;
    }
    return;
  }
  const EvenCrop c = BayerAlignedCrop(x0, y0, x1, y1, width(), height());
  unpacked_read_view_.CropInPlace(c.x0, c.y0, c.x1, c.y1);
  unpacked_write_view_.CropInPlace(c.x0, c.y0, c.x1, c.y1);
}

RawImage::RawImage(InterleavedImageU16&& image) : unpacked_image_(std::move(image)) {
  unpacked_read_view_ = unpacked_image_;
  unpacked_write_view_ = unpacked_image_;
}

RawImage::RawImage(PackedImageRaw10&& image) : packed10_image_(std::move(image)) {
  packed10_read_view_ = packed10_image_;
  packed10_write_view_ = packed10_image_;
}

void RawImage::FastCrop(int x0, int y0, int x1, int y1) {
  if (!HasUnpacked()) {
    if (packed10_image_.FastCrop(x0, y0, x1, y1)) {
      packed10_read_view_ = packed10_image_;
      packed10_write_view_ = packed10_image_;
    }
    return;
  }
  // Worked out once before any view shrinks, because width() and height() read the view cropped
  // next.
  const EvenCrop c = BayerAlignedCrop(x0, y0, x1, y1, width(), height());
  unpacked_read_view_.CropInPlace(c.x0, c.y0, c.x1, c.y1);
  unpacked_write_view_.CropInPlace(c.x0, c.y0, c.x1, c.y1);
  FastCropInPlace(&unpacked_image_, c.x0, c.y0, c.x1, c.y1);
}

}  // namespace kelp
