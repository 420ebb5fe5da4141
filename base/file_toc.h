// Embedded file tables. Each group of data files compiled into a library is one array of FileToc
// records ended by an all-zero record. Contents start 16-byte aligned and are followed by one
// zero byte that `size` does not count, so text files can be used as C strings.
#pragma once

#include <cstddef>
#include <cstdint>

#include "absl/strings/string_view.h"

struct FileToc {
  const char* name;             // File name without directory, e.g. "metadata.pb".
  const unsigned char* data;    // Contents.
  uint64_t size;                // Content bytes, not counting the trailing zero.
  unsigned char md5digest[16];  // MD5 of the contents; informational only.
};

static_assert(sizeof(FileToc) == 40, "FileToc is a fixed 40-byte record");
static_assert(offsetof(FileToc, name) == 0 && offsetof(FileToc, data) == 8 &&
                  offsetof(FileToc, size) == 16 && offsetof(FileToc, md5digest) == 24,
              "FileToc field offsets are fixed");

namespace kelp {

// The contents of the first record whose name equals `filename` exactly (case-sensitive, no path
// handling), or an empty view with a null data pointer when there is none.
absl::string_view GetContents(const FileToc* toc, absl::string_view filename);

}  // namespace kelp
