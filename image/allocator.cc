/*
 * Builds the process default allocator once, on the first request, and hands out the current
 * pointer under a mutex.
 */
#include "image/allocator.h"

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"

namespace kelp {
namespace {

struct DefaultAllocatorState {
  absl::Mutex mutex;
  ImageSampleAllocator* initial = nullptr;
  ImageSampleAllocator* current ABSL_GUARDED_BY(mutex) = nullptr;
};

DefaultAllocatorState& State() {
  // The state is held through a pointer that is never deleted, so images destroyed late in process
  // exit can still return their blocks.
  static DefaultAllocatorState* const state = [] {
    auto* s = new DefaultAllocatorState;
    s->initial = new ImageNewDeleteSampleAllocator;
    absl::MutexLock lock(&s->mutex);
    s->current = s->initial;
    return s;
  }();
  return *state;
}

}  // namespace

ImageSampleAllocator* ImageDefaultSampleAllocator() {
  DefaultAllocatorState& state = State();
  absl::MutexLock lock(&state.mutex);
  return state.current;
}

}  // namespace kelp
