#include "libs/string/string_classes.h"

#include <locale.h>

#include <ctype.h>

namespace qz {

namespace {

// One C-locale object for the life of the process.
locale_t CLocale() {
  static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace

int CLocaleClass(int byte, CLocaleFlag flag) {
  int c = byte & 0xFF;
  locale_t loc = CLocale();
  bool has = false;
  // The C locale always exists; only a process out of memory lacks it.
  if (loc == static_cast<locale_t>(nullptr)) return 0;
  switch (flag) {
    case kFlagControl: has = iscntrl_l(c, loc) != 0; break;
    case kFlagPunct: has = ispunct_l(c, loc) != 0; break;
    case kFlagDigit: has = isdigit_l(c, loc) != 0; break;
    case kFlagXDigit: has = isxdigit_l(c, loc) != 0; break;
    case kFlagSpace: has = isspace_l(c, loc) != 0; break;
  }
  return has ? flag : 0;
}

}  // namespace qz
