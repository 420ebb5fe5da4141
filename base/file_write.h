// Writing files whose every failure is seen: the tools write their outputs through these, so that a
// full disk or a closed pipe fails the tool instead of leaving a cut file behind a success.
#pragma once

#include <cstddef>
#include <string>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"

namespace kelp::file {

// Writes all of `size` bytes to the open descriptor `fd`, in as many writes as that takes (a pipe
// takes a few KiB at a time, a signal may cut a write short). 0 when all of it went, or the errno
// of the write that failed (EIO for a write that took nothing, which would be tried forever).
int WriteAll(int fd, const void* data, size_t size);

// Creates or truncates `path` and writes `bytes` into it, unbuffered, so that what the disk refuses
// shows here rather than at a close nobody checks. UNAVAILABLE "cannot write PATH: REASON" when the
// file cannot be opened, written in full or closed; a file cut short is left as far as it got.
absl::Status WriteStringToFile(const std::string& path, absl::string_view bytes);

}  // namespace kelp::file
