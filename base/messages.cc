#include "base/messages.h"

#include <cstdarg>
#include <string>

#include "base/log_saver.h"

namespace kelp {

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
