#include "base/messages.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>

#include "base/log_saver.h"

namespace kelp {
namespace {

// Kernel failures reported so far in the process.
std::atomic<uint64_t> kernel_failures{0};

// Whether the calling thread is inside a scope, and the count when its outermost scope began.
thread_local bool in_scope = false;
thread_local uint64_t scope_start = 0;

}  // namespace

void NoteKernelFailureReported() { kernel_failures.fetch_add(1, std::memory_order_relaxed); }

bool ErrorLinesMuted() {
  return in_scope && kernel_failures.load(std::memory_order_relaxed) != scope_start;
}

KernelFailureScope::KernelFailureScope() : outermost_(!in_scope) {
  if (!outermost_) return;
  in_scope = true;
  scope_start = kernel_failures.load(std::memory_order_relaxed);
}

KernelFailureScope::~KernelFailureScope() {
  if (outermost_) in_scope = false;
}

void SaveMessage(LogSaver* log_saver, const char* format, ...) {
  if (log_saver == nullptr) return;
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string text(length > 0 ? length : 0, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  log_saver->Send(text);
}

}  // namespace kelp
