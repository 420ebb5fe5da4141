// One detected face, in normalised coordinates of the image before any rotation.
#pragma once

#include <map>

namespace kelp {

struct FaceInfo {
  struct Landmark {
    float x = 0.0f;
    float y = 0.0f;
    bool operator==(const Landmark& o) const { return x == o.x && y == o.y; }
  };

  float pos_x = 0.0f;  // Face centre.
  float pos_y = 0.0f;
  float size = 0.0f;  // Side of the square face relative to the longer image side.
  float confidence = 0.0f;
  float familiarity = 0.0f;
  float nis_type = 0.0f;
  std::map<int, Landmark> landmarks;

  bool Equals(const FaceInfo& o) const {
    return pos_x == o.pos_x && pos_y == o.pos_y && size == o.size && confidence == o.confidence &&
           familiarity == o.familiarity && nis_type == o.nis_type && landmarks == o.landmarks;
  }
};

}  // namespace kelp
