#include "tools/tonemap/metering.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <memory>
#include <utility>
#include <vector>

#include "absl/strings/str_format.h"
#include "base/file_write.h"
#include "host/kelp_ae_tarn.h"
#include "tools/camera_sim/camera_simulator.h"

namespace tarn::tonemap {
namespace {

// Unit white-balance gains and the identity colour matrix: the image is already balanced.
kelp::sim::CameraModel Camera(float sensitivity) {
  kelp::sim::CameraModel camera;
  camera.awb = {{1, 1, 1, 1}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, kelp::WhiteBalanceMethod::kVendor};
  camera.exposure_scale = sensitivity;
  return camera;
}

// One statistics frame of `tet_ms` and the library's answer to it.
AeResult Meter(const HdrImage& image, const kelp::sim::CameraModel& camera, float tet_ms,
               KelpAe& ae) {
  AeFrameMetadata metadata = {};
  metadata.actual_analog_gain = 1;
  metadata.applied_digital_gain = 1;
  metadata.actual_exposure_time_ms = tet_ms;
  // ISO 100: the gains above are unit gains.
  metadata.sensor_sensitivity = 100;
  metadata.crop = {0, 1, 0, 1};
  AwbInfo awb;
  std::copy(camera.awb.gains, camera.awb.gains + 4, awb.gains);
  std::copy(camera.awb.rgb2rgb, camera.awb.rgb2rgb + 9, awb.ccm);
  // The simulated grid must be taken at the same `tet_ms` that the metadata reports, or the
  // library would misjudge the scene's light.
  const std::unique_ptr<kelp::AeStatsIntelIpu6> stats =
      kelp::sim::SimulateStatistics(image.view(), camera, tet_ms, kGridWidth, kGridHeight);
  return ae.ComputeKelpAe(image.width, image.height, metadata, awb, *stats, kMaxHdrRatio);
}

// A metering process that has not answered within this is taken to hang: metering the largest
// image the GPU takes (16384 x 16384) needs about 10 s on this machine.
constexpr auto kMeteringTimeout = std::chrono::minutes(10);

// Everything `fd` holds until its writer closes it; false when that takes past `deadline`.
bool ReadAll(int fd, std::chrono::steady_clock::time_point deadline, std::string* bytes) {
  char buffer[256];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd readable = {fd, POLLIN, 0};
    const int ready = poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    bytes->append(buffer, static_cast<size_t>(n));
  }
}

// The --no-meter exposure, with the warning that says why it stands in for a metered one.
Exposure Fallback(const HdrImage& image, std::string warning) {
  Exposure fallback = PercentileExposure(image, kNoMeterRatio);
  fallback.warning = std::move(warning);
  return fallback;
}

// The metering itself, in the calling process.
Exposure MeterHere(const HdrImage& image, KelpAe& ae) {
  const float level = BrightestChannelPercentile(image, kMeteredShare);
  if (!(level > 0)) {
    return Fallback(image, "nothing to meter (the image is black); exposure left at 1");
  }
  const kelp::sim::CameraModel camera = Camera(1.0f / (level * kStatisticsFrameTetMs));
  AeResult pair = Meter(image, camera, kStatisticsFrameTetMs, ae);
  if (pair.IsValid()) pair = Meter(image, camera, pair.short_tet, ae);
  if (!pair.IsValid()) {
    return Fallback(
        image, "the exposure library returned no exposure; exposed as with --no-meter instead");
  }
  Exposure exposure;
  exposure.scale = camera.exposure_scale * pair.short_tet;
  exposure.ratio = pair.long_tet / pair.short_tet;
  exposure.short_tet = pair.short_tet;
  exposure.long_tet = pair.long_tet;
  return exposure;
}

// The metering child's whole life: meter, send the result down `fd` and end. Nothing may leave
// it otherwise, an exception least of all: the child is a copy of the tool, and would go on with
// the tool's own loop over the files.
[[noreturn]] void MeterAndReport(const HdrImage& image, int fd) noexcept {
  bool sent = false;
  try {
    const std::unique_ptr<KelpAe> ae = KelpAe::CreateInstance();
    const Exposure e = MeterHere(image, *ae);
    const float values[] = {e.scale, e.ratio, e.short_tet, e.long_tet};
    sent = kelp::file::WriteAll(fd, values, sizeof values) == 0 &&
           kelp::file::WriteAll(fd, e.warning.data(), e.warning.size()) == 0;
  } catch (...) {
  }
  _exit(sent ? 0 : 1);
}

Exposure MeteringFailed(const HdrImage& image, const std::string& why) {
  return Fallback(image,
                  absl::StrFormat("metering failed (%s); exposed as with --no-meter instead", why));
}

}  // namespace

float BrightestChannelPercentile(const HdrImage& image, double share) {
  const size_t n = image.num_pixels();
  if (n == 0) return 0.0f;
  std::vector<float> brightest(n);
  for (size_t i = 0; i < n; ++i) {
    const float* px = &image.rgb[3 * i];
    brightest[i] = std::max({px[0], px[1], px[2]});
  }
  // With 1000 pixels and a share of 0.99, k is 990; the bound keeps a share of 1 on the last
  // element.
  const size_t k = std::min(n - 1, static_cast<size_t>(share * static_cast<double>(n)));
  // A partial ordering is enough to place element k, and it reorders only the local copy.
  std::nth_element(brightest.begin(), brightest.begin() + k, brightest.end());
  return brightest[k];
}

int BringLevelIntoRange(HdrImage* image) {
  const size_t n = image->num_pixels();
  if (n == 0) return 0;
  // The percentile's rank, as BrightestChannelPercentile takes it. One pass counts the pixels
  // beyond either limit; only when the rank falls among them is the percentile itself needed.
  const size_t k = std::min(n - 1, static_cast<size_t>(kMeteredShare * static_cast<double>(n)));
  const float low = std::ldexp(1.0f, -kLevelExponent);
  const float high = std::ldexp(1.0f, kLevelExponent);
  size_t below = 0, above = 0;
  for (size_t i = 0; i < n; ++i) {
    const float* px = &image->rgb[3 * i];
    const float brightest = std::max({px[0], px[1], px[2]});
    below += brightest < low;
    above += brightest > high;
  }
  if (below <= k && above < n - k) return 0;
  const float level = BrightestChannelPercentile(*image, kMeteredShare);
  if (!(level > 0)) return 0;  // Black: nothing to expose.
  int exponent = 0;
  std::frexp(level, &exponent);
  // ldexp scales each sample exactly, a denormal one to the normal value with its bits.
  for (float& v : image->rgb) v = std::ldexp(v, -exponent);
  return -exponent;
}

Exposure PercentileExposure(const HdrImage& image, float ratio) {
  const float level = BrightestChannelPercentile(image, kMeteredShare);
  Exposure exposure;
  exposure.scale = level > 0 ? 1.0f / level : 1.0f;
  exposure.ratio = ratio;
  return exposure;
}

Exposure MeteredExposure(const HdrImage& image) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return MeteringFailed(image, "no pipe to a metering process");
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return MeteringFailed(image, "no metering process");
  }
  if (pid == 0) {
    // The child shares the parent's GPU context and files, and leaves them, and the parent's
    // buffered output, as they are.
    close(fds[0]);
    MeterAndReport(image, fds[1]);
  }
  close(fds[1]);
  std::string bytes;
  const bool answered =
      ReadAll(fds[0], std::chrono::steady_clock::now() + kMeteringTimeout, &bytes);
  close(fds[0]);
  if (!answered) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  float values[4];
  if (!answered) {
    return MeteringFailed(image, absl::StrFormat("its process gave no answer within %d minutes",
                                                 kMeteringTimeout.count()));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || bytes.size() < sizeof values) {
    return MeteringFailed(image,
                          WIFSIGNALED(status)
                              ? absl::StrFormat("its process ended on signal %d", WTERMSIG(status))
                              : std::string("its process gave no answer"));
  }
  std::copy_n(bytes.data(), sizeof values, reinterpret_cast<char*>(values));
  Exposure exposure;
  exposure.scale = values[0];
  exposure.ratio = values[1];
  exposure.short_tet = values[2];
  exposure.long_tet = values[3];
  exposure.warning = bytes.substr(sizeof values);
  return exposure;
}

}  // namespace tarn::tonemap
