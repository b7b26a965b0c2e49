// The drawing state every shape is drawn with, and the trigonometric
// tables the outline builder samples ellipses through.
#include <cmath>

#include "base/error_codes.h"
#include "graphics/draw.h"

namespace qz {

namespace {

// The draw library's state: the style every shape is drawn with (its open
// and free reset it).
struct DrawLibraryState {
  DrawStyle style;
};
DrawLibraryState g_drawLib;

struct TrigTables {
  double cosTable[361];
  double sinTable[361];
  TrigTables() {
    // Entry i is cos(360 - i) and sin(360 - i): cos(i) and -sin(i).
    for (int i = 1; i <= 360; ++i) {
      const double a = (360 - i) * (M_PI / 180.0);
      cosTable[i] = std::cos(a);
      sinTable[i] = std::sin(a);
    }
    cosTable[0] = 1.0;
    sinTable[0] = std::sin(2 * M_PI);
  }
};

const TrigTables& Tables() {
  static const TrigTables tables;
  return tables;
}

}  // namespace

DrawStyle& CurrentDrawStyle() { return g_drawLib.style; }

const double* DrawCosTable() { return Tables().cosTable; }
const double* DrawSinTable() { return Tables().sinTable; }

void ResetDrawStyle(DrawStyle* s) {
  *s = DrawStyle{};
  s->fillStyle = FILLSTYLE_NONE;
  s->formStyle = FORM_NORMAL;
  s->gradient.style = GRADIENT_LINEAR;
  s->gradient.startColor = 0x0000FF;
  s->gradient.endColor = 0;
  s->borderSize = 2;
  s->borderColor = 0x0093DD;
  s->shadowSize = 4;
  s->shadowDir = 3;
  s->shadowColor = 0;
  s->lineWidth = 1;
}

void ClampDrawStyle(DrawStyle* s) {
  if (s->lineWidth < 1) s->lineWidth = 1;
  if (s->shadowSize < 1) s->shadowSize = 1;
  if (s->shadowSize > 64) s->shadowSize = 64;
  if (s->borderSize < 1) s->borderSize = 1;
  if (s->borderSize > 64) s->borderSize = 64;
  if (s->shadowDir > 7) s->shadowDir = 3;
  if (static_cast<uint32_t>(s->fillStyle) > 3) s->fillStyle = FILLSTYLE_NONE;
}

int SetFormStyle(DrawStyle* s, int32_t style, int n, uint32_t color, int32_t size, int32_t direction) {
  if (style & 1) {
    s->formStyle = FORM_NORMAL;
  } else if (style == FORM_SHADOW) {
    if (n >= 2) s->shadowColor = color;
    if (n >= 3) s->shadowSize = size;
    if (n >= 4) s->shadowDir = static_cast<uint32_t>(direction);
    s->formStyle |= FORM_SHADOW;
  } else if (style == FORM_EDGE) {
    // Four arguments set only the bit.
    if (n == 2 || n == 3) s->borderColor = color;
    if (n == 3) s->borderSize = size;
    s->formStyle |= FORM_EDGE;
  } else {
    if (n > 1) return ERR_TOOMANYARGS;
    s->formStyle |= static_cast<uint32_t>(style);
  }
  ClampDrawStyle(s);
  return 0;
}

int SetLineWidth(DrawStyle* s, int32_t width) {
  if (width < 1) return ERR_WRONGUSAGE;
  s->lineWidth = width;
  return 0;
}

}  // namespace qz
