// Object-type codes typed again outside base: TEXTMODE_OBJECT and the
// comparison in IsBrush must be reported; the look-alikes must not.
#pragma once

struct Layer {
  unsigned type;
};
enum TextMode { TEXTMODE_OBJECT = 8, TEXTMODE_PLAIN = 9 };
enum Unrelated { kFontWidth = 8, COUNT_PRINT = 12 };
// A comparison in a comment: layer->type == 3
inline bool IsBrush(const Layer* layer) { return layer->type == 3; }
inline bool IsFar(const Layer* layer) { return layer->type >= 3; }
