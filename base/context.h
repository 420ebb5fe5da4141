// How a kernel may spread its work over threads, and the loops that do the spreading.
//
// ParallelFor(n, context, task) runs task(i) for i in [0, n) as one task group;
// ParallelForEach(range, context, body) cuts [0, range.size) into chunks of range.chunk_size
// and hands each chunk to body exactly once. Without a task system (null context, or a context
// whose task_system is null) both run serially on the calling thread.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>

#include "absl/synchronization/mutex.h"
#include "base/tasksys.h"

namespace kelp {

using TaskCallback = std::function<bool(int, int)>;

struct Context {
  // Uses the process-wide UnthreadedTaskSystem.
  Context();
  explicit Context(TaskSystem* task_system);

  TaskSystem* task_system = nullptr;  // Not owned; null means run unthreaded.
  float cpu_usage_factor = 1.0f;      // Fraction of the system's concurrency a group may use.
  TaskCallback task_callback;
};

// The concurrency limit of a group run under `context`:
// max(1, ceil(system concurrency * cpu_usage_factor)), or 1 without a task system.
int MaxConcurrentTasks(const Context* context);

// [begin, end) of one chunk handed to a ParallelForEach body.
struct IndexRange {
  int begin = 0;
  int end = 0;
};

// [0, size) cut into consecutive chunks of chunk_size (the last one shorter).
struct ChunkedRange {
  int size = 0;
  int chunk_size = 1;
};

namespace internal {

// Runs `group` on the context's task system, or serially when there is none.
void RunTaskGroup(const Context* context, TaskGroup* group);

template <typename Task>
class ParallelForGroup : public TaskGroup {
 public:
  ParallelForGroup(int count, int max_concurrent, const Task& task)
      : count_(count), max_concurrent_(max_concurrent), task_(task) {}
  int GetNumTasks() const override { return count_; }
  int GetMaxConcurrentTasks() const override { return max_concurrent_; }
  const char* GetDescription() const override { return "ParallelFor"; }
  void Run(int task_index) override { task_(task_index); }

 private:
  const int count_;
  const int max_concurrent_;
  const Task& task_;
};

}  // namespace internal

template <typename Task>
void ParallelFor(int task_count, const Context* context, const Task& task) {
  internal::ParallelForGroup<Task> group(task_count, MaxConcurrentTasks(context), task);
  internal::RunTaskGroup(context, &group);
}

template <typename Body>
void ParallelForEach(ChunkedRange range, const Context* context, const Body& body) {
  absl::Mutex mutex;
  int cursor = 0;  // Start of the next chunk to hand out; guarded by `mutex`.
  const int chunk = std::max(1, range.chunk_size);
  auto take_chunks = [&](int /*task_index*/) {
    while (true) {
      IndexRange piece;
      {
        absl::MutexLock lock(&mutex);
        if (cursor >= range.size) return;
        piece.begin = cursor;
        piece.end = std::min(range.size, cursor + chunk);
        cursor = piece.end;
      }
      body(piece);
    }
  };
  const bool threaded = context != nullptr && context->task_system != nullptr;
  const int task_count = threaded ? context->task_system->GetMaxConcurrentTasks() : 1;
  ParallelFor(task_count, context, take_chunks);
}

}  // namespace kelp
