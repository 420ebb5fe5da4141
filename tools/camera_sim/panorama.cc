#include "tools/camera_sim/panorama.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace kelp::sim {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Bilinear, with texel centres at half-integers, wrapping in x and clamped in y.
void Sample(const InterleavedImageF& image, double u, double v, float* rgb) {
  const int w = image.width(), h = image.height();
  const double fx = u - 0.5, fy = std::clamp(v - 0.5, 0.0, h - 1.0);
  const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
  const double ax = fx - x0, ay = fy - y0;
  for (int c = 0; c < 3; ++c) {
    double sum = 0;
    for (int dy = 0; dy < 2; ++dy) {
      for (int dx = 0; dx < 2; ++dx) {
        const int x = ((x0 + dx) % w + w) % w, y = std::min(y0 + dy, h - 1);
        sum += (dx ? ax : 1 - ax) * (dy ? ay : 1 - ay) * image(x, y, c);
      }
    }
    rgb[c] = static_cast<float>(sum);
  }
}

}  // namespace

absl::StatusOr<InterleavedImageF> ReadPixelDump(std::istream& in) {
  std::string line;
  int width = 0, height = 0;
  if (!std::getline(in, line) || line.rfind(':') == std::string::npos ||
      std::sscanf(line.c_str() + line.rfind(':'), ": %d x %d", &width, &height) != 2 ||
      width <= 0 || height <= 0 || width > 1 << 15 || height > 1 << 15) {
    return absl::InvalidArgumentError("no image size in the dump's first line");
  }
  InterleavedImageF image(width, height, 3);
  int64_t count = 0;
  while (std::getline(in, line)) {
    int x, y;
    float r, g, b;
    if (std::sscanf(line.c_str(), " Pixel (%d, %d): %f %f %f", &x, &y, &r, &g, &b) != 5) continue;
    if (x < 0 || y < 0 || x >= width || y >= height) {
      return absl::InvalidArgumentError("a pixel outside the image");
    }
    image(x, y, 0) = std::max(r, 0.0f);
    image(x, y, 1) = std::max(g, 0.0f);
    image(x, y, 2) = std::max(b, 0.0f);
    ++count;
  }
  if (count != int64_t{width} * height) return absl::InvalidArgumentError("missing pixels");
  return image;
}

InterleavedImageF PerspectiveView(const InterleavedImageF& panorama, const ViewParams& view) {
  const double yaw = view.yaw_degrees * kPi / 180, pitch = view.pitch_degrees * kPi / 180;
  const double t = std::tan(view.horizontal_fov_degrees * kPi / 360);
  const int width = view.width, height = view.height;
  InterleavedImageF out(width, height, 3);
  for (int j = 0; j < height; ++j) {
    for (int i = 0; i < width; ++i) {
      // Camera ray (x right, y up, z forward), pitched up, then turned by the yaw.
      const double x = (2 * (i + 0.5) / width - 1) * t;
      const double y = (1 - 2 * (j + 0.5) / height) * t * height / width;
      const double y1 = y * std::cos(pitch) + std::sin(pitch);
      const double z1 = -y * std::sin(pitch) + std::cos(pitch);
      const double x2 = x * std::cos(yaw) + z1 * std::sin(yaw);
      const double z2 = -x * std::sin(yaw) + z1 * std::cos(yaw);
      const double norm = std::sqrt(x2 * x2 + y1 * y1 + z2 * z2);
      const double lon = std::atan2(x2, z2), lat = std::asin(y1 / norm);
      Sample(panorama, (lon / (2 * kPi) + 0.5) * panorama.width(),
             (0.5 - lat / kPi) * panorama.height(), &out(i, j, 0));
    }
  }
  return out;
}

}  // namespace kelp::sim
