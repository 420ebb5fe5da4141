// Where owning images get their samples from. The process default is plain array new/delete; an
// owning image may be given another allocator, which must outlive it.
#pragma once

#include <cstddef>

namespace kelp {

class ImageSampleAllocator {
 public:
  virtual ~ImageSampleAllocator() = default;
  virtual void* Allocate(size_t bytes) = 0;
  // Returns a block from Allocate; `bytes` is the size it was allocated with.
  virtual void Deallocate(void* block, size_t bytes) = 0;
};

class ImageNewDeleteSampleAllocator : public ImageSampleAllocator {
 public:
  void* Allocate(size_t bytes) override { return new unsigned char[bytes]; }
  void Deallocate(void* block, size_t /*bytes*/) override {
    delete[] static_cast<unsigned char*>(block);
  }
};

// The process-wide default allocator, created on first use and never destroyed.
ImageSampleAllocator* ImageDefaultSampleAllocator();

}  // namespace kelp
