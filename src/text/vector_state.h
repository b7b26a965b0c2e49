// The vector graphics library's one state record, shared by its files.
#pragma once

#include <cstdint>
#include <vector>

#include "base/object_id.h"
#include "text/vector.h"

namespace qz {

// A font a vector engine made for a text font, found by its index.
struct VectorFontLink {
  const VectorEngine* engine;
  std::intptr_t handle;
  Font* font;
  void* face;  // the font's face when the link was made
};

struct VectorLibState {
  ObjectHeader* paths = nullptr;  // emptied by the library's open and free
  VectorSettings settings;        // reset with the paths
  std::vector<VectorFontLink> fontLinks;
  const VectorEngine* engine = nullptr;  // the engine in use; null: the built-in one
  // Between the library's open and its free; the draw and brush libraries
  // use its service only then.
  bool open = false;
  bool forcePaths = false;  // ForcePathUse: the shape commands draw paths
};
VectorLibState& VectorLib();

}  // namespace qz
