// A street between facades in full sun: one side lit, the other in shadow, pale pavement, the
// sky above; windows of dark glass, some with a person behind them. Parameters: Sun (sun
// intensity), Sky (sky radiance), Wall (facade albedo), Pavement (pavement albedo), SunAz (sun
// azimuth in degrees, 0 along +z), SunElev (sun elevation in degrees), Seed (which windows hold a
// person), HasPerson and the camera and head of common.inc.
#include "common.inc"
#declare SunDir = vrotate(z, <-SunElev, SunAz, 0>);
sky_sphere { pigment { gradient y color_map { [0 color rgb <0.75, 0.82, 0.92> * Sky]
                                              [1 color rgb <0.25, 0.45, 0.9> * Sky] } } }
light_source { SunDir * 1000 color rgb Sun parallel point_at <0, 0, 0> }
plane { y, 0 pigment { color rgb Pavement } finish { diffuse 1 } }
#declare R = seed(Seed);
// Two facades along the street (x = -5 and x = 5), each with rows of windows set into the wall.
#declare Side = -1;
#while (Side < 2)
  difference {
    box { <Side * 5, 0, -10>, <Side * 12, 10, 60> }
    #declare Z = -8;
    #while (Z < 58)
      #declare Y = 1;
      #while (Y < 9)
        box { <Side * 4.9, Y, Z>, <Side * 5.3, Y + 1.8, Z + 1.4> }
        #declare Y = Y + 3.5;
      #end
      #declare Z = Z + 3.5;
    #end
    pigment { color rgb Wall * <1, 0.93, 0.82> }
    finish { diffuse 1 }
  }
  // The glass behind each opening, and a figure behind some of the ground-floor ones.
  #declare Z = -8;
  #while (Z < 58)
    #declare Y = 1;
    #while (Y < 9)
      box { <Side * 5.25, Y, Z>, <Side * 5.3, Y + 1.8, Z + 1.4>
            pigment { color rgb <0.04, 0.05, 0.06> } finish { diffuse 1 specular 0.6 } }
      #if (Y < 2 & rand(R) < 0.3)
        sphere { <Side * 5.6, Y + 1.2, Z + 0.7>, 0.12 pigment { color rgb <0.8, 0.6, 0.5> } }
        cylinder { <Side * 5.6, Y, Z + 0.7>, <Side * 5.6, Y + 1.05, Z + 0.7>, 0.2
                   pigment { color rgb <0.3, 0.3, 0.4> } }
      #end
      #declare Y = Y + 3.5;
    #end
    #declare Z = Z + 3.5;
  #end
  #declare Side = Side + 2;
#end
#if (HasPerson)
  Person(<0.8, 0.6, 0.5>)
#end
