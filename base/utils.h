// Process clock.
#pragma once

namespace kelp {

// Wall-clock seconds since a reference instant taken on the first call in the process; the first
// call returns about 0. Thread-safe.
double GetHiResTime();

}  // namespace kelp
