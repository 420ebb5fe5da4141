/*
 * Maps a sized internal format to its pixel format, channel count and integer flag through one
 * constant table. The public lookups share a linear scan; the format and channel queries abort on
 * an unknown value, while the integer query answers false.
 */
#include "gpu/gles/formats.h"

#include <initializer_list>

#include "glog/logging.h"

namespace kelp::gles {
namespace {

struct FormatFamily {
  GLenum format;
  int channels;
  bool integer;
  // The list only points at its elements; for kFamilies their backing array lives as long as the
  // table itself.
  std::initializer_list<GLenum> internal_formats;
};

// A format is accepted only if it is listed here. GL_RGB10_A2 and GL_RGB10_A2UI both have 4
// channels but sit in different rows, because only the latter is integer.
const FormatFamily kFamilies[] = {
    {GL_RED, 1, false, {GL_R8, GL_R16_EXT, GL_R16F, GL_R32F, GL_R8_SNORM, GL_R16_SNORM_EXT}},
    {GL_RG, 2, false, {GL_RG8, GL_RG16_EXT, GL_RG16F, GL_RG32F, GL_RG8_SNORM, GL_RG16_SNORM_EXT}},
    {GL_RGB,
     3,
     false,
     {GL_RGB8, GL_RGB16_EXT, GL_RGB16F, GL_RGB32F, GL_RGB8_SNORM, GL_RGB16_SNORM_EXT}},
    {GL_RGBA,
     4,
     false,
     {GL_RGB5_A1, GL_RGBA8, GL_RGB10_A2, GL_RGBA16_EXT, GL_RGBA16F, GL_RGBA32F, GL_RGBA8_SNORM,
      GL_RGBA16_SNORM_EXT}},
    {GL_RED_INTEGER, 1, true, {GL_R8I, GL_R8UI, GL_R16I, GL_R16UI, GL_R32I, GL_R32UI}},
    {GL_RG_INTEGER, 2, true, {GL_RG8I, GL_RG8UI, GL_RG16I, GL_RG16UI, GL_RG32I, GL_RG32UI}},
    {GL_RGB_INTEGER, 3, true, {GL_RGB8I, GL_RGB8UI, GL_RGB16I, GL_RGB16UI, GL_RGB32I, GL_RGB32UI}},
    {GL_RGBA_INTEGER,
     4,
     true,
     {GL_RGBA8I, GL_RGBA8UI, GL_RGBA16I, GL_RGBA16UI, GL_RGBA32I, GL_RGBA32UI, GL_RGB10_A2UI}},
};

const FormatFamily* Find(GLenum internal_format) {
  for (const FormatFamily& family : kFamilies) {
    for (GLenum f : family.internal_formats) {
      if (f == internal_format) return &family;
    }
  }
  return nullptr;
}

const FormatFamily& FindOrDie(GLenum internal_format) {
  const FormatFamily* family = Find(internal_format);
  if (family == nullptr) {
    // A fatal log ends the process, so the dereference below never sees null.
    LOG(FATAL) << "Unsupported internal format: " << std::hex << internal_format;
  }
  return *family;
}

}  // namespace

GLenum FormatForInternalFormat(GLenum internal_format) { return FindOrDie(internal_format).format; }

int NumChannels(GLenum internal_format) { return FindOrDie(internal_format).channels; }

bool IsIntegerFormat(GLenum internal_format) {
  const FormatFamily* family = Find(internal_format);
  return family != nullptr && family->integer;
}

}  // namespace kelp::gles
