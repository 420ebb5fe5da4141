// The exposure library's host adapter. The factory and the record conversion land together with
// the engine they drive; until then the library carries the shared base only.
#include "host/kelp_ae_tarn.h"
