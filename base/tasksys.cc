/*
 * Runs a group's tasks in a plain loop on the calling thread, so the loop's end is the barrier.
 */
#include "base/tasksys.h"

#include "base/trace.h"

namespace kelp {

void UnthreadedTaskSystem::RunTasks(TaskGroup* group) {
  ScopedTrace trace("UnthreadedTaskSystem::RunTasks");
  const int count = group->GetNumTasks();
  for (int i = 0; i < count; ++i) group->Run(i);
}

UnthreadedTaskSystem* UnthreadedTaskSystem::Get() {
  // Initialised once even when first calls race.
  static UnthreadedTaskSystem* const instance = new UnthreadedTaskSystem;
  return instance;
}

}  // namespace kelp
