// Whole-file reading for bundles on disk.
#pragma once

#include <string>

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"

namespace kelp {

// The size the file system reports for `path`, or -1 when the query fails. Files of 2 GiB or more
// are not supported.
int FileSize(absl::string_view path);

// The whole file. Fails with PERMISSION_DENIED "Could not open file stream" or "Could not get file
// size", or RESOURCE_EXHAUSTED "Not all bytes could be read".
absl::StatusOr<std::string> LoadFileToString(absl::string_view path);

namespace file {

// Joins two path parts with exactly one "/" at the seam; an empty part yields the other.
std::string JoinPath(absl::string_view first, absl::string_view second);

}  // namespace file
}  // namespace kelp
