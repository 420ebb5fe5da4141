// Cuts a perspective view out of an equirectangular HDR panorama and writes it as a PFM, the
// form the project keeps its HDR samples in.
//
//   oiiotool --dumpdata PANORAMA.exr > panorama.txt
//   hdr_view panorama.txt YAW PITCH FOV WIDTH HEIGHT OUT.pfm
//
// The panorama arrives as oiiotool's text dump ("Pixel (x, y): r g b" lines after one header
// line "... : W x H, ..."). YAW and PITCH (degrees) turn the camera right and up from the
// panorama's centre; FOV is the horizontal field of view in degrees. Samples are bilinear,
// wrapping around in longitude; slightly negative pixels of the source are clamped to 0.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "image/pfm.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

bool ReadDump(std::istream& in, kelp::InterleavedImageF* panorama) {
  std::string line;
  int width = 0, height = 0;
  if (!std::getline(in, line) ||
      std::sscanf(line.c_str() + line.rfind(':'), ": %d x %d", &width, &height) != 2 ||
      width <= 0 || height <= 0) {
    return false;
  }
  *panorama = kelp::InterleavedImageF(width, height, 3);
  int count = 0;
  while (std::getline(in, line)) {
    int x, y;
    float r, g, b;
    if (std::sscanf(line.c_str(), " Pixel (%d, %d): %f %f %f", &x, &y, &r, &g, &b) != 5) continue;
    if (x < 0 || y < 0 || x >= width || y >= height) return false;
    (*panorama)(x, y, 0) = std::max(r, 0.0f);
    (*panorama)(x, y, 1) = std::max(g, 0.0f);
    (*panorama)(x, y, 2) = std::max(b, 0.0f);
    ++count;
  }
  return count == width * height;
}

// Bilinear, with texel centres at half-integers, wrapping in x and clamped in y.
void Sample(const kelp::InterleavedImageF& image, double u, double v, float* rgb) {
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

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: %s DUMP.txt YAW PITCH FOV WIDTH HEIGHT OUT.pfm\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1]);
  kelp::InterleavedImageF panorama;
  if (!ReadDump(in, &panorama)) {
    std::fprintf(stderr, "cannot read the panorama dump %s\n", argv[1]);
    return 1;
  }
  const double yaw = std::atof(argv[2]) * kPi / 180, pitch = std::atof(argv[3]) * kPi / 180;
  const double half_fov = std::atof(argv[4]) * kPi / 360;
  const int width = std::atoi(argv[5]), height = std::atoi(argv[6]);
  if (width <= 0 || height <= 0 || !(half_fov > 0 && half_fov < kPi / 2)) {
    std::fprintf(stderr, "bad view size or field of view\n");
    return 2;
  }
  kelp::InterleavedImageF view(width, height, 3);
  const double t = std::tan(half_fov);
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
             (0.5 - lat / kPi) * panorama.height(), &view(i, j, 0));
    }
  }
  std::ofstream out(argv[7], std::ios::binary);
  const std::string bytes = kelp::EncodePfm(view);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[7]);
    return 1;
  }
  return 0;
}
