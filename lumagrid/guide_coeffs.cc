#include "lumagrid/guide_coeffs.h"

#include <algorithm>
#include <vector>

#include "glog/logging.h"
#include "gpu/gles/image_buffer_checks.h"

namespace lumagrid {
namespace {

// Element by element: Buffer::copy() walks its pointers past the end of the data, which the
// undefined-behaviour checker rejects.
FloatBuffer DeepCopy(const FloatBuffer& buffer) {
  if (buffer.data() == nullptr) return FloatBuffer();
  std::vector<int> extents;
  for (int d = 0; d < buffer.dimensions(); ++d) extents.push_back(buffer.dim(d).extent());
  FloatBuffer copy(extents);
  std::vector<int> mins;
  for (int d = 0; d < buffer.dimensions(); ++d) mins.push_back(buffer.dim(d).min());
  // The copy takes over the source's minimums before the loop, because the loop visits the copy's
  // coordinates and uses them to read the source.
  copy.set_min(mins);
  copy.for_each_element([&](const int* pos) { copy(pos) = buffer(pos); });
  return copy;
}

}  // namespace

GuideCoeffs::GuideCoeffs(FloatBuffer ccm, FloatBuffer shifts, FloatBuffer slopes,
                         FloatBuffer mix_matrix)
    : ccm_(std::move(ccm)),
      shifts_(std::move(shifts)),
      slopes_(std::move(slopes)),
      mix_matrix_(std::move(mix_matrix)) {}

GuideCoeffs::GuideCoeffs(const GuideCoeffs& other) { *this = other; }

GuideCoeffs& GuideCoeffs::operator=(const GuideCoeffs& other) {
  if (this == &other) return *this;
  // The empty temporary has to bind to the move assignment; coming back through this operator it
  // would be invalid again and recurse without end.
  if (!other.IsValid()) {
    *this = GuideCoeffs();
    return *this;
  }
  ccm_ = DeepCopy(other.ccm_);
  shifts_ = DeepCopy(other.shifts_);
  slopes_ = DeepCopy(other.slopes_);
  mix_matrix_ = DeepCopy(other.mix_matrix_);
  return *this;
}

bool GuideCoeffs::IsValid() const {
  for (const FloatBuffer* b : {&ccm_, &shifts_, &slopes_, &mix_matrix_}) {
    if (b->data() == nullptr) return false;
  }
  return true;
}

GuidePass PassOf(const FloatBuffer& ccm) {
  if (ccm.dimensions() != 2) return GuidePass::kNone;
  const int rows = ccm.dim(0).extent(), cols = ccm.dim(1).extent();
  if (rows == 1 && cols == 2) return GuidePass::kLuma;
  if (rows == 3 && cols == 4) return GuidePass::kColour;
  return GuidePass::kNone;
}

bool GuideMatchesGrid(const FloatBuffer& ccm, int rows, int cols) {
  return PassOf(ccm) != GuidePass::kNone && ccm.dim(0).extent() == rows &&
         ccm.dim(1).extent() == cols;
}

// Sums slope x max(x - shift, 0) over the bins of channel c, a piecewise linear curve. With shifts
// 0 and 0.5 and slopes 1 and 2, x = 0.75 gives 0.75 + 0.5 = 1.25.
float EvaluateSlopesAndShifts(const GuideCoeffs& coeffs, float x, int c) {
  float value = 0;
  for (int k = 0; k < coeffs.LutBins(); ++k) {
    value += coeffs.slopes()(c, k) * std::max(x - coeffs.shifts()(c, k), 0.0f);
  }
  return value;
}

GuideCurvesLookupTable ConvertToLut(const GuideCoeffs& coeffs, float min, float range,
                                    int num_samples) {
  GuideCurvesLookupTable lut;
  lut.min = min;
  lut.range = range;
  const int channels = coeffs.LutChannels();
  lut.samples = FloatBuffer(num_samples, channels);
  lut.ccm = DeepCopy(coeffs.ccm());
  for (int lc = 0; lc < channels; ++lc) {
    for (int i = 0; i < num_samples; ++i) {
      lut.samples(i, lc) = EvaluateSlopesAndShifts(coeffs, lut.BinCenter(i), lc);
    }
  }
  const FloatBuffer& mix = coeffs.mix_matrix();
  // For one channel the mix is just a scale and an offset, so it is baked into the samples and
  // lut.mix_matrix stays unset. A mix of (2, 0.1) turns a sample of 0.3 into 0.7.
  if (channels == 1 && kelp::HasExtents(*mix.raw_buffer(), {1, 2})) {
    for (int i = 0; i < num_samples; ++i) {
      lut.samples(i, 0) = mix(0, 0) * lut.samples(i, 0) + mix(0, 1);
    }
  } else {
    lut.mix_matrix = DeepCopy(mix);
  }
  return lut;
}

FloatBuffer HalideBufferFromFloatMatrix(const FloatMatrix& matrix) {
  // The 64-bit type keeps the product of two 32-bit sizes from overflowing in the check below.
  const int64_t rows = matrix.rows();
  const int64_t cols = matrix.cols();
  const int count = matrix.data_row_major_size();
  if (rows * cols != count) {
    LOG(ERROR) << "FloatMatrix declared " << rows << " rows and " << cols << " cols, but has "
               << count << " data elements.";
    return FloatBuffer();
  }
  // Two negative sizes can pass the count check, as -1 x -3 does with 3 elements, and are stopped
  // here.
  if (rows <= 0 || cols <= 0) return FloatBuffer();
  FloatBuffer buffer(static_cast<int>(rows), static_cast<int>(cols));
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) buffer(r, c) = matrix.data_row_major(r * cols + c);
  }
  return buffer;
}

GuideCoeffs GuideCoeffsFromProtoMessage(const GuideCoeffsProto& proto) {
  GuideCoeffs coeffs(
      HalideBufferFromFloatMatrix(proto.ccm()), HalideBufferFromFloatMatrix(proto.shifts()),
      HalideBufferFromFloatMatrix(proto.slopes()), HalideBufferFromFloatMatrix(proto.mix_matrix()));
  if (!coeffs.IsValid()) return GuideCoeffs();
  // Every curve is evaluated as slopes(c, k) over the shifts' channels and knots: fewer slopes
  // would be read outside their storage.
  const FloatBuffer& shifts = coeffs.shifts();
  const FloatBuffer& slopes = coeffs.slopes();
  if (slopes.dim(0).extent() < shifts.dim(0).extent() ||
      slopes.dim(1).extent() < shifts.dim(1).extent()) {
    LOG(ERROR) << "GuideCoeffsProto has " << shifts.dim(0).extent() << " x "
               << shifts.dim(1).extent() << " shifts but " << slopes.dim(0).extent() << " x "
               << slopes.dim(1).extent() << " slopes.";
    return GuideCoeffs();
  }
  // One channel (a 1 x 2 colour matrix) is mixed by a scale and a bias read from the mix's first
  // row: a narrower mix would be read outside its storage. Three channels (3 x 4) are mixed by its
  // first four values, three weights and a bias: with fewer the render pass sets no mix at all,
  // and every pixel's guide is 0. Other colour matrices no pass takes.
  const FloatBuffer& ccm = coeffs.ccm();
  const FloatBuffer& mix = coeffs.mix_matrix();
  const GuidePass pass = PassOf(ccm);
  if ((pass == GuidePass::kLuma && mix.dim(1).extent() < 2) ||
      (pass == GuidePass::kColour && mix.number_of_elements() < 4)) {
    LOG(ERROR) << "GuideCoeffsProto has a " << ccm.dim(0).extent() << " x " << ccm.dim(1).extent()
               << " colour matrix but a " << mix.dim(0).extent() << " x " << mix.dim(1).extent()
               << " mix.";
    return GuideCoeffs();
  }
  return coeffs;
}

}  // namespace lumagrid
