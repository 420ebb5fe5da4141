// A dark interior with one bright window: dark walls and furniture, daylight through a window of
// varying size, the sun sometimes falling onto the floor. Parameters: Sun (sun intensity), Sky
// (sky radiance), Wall (wall albedo), WinX, WinW, WinH (window position and size on the far wall,
// z = 4), SunAz (sun azimuth in degrees), HasPerson and the camera and head of common.inc.
#include "common.inc"
// Little fill light: the room is lit by the window.
#default { finish { ambient 0.01 } }
plane { y, -0.01 pigment { color rgb <0.35, 0.45, 0.25> } finish { diffuse 1 } }
sky_sphere { pigment { gradient y color_map { [0 color rgb <0.8, 0.85, 0.9> * Sky]
                                              [1 color rgb <0.35, 0.55, 1.0> * Sky] } } }
light_source { vrotate(<0, 0, 1000>, <-35, SunAz, 0>) color rgb Sun parallel point_at <0, 0, 0> }
difference {
  box { <-4, 0, -4>, <4, 3, 4.2> }
  box { <-3.9, 0.01, -3.9>, <3.9, 2.9, 4.0> }
  box { <WinX - WinW / 2, 1.4 - WinH / 2, 3.9>, <WinX + WinW / 2, 1.4 + WinH / 2, 4.3> }
  pigment { color rgb Wall }
  finish { diffuse 1 }
}
box { <-3.5, 0, 1>, <-1.5, 0.9, 3> pigment { color rgb <0.15, 0.1, 0.07> } }
box { <1.5, 0, -1>, <3.8, 2.2, 0> pigment { color rgb <0.2, 0.12, 0.08> } }
box { <-1, 0.4, -2>, <1, 0.45, -1> pigment { color rgb <0.3, 0.25, 0.2> } }
#if (HasPerson)
  Person(<0.8, 0.6, 0.5>)
#end
