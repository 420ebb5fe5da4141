// The sun in the frame over open ground with a backlit foreground: trees, a wall or a house as
// dark silhouettes. Parameters: Sun (sun intensity), Sky (sky radiance), SunElev (sun elevation
// in degrees), SunAz (sun azimuth in degrees, 0 along +z), Ground (ground albedo), Seed (placement
// of the foreground), HasPerson and the camera and head of common.inc.
#include "common.inc"
#declare SunDir = vrotate(z, <-SunElev, SunAz, 0>);
sky_sphere { pigment { gradient y color_map { [0 color rgb <1.0, 0.85, 0.7> * Sky]
                                              [0.3 color rgb <0.45, 0.6, 0.95> * Sky]
                                              [1 color rgb <0.2, 0.35, 0.85> * Sky] } } }
plane { y, 0 pigment { color rgb Ground } finish { diffuse 1 } }
light_source { SunDir * 1000 color rgb Sun parallel point_at <0, 0, 0> }
// The disc (about 0.5 degrees) and a glare around it, far beyond the scene. The disc's radiance
// stays within the half floats of the renders (65504).
sphere { SunDir * 2000, 9 pigment { color rgb 1 } finish { emission Sun * 500 } no_shadow }
sphere { SunDir * 2000, 40 pigment { color rgbt <1, 0.95, 0.85, 0.6> }
         finish { emission Sun * 8 diffuse 0 } no_shadow }
#declare R = seed(Seed);
#declare I = 0;
#while (I < 6)
  #declare A = SunAz + (rand(R) - 0.5) * 120;
  #declare D = 8 + rand(R) * 30;
  #declare P = vrotate(z * D, <0, A, 0>);
  #if (rand(R) < 0.6)
    // A tree: trunk and crown.
    cylinder { P, P + y * 3, 0.2 pigment { color rgb <0.25, 0.18, 0.12> } }
    sphere { P + y * (3 + rand(R) * 2), 1.5 + rand(R) * 1.5 pigment { color rgb <0.1, 0.25, 0.08> } }
  #else
    // A house or a wall.
    box { P - <2, 0, 2>, P + <2 + rand(R) * 3, 2 + rand(R) * 5, 2>
          pigment { color rgb <0.5, 0.45, 0.4> } rotate y * rand(R) * 90 }
  #end
  #declare I = I + 1;
#end
#if (HasPerson)
  Person(<0.8, 0.6, 0.5>)
#end
