// The ISP's auto-exposure statistics grid in Intel IPU6 layout. The record is the host's (the
// exposure library's public interface defines it); the engine reads it in place.
#pragma once

#include "host/ae_stats_intel_ipu6.h"

namespace kelp {

using AeStatsGridBlockIntelIpu6 = tarn::AeStatsGridBlockIntelIpu6;
using AeStatsIntelIpu6 = tarn::AeStatsIntelIpu6;

}  // namespace kelp
