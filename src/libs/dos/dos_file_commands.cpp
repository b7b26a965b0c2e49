// Command handlers of open files: opening and closing, lines, characters,
// bytes, strings and binary numbers, position and length, the two switches
// and the line iterator.
#include <climits>
#include <cstring>
#include <string>

#include "base/error_codes.h"
#include "base/memory.h"
#include "libs/dos/dos.h"
#include "libs/dos/dos_command_handlers.h"
#include "libs/dos/dos_entry_table.h"
#include "platform/linux/files.h"
#include "platform/linux/text_encoding.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"
#include "runtime/object_registry.h"

namespace qz {

namespace {

// The open file of argument `index`.
int FileArg(VmState* state, int index, DosFile** out) {
  ObjectID id{};
  GetObjectIDArg(&id, state, index);
  return FindFile(id, out);
}

// Without the argument the current text mode applies; it is loaded at each call, so a change takes
// effect with the next command.
int EncodingArg(VmState* state, int index) { return VmOptInt(state, index, TextMode.load()); }

// A length argument (absent: 0). Every negative number, however large, is
// "below 0" and reads -1; a number no 64-bit count holds is refused.
int LengthArg(VmState* state, int index, std::int64_t* length) {
  *length = 0;
  // Only a missing argument counts as absent; an explicit nil goes on to the number check.
  if (VmType(state, index) == VM_TNONE) return 0;
  // The sign is tested on the floating-point value, before any conversion, so that -1e300 reads as
  // -1 and is not refused as too large for 64 bits.
  if (VmCheckNumber(state, index) < 0) {
    *length = -1;
    return 0;
  }
  return GetInt64Arg(state, index, length);
}

// Passes the length along, so zero bytes read from a file survive. It returns 1 so that a handler
// can end with it.
int PushString(VmState* state, const std::string& text) {
  VmPushLString(state, text.data(), text.size());
  return 1;
}

constexpr const char* kLinesType = "FILE*";

// The stream of a FileLines iterator, closed at the end or by the collector.
struct LinesStream {
  // Null until the file is open and again after it is closed; this keeps NextLine and the
  // collector from closing the stream twice.
  VfsHandle* stream;
};

int CollectLinesStream(VmState* state) {
  auto* lines = static_cast<LinesStream*>(VmToUserdata(state, 1));
  if (lines && lines->stream) {
    VfsClose(lines->stream);
    lines->stream = nullptr;
  }
  return 0;
}

// Returns the next line without its line end, or no results at the end of the file. Carriage
// returns are dropped wherever they occur, so "a\r\n\r\nb" gives "a", "" and "b". A last line
// without a newline is still returned, and a newline at the very end does not add an empty line.
int NextLine(VmState* state) {
  auto* lines = static_cast<LinesStream*>(VmToUserdata(state, VmUpvalueIndex(1)));
  if (!lines || !lines->stream) return 0;
  VfsHandle* h = lines->stream;
  std::string line;
  int c = VfsGetc(h);
  // The end is tested before the loop, because an empty line and the end of the file would
  // otherwise both leave an empty string.
  if (c < 0) {
    VfsClose(h);
    lines->stream = nullptr;
    return 0;
  }
  for (; c >= 0 && c != '\n'; c = VfsGetc(h)) {
    if (c != '\r') line.push_back(static_cast<char>(c));
  }
  return PushString(state, line);
}

}  // namespace

void RegisterCollectedType(VmState* state, const char* name, VmCFunction collect) {
  VmNewMetatable(state, name);
  VmPushString(state, "__index");
  // Pushes a second reference to the metatable, which now lies below the key. The store at -3 then
  // makes the metatable its own "__index".
  VmPushValue(state, -2);
  VmRawSet(state, -3);
  VmPushString(state, "__gc");
  VmPushCClosure(state, collect, 0);
  VmRawSet(state, -3);
  // Takes the metatable off again, so the stack is as deep as before the call.
  VmSetTop(state, -2);
}

void RegisterDosFileTypes(VmState* state) { RegisterCollectedType(state, kLinesType, CollectLinesStream); }

// Opens a file under the caller's ID and returns nothing, or, when argument 1 is nil, opens it
// under an automatic ID and returns the record's address for use as that ID.
int CmdOpenFile(VmState* state) {
  CheckArgCount(state, 2, 4, 0, 0);
  ObjectID id{};
  if (VmType(state, 1) != VM_TNIL) GetObjectIDArg(&id, state, 1);
  const int mode = VmOptInt(state, 3, MODE_READ);
  const char* text = VmCheckString(state, 2, nullptr);
  if (int err = CheckScriptFileName(text)) return err;
  // Only reading resolves linked files. The other modes use the name as written, since they need a
  // real file to write to.
  const char* name = mode == MODE_READ ? GetFileNameArg(state, 2, 0, nullptr) : text;
  std::string adapter;
  if (VmGetTop(state) == 4) {
    VmCheckTable(state, 4);
    if (auto field = GetTableFieldString(state, 4, "adapter")) {
      if (field->size() > 256) return ERR_WRONGUSAGE;
      adapter = *field;
    }
  }
  DosFile* file = nullptr;
  if (int err = OpenDosFile(id, name, mode, adapter.empty() ? nullptr : adapter.c_str(), &file)) return err;
  if (VmType(state, 1) != VM_TNIL) return 0;
  VmPushLightUserdata(state, file);
  return 1;
}

int CmdCloseFile(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  ObjectID id{};
  GetObjectIDArg(&id, state, 1);
  return CloseDosFile(id);
}

int CmdEof(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  DosFile* file;
  if (int err = FileArg(state, 1, &file)) return err;
  VmPushNumber(state, DosEof(file) ? 1 : 0);
  return 1;
}

int CmdFilePos(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  DosFile* file;
  if (int err = FileArg(state, 1, &file)) return err;
  VmPushNumber(state, static_cast<double>(DosFilePos(file)));
  return 1;
}

int CmdFileLength(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  DosFile* file;
  if (int err = FileArg(state, 1, &file)) return err;
  const std::int64_t size = DosFileLength(file);
  // Any negative length is reported to scripts as -1.
  VmPushNumber(state, static_cast<double>(size < 0 ? -1 : size));
  return 1;
}

int CmdFlushFile(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  DosFile* file;
  if (int err = FileArg(state, 1, &file)) return err;
  return DosFlush(file);
}

int CmdSeek(VmState* state) {
  CheckArgCount(state, 2, 3, 0, 0);
  DosFile* file;
  if (int err = FileArg(state, 1, &file)) return err;
  // A position or mode no seek can reach is a failed seek.
  std::int64_t position = 0;
  std::int32_t mode = 0;
  if (int err = GetInt64Arg(state, 2, &position, ERR_SEEKFILE)) return err;
  // Without a mode the position counts from the start of the file.
  if (int err = GetOptInt32Arg(state, 3, SEEK_FROM_START, &mode, ERR_SEEKFILE)) return err;
  return DosSeek(file, position, mode);
}

int CmdReadLine(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  DosFile* file;
  if (int err = FileArg(state, 1, &file)) return err;
  std::string line;
  if (int err = DosReadLine(file, &line)) return err;
  return PushString(state, line);
}

int CmdWriteLine(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  DosFile* file;
  if (int err = FileArg(state, 1, &file)) return err;
  std::size_t length = 0;
  const char* text = VmCheckString(state, 2, &length);
  return DosWriteLine(file, text, length);
}

// In UTF-8 mode it reads a whole character and returns its code point; in other modes it reads a
// single byte. In UTF-8 the character é, stored as C3 A9, gives 233; otherwise the first call
// gives 195.
int CmdReadChr(VmState* state) {
  CheckArgCount(state, 1, 2, 0, 0);
  DosFile* file;
  if (int err = FileArg(state, 1, &file)) return err;
  if (EncodingArg(state, 2) == kTextUtf8) {
    std::string bytes;
    std::uint32_t code = 0;
    if (int err = DosReadUtf8Char(file, &bytes, &code)) return err;
    VmPushNumber(state, code);
    return 1;
  }
  int byte = 0;
  if (int err = DosReadByte(file, &byte)) return err;
  VmPushNumber(state, byte);
  return 1;
}

int CmdWriteChr(VmState* state) {
  CheckArgCount(state, 2, 3, 0, 0);
  DosFile* file;
  if (int err = FileArg(state, 1, &file)) return err;
  std::uint32_t code = 0;
  if (int err = GetWord32Arg(state, 2, &code)) return err;
  if (EncodingArg(state, 3) == kTextUtf8) {
    char bytes[5];
    const std::uint32_t point = code;
    // Zero and values above 0x10FFFF, the last Unicode code point, get length 0 and are refused,
    // as is whatever the encoder itself turns down.
    const int length = point == 0 || point > 0x10FFFF ? 0 : Utf8EncodeChar(bytes, point);
    if (length == 0) return ERR_WRONGUSAGE;
    return DosWriteBytes(file, bytes, static_cast<std::size_t>(length));
  }
  // Outside UTF-8 only the low 8 bits are written: 321 is 256 + 65 and writes the byte 65.
  const unsigned char byte = static_cast<unsigned char>(code);
  return DosWriteBytes(file, &byte, 1);
}

int CmdReadByte(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  DosFile* file;
  if (int err = FileArg(state, 1, &file)) return err;
  int byte = 0;
  if (int err = DosReadByte(file, &byte)) return err;
  VmPushNumber(state, byte);
  return 1;
}

int CmdWriteByte(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  DosFile* file;
  if (int err = FileArg(state, 1, &file)) return err;
  std::uint32_t value = 0;
  if (int err = GetWord32Arg(state, 2, &value)) return err;
  // Larger values wrap to their low 8 bits, so 256 writes a zero byte.
  const unsigned char byte = static_cast<unsigned char>(value);
  return DosWriteBytes(file, &byte, 1);
}

int CmdReadBytes(VmState* state) {
  CheckArgCount(state, 1, 2, 0, 0);
  DosFile* file;
  if (int err = FileArg(state, 1, &file)) return err;
  std::string bytes;
  std::int64_t length = 0;
  // An absent length arrives as 0 and a negative one as -1; both go on to DosReadBytes, which
  // decides what they mean.
  if (int err = LengthArg(state, 2, &length)) return err;
  if (int err = DosReadBytes(file, length, false, &bytes)) return err;
  return PushString(state, bytes);
}

int CmdWriteBytes(VmState* state) {
  CheckArgCount(state, 2, 3, 0, 0);
  DosFile* file;
  if (int err = FileArg(state, 1, &file)) return err;
  std::size_t size = 0;
  const char* bytes = VmCheckString(state, 2, &size);
  std::int64_t length = 0;
  if (int err = LengthArg(state, 3, &length)) return err;
  // The sign is checked first, so a negative length is not turned into a huge unsigned one. For
  // "hello" a length of 3 writes "hel", and 6 is refused.
  if (length > 0 && static_cast<std::uint64_t>(length) > size) return ERR_STRTOOSHORT;
  // A length of zero or below writes the whole string.
  return DosWriteBytes(file, bytes, length > 0 ? static_cast<std::size_t>(length) : size);
}

// In UTF-8 mode a positive length counts characters, not bytes, so they are read one at a time.
// Other cases are left to DosReadBytes, which is told the encoding.
int CmdReadString(VmState* state) {
  CheckArgCount(state, 1, 3, 0, 0);
  DosFile* file;
  if (int err = FileArg(state, 1, &file)) return err;
  std::int64_t length = 0;
  if (int err = LengthArg(state, 2, &length)) return err;
  const bool utf8 = EncodingArg(state, 3) == kTextUtf8;
  std::string text;
  if (utf8 && length > 0) {
    std::string one;
    std::uint32_t code;
    for (std::int64_t i = 0; i < length; ++i) {
      // A read that fails part of the way ends the command with its error; the characters gathered
      // so far are not returned.
      if (int err = DosReadUtf8Char(file, &one, &code)) return err;
      text += one;
    }
    return PushString(state, text);
  }
  if (int err = DosReadBytes(file, length, utf8, &text)) return err;
  return PushString(state, text);
}

int CmdWriteString(VmState* state) {
  CheckArgCount(state, 2, 4, 0, 0);
  DosFile* file;
  if (int err = FileArg(state, 1, &file)) return err;
  const bool utf8 = EncodingArg(state, 4) == kTextUtf8;
  std::size_t count = 0;
  std::size_t bytes = 0;
  // Gives two sizes: the count in characters of the chosen encoding, against which the length is
  // checked, and the size in bytes, which is what gets written.
  const char* text = GetStringArgUTF8(state, 2, &count, utf8 ? 1 : 0, &bytes);
  std::int64_t length = 0;
  if (int err = LengthArg(state, 3, &length)) return err;
  if (length > 0 && static_cast<std::uint64_t>(length) > count) return ERR_STRTOOSHORT;
  std::size_t size = bytes;
  if (length > 0) {
    // Converts a length in characters to one in bytes. For "é!" in UTF-8, 3 bytes long, a length
    // of 1 becomes 2 bytes; outside UTF-8 the two are equal.
    size =
        utf8 ? Utf8CharOffset(text, static_cast<std::ptrdiff_t>(length)) : static_cast<std::size_t>(length);
  }
  return DosWriteBytes(file, text, size);
}

int CmdReadShort(VmState* state) {
  CheckArgCount(state, 1, 2, 0, 0);
  DosFile* file;
  if (int err = FileArg(state, 1, &file)) return err;
  std::uint64_t value = 0;
  if (int err = DosReadNumber(file, 2, FlagArg(state, 2), &value)) return err;
  // The value is unsigned, unlike that of ReadInt: two bytes FF FF give 65535, not -1.
  VmPushNumber(state, static_cast<double>(value));
  return 1;
}

int CmdWriteShort(VmState* state) {
  CheckArgCount(state, 2, 3, 0, 0);
  DosFile* file;
  if (int err = FileArg(state, 1, &file)) return err;
  std::uint32_t value = 0;
  if (int err = GetWord32Arg(state, 2, &value)) return err;
  // Only the low 16 bits are written, so 65537 is stored as 1.
  return DosWriteNumber(file, 2, FlagArg(state, 3), value & 0xFFFF);
}

int CmdReadInt(VmState* state) {
  CheckArgCount(state, 1, 2, 0, 0);
  DosFile* file;
  if (int err = FileArg(state, 1, &file)) return err;
  std::uint64_t value = 0;
  if (int err = DosReadNumber(file, 4, FlagArg(state, 2), &value)) return err;
  // Narrowed to 32 bits and then read as signed, so four bytes FF give -1.
  VmPushNumber(state, static_cast<std::int32_t>(static_cast<std::uint32_t>(value)));
  return 1;
}

int CmdWriteInt(VmState* state) {
  CheckArgCount(state, 2, 3, 0, 0);
  DosFile* file;
  if (int err = FileArg(state, 1, &file)) return err;
  std::uint32_t value = 0;
  if (int err = GetWord32Arg(state, 2, &value)) return err;
  return DosWriteNumber(file, 4, FlagArg(state, 3), value);
}

// Reads 4 or 8 bytes, 8 by default, and takes their bits as a floating-point number; other sizes
// are refused before the file is touched.
int CmdReadFloat(VmState* state) {
  CheckArgCount(state, 1, 3, 0, 0);
  DosFile* file;
  if (int err = FileArg(state, 1, &file)) return err;
  std::int32_t size = 0;
  if (int err = GetOptInt32Arg(state, 2, 8, &size, ERR_WRONGUSAGE)) return err;
  if (size != 4 && size != 8) return ERR_WRONGUSAGE;
  std::uint64_t bits = 0;
  if (int err = DosReadNumber(file, size, FlagArg(state, 3), &bits)) return err;
  if (size == 4) {
    float value;
    // The narrowing comes before the copy so that the low word is taken whatever the byte order of
    // the machine.
    const std::uint32_t narrow = static_cast<std::uint32_t>(bits);
    std::memcpy(&value, &narrow, 4);
    VmPushNumber(state, value);
  } else {
    double value;
    // Copies the bit pattern; a cast would convert the integer's value instead.
    std::memcpy(&value, &bits, 8);
    VmPushNumber(state, value);
  }
  return 1;
}

// The counterpart of ReadFloat: the number becomes a bit pattern and is written as an integer of
// the same size. The value 1.0 is 0x3F800000 in 4 bytes and 0x3FF0000000000000 in 8. A 4-byte
// write rounds to float precision, so 0.1 does not read back as exactly the same number.
int CmdWriteFloat(VmState* state) {
  CheckArgCount(state, 2, 4, 0, 0);
  DosFile* file;
  if (int err = FileArg(state, 1, &file)) return err;
  const double value = VmCheckNumber(state, 2);
  std::int32_t size = 0;
  if (int err = GetOptInt32Arg(state, 3, 8, &size, ERR_WRONGUSAGE)) return err;
  if (size != 4 && size != 8) return ERR_WRONGUSAGE;
  std::uint64_t bits = 0;
  if (size == 4) {
    const float narrow = static_cast<float>(value);
    std::uint32_t word;
    std::memcpy(&word, &narrow, 4);
    bits = word;
  } else {
    std::memcpy(&bits, &value, 8);
  }
  return DosWriteNumber(file, size, FlagArg(state, 4), bits);
}

int CmdFileAttributes(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  DosFile* file;
  if (int err = FileArg(state, 1, &file)) return err;
  FileInfoBlock block{};
  VfsHandle* h = DosFileHandle(file);
  // Examines the open handle and not a name, so it describes the stream the script is using.
  if (!VfsExamine(h, &block)) return ERR_STAT;
  VmNewTable(state);
  SetEntryFields(state, block);
  const char* path = static_cast<const char*>(block.extra[2]);
  // The full name, as GetFileAttributes gives it: the stream keeps the name
  // it was opened with (already in the system's encoding), which may be
  // relative to the folder that was current then.
  char full[PATH_MAX];
  // Declared outside the branch because the path may point into this buffer until the field has
  // been set.
  MemPtr<char[]> latin;
  // If the name cannot be resolved, the stored one is reported unchanged.
  if (path != nullptr && path[0] != '\0' && ResolvePath(path, full, true)) {
    path = full;
    if (FileNamesLatin1()) {
      latin.reset(Utf8ToLatin1Copy(full));
      // If the conversion yields nothing, the path stays in UTF-8.
      if (latin) path = latin.get();
    }
  }
  // Without a stored name the name from the examination is used.
  SetTableFieldString(state, "path", path ? path : block.name);
  const std::uint32_t flags = VfsAdapterFlags(h);
  SetTableFieldInt(state, "streaming", (flags & 1) ? 1 : 0);
  SetTableFieldInt(state, "noseek", (flags & ADAPTERFILE_NOSEEK) ? 1 : 0);
  return 1;
}

// Returns an iterator over the lines of a file. The stream belongs to a userdata and not to the
// library's file list, so it has no ID and CloseFile cannot reach it.
int CmdFileLines(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  const char* text = VmCheckString(state, 1, nullptr);
  if (int err = CheckScriptFileName(text)) return err;
  const char* name = GetFileNameArg(state, 1, 0, nullptr);
  auto* lines = static_cast<LinesStream*>(VmNewUserdata(state, sizeof(LinesStream)));
  // Set to null before the metatable is attached, since the collector also visits this userdata
  // when the open below fails.
  lines->stream = nullptr;
  VmGetNamedMetatable(state, kLinesType);
  VmSetMetatable(state, -2);
  lines->stream = VfsOpen(name, FILEMODE_READ | FILEMODE_ADAPTERS, nullptr);
  if (!lines->stream) {
    SetErrorDetail(name);
    return ERR_READFILE;
  }
  // The userdata on top of the stack becomes the upvalue NextLine reads, and lives as long as the
  // closure does.
  VmPushCClosure(state, NextLine, 1);
  return 1;
}

int CmdUseCarriageReturn(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  // Takes no file argument: the switch belongs to the library, not to one open file.
  SetDosCarriageReturn(ScriptTruth(state, 1));
  return 0;
}

int CmdSetIOMode(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  // The mode is passed on as given; whether it is accepted is decided by SetDosIOMode, whose error
  // becomes the command's result.
  return SetDosIOMode(VmCheckInt(state, 1));
}

}  // namespace qz
