/*
 * Prints both bounds through %f, so each shows six decimals.
 */
#include "ae/tet_range.h"

#include "absl/strings/str_format.h"

namespace kelp {

std::string TetRange::ToString() const { return absl::StrFormat("[%f..%f]", min_tet, max_tet); }

}  // namespace kelp
