// Command handlers of whole files, paths, checksums, the environment and
// the current directory.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/error_codes.h"
#include "base/md5.h"
#include "libs/dos/dos.h"
#include "libs/dos/dos_command_handlers.h"
#include "libs/dos/dos_manage.h"
#include "platform/linux/sysinfo.h"
#include "runtime/arg_readers.h"
#include "runtime/chunk_names.h"
#include "runtime/errors.h"

namespace qz {

namespace {

constexpr std::int64_t kWholeFileBlock = 16384;
constexpr std::int64_t kChecksumBlock = 65536;

// Feeds every byte of the file to `feed` in blocks of `block` bytes.
template <typename Feed>
int ForEachBlock(const char* name, std::int64_t block, Feed feed) {
  // An empty name is refused before the open, and no error detail is set for it.
  if (name[0] == '\0') return ERR_WRONGUSAGE;
  VfsHandle* h = VfsOpen(name, FILEMODE_READ | FILEMODE_ADAPTERS, nullptr);
  if (!h) {
    SetErrorDetail(name);
    return ERR_READFILE;
  }
  // One buffer serves the whole file, so `feed` must use or copy the bytes before it returns; the
  // next read overwrites them.
  std::string buffer(static_cast<std::size_t>(block), '\0');
  for (;;) {
    const std::int64_t got = VfsRead(h, buffer.data(), block);
    if (got > 0) feed(reinterpret_cast<const unsigned char*>(buffer.data()), static_cast<std::size_t>(got));
    // A read shorter than the block ends the loop: at the end of the file that is success,
    // anywhere else ERR_READ. A file of exactly 16384 bytes read in blocks of 16384 fills the
    // first read, gets 0 bytes from the second and ends there without another call to `feed`.
    // Blocks fed before an error are not taken back, so callers must drop their partial result.
    if (got < block) {
      // Asked before the close, because the handle can't be used after it.
      const bool atEnd = VfsEof(h) != 0;
      VfsClose(h);
      return atEnd ? 0 : ERR_READ;
    }
  }
}

}  // namespace

// The text as the script wrote it is checked first and only then resolved. `*out` is set only on
// success, so callers must return on an error before they touch it.
int DosFileNameArg(VmState* state, int index, const char** out) {
  const char* text = VmCheckString(state, index, nullptr);
  if (int err = CheckScriptFileName(text)) return err;
  *out = GetFileNameArg(state, index, 0, nullptr);
  return 0;
}

// The current directory belongs to the whole process, so relative names used afterwards, on other
// threads too, start from the new one. Whatever makes chdir fail, be it a missing name, a plain
// file or no permission, comes back as ERR_LOCK2 with the path as detail.
int ChangeCurrentDir(const char* path) {
  if (chdir(path) != 0) {
    SetErrorDetail(path);
    return ERR_LOCK2;
  }
  return 0;
}

// Empty when getcwd fails, for example because the directory was removed; CmdGetCurrentDirectory
// then hands the script "" instead of an error.
std::string GetCurrentDir() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

// Collects the whole file in memory and returns two values, the bytes and their count. An error
// from ForEachBlock returns before anything is pushed, so the script never gets half a file.
int CmdFileToString(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  const char* name;
  if (int err = DosFileNameArg(state, 1, &name)) return err;
  if (name[0] == '\0') return ERR_WRONGUSAGE;
  std::string data;
  if (int err = ForEachBlock(name, kWholeFileBlock, [&](const unsigned char* bytes, std::size_t n) {
        data.append(reinterpret_cast<const char*>(bytes), n);
      })) {
    return err;
  }
  // Pushed with its length, so zero bytes inside the file don't end the string.
  VmPushLString(state, data.data(), data.size());
  VmPushNumber(state, static_cast<double>(data.size()));
  return 2;
}

int CmdStringToFile(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  // The length comes from the string itself, so data with zero bytes is written in full.
  std::size_t length = 0;
  const char* data = VmCheckString(state, 1, &length);
  const char* name = VmCheckString(state, 2, nullptr);
  if (int err = CheckScriptFileName(name)) return err;
  VfsHandle* h = VfsOpen(name, FILEMODE_WRITE, nullptr);
  if (!h) {
    SetErrorDetail(name);
    return ERR_WRITEFILE;
  }
  const std::int64_t put = VfsWrite(h, data, static_cast<std::int64_t>(length));
  // Closed before the result is judged, so a short write releases the handle too. What was written
  // up to then stays in the file.
  VfsClose(h);
  return put == static_cast<std::int64_t>(length) ? 0 : ERR_WRITE;
}

int CmdFilePart(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  const char* path = VmCheckString(state, 1, nullptr);
  // Linked and virtual files (":::chunk" and ":::chunkS" names): the name
  // the file was stored under, by the file layer's own parser.
  if (IsChunkName(path)) {
    VmPushString(state, GetFilePartOfName(path));
    return 1;
  }
  VmPushString(state, FilePartOf(path).c_str());
  return 1;
}

int CmdPathPart(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  const char* path = VmCheckString(state, 1, nullptr);
  // PathPartOf would cut such a name at one of its colons, so everything that starts with ":::" is
  // refused.
  if (std::strncmp(path, ":::", 3) == 0) return ERR_WRONGUSAGE;
  VmPushString(state, PathPartOf(path).c_str());
  return 1;
}

int CmdFullPath(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  std::string path = VmCheckString(state, 1, nullptr);
  const char* name = VmCheckString(state, 2, nullptr);
  // The separator is added only where one is needed: "a" and "b" give "a/b", "a/" and "b" give the
  // same, and an empty path leaves "b" relative instead of turning it into "/b".
  if (!path.empty() && path.back() != '/' && path.back() != ':') path += '/';
  path += name;
  // The longest result is 1023 characters; one more gives ERR_MEM.
  if (path.size() >= 1024) return ERR_MEM;
  VmPushString(state, path.c_str());
  return 1;
}

int CmdCRC32(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  const char* name;
  if (int err = DosFileNameArg(state, 1, &name)) return err;
  // With Z_NULL zlib returns the starting value. Each block continues from the previous result, so
  // the block size has no influence on the checksum, and an empty file gives 0.
  uLong crc = crc32(0L, Z_NULL, 0);
  if (int err = ForEachBlock(name, kChecksumBlock, [&](const unsigned char* bytes, std::size_t n) {
        crc = crc32(crc, bytes, static_cast<uInt>(n));
      })) {
    return err;
  }
  // A 32-bit checksum fits a double exactly, so the script sees 0 to 4294967295 without rounding.
  VmPushNumber(state, static_cast<double>(crc));
  return 1;
}

int CmdMD5(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  const char* name;
  if (int err = DosFileNameArg(state, 1, &name)) return err;
  Md5Context context;
  MD5Init(&context);
  if (int err = ForEachBlock(name, kChecksumBlock, [&](const unsigned char* bytes, std::size_t n) {
        MD5Update(&context, bytes, n);
      })) {
    return err;
  }
  // Reached only after the whole file was read; an error returns earlier, so no digest of a
  // partial file gets out.
  unsigned char digest[16];
  MD5Final(digest, &context);
  VmPushString(state, DigestHex(digest).c_str());
  return 1;
}

int CmdGetEnv(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  const char* value = getenv(VmCheckString(state, 1, nullptr));
  VmPushString(state, value ? value : "");
  // The second value tells an unset variable ("" and 0) from one that is set but empty ("" and 1).
  VmPushNumber(state, value ? 1 : 0);
  return 2;
}

int CmdSetEnv(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  const char* name = VmCheckString(state, 1, nullptr);
  const char* value = VmCheckString(state, 2, nullptr);
  // The system refuses an empty name and one holding '=' itself.
  return SetEnvVar(name, value);
}

int CmdUnsetEnv(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  const char* name = VmCheckString(state, 1, nullptr);
  return UnsetEnvVar(name);
}

int CmdChangeDirectory(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  const char* path = VmCheckString(state, 1, nullptr);
  if (int err = CheckScriptFileName(path)) return err;
  return ChangeCurrentDir(path);
}

int CmdGetCurrentDirectory(VmState* state) {
  CheckArgCount(state, 0, 0, 0, 0);
  VmPushString(state, GetCurrentDir().c_str());
  return 1;
}

int CmdGetAsset(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  // The argument itself is the result: its copy is pushed first, and the check below is there for
  // validation alone, its text being discarded.
  VmPushValue(state, 1);
  VmCheckString(state, 1, nullptr);
  return 1;
}

}  // namespace qz
