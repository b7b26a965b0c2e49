// Unicode 8.0 class, case and collation tables of the text layer, generated
// into text_unicode_tables.cpp by tools/unicode/gen_text_tables.py.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/linux/text_encoding.h"

namespace qz {

// Class tables (rows {first, last, step}).
extern const UcRange kUcLetter[];     // Alphabetic
extern const UcRange kUcLower[];      // Lowercase
extern const UcRange kUcUpper[];      // Uppercase
extern const UcRange kUcControl[];    // Cc, Cf, Co
extern const UcRange kUcDigit[];      // Nd
extern const UcRange kUcHexDigit[];   // Hex_Digit
extern const UcRange kUcPunct[];      // P*, Sm, Sc, Sk
extern const UcRange kUcSpace[];      // White_Space
extern const UcRange kUcPrintable[];  // Grapheme_Base
extern const UcRange kUcCombining[];  // Grapheme_Extend
extern const UcRange kUcNumber[];     // Nd, Nl, No
extern const size_t kUcLetterRows, kUcLowerRows, kUcUpperRows, kUcControlRows, kUcDigitRows, kUcHexDigitRows,
    kUcPunctRows, kUcSpaceRows, kUcPrintableRows, kUcCombiningRows, kUcNumberRows;

// Mapping tables (rows {first, last, step, delta}).
extern const UcMapRange kUcLowerMap[];  // simple lowercase mapping
extern const UcMapRange kUcUpperMap[];  // simple uppercase mapping
extern const UcMapRange kUcFoldMap[];   // simple case folding (C + S)
extern const size_t kUcLowerMapRows, kUcUpperMapRows, kUcFoldMapRows;

// Collation of U+0000..U+024F: the rank of each code point in the case-blind
// and the case-sensitive order (equal ranks sort equal), and the base letter
// of each code point (itself when it has none; U+0000 for the letters that
// stand for no base).
constexpr size_t kCollateSize = 0x250;
extern const uint16_t kCollateRankBlind[kCollateSize];
extern const uint16_t kCollateRankCase[kCollateSize];
extern const uint16_t kCollateBase[kCollateSize];
extern const size_t kCollateBasePairs;  // code points with a base pair

}  // namespace qz
