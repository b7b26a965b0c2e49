/*
 * Deletes, copies and moves files and whole directory trees, and splits and creates paths.
 * DeletePath, CopyPath and MovePath pass through DeleteAny or CopyAny, which tell single files
 * from directories; the tree functions then recurse and hand each entry to DeleteOne or CopyOne. A
 * move first tries a plain rename and only between file systems becomes a copy that deletes each
 * source after copying it, marked by the `moving` flag. The optional callback in FileOpOptions is
 * asked along the way and can skip entries or stop the work. Such a stop travels up as
 * ERR_USERABORT, which Finish turns into success.
 */
#include "libs/dos/dos_manage.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "base/error_codes.h"
#include "libs/dos/wildcard.h"
#include "runtime/errors.h"
#include "runtime/runtime_lists.h"

namespace qz {

namespace {

constexpr std::size_t kCopyBlock = 16384;

// A descriptor closed when it goes out of scope.
struct Fd {
  // A negative value means there is nothing to close.
  int fd = -1;
  explicit Fd(int value) : fd(value) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  // A copy would close the same descriptor twice.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// The colon counts as well, so the file part of "Data:pic" is "pic".
bool IsSeparator(char c) { return c == '/' || c == '\\' || c == ':'; }

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' || dir.back() == ':' ? dir + name : dir + "/" + name;
}

// Asks the callback; `answer` stays as given when there is none. A quit
// request ends the operation.
int Ask(const FileOpOptions& options, const FileOpMessage& message, double* answer) {
  if (!options.callback) return 0;
  if (int err = options.callback(message, answer)) return err;
  // An error from the callback itself comes first. The quit flag becomes ERR_USERABORT, so it ends
  // the work just as an abort answer does.
  return GetRuntimeAttributes().quit.load() ? ERR_USERABORT : 0;
}

// The names of a directory's entries without "." and ".."; closes it.
std::vector<std::string> TakeNames(DIR* dir) {
  std::vector<std::string> names;
  // The names are collected in full before the callers change anything, because POSIX leaves open
  // whether readdir still reports entries removed or added during a scan.
  while (dirent* entry = readdir(dir)) {
    const std::string n = entry->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(dir);
  return names;
}

// Tests the owner's write bit, not what the process may really do. The mode bits of a link say
// nothing about its target, so a link counts as writable.
bool Writable(const struct stat& st) { return S_ISLNK(st.st_mode) || (st.st_mode & S_IWUSR) != 0; }

// Deletes one entry of `dirFd` (a file, a link, or an emptied directory).
// `path` names it in messages.
int DeleteOne(int dirFd, const char* name, const std::string& path, const struct stat& st, bool isDirectory,
              const FileOpOptions& options, bool moving) {
  if (!Writable(st)) {
    // Without a callback a protected entry is left in place and the operation goes on.
    if (!options.callback) return 0;
    FileOpMessage ask;
    ask.action = moving ? MOVEFILE_UNPROTECT : DELETEFILE_UNPROTECT;
    ask.file = path;
    // Preset to 1, which means delete. An answer of 0 skips the entry and -1 stops the operation.
    double answer = 1;
    if (int err = Ask(options, ask, &answer)) return err;
    if (answer == -1) return ERR_USERABORT;
    if (answer == 0) return 0;
    fchmodat(dirFd, name, (st.st_mode & 07777) | S_IWUSR | S_IRUSR, 0);
  }
  if (options.callback) {
    FileOpMessage status;
    status.action = moving ? MOVEFILE_DELETE : DELETEFILE_STATUS;
    status.file = path;
    // Status messages use other answers than questions do: here 1 stops and the preset 0 goes on.
    // The message is sent before the entry is removed.
    double answer = 0;
    if (int err = Ask(options, status, &answer)) return err;
    if (answer == 1) return ERR_USERABORT;
  }
  if (unlinkat(dirFd, name, isDirectory ? AT_REMOVEDIR : 0) != 0) {
    // A directory that kept skipped entries stays; that is no failure.
    if (isDirectory && (errno == ENOTEMPTY || errno == EEXIST)) return 0;
    SetErrorDetail(path.c_str());
    return ERR_DELETEFILE;
  }
  return 0;
}

int DeleteTree(int parentFd, const char* name, const std::string& path, const struct stat& st,
               const FileOpOptions& options, bool moving);

// Deletes what the directory open as `fd` holds.
int DeleteContents(int fd, const std::string& path, const FileOpOptions& options, bool moving) {
  // TakeNames closes the descriptor it scans with, while `fd` is still needed below for fstatat
  // and the deletions, so the scan gets a duplicate.
  const int scanFd = dup(fd);
  DIR* dir = scanFd >= 0 ? fdopendir(scanFd) : nullptr;
  if (!dir) {
    // When fdopendir fails it has not taken over the descriptor, so it is closed here.
    if (scanFd >= 0) close(scanFd);
    return ERR_DELETEFILE;
  }
  const std::vector<std::string> names = TakeNames(dir);
  for (const std::string& n : names) {
    struct stat st {};
    if (fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    const std::string entryPath = Join(path, n);
    const bool matches = options.pattern.empty() || MatchWildcard(options.pattern, n);
    int err = 0;
    if (S_ISDIR(st.st_mode)) {
      // With the pattern "*.txt" and `filterDirectories` off, each subdirectory is entered
      // whatever its name is. With it on, only subdirectories whose own name matches are entered.
      if (matches || !options.filterDirectories)
        err = DeleteTree(fd, n.c_str(), entryPath, st, options, moving);
    } else if (matches) {
      err = DeleteOne(fd, n.c_str(), entryPath, st, false, options, moving);
    }
    if (err) return err;
  }
  return 0;
}

int DeleteTree(int parentFd, const char* name, const std::string& path, const struct stat& st,
               const FileOpOptions& options, bool moving) {
  // O_NOFOLLOW makes the open fail if the name is now a link, so the deletion does not move into
  // the link's target.
  Fd fd(openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.fd < 0) {
    SetErrorDetail(path.c_str());
    return ERR_DELETEFILE;
  }
  // Contents go first, since only an empty directory can be removed.
  if (int err = DeleteContents(fd.fd, path, options, moving)) return err;
  return DeleteOne(parentFd, name, path, st, true, options, moving);
}

std::string WithoutTrailingSeparator(std::string name) {
  while (name.size() > 1 && (name.back() == '/' || name.back() == '\\')) name.pop_back();
  return name;
}

int DeleteAny(const std::string& given, const FileOpOptions& options, bool moving) {
  // With a trailing slash, lstat would look at the directory behind a link and not at the link
  // itself.
  const std::string name = WithoutTrailingSeparator(given);
  struct stat st {};
  if (name.empty() || lstat(name.c_str(), &st) != 0) {
    SetErrorDetail(name.c_str());
    return ERR_LOCK2;
  }
  if (!S_ISDIR(st.st_mode)) {
    // A pattern selects among the entries of a directory, so it is refused for a single file.
    if (!options.pattern.empty() && !moving) return ERR_NODIRPATTERN;
    return DeleteOne(AT_FDCWD, name.c_str(), name, st, false, options, moving);
  }
  return DeleteTree(AT_FDCWD, name.c_str(), name, st, options, moving);
}

// A stop by the user is reported as success; what was done up to then is not undone.
int Finish(int err) { return err == ERR_USERABORT ? 0 : err; }

// The absolute form of a path that may not exist yet: the real path of its
// longest existing ancestor, followed by the rest, without "." and "..".
std::string AbsoluteOf(const std::string& path) {
  std::string start = path;
  if (start.empty() || start[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return path;
    start = std::string(cwd) + "/" + path;
  }
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= start.size()) {
    std::size_t end = start.find('/', at);
    if (end == std::string::npos) end = start.size();
    const std::string part = start.substr(at, end - at);
    // Worked out on the text alone: "/a/./b/../c" leaves the parts "a" and "c". A ".." at the root
    // is dropped.
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  // Resolve links through the longest prefix that exists.
  std::size_t existing = parts.size();
  std::string prefix;
  // Tries the full path first and drops one part per round. For "/home/u/new/x" where only
  // "/home/u" exists, it stops at 2 parts, and "new" and "x" are added back below.
  for (; existing > 0; --existing) {
    prefix.clear();
    for (std::size_t i = 0; i < existing; ++i) prefix += "/" + parts[i];
    char real[PATH_MAX];
    if (realpath(prefix.c_str(), real)) {
      prefix = real;
      break;
    }
  }
  // After a loop without a hit, `prefix` still holds the first part. Without clearing it, that
  // part would appear twice.
  if (existing == 0) prefix.clear();
  for (std::size_t i = existing; i < parts.size(); ++i) prefix += "/" + parts[i];
  return prefix.empty() ? "/" : prefix;
}

bool Inside(const std::string& inner, const std::string& outer) {
  // The character after the shared start must be a slash: "/a/bc" starts with "/a/b" but is not
  // inside it. The root already ends in its slash, so it needs its own case.
  return inner == outer || (inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
                            (outer == "/" || inner[outer.size()] == '/'));
}

// Called after the last write, as a later one would change the modification time again.
void CopyAttributes(int fd, const struct stat& source) {
  const struct timespec times[2] = {source.st_atim, source.st_mtim};
  futimens(fd, times);
  fchmod(fd, source.st_mode & 07777);
}

// Copies one file to `target`.
int CopyOne(const std::string& source, const struct stat& st, const std::string& target,
            const FileOpOptions& options, bool moving) {
  struct stat existing {};
  if (stat(target.c_str(), &existing) == 0) {
    // Device and inode also catch hard links and links that lead to the same file. This has to
    // come before the open with O_TRUNC, which would empty the source.
    if (existing.st_dev == st.st_dev && existing.st_ino == st.st_ino) {
      SetErrorDetail(target.c_str());
      return ERR_WRONGUSAGE;  // the file onto itself
    }
    const bool protectedTarget = (existing.st_mode & S_IWUSR) == 0;
    if (!options.callback) {
      // Without a callback a protected target is kept, while a writable one is overwritten
      // unasked.
      if (protectedTarget) return 0;
    } else {
      FileOpMessage ask;
      ask.action = COPYFILE_OVERWRITE;
      ask.source = source;
      ask.destination = target;
      double answer = 1;
      if (int err = Ask(options, ask, &answer)) return err;
      if (answer == -1) return ERR_USERABORT;
      if (answer == 0) return 0;
      if (protectedTarget) {
        FileOpMessage unprotect;
        unprotect.action = COPYFILE_UNPROTECT;
        unprotect.destination = target;
        // Set back to 1 because the variable still holds the answer to the overwrite question.
        answer = 1;
        if (int err = Ask(options, unprotect, &answer)) return err;
        if (answer == -1) return ERR_USERABORT;
        if (answer == 0) return 0;
      }
    }
    // Without the write bit, opening the target for writing would fail for an ordinary user.
    // CopyAttributes later sets the source's mode.
    if (protectedTarget) chmod(target.c_str(), (existing.st_mode & 07777) | S_IWUSR);
  }
  Fd in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) {
    SetErrorDetail(source.c_str());
    return ERR_READFILE;
  }
  // A new target is open to its owner alone until CopyAttributes gives it the source's mode.
  Fd out(open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (out.fd < 0) {
    SetErrorDetail(target.c_str());
    return ERR_WRITEFILE;
  }
  auto fail = [&](int err) {
    close(out.fd);
    // Keeps the destructor of `out` from closing the descriptor a second time.
    out.fd = -1;
    unlink(target.c_str());
    return err;
  };
  std::vector<unsigned char> block(kCopyBlock);
  std::int64_t copied = 0;
  for (;;) {
    const ssize_t got = read(in.fd, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(ERR_READ);
    if (got == 0) break;
    // A write may take only part of the block: of 16384 bytes the first call might take 10000, and
    // the next round sends the other 6384.
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = write(out.fd, block.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return fail(ERR_WRITE);
      done += put;
    }
    copied += got;
    // Reports once per block read. With full reads, a file of 40000 bytes is reported at 16384,
    // 32768 and 40000; an empty file gets no report.
    if (options.callback) {
      FileOpMessage status;
      status.action = moving ? MOVEFILE_COPY : COPYFILE_STATUS;
      status.source = source;
      status.destination = target;
      status.copied = copied;
      status.fileSize = st.st_size;
      double answer = 0;
      if (int err = Ask(options, status, &answer)) return fail(err);
      if (answer == 1) return fail(ERR_USERABORT);
    }
  }
  // Fewer bytes than stat promised means the source shrank during the copy, so the partial target
  // is removed.
  if (copied < st.st_size) return fail(ERR_READ);
  CopyAttributes(out.fd, st);
  return 0;
}

int CopyTree(const std::string& source, const struct stat& st, const std::string& target,
             const FileOpOptions& options, bool moving) {
  // An existing directory is accepted, so the copy merges into it.
  if (mkdir(target.c_str(), 0755) != 0 && errno != EEXIST) {
    SetErrorDetail(target.c_str());
    return ERR_CREATEDIR;
  }
  DIR* dir = opendir(source.c_str());
  if (!dir) {
    SetErrorDetail(source.c_str());
    return ERR_READFILE;
  }
  const std::vector<std::string> names = TakeNames(dir);
  for (const std::string& n : names) {
    const std::string from = Join(source, n);
    struct stat link {};
    struct stat entry {};
    // `link` describes the entry itself and `entry` what it leads to. A link to a file is copied
    // as that file's contents, and a link without a target is passed over.
    if (lstat(from.c_str(), &link) != 0 || stat(from.c_str(), &entry) != 0) continue;
    const bool matches = options.pattern.empty() || MatchWildcard(options.pattern, n);
    int err = 0;
    if (S_ISDIR(entry.st_mode)) {
      // A link to a directory is not followed: it could lead back up.
      if (!S_ISLNK(link.st_mode) && (matches || !options.filterDirectories)) {
        err = CopyTree(from, entry, Join(target, n), options, moving);
      }
    } else if (matches) {
      err = CopyOne(from, entry, Join(target, n), options, moving);
      // Passes on the callback but no pattern, which DeleteAny is not meant to apply here. If the
      // entry is a link, the link is removed and not its target.
      if (!err && moving) err = DeleteAny(from, FileOpOptions{options.callback, "", false}, true);
    }
    if (err) return err;
  }
  Fd fd(open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Set after the entries are copied: creating them changes the directory's time, and a source
  // mode without write permission would have blocked them.
  if (fd.fd >= 0) CopyAttributes(fd.fd, st);
  if (moving) {
    const std::string name = WithoutTrailingSeparator(source);
    struct stat now {};
    if (lstat(name.c_str(), &now) == 0) {
      // The directory should be empty by now. If entries were left out, DeleteOne lets it stay
      // without an error.
      return DeleteOne(AT_FDCWD, name.c_str(), name, now, true, FileOpOptions{options.callback, "", false},
                       true);
    }
  }
  return 0;
}

// Copies a file or a directory; shared by CopyPath and cross-device moves.
int CopyAny(const std::string& source, const std::string& target, bool targetIsDirectory,
            const std::string& newName, const FileOpOptions& options, bool moving) {
  struct stat st {};
  if (stat(source.c_str(), &st) != 0) {
    SetErrorDetail(source.c_str());
    return ERR_READFILE;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (!options.pattern.empty() && !moving) return ERR_NODIRPATTERN;
    const std::string file =
        targetIsDirectory ? Join(target, newName.empty() ? FilePartOf(source) : newName) : target;
    // Stops a copy onto itself before any directory is made for the target.
    if (Inside(AbsoluteOf(file), AbsoluteOf(source))) return ERR_WRONGUSAGE;
    if (targetIsDirectory) {
      if (int err = MakeDirectoryPath(target)) return err;
    }
    int err = CopyOne(source, st, file, options, moving);
    if (!err && moving) err = DeleteAny(source, FileOpOptions{options.callback, "", false}, true);
    return err;
  }
  // A new name can be given for a single file only.
  if (!newName.empty()) return ERR_WRONGUSAGE;
  // A directory copied into itself or below itself would never end.
  if (Inside(AbsoluteOf(target), AbsoluteOf(WithoutTrailingSeparator(source)))) {
    SetErrorDetail(target.c_str());
    return ERR_WRONGUSAGE;
  }
  if (int err = MakeDirectoryPath(target)) return err;
  return CopyTree(source, st, target, options, moving);
}

}  // namespace

// Scans back from the end: "a/b.txt" gives "b.txt", "a/" gives an empty string, and a path without
// a separator is returned whole.
std::string FilePartOf(const std::string& path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (IsSeparator(path[i - 1])) return path.substr(i);
  }
  return path;
}

// Keeps the separator, "a/" for "a/b.txt", so this part followed by FilePartOf gives the path
// again.
std::string PathPartOf(const std::string& path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (IsSeparator(path[i - 1])) return path.substr(0, i);
  }
  return "";
}

int MakeDirectoryPath(const std::string& path) {
  if (path.empty()) return ERR_WRONGUSAGE;
  // Starts at 1 so that a leading slash is not taken as an empty prefix. "a/b" is handled as "a",
  // then "a/b".
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
    std::string prefix = path.substr(0, i);
    for (char& c : prefix) {
      if (c == '\\') c = '/';
    }
    struct stat st {};
    if (stat(prefix.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      SetErrorDetail(prefix.c_str());
      return ERR_CREATEDIR;
    }
    // EEXIST is no error, since the directory may have appeared after the stat.
    if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
      SetErrorDetail(prefix.c_str());
      return ERR_CREATEDIR;
    }
  }
  return 0;
}

int DeletePath(const std::string& name, const FileOpOptions& options) {
  return Finish(DeleteAny(name, options, false));
}

int CopyPath(const std::string& source, const std::string& destination, const std::string& newName,
             const FileOpOptions& options) {
  if (source.empty() || destination.empty()) return ERR_WRONGUSAGE;
  // `true` makes the destination a directory that receives the file, under `newName` or its own
  // name.
  return Finish(CopyAny(source, destination, true, newName, options, false));
}

int MovePath(const std::string& source, const std::string& destination, const FileOpOptions& options) {
  const std::string from = WithoutTrailingSeparator(source);
  const std::string to = WithoutTrailingSeparator(destination);
  struct stat st {};
  // The target must not exist, not even as a link without a target, which is why lstat is used.
  // The root cannot be moved.
  if (from.empty() || to.empty() || lstat(to.c_str(), &st) == 0 || AbsoluteOf(from) == "/") {
    return ERR_WRONGUSAGE;
  }
  // A target without a path part goes into the current directory. The parent must already exist; a
  // move creates no directories above its target.
  const std::string parent = PathPartOf(to).empty() ? "." : PathPartOf(to);
  if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetErrorDetail(parent.c_str());
    return ERR_LOCK2;
  }
  if (rename(from.c_str(), to.c_str()) == 0) return 0;
  // Only EXDEV, a rename across file systems, leads to the copy and delete below. Other errors end
  // the move.
  if (errno != EXDEV) return ERR_MOVEFILE;
  return Finish(CopyAny(from, to, false, "", options, true));
}

}  // namespace qz
