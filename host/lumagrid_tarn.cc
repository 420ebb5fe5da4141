// The tonegrid library's host adapter. The factory lands together with the pipeline it drives;
// until then the library carries the shared base only.
#include "host/lumagrid_tarn.h"
