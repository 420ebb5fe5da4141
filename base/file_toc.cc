/*
 * Scans a table from the front until the record with a null name, so the first of duplicate names
 * wins.
 */
#include "base/file_toc.h"

#include <cstring>

namespace kelp {

absl::string_view GetContents(const FileToc* toc, absl::string_view filename) {
  for (const FileToc* entry = toc; entry->name != nullptr; ++entry) {
    if (absl::string_view(entry->name) == filename) {
      return absl::string_view(reinterpret_cast<const char*>(entry->data), entry->size);
    }
  }
  return absl::string_view();
}

}  // namespace kelp
