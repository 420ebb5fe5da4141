#include "tools/camera_sim/panorama.h"

#include <algorithm>
#include <cmath>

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

InterleavedImageF PerspectiveView(const InterleavedImageF& panorama, const ViewParams& view) {
  // The angles are reduced to one circle first (exactly, and not at all within one): the radians of
  // a finite angle past about 5.7e307 degrees overflow to infinity, whose sines are NaN, and NaN
  // sample coordinates index rows far outside the panorama.
  const double yaw = std::fmod(view.yaw_degrees, 360) * kPi / 180;
  const double pitch = std::fmod(view.pitch_degrees, 360) * kPi / 180;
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

InterleavedImageF CroppedView(const InterleavedImageF& photo, double x, double y, double crop_width,
                              double crop_height, int width, int height) {
  // Samples per output pixel and axis: enough to cover the footprint of a reduction, capped
  // where more would change the average by less than the source's own noise.
  constexpr int kMaxTaps = 8;
  const double sx = crop_width / width, sy = crop_height / height;
  const int nx = std::clamp(static_cast<int>(std::ceil(sx)), 1, kMaxTaps);
  const int ny = std::clamp(static_cast<int>(std::ceil(sy)), 1, kMaxTaps);
  // Inside the photo, x never reaches the wrap-around of Sample.
  const double max_u = photo.width() - 0.5;
  InterleavedImageF out(width, height, 3);
  for (int j = 0; j < height; ++j) {
    for (int i = 0; i < width; ++i) {
      double sum[3] = {0, 0, 0};
      for (int b = 0; b < ny; ++b) {
        for (int a = 0; a < nx; ++a) {
          const double u = std::clamp(x + (i + (a + 0.5) / nx) * sx, 0.5, max_u);
          const double v = y + (j + (b + 0.5) / ny) * sy;
          float rgb[3];
          Sample(photo, u, v, rgb);
          for (int c = 0; c < 3; ++c) sum[c] += rgb[c];
        }
      }
      for (int c = 0; c < 3; ++c) out(i, j, c) = static_cast<float>(sum[c] / (nx * ny));
    }
  }
  return out;
}

}  // namespace kelp::sim
