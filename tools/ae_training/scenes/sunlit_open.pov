// Snow or a beach in full sun, optionally with a backlit or front-lit person. Parameters: Sun,
// Sky, Ground (ground albedo: high for snow, lower for sand), SunZ (negative puts the sun behind
// the camera, positive in front of it), HasPerson and the camera and head of common.inc.
#include "common.inc"
sky_sphere { pigment { gradient y color_map { [0 color rgb <0.8, 0.85, 0.9> * Sky]
                                              [1 color rgb <0.25, 0.45, 0.9> * Sky] } } }
plane { y, 0 pigment { color rgb Ground } finish { diffuse 1 } }
light_source { <20, 30, SunZ> color rgb Sun parallel point_at <0, 0, 0> }
sphere { <20, 30, SunZ> * 10, 8 pigment { color rgb 1 } finish { emission Sun * 200 } no_shadow }
box { <-30, 0, 40>, <30, 3, 45> pigment { color rgb <0.3, 0.35, 0.3> } }
#if (HasPerson)
  Person(<0.8, 0.6, 0.5>)
#end
