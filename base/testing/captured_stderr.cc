/*
 * Redirects file descriptor 2 to a temporary file and later reads that file back. One process-wide
 * record holds the file and a duplicate of the real descriptor between the two calls; a non-null
 * sink means a capture is running. Any failure ends the process.
 */
#include "base/testing/captured_stderr.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kelp {
namespace {

struct Capture {
  int saved_fd = -1;  // The real standard error while capturing.
  std::FILE* sink = nullptr;
};

Capture& Current() {
  static Capture capture;
  return capture;
}

[[noreturn]] void Fail(const char* what) {
  std::perror(what);
  std::abort();
}

}  // namespace

void CaptureStderr() {
  Capture& capture = Current();
  if (capture.sink != nullptr) Fail("CaptureStderr: already capturing");
  // Text buffered before the capture must reach the real standard error, not the file.
  std::fflush(stderr);
  capture.sink = std::tmpfile();
  if (capture.sink == nullptr) Fail("CaptureStderr: tmpfile");
  capture.saved_fd = dup(STDERR_FILENO);
  if (capture.saved_fd < 0 || dup2(fileno(capture.sink), STDERR_FILENO) < 0) {
    Fail("CaptureStderr: dup");
  }
}

std::string GetCapturedStderr() {
  Capture& capture = Current();
  if (capture.sink == nullptr) Fail("GetCapturedStderr: not capturing");
  // Pending text must be written while descriptor 2 still points at the file.
  std::fflush(stderr);
  if (dup2(capture.saved_fd, STDERR_FILENO) < 0) Fail("GetCapturedStderr: dup2");
  close(capture.saved_fd);
  // Descriptor 2 shared this file's offset, which the writes left at their end, so reading must
  // restart from the beginning.
  std::rewind(capture.sink);
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, capture.sink)) > 0) text.append(buffer, n);
  std::fclose(capture.sink);
  // Clears the sink so that the next capture may start.
  capture = Capture();
  return text;
}

}  // namespace kelp
