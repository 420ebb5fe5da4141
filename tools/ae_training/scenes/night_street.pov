// A street at night or dusk under lamps. Parameters: Sky (sky radiance, 0 at night), Lamp (lamp
// intensity), Lamps (number of lamps), HasPerson and the camera and head of common.inc.
#include "common.inc"
sky_sphere { pigment { gradient y color_map { [0 color rgb <0.6, 0.4, 0.5> * Sky]
                                              [1 color rgb <0.1, 0.15, 0.4> * Sky] } } }
plane { y, 0 pigment { color rgb 0.15 } }
#declare I = 0;
#while (I < Lamps)
  #declare Z = 3 + I * 6;
  cylinder { <2.5, 0, Z>, <2.5, 4, Z>, 0.08 pigment { color rgb 0.2 } }
  sphere { <2.3, 4, Z>, 0.2 pigment { color rgb 1 } finish { emission Lamp * 4 } no_shadow }
  light_source { <2.3, 3.7, Z> color rgb Lamp * <1, 0.75, 0.45> fade_distance 2 fade_power 2 }
  box { <4, 0, Z - 3>, <8, 6 + mod(I, 3), Z + 2> pigment { color rgb <0.4, 0.35, 0.3> } }
  box { <4.9, 1, Z - 1>, <5.1, 2, Z> translate -x * 1 pigment { color rgb 1 }
        finish { emission Lamp * 0.5 } }
  #declare I = I + 1;
#end
#if (HasPerson)
  Person(<0.7, 0.55, 0.45>)
#end
