// A room lit by a window onto a sunlit exterior, optionally a person in front of the window.
// Parameters: Sun (sun intensity), Sky (sky radiance), Wall (wall albedo), Lamp (indoor lamp
// intensity), HasPerson (0 or 1) and the camera and head of common.inc.
#include "common.inc"
// The exterior: a sunlit ground and a bright sky seen through the window.
plane { y, -0.01 pigment { color rgb <0.4, 0.45, 0.3> } finish { diffuse 1 } }
sky_sphere { pigment { color rgb <0.5, 0.7, 1.0> * Sky } }
light_source { <40, 60, 80> color rgb Sun parallel point_at <0, 0, 0> }
// The room: walls with a window opening in the far wall (z = 4).
difference {
  box { <-4, 0, -4>, <4, 3, 4.2> }
  box { <-3.9, 0.01, -3.9>, <3.9, 2.9, 4.0> }
  box { <-1.5, 0.8, 3.9>, <1.5, 2.4, 4.3> }
  pigment { color rgb Wall }
  finish { diffuse 1 }
}
box { <-1, 0, 1>, <0.2, 0.75, 2> pigment { color rgb <0.5, 0.3, 0.2> } }
#if (Lamp > 0)
  light_source { <-2.5, 2.5, -2> color rgb Lamp * <1, 0.8, 0.6> fade_distance 1 fade_power 2 }
  sphere { <-2.5, 2.5, -2>, 0.1 pigment { color rgb 1 } finish { emission Lamp * 3 } }
#end
#if (HasPerson)
  Person(<0.8, 0.6, 0.5>)
#end
