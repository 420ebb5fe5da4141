// Model bundles made in tests: the default guide and small, valid metadata records.
#pragma once

#include <string>
#include <vector>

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
inline GuideCoeffsProto DefaultGuide() {
  GuideCoeffsProto proto;
  *proto.mutable_ccm() = Matrix(1, 2, {1, 0});
  *proto.mutable_mix_matrix() = Matrix(1, 2, {1, 0});
  *proto.mutable_shifts() = Matrix(
      1, 16,
      {-0.0162316f, 0.0876452f, 0.0468936f, 0.0469087f, 0.16494f, 0.169144f, 0.164914f, 0.334212f,
       0.360981f, 0.405427f, 0.502623f, 0.575053f, 0.885823f, 0.671998f, 0.769934f, 0.999969f});
  *proto.mutable_slopes() =
      Matrix(1, 16,
             {2.25449f, -0.186903f, -0.379064f, -0.2704f, -0.319922f, -0.316523f, -0.369912f,
              -0.101489f, -0.0773433f, -0.0764348f, 0.00916764f, -0.0714771f, -0.0203038f,
              0.119247f, 0.00883032f, 0.0515244f});
  return proto;
}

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
