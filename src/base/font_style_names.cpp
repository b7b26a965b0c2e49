/*
 * Maps style words to numeric weights and slants, and numbers back to words.
 */
#include "base/font_style_names.h"

namespace qz {

// Order matters among entries with the same kind and value: Normal comes before Regular, so weight
// 80 is written as "Normal".
const FontStyleName kFontStyleNames[kFontStyleNameCount] = {
    {"Thin", 0, 0},          {"Extralight", 0, 40},  {"Extra-light", 0, 40},  {"Ultralight", 0, 40},
    {"Ultra-light", 0, 40},  {"Light", 0, 50},       {"Book", 0, 75},         {"Normal", 0, 80},
    {"Regular", 0, 80},      {"Medium", 0, 100},     {"Semibold", 0, 180},    {"Semi-bold", 0, 180},
    {"Semi", 0, 180},        {"Demibold", 0, 180},   {"Demi-bold", 0, 180},   {"Demi", 0, 180},
    {"Bold", 0, 200},        {"Extrabold", 0, 205},  {"Extra-bold", 0, 205},  {"Ultrabold", 0, 205},
    {"Ultra-bold", 0, 205},  {"Heavy", 0, 210},      {"Black", 0, 210},       {"Extrablack", 0, 215},
    {"Extra-black", 0, 215}, {"Ultrablack", 0, 215}, {"Ultra-black", 0, 215}, {"Roman", 1, 0},
    {"Italic", 1, 100},      {"Oblique", 1, 110},
};

// Only exact values match, so weight 90 gives null. The kind is needed because 0 means "Thin" as a
// weight and "Roman" as a slant.
const char* FontStyleWord(int kind, std::int32_t value) {
  for (const FontStyleName& n : kFontStyleNames)
    if (n.kind == kind && n.value == value) return n.word;
  return nullptr;
}

}  // namespace qz
