// Task groups and the systems that run them. A TaskGroup is a batch of independent tasks; a
// TaskSystem runs every task of a group exactly once and returns when all have finished.
// This code base ships only UnthreadedTaskSystem, which runs the tasks in order on the caller's
// thread; kernels are written so that a threaded system could be supplied through a Context.
#pragma once

namespace kelp {

class TaskGroup {
 public:
  virtual ~TaskGroup() = default;
  // Tasks are indexed 0 to GetNumTasks() - 1.
  virtual int GetNumTasks() const = 0;
  // How many tasks of this group a system may run at the same time.
  virtual int GetMaxConcurrentTasks() const = 0;
  // A label for tracing.
  virtual const char* GetDescription() const = 0;
  virtual void Run(int task_index) = 0;
};

class TaskSystem {
 public:
  virtual ~TaskSystem() = default;
  // Runs every task of `group` once; a barrier.
  virtual void RunTasks(TaskGroup* group) = 0;
  virtual int GetMaxConcurrentTasks() const = 0;
};

class UnthreadedTaskSystem : public TaskSystem {
 public:
  // Runs tasks 0, 1, ... in increasing order on the calling thread.
  void RunTasks(TaskGroup* group) override;
  int GetMaxConcurrentTasks() const override { return 1; }

  // The process-wide instance, created on first use and never destroyed.
  static UnthreadedTaskSystem* Get();
};

}  // namespace kelp
