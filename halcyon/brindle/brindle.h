// The low-light (Brindle) adjustment of the final TETs: the long TET is raised by a number of
// stops that grows as the scene darkens, the short TET follows within an enlarged HDR-ratio
// allowance, and the result is blended with the unadjusted TETs by a night factor.
#pragma once

#include "ae/ae_types.h"
#include "ae/tet_range.h"

namespace kelp {

void AdjustAeForBrindle(float log_scene_brightness, float max_hdr_ratio, TetRange tet_range,
                        float night_factor, float* long_desired_tet, float* short_desired_tet);

// True in see-in-the-dark mode unless --disable_nocturne_tet_hacking; otherwise
// --force_nocturne_tet_hacking.
bool ShouldUseNocturneTetHacking(UxMode ux_mode);

}  // namespace kelp
