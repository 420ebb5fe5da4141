// The learned guide of the render pass: an affine colour transform (ccm), one piecewise-linear
// curve per guide channel (shifts: knot positions, slopes: slope added at each knot) and a final
// affine mix. Buffers are 2-D float arrays, dimension 0 the matrix row, dimension 1 the column.
#pragma once

#include "HalideBuffer.h"
#include "lumagrid/protos/guide_coeffs.pb.h"
#include "lumagrid/protos/matrix.pb.h"

namespace lumagrid {

using FloatBuffer = Halide::Runtime::Buffer<float>;

class GuideCoeffs {
 public:
  GuideCoeffs() = default;
  GuideCoeffs(FloatBuffer ccm, FloatBuffer shifts, FloatBuffer slopes, FloatBuffer mix_matrix);
  // Deep copy of a valid source; an invalid source copies as four empty buffers.
  GuideCoeffs(const GuideCoeffs& other);
  GuideCoeffs& operator=(const GuideCoeffs& other);
  GuideCoeffs(GuideCoeffs&&) = default;
  GuideCoeffs& operator=(GuideCoeffs&&) = default;

  // None of the four buffers is empty.
  bool IsValid() const;
  int LutChannels() const { return shifts_.dimensions() > 0 ? shifts_.dim(0).extent() : 0; }
  int LutBins() const { return shifts_.dimensions() > 1 ? shifts_.dim(1).extent() : 0; }

  const FloatBuffer& ccm() const { return ccm_; }
  const FloatBuffer& shifts() const { return shifts_; }
  const FloatBuffer& slopes() const { return slopes_; }
  const FloatBuffer& mix_matrix() const { return mix_matrix_; }

 private:
  FloatBuffer ccm_;
  FloatBuffer shifts_;
  FloatBuffer slopes_;
  FloatBuffer mix_matrix_;
};

// The render pass a guide's colour matrix selects: 1 x 2 turns luma into one guide channel, 3 x 4
// colour into three; no pass takes any other shape.
enum class GuidePass { kNone, kLuma, kColour };
GuidePass PassOf(const FloatBuffer& ccm);

// Whether a render pass takes `ccm` over a grid of `rows` x `cols` coefficients per cell: the
// matrix selects a pass and has the grid's shape. A pass of the other kind reads the wrong
// channels, or grid rows that were never bound.
bool GuideMatchesGrid(const FloatBuffer& ccm, int rows, int cols);

// Curves sampled at bin centres over [min, min + range).
struct GuideCurvesLookupTable {
  float min = 0;
  float range = 0;
  FloatBuffer samples;  // (num_samples, channels)
  FloatBuffer ccm;
  FloatBuffer mix_matrix;  // Empty when the mix has been folded into the samples.

  float max() const { return min + range; }
  int num_samples() const { return samples.dimensions() > 0 ? samples.dim(0).extent() : 1; }
  float BinSize() const { return range / num_samples(); }
  float BinCenter(int i) const { return (BinSize() * 0.5f + min) + BinSize() * i; }
};

// Curve c at x: the sum over knots of slope * max(x - shift, 0), in knot order.
float EvaluateSlopesAndShifts(const GuideCoeffs& coeffs, float x, int c);

// Samples every curve at the centres of `num_samples` bins; a single channel with a 1 x 2 mix
// gets the mix folded into the samples.
GuideCurvesLookupTable ConvertToLut(const GuideCoeffs& coeffs, float min, float range,
                                    int num_samples);

// (rows, cols) buffer of a row-major matrix; empty (after an error line) when the data count
// disagrees with the declared shape, and without storage for 0 rows or columns.
FloatBuffer HalideBufferFromFloatMatrix(const FloatMatrix& matrix);

// The four matrices as buffers; invalid when any of them is empty, or (after an error line) when
// there are fewer slopes than shifts in either dimension or the mix holds fewer values than its
// colour matrix's render pass reads (2 in the first row for a 1 x 2 matrix, 4 for a 3 x 4 one).
GuideCoeffs GuideCoeffsFromProtoMessage(const GuideCoeffsProto& proto);

}  // namespace lumagrid
