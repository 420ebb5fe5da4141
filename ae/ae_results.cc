/*
 * Scales a run's own underexposure allowance by a factor from the flags.
 */
#include "ae/ae_results.h"

#include "absl/flags/flag.h"
#include "ae/ae_flags.h"

namespace kelp {

float AeResults::UnderexposureAllowed() const {
  // Flag changes after the first call have no effect.
  static const float unsafe_underexposure = absl::GetFlag(FLAGS_unsafe_underexposure);
  return safe_underexposure * unsafe_underexposure;
}

}  // namespace kelp
