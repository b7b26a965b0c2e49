/*
 * Provides the table of player options with its name look-up, a number parser and a loader that
 * returns a file as UTF-8 text. FindOption scans the table in order up to the row with a null
 * name, so that row must stay last. ParseNumber reads a number at the start of a text and reports
 * how many characters it used, which lets a caller go on from there. ReadWholeFile hands over a
 * terminated buffer that the caller then owns, or an error code with a null buffer. The three do
 * not depend on each other.
 */
#include "runtime/options.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/error_codes.h"
#include "base/memory.h"
#include "platform/linux/text_encoding.h"
#include "runtime/errors.h"

namespace qz {

// Heading and help ids are catalog text ids; the player prints no help
// listing, the table keeps them for those who do.
const OptionTableRow kOptionTable[] = {
    {"WINDOW", 1, 0, 629, 637, nullptr, nullptr},
    {"BORDERLESS", 2, 0, 0, 638, nullptr, nullptr},
    {"SIZEABLE", 3, 0, 0, 639, nullptr, nullptr},
    {"FIXED", 15, 0, 0, 640, nullptr, nullptr},
    {"NOHIDE", 26, 0, 0, 641, nullptr, nullptr},
    {"DISABLEBLANKER", 76, 0, 0, 642, nullptr, nullptr},
    {"ALLDISPLAYS", 83, 0, 0, 643, nullptr, nullptr},
    {"OVERRIDEPLACEMENT", 92, 0, 0, 644, nullptr, nullptr},
    {"MAXIMIZED", 96, 0, 0, 645, nullptr, nullptr},
    {"WINWIDTH", 101, 1, 0, 646, "width", nullptr},
    {"WINHEIGHT", 102, 1, 0, 647, "height", nullptr},
    {"NATIVEUNITS", 104, 0, 0, 648, nullptr, nullptr},
    {"NOLIVERESIZE", 105, 0, 0, 649, nullptr, nullptr},
    {"ALWAYSONTOP", 106, 0, 0, 650, nullptr, nullptr},
    {"FULLSCREEN", 22, 0, 630, 651, nullptr, nullptr},
    {"FULLSCREENSCALE", 98, 0, 0, 652, nullptr, nullptr},
    {"FAKEFULLSCREEN", 29, 0, 0, 653, nullptr, nullptr},
    {"MODEREQUESTER", 80, 0, 0, 654, nullptr, nullptr},
    {"ASKDISPLAYMODE", 81, 0, 0, 655, nullptr, nullptr},
    {"SCRWIDTH", 27, 1, 0, 656, "width", nullptr},
    {"SCRHEIGHT", 28, 1, 0, 657, "height", nullptr},
    {"SCRDEPTH", 9, 1, 0, 658, "depth", nullptr},
    {"MONITOR", 82, 1, 0, 659, "num", nullptr},
    {"HIDEPOINTER", 30, 0, 0, 660, nullptr, nullptr},
    {"NOMODESWITCH", 31, 0, 0, 661, nullptr, nullptr},
    {"BACKFILL", 4, 1, 631, 662, "mode", "COLOR|RAINBOW|GRADIENT|TEXTURE|PICTURE"},
    {"STARTCOLOR", 7, 1, 0, 663, "$RRGGBB", nullptr},
    {"ENDCOLOR", 8, 1, 0, 664, "$RRGGBB", nullptr},
    {"BRUSHFILE", 13, 1, 0, 665, "image file", nullptr},
    {"BRUSH", 6, 1, 0, 666, "brush id", nullptr},
    {"SCALEPICTURE", 18, 0, 0, 667, nullptr, nullptr},
    {"PICXPOS", 19, 1, 0, 668, "pos", nullptr},
    {"PICYPOS", 20, 1, 0, 669, "pos", nullptr},
    {"PICTRANS", 21, 1, 0, 670, "$RRGGBB", nullptr},
    {"HIDETITLEBAR", 5, 0, 0, 671, nullptr, nullptr},
    {"AUTOSCALE", 36, 0, 632, 672, nullptr, nullptr},
    {"LAYERSCALE", 40, 0, 0, 673, nullptr, nullptr},
    {"SCALEWIDTH", 37, 1, 0, 674, "width", nullptr},
    {"SCALEHEIGHT", 38, 1, 0, 675, "height", nullptr},
    {"SMOOTHSCALE", 39, 0, 0, 676, nullptr, nullptr},
    {"KEEPPROPORTIONS", 62, 0, 0, 677, nullptr, nullptr},
    {"FITSCALE", 63, 0, 0, 678, nullptr, nullptr},
    {"NOSCALEENGINE", 103, 0, 0, 679, nullptr, nullptr},
    {"NOSOUND", 16, 0, 633, 680, nullptr, nullptr},
    {"NUMCHANNELS", 89, 1, 0, 681, "count", nullptr},
    {"AUDIODEVICE", 66, 1, 0, 682, "name", nullptr},
    {"REQUIREPLUGINS", 75, 1, 634, 683, "list", nullptr},
    {"REQUIRETAGS", 87, 1, 0, 684, "list", nullptr},
    {"SKIPPLUGINS", 68, 1, 0, 685, "list", nullptr},
    {"DEBUGDEVICE", 33, 1, 635, 686, "name", nullptr},
    {"DEBUGOUTPUT", 88, 0, 0, 687, nullptr, nullptr},
    {"FORCEFLUSH", 90, 0, 0, 688, nullptr, nullptr},
    {"NODEBUG", 95, 0, 0, 689, nullptr, nullptr},
    {"HELP", 91, 0, 636, 690, nullptr, nullptr},
    {"QUIET", 11, 0, 0, 691, nullptr, nullptr},
    {"ENCODING", 97, 1, 0, 692, "name", "utf8|iso8859_1"},
    {"TEMPDIR", 79, 1, 0, 693, "path", nullptr},
    {"NOCHDIR", 93, 0, 0, 694, nullptr, nullptr},
    {"SETCONSTANTS", 99, 1, 0, 695, "list", nullptr},
    {"XSERVER", 65, 1, 0, 696, "name", nullptr},
    {"NOMOUSEHOOK", 84, 0, 0, 697, nullptr, nullptr},
    {"SOFTTIMER", 71, 0, 0, 698, nullptr, nullptr},
    {nullptr, 0, 0, 0, 0, nullptr, nullptr},
};

namespace {

// Option names are ASCII, so an ASCII comparison without case matches
// exactly what the text layer's comparison would, at a fraction of its cost
// (the options file looks up every key).
bool SameOptionName(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    // Only a to z are folded: 'b' (98) becomes 'B' (66). Bytes outside that range must match
    // exactly.
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    // Tested before the end check: when one name is a prefix of the other, its terminator differs
    // from the other's next character, so the loop never runs past either end.
    if (x != y) return false;
    if (x == 0) return true;
  }
}

}  // namespace

// The name must match in full, without case: "window" finds WINDOW, while "WIN" finds nothing and
// gives null.
const OptionTableRow* FindOption(const char* name) {
  for (const OptionTableRow* row = kOptionTable; row->name != nullptr; ++row) {
    if (SameOptionName(row->name, name)) return row;
  }
  return nullptr;
}

namespace {

// Gives 0 to 15, or -1 for any other character. The terminator also gives -1, which is what stops
// the digit loop in ParseNumber.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Accepts an optional minus, then hexadecimal ("$" or "0x"), binary ("%") or decimal digits. Text
// after the number is no error: "12px" gives 12 with length 2. Blanks, a plus sign and exponents
// are not understood, so " 5" is an error and "1e3" gives 1 with length 1. Both out parameters may
// be null.
double ParseNumber(const char* text, int* length, int* error) {
  const char* p = text;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  double value = 0;
  int code = 0;
  // Tested before the decimal case, which would read "0x10" as 0 and stop at the x.
  if (*p == '$' || (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))) {
    p += (*p == '$') ? 1 : 2;
    const char* digits = p;
    // For "$1F" the value goes 1, then 1 * 16 + 15 = 31. It builds up in a double, so long inputs
    // lose precision instead of wrapping around.
    for (int d; (d = HexDigit(*p)) >= 0; ++p) value = value * 16 + d;
    if (p == digits) code = ERR_SYNTAXERROR;
  } else if (*p == '%') {
    ++p;
    const char* digits = p;
    // "%101" goes 1, 2, 5. Any other digit ends the number, so "%12" gives 1 with length 2.
    for (; *p == '0' || *p == '1'; ++p) value = value * 2 + (*p - '0');
    if (p == digits) code = ERR_VALUEEXPECTED;
  } else {
    const char* start = p;
    while (*p >= '0' && *p <= '9') ++p;
    bool intDigits = p != start;
    // A point belongs to the number only when a digit follows: "3." gives 3 with length 1 and
    // leaves the point unread, while ".5" is accepted without a leading digit.
    if (*p == '.' && p[1] >= '0' && p[1] <= '9') {
      ++p;
      while (*p >= '0' && *p <= '9') ++p;
    } else if (!intDigits) {
      code = ERR_VALUEEXPECTED;
    }
    if (code == 0) {
      // Only the characters scanned above reach strtod, in the "C" locale.
      char number[512];
      std::size_t n = static_cast<std::size_t>(p - start);
      // The buffer needs a byte for the terminator, so 511 characters are the most that are
      // converted.
      if (n >= sizeof(number)) {
        value = HUGE_VAL;
      } else {
        std::memcpy(number, start, n);
        number[n] = '\0';
        // Created on the first call and kept for the rest of the run. It makes the decimal point a
        // dot whatever locale the process has set.
        static locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
        value = strtod_l(number, nullptr, c);
      }
    }
  }
  if (error) *error = code;
  if (code != 0) {
    // On an error nothing counts as used, even if a sign or prefix was read.
    if (length) *length = 0;
    return 0;
  }
  // The length includes the sign and prefix: "-$10" gives -16 with length 4.
  if (length) *length = static_cast<int>(p - text);
  return negative ? -value : value;
}

int ReadWholeFile(const char* path, char** buffer, std::size_t* size) {
  *buffer = nullptr;
  *size = 0;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  struct stat st {};
  // A directory can be opened for reading on Linux, so it has to be refused here. The order
  // matters: fstat runs only on a valid descriptor, and st_mode is read only after fstat has
  // filled it.
  if (fd < 0 || ::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    SetErrorDetail(path);
    return ERR_READFILE;
  }
  std::size_t length = static_cast<std::size_t>(st.st_size);
  // The extra byte holds the terminator, so even an empty file gets a buffer.
  MemPtr<char[]> data = MemAllocPtr<char[]>(length + 1, 0);
  if (data == nullptr) {
    ::close(fd);
    return ERR_MEM;
  }
  std::size_t done = 0;
  // A single read may return less than asked for, so this goes on until the size from fstat is
  // reached. Anything appended to the file meanwhile is not read.
  while (done < length) {
    ssize_t got = ::read(fd, data.get() + done, length - done);
    // A signal interrupted the call before any data came; that is no failure, so it is tried
    // again.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
  // Reached with too few bytes when a read failed or the file became shorter after fstat.
  if (done != length) return ERR_READ;
  data[length] = '\0';
  if (length >= 3 && std::memcmp(data.get(), "\xEF\xBB\xBF", 3) == 0) {
    // Drops the UTF-8 byte order mark so that it does not become part of the first line. The added
    // 1 moves the terminator along with the text.
    std::memmove(data.get(), data.get() + 3, length - 3 + 1);
    length -= 3;
  }
  // Text that is not valid UTF-8 is taken as Latin-1. A lone byte E9 (é), for example, becomes the
  // two bytes C3 A9, so the length has to be measured again.
  if (!Utf8Validate(data.get(), length, nullptr)) {
    char* converted = Latin1ToUtf8Dup(data.get());
    data.reset();
    if (converted == nullptr) return ERR_TEXTCONVERT;
    std::size_t n = std::strlen(converted);
    // Copied because the converter's result is released with std::free; this way the caller gets
    // the same kind of buffer whether or not the text was converted.
    data = MemAllocPtr<char[]>(n + 1, 0);
    if (data == nullptr) {
      std::free(converted);
      return ERR_MEM;
    }
    std::memcpy(data.get(), converted, n + 1);
    std::free(converted);
    length = n;
  }
  *buffer = data.release();
  *size = length;
  return 0;
}

}  // namespace qz
