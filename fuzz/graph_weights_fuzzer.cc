// The network graph's weight loader on arbitrary bytes: the bytes are parsed as a graph and its
// layers' constants are found, checked and uploaded as half-float textures on a headless OpenGL ES
// 3.0 context, as the coefficient predictor does when a pipeline is built. The predictor's own
// structural checks after the upload are fatal by design and stay out of reach.
#include <cstdint>
#include <memory>
#include <vector>

#include "gpu/gles/testing/headless_context.h"
#include "lumagrid/gl/load_weights.h"
#include "lumagrid/protos/graph/graph.pb.h"

namespace {

// The predictor's input node.
constexpr char kInputNode[] = "lowres_input";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kelp::gles::testing::HeadlessContext* const context = [] {
    auto created = kelp::gles::testing::HeadlessContext::Create();
    if (!created.ok()) __builtin_trap();
    return created->release();
  }();
  (void)context;
  tensorflow::GraphDef graph;
  if (!graph.ParseFromArray(data, static_cast<int>(size))) return 0;
  lumagrid::gl::TextureMap weights;
  std::vector<int> input_shape;
  lumagrid::gl::GraphMeta meta;
  lumagrid::gl::LoadWeights(graph, kInputNode, &weights, &input_shape, &meta);
  return 0;
}
