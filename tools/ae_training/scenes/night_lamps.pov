// A square at night lit only by lamps: small, very bright lamp heads over dark pavement, a few lit
// windows in the facades around it, the sky black or nearly so. Parameters: Lamp (lamp
// intensity), Lamps (number of lamps), Sky (sky radiance), Windows (window radiance), Seed
// (placement), HasPerson and the camera and head of common.inc.
#include "common.inc"
// Almost no fill light: what the lamps and windows do not light stays near black.
#default { finish { ambient 0.002 } }
sky_sphere { pigment { color rgb <0.05, 0.07, 0.15> * Sky } }
plane { y, 0 pigment { color rgb 0.12 } finish { diffuse 1 } }
#declare R = seed(Seed);
#declare I = 0;
#while (I < Lamps)
  #declare P = <-6 + rand(R) * 12, 0, 2 + rand(R) * 25>;
  #declare H = 3 + rand(R) * 2;
  cylinder { P, P + y * H, 0.06 pigment { color rgb 0.15 } }
  sphere { P + y * H, 0.12 pigment { color rgb 1 } finish { emission Lamp * 6 } no_shadow }
  light_source { P + y * (H - 0.2) color rgb Lamp * <1, 0.8, 0.55> fade_distance 0.7
                 fade_power 2 }
  #declare I = I + 1;
#end
// Facades left, right and ahead with a grid of windows, some of them lit.
#declare F = 0;
#while (F < 3)
  #declare Wall = union {
    box { <-15, 0, 0>, <15, 12, 1> }
    #declare X = -14;
    #while (X < 14)
      #declare Y = 1;
      #while (Y < 11)
        #if (rand(R) < 0.2)
          box { <X, Y, -0.05>, <X + 1.2, Y + 1.6, 0> pigment { color rgb <1, 0.85, 0.6> }
                finish { emission Windows } }
        #end
        #declare Y = Y + 3;
      #end
      #declare X = X + 3;
    #end
    pigment { color rgb <0.35, 0.3, 0.28> }
  }
  object { Wall rotate y * (F - 1) * 90 translate (F = 1 ? z * 32 : x * (F - 1) * 10 + z * 15) }
  #declare F = F + 1;
#end
#if (HasPerson)
  Person(<0.7, 0.55, 0.45>)
#end
