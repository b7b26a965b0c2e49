#include "libs/system/system.h"

#include <cstring>
#include <vector>

#include "base/error_codes.h"
#include "libs/dos/dos.h"
#include "platform/linux/directories.h"
#include "platform/linux/system_folders.h"
#include "runtime/applet_container.h"
#include "runtime/errors.h"
#include "runtime/preload.h"
#include "runtime/vfs.h"

namespace qz {

namespace {

constexpr char kPrefsMagic[4] = {'P', 'R', 'F', 'S'};

// The path of the running applet's preferences file.
int AppletPrefsPath(std::string* path) {
  char folder[1024];
  GetPrefsDir(folder, sizeof folder);
  return PrefsFilePath(folder, GetAppletTexts().identifier, path);
}

int AbsoluteIndex(VmState* state, int index) {
  return (index < 0 && index > VM_REGISTRYINDEX) ? VmGetTop(state) + index + 1 : index;
}

}  // namespace

int PrefsFilePath(const char* folder, const char* identifier, std::string* path) {
  // The identifier comes from the applet file: it may only name a file
  // inside the preferences folder.
  if (identifier == nullptr || identifier[0] == '\0' || identifier[0] == '/' ||
      std::strchr(identifier, '/') || std::strstr(identifier, "..")) {
    return ERR_WRONGUSAGE;
  }
  *path = folder;
  if (!path->empty() && path->back() != '/') *path += '/';
  *path += identifier;
  return 0;
}

int ReadPrefsFile(VmState* state, int into) {
  std::string path;
  if (int err = AppletPrefsPath(&path)) return err;
  if (into) into = AbsoluteIndex(state, into);
  VfsHandle* file = VfsOpen(path.c_str(), FILEMODE_READ, nullptr);
  if (!file) {
    SetErrorDetail(path.c_str());
    return ERR_READFILE;
  }
  char magic[4];
  int err = 0;
  if (VfsRead(file, magic, 4) != 4) {
    err = ERR_READ;
  } else if (std::memcmp(magic, kPrefsMagic, 4) != 0) {
    err = ERR_FILEFORMAT;
  } else {
    SerialInput in;
    in.file = file;
    err = into ? ReadTableStreamInto(state, into, in) : ReadTableStream(state, in);
  }
  VfsClose(file);
  return err;
}

int WritePrefsFile(VmState* state, int table) {
  std::string path;
  if (int err = AppletPrefsPath(&path)) return err;
  // The whole image is made first: a table that cannot be written leaves
  // the file alone.
  std::vector<unsigned char> image(kPrefsMagic, kPrefsMagic + 4);
  SerialOutput out;
  out.bytes = &image;
  if (int err = WriteTableStream(state, table, out)) return err;
  // Written beside the old file and renamed over it, so that a failed write
  // never costs the preferences saved before.
  std::string temp = path;
  temp.insert(temp.rfind('/') + 1, ".");
  temp += ".new";
  VfsHandle* file = VfsOpen(temp.c_str(), FILEMODE_WRITE, nullptr);
  if (!file) {
    SetErrorDetail(path.c_str());
    return ERR_WRITEFILE;
  }
  bool written = VfsWrite(file, image.data(), static_cast<std::int64_t>(image.size())) ==
                 static_cast<std::int64_t>(image.size());
  bool closed = VfsClose(file) != 0;
  if (!written || !closed) {
    SysDeleteFile(temp.c_str());
    return ERR_WRITE;
  }
  if (!SysRename(temp.c_str(), path.c_str())) {
    SysDeleteFile(temp.c_str());
    SetErrorDetail(path.c_str());
    return ERR_WRITEFILE;
  }
  return 0;
}

int DeletePrefsFile() {
  std::string path;
  if (int err = AppletPrefsPath(&path)) return err;
  SysDeleteFile(path.c_str());
  return 0;
}

}  // namespace qz
