// Strided image arrays. Every CPU image is a pointer to its first sample plus, per dimension
// (x, y and, except for gray images, c), an extent and a stride counted in samples; strides may
// be negative. Sample (x, y, c) is at base + x * stride_x + y * stride_y + c * stride_c.
//
// Three layout families, each as a read view (const samples), a write view and an owning image:
//   Interleaved<T, C>: c stride 1; x stride C when the type fixes C channels, else >= channels.
//   Planar<T>:         x stride 1.
//   Gray<T>:           two dimensions, x stride 1.
// Views never own; images own a block from an ImageSampleAllocator and are move-only.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <type_traits>
#include <utility>

#include "image/allocator.h"

namespace kelp {

enum class ImageLayout { kInterleaved, kPlanar, kGray };

// The shape and memory of a strided array of `Sample` (const for read views).
template <typename Sample, ImageLayout kLayout, int kFixedChannels = 0>
class ImageView {
 public:
  using SampleType = std::remove_const_t<Sample>;
  static constexpr ImageLayout kImageLayout = kLayout;
  static constexpr int kChannels = kFixedChannels;
  static constexpr int kDimensions = kLayout == ImageLayout::kGray ? 2 : 3;

  ImageView() = default;

  // Explicit shape. Unused dimensions of gray images are ignored (extent 1, stride 0).
  ImageView(Sample* base, int width, int height, int channels, int x_stride, int y_stride,
            int c_stride)
      : base_(base),
        extent_{width, height, kDimensions == 2 ? 1 : channels},
        stride_{x_stride, y_stride, kDimensions == 2 ? 0 : c_stride} {}

  // Densely packed rows (and planes): the smallest strides that do not overlap.
  ImageView(Sample* base, int width, int height, int channels = DefaultChannels())
      : ImageView(base, width, height, channels, PackedXStride(channels),
                  PackedYStride(width, channels), PackedCStride(width, height)) {}

  // A write view converts to the matching read view.
  template <typename Other, typename = std::enable_if_t<std::is_same_v<const Other, Sample> &&
                                                        !std::is_same_v<Other, Sample>>>
  ImageView(const ImageView<Other, kLayout, kFixedChannels>& other)  // NOLINT: implicit on purpose
      : base_(other.base()),
        extent_{other.width(), other.height(), other.channels()},
        stride_{other.x_stride(), other.y_stride(), other.c_stride()} {}

  Sample* base() const { return base_; }
  int width() const { return extent_[0]; }
  int height() const { return extent_[1]; }
  int channels() const { return extent_[2]; }
  int x_stride() const { return stride_[0]; }
  int y_stride() const { return stride_[1]; }
  int c_stride() const { return stride_[2]; }
  int extent(int d) const { return extent_[d]; }
  int stride(int d) const { return stride_[d]; }

  // True for a null base or an empty dimension.
  bool empty() const {
    return base_ == nullptr || extent_[0] <= 0 || extent_[1] <= 0 || extent_[2] <= 0;
  }
  int64_t num_samples() const { return int64_t{extent_[0]} * extent_[1] * extent_[2]; }

  Sample* ptr(int x, int y, int c = 0) const {
    return base_ +
           (ptrdiff_t{x} * stride_[0] + ptrdiff_t{y} * stride_[1] + ptrdiff_t{c} * stride_[2]);
  }
  Sample& operator()(int x, int y, int c = 0) const { return *ptr(x, y, c); }
  Sample* row(int y) const { return ptr(0, y); }

  // Restricts the view in place to columns [x0, x1) and rows [y0, y1), clamped to the view; see
  // FastCrop below.
  void CropInPlace(int x0, int y0, int x1, int y1) {
    x0 = x0 < 0 ? 0 : x0;
    y0 = y0 < 0 ? 0 : y0;
    if (base_ != nullptr) base_ += ptrdiff_t{x0} * stride_[0] + ptrdiff_t{y0} * stride_[1];
    const int w = (x1 < extent_[0] ? x1 : extent_[0]) - x0;
    const int h = (y1 < extent_[1] ? y1 : extent_[1]) - y0;
    extent_[0] = w > 0 ? w : 0;
    extent_[1] = h > 0 ? h : 0;
  }

 protected:
  static constexpr int DefaultChannels() { return kFixedChannels > 0 ? kFixedChannels : 1; }
  static int PackedXStride(int channels) {
    return kLayout == ImageLayout::kInterleaved ? channels : 1;
  }
  static int PackedYStride(int width, int channels) {
    return kLayout == ImageLayout::kInterleaved ? width * channels : width;
  }
  static int PackedCStride(int width, int height) {
    return kLayout == ImageLayout::kInterleaved ? 1 : width * height;
  }

  Sample* base_ = nullptr;
  int extent_[3] = {0, 0, 0};
  int stride_[3] = {0, 0, 0};
};

// An owning array: a write view over a block taken from an allocator and returned to it on
// destruction or reassignment. The block holds exactly the samples the strides reach,
// uninitialised; an empty dimension allocates nothing.
template <typename T, ImageLayout kLayout, int kFixedChannels = 0>
class OwnedImage : public ImageView<T, kLayout, kFixedChannels> {
  using View = ImageView<T, kLayout, kFixedChannels>;

 public:
  OwnedImage() = default;

  // Densely packed.
  OwnedImage(int width, int height, int channels = View::DefaultChannels(),
             ImageSampleAllocator* allocator = nullptr)
      : OwnedImage(width, height, channels, View::PackedXStride(channels),
                   View::PackedYStride(width, channels), View::PackedCStride(width, height),
                   allocator) {}

  // Explicit strides; negative strides place the base so that every sample lies in the block.
  OwnedImage(int width, int height, int channels, int x_stride, int y_stride, int c_stride,
             ImageSampleAllocator* allocator = nullptr)
      : View(nullptr, width, height, channels, x_stride, y_stride, c_stride),
        allocator_(allocator != nullptr ? allocator : ImageDefaultSampleAllocator()) {
    if (width <= 0 || height <= 0 || this->extent_[2] <= 0) return;
    size_t flat = 1;
    ptrdiff_t offset = 0;
    for (int d = 0; d < 3; ++d) {
      const ptrdiff_t reach = ptrdiff_t{this->extent_[d] - 1} * this->stride_[d];
      flat += static_cast<size_t>(std::abs(reach));
      if (reach < 0) offset -= reach;
    }
    size_ = flat;
    block_ = static_cast<T*>(allocator_->Allocate(size_ * sizeof(T)));
    this->base_ = block_ + offset;
  }

  OwnedImage(OwnedImage&& other) noexcept { *this = std::move(other); }
  OwnedImage& operator=(OwnedImage&& other) noexcept {
    if (this != &other) {
      Release();
      static_cast<View&>(*this) = other;
      allocator_ = other.allocator_;
      block_ = std::exchange(other.block_, nullptr);
      size_ = std::exchange(other.size_, 0);
      static_cast<View&>(other) = View();
    }
    return *this;
  }
  OwnedImage(const OwnedImage&) = delete;
  OwnedImage& operator=(const OwnedImage&) = delete;
  ~OwnedImage() { Release(); }

  // The (possibly cropped) view of this image.
  const View& view() const { return *this; }
  // Number of samples in the allocated block.
  size_t allocated_samples() const { return size_; }

 private:
  void Release() {
    if (block_ != nullptr) allocator_->Deallocate(block_, size_ * sizeof(T));
    block_ = nullptr;
    size_ = 0;
  }

  ImageSampleAllocator* allocator_ = nullptr;
  T* block_ = nullptr;
  size_t size_ = 0;
};

template <typename T, int C = 0>
using InterleavedReadView = ImageView<const T, ImageLayout::kInterleaved, C>;
template <typename T, int C = 0>
using InterleavedWriteView = ImageView<T, ImageLayout::kInterleaved, C>;
template <typename T, int C = 0>
using InterleavedImage = OwnedImage<T, ImageLayout::kInterleaved, C>;
template <typename T>
using PlanarReadView = ImageView<const T, ImageLayout::kPlanar>;
template <typename T>
using PlanarWriteView = ImageView<T, ImageLayout::kPlanar>;
template <typename T>
using PlanarImage = OwnedImage<T, ImageLayout::kPlanar>;
template <typename T>
using GrayReadView = ImageView<const T, ImageLayout::kGray>;
template <typename T>
using GrayWriteView = ImageView<T, ImageLayout::kGray>;
template <typename T>
using GrayImage = OwnedImage<T, ImageLayout::kGray>;

#define KELP_IMAGE_ALIASES(Suffix, T)                           \
  using InterleavedReadView##Suffix = InterleavedReadView<T>;   \
  using InterleavedWriteView##Suffix = InterleavedWriteView<T>; \
  using InterleavedImage##Suffix = InterleavedImage<T>;
KELP_IMAGE_ALIASES(U8, uint8_t)
KELP_IMAGE_ALIASES(U16, uint16_t)
KELP_IMAGE_ALIASES(S16, int16_t)
KELP_IMAGE_ALIASES(U32, uint32_t)
KELP_IMAGE_ALIASES(F, float)
#undef KELP_IMAGE_ALIASES

#define KELP_IMAGE_ALIASES(Family, Suffix, T)             \
  using Family##ReadView##Suffix = Family##ReadView<T>;   \
  using Family##WriteView##Suffix = Family##WriteView<T>; \
  using Family##Image##Suffix = Family##Image<T>;
KELP_IMAGE_ALIASES(Planar, U8, uint8_t)
KELP_IMAGE_ALIASES(Planar, U16, uint16_t)
KELP_IMAGE_ALIASES(Planar, U32, uint32_t)
KELP_IMAGE_ALIASES(Planar, F, float)
KELP_IMAGE_ALIASES(Gray, U8, uint8_t)
KELP_IMAGE_ALIASES(Gray, U16, uint16_t)
KELP_IMAGE_ALIASES(Gray, F, float)
#undef KELP_IMAGE_ALIASES

// Metering maps: interleaved float arrays with a weight and a face-mask channel.
enum MeteringMapChannel {
  kMeteringMapWeightChannel = 0,
  kMeteringMapFaceChannel = 1,
  kMeteringMapChannelCount = 2,
};
using MeteringMapReadView = InterleavedReadView<float, kMeteringMapChannelCount>;
using MeteringMapWriteView = InterleavedWriteView<float, kMeteringMapChannelCount>;
using MeteringMap = InterleavedImage<float, kMeteringMapChannelCount>;

// A view of the same memory restricted to columns [x0, x1) and rows [y0, y1): x0 and y0 are
// raised to 0, the base moves to (x0, y0) (a null base stays null), and the extents become
// max(0, min(extent, end) - start). Strides and channels are unchanged.
template <typename View>
View FastCrop(View view, int x0, int y0, int x1, int y1) {
  View cropped = view;
  cropped.CropInPlace(x0, y0, x1, y1);
  return cropped;
}

// FastCrop applied to an owning image's view; the image keeps its block.
template <typename T, ImageLayout L, int C>
void FastCropInPlace(OwnedImage<T, L, C>* image, int x0, int y0, int x1, int y1) {
  image->CropInPlace(x0, y0, x1, y1);
}

}  // namespace kelp
