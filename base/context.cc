/*
 * Settles how many tasks may run at once and where a group runs, treating a null context and a
 * null task system alike.
 */
#include "base/context.h"

namespace kelp {

Context::Context() : task_system(UnthreadedTaskSystem::Get()) {}

Context::Context(TaskSystem* system) : task_system(system) {}

int MaxConcurrentTasks(const Context* context) {
  if (context == nullptr || context->task_system == nullptr) return 1;
  const float wanted =
      static_cast<float>(context->task_system->GetMaxConcurrentTasks()) * context->cpu_usage_factor;
  // Rounds up and floors at one, so a zero factor still lets work proceed.
  return std::max(1, static_cast<int>(std::ceil(wanted)));
}

namespace internal {

void RunTaskGroup(const Context* context, TaskGroup* group) {
  if (context != nullptr && context->task_system != nullptr) {
    context->task_system->RunTasks(group);
    return;
  }
  UnthreadedTaskSystem serial;
  serial.RunTasks(group);
}

}  // namespace internal
}  // namespace kelp
