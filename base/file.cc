/*
 * Reads a file in one go by opening it, asking the file system for its size, filling a string of
 * that size and checking the count. Also joins path parts.
 */
#include "base/file.h"

#include <sys/stat.h>

#include <fstream>
#include <limits>

namespace kelp {

int FileSize(absl::string_view path) {
  struct stat info;
  // A string_view need not be null-terminated, so stat gets a copy that is.
  if (stat(std::string(path.data(), path.size()).c_str(), &info) != 0) return -1;
  // A size that does not fit the result is reported as a failed query rather than truncated.
  if (info.st_size > std::numeric_limits<int>::max()) return -1;
  return static_cast<int>(info.st_size);
}

absl::StatusOr<std::string> LoadFileToString(absl::string_view path) {
  const std::string file_name(path.data(), path.size());
  std::ifstream stream(file_name, std::ios::in | std::ios::binary);
  if (!stream.is_open()) return absl::PermissionDeniedError("Could not open file stream");
  const int size = FileSize(file_name);
  if (size == -1) return absl::PermissionDeniedError("Could not get file size");
  std::string contents(size, '\0');
  stream.read(contents.data(), size);
  // A file that shrank after the size query fails here; a zero-byte file passes, since reading
  // zero bytes succeeds.
  if (!stream || stream.gcount() != size) {
    return absl::ResourceExhaustedError("Not all bytes could be read");
  }
  return contents;
}

namespace file {

std::string JoinPath(absl::string_view first, absl::string_view second) {
  if (first.empty()) return std::string(second);
  if (second.empty()) return std::string(first);
  const bool first_slash = first.back() == '/';
  const bool second_slash = second.front() == '/';
  // Drops one of two slashes: "a/" and "/b" give "a/b".
  if (first_slash && second_slash) second.remove_prefix(1);
  std::string joined(first.data(), first.size());
  if (!first_slash && !second_slash) joined += '/';
  joined.append(second.data(), second.size());
  return joined;
}

}  // namespace file
}  // namespace kelp
