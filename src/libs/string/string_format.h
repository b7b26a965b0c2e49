// The string library's number and value formatting: FormatStr's formatter
// and the fixed number texts of StrStr, HexStr, BinStr and PadNum.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/vm.h"

namespace qz {

// Formats `format` with the arguments from stack index `firstArg` on,
// appending to *out. Every directive is checked before it reaches the
// C library: flags "-+ #0", at most two width and two precision digits and
// one of the letters c d i o u x X e E f g G q s; anything else ("%n", "*",
// length modifiers) is ERR_WRONGUSAGE. Missing or wrong arguments raise the
// argument readers' errors. 0 or ERR_WRONGUSAGE.
int FormatString(VmState* state, std::string_view format, int firstArg, std::string* out);

// One conversion of a checked directive ("%-5.2f") of a number.
std::string FormatNumberSpec(const char* spec, char letter, double value);

// "%.14g" of n, cut behind the decimal point: decimals 0 cuts at the point,
// a positive count keeps at most that many digits (cut, never rounded), a
// negative count keeps the point alone.
std::string NumberWithDecimals(double n, int decimals);
// "$" and the upper-case hexadecimal digits of n as a 32-bit integer.
std::string HexText(double n);
// The binary digits of the low 32, 16 or 8 bits (type 1, 6, 7); "" for
// any other type.
std::string BinaryText(std::uint32_t n, int type);

}  // namespace qz
