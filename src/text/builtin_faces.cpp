// The three built-in TrueType faces, Debian's Bitstream Vera files embedded
// unmodified at build time (their licence ships beside the player).
#include "text/font_engines.h"

#ifndef QZ_VERA_DIR
#error "QZ_VERA_DIR names the folder of Vera.ttf, VeraSe.ttf and VeraMono.ttf"
#endif

// The assembler copies the file between the labels `symbol` and `symbol_end`, so the length is the
// difference of the two. QZ_VERA_DIR must be a string literal, as it is joined into the text.
// `.previous` returns to the section that was active before, and extern "C" keeps the names equal
// to the labels.
#define QZ_EMBED(symbol, file)                         \
  asm(".section .rodata\n"                             \
      ".balign 16\n"                                   \
      ".hidden " #symbol                               \
      "\n"                                             \
      ".hidden " #symbol "_end\n" #symbol              \
      ":\n"                                            \
      ".incbin \"" QZ_VERA_DIR "/" file "\"\n" #symbol \
      "_end:\n"                                        \
      ".previous\n");                                  \
  extern "C" const unsigned char symbol[];             \
  extern "C" const unsigned char symbol##_end[];

QZ_EMBED(qz_face_vera_sans, "Vera.ttf")
QZ_EMBED(qz_face_vera_serif, "VeraSe.ttf")
QZ_EMBED(qz_face_vera_mono, "VeraMono.ttf")

namespace qz {

std::span<const BuiltinFace> BuiltinFaces() {
  static const BuiltinFace kFaces[] = {
      {"Bitstream Vera Sans", qz_face_vera_sans,
       static_cast<std::size_t>(qz_face_vera_sans_end - qz_face_vera_sans)},
      {"Bitstream Vera Serif", qz_face_vera_serif,
       static_cast<std::size_t>(qz_face_vera_serif_end - qz_face_vera_serif)},
      {"Bitstream Vera Sans Mono", qz_face_vera_mono,
       static_cast<std::size_t>(qz_face_vera_mono_end - qz_face_vera_mono)},
  };
  return kFaces;
}

const unsigned char* BuiltinFaceBytes(int index, std::size_t* size) {
  // Indexes run sans, mono, serif, while BuiltinFaces lists sans, serif, mono: index 1 takes entry
  // 2. Any other index gives null and size 0. Reordering kFaces means changing this table too.
  static constexpr int kFaceOfIndex[] = {0, 2, 1};
  *size = 0;
  if (index < 0 || index > 2) return nullptr;
  const BuiltinFace& face = BuiltinFaces()[kFaceOfIndex[index]];
  *size = face.size;
  return face.data;
}

}  // namespace qz
