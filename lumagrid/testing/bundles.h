// Model bundles made in tests: the default guide and small, valid metadata records.
#pragma once

#include <string>
#include <vector>

#include "build_tools/default_model.h"
#include "lumagrid/protos/guide_coeffs.pb.h"
#include "lumagrid/protos/model_metadata.pb.h"

namespace lumagrid::testing {

inline FloatMatrix Matrix(int rows, int cols, const std::vector<float>& data) {
  FloatMatrix m;
  m.set_rows(rows);
  m.set_cols(cols);
  for (float v : data) m.add_data_row_major(v);
  return m;
}

// The one-channel guide of the embedded model.
inline GuideCoeffsProto DefaultGuide() { return lumagrid::DefaultGuide(); }

inline ModelMetadata Metadata(ModelType type, int downsampling_kernels = 0) {
  ModelMetadata metadata;
  metadata.set_model_type(type);
  auto* shape = metadata.mutable_affine_bilateral_grid_shape();
  shape->set_width(16);
  shape->set_height(12);
  shape->set_depth(8);
  shape->set_rows(1);
  shape->set_cols(2);
  for (int i = 0; i < downsampling_kernels; ++i) {
    *metadata.mutable_pyramid_metadata()->add_downsampling_kernels() = Matrix(1, 1, {1});
  }
  return metadata;
}

}  // namespace lumagrid::testing
