/* A file and directory adapter as a plug-in author writes it: the public
 * header alone, its operations exported by name, joining both loader lists
 * from InitPlugin. It serves the names whose file part begins with
 * "adapter_" from memory: "adapter_hello.txt" holds one line from the
 * start, other such files are made by writing them, and the directory
 * "adapter_dir" lists every file it holds. What the host answered to the
 * joins is printed on standard output. */
#include "quazelite_plugin.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* No code here gives an entry back, so this caps the distinct names over the plug-in's life:
   InitPlugin takes one for the greeting, which leaves seven. */
#define FA_FILES 8
#define FA_SIZE 4096

/* An entry counts only while used is nonzero. The first size bytes are the content; whatever lies
   beyond is left over or still zero. */
typedef struct FaFile {
  char name[128];
  char bytes[FA_SIZE];
  long size;
  int used;
} FaFile;

/* Points into g_files and copies nothing, so two handles on one name see each other's writes while
   each keeps its own position. */
typedef struct FaOpen {
  FaFile* file;
  long position;
  int write;
} FaOpen;

typedef struct FaDir {
  int next;
} FaDir;

static FaFile g_files[FA_FILES];

/* The answer points into the caller's string: "data/adapter_x.txt" gives its tail "adapter_x.txt",
   and a name without the prefix gives null. */
static const char* Served(const char* name) {
  const char* part = strrchr(name, '/');
  part = part ? part + 1 : name;
  return strncmp(part, "adapter_", 8) == 0 ? part : 0;
}

/* Looks for the name in the whole table before claiming a free entry, so reopening a file never
   makes a second one. Null means not found, or with make set, table full. */
static FaFile* Find(const char* part, int make) {
  int i;
  for (i = 0; i < FA_FILES; ++i)
    if (g_files[i].used && strcmp(g_files[i].name, part) == 0) return &g_files[i];
  if (!make) return 0;
  for (i = 0; i < FA_FILES; ++i)
    if (!g_files[i].used) {
      g_files[i].used = 1;
      g_files[i].size = 0;
      snprintf(g_files[i].name, sizeof g_files[i].name, "%s", part);
      return &g_files[i];
    }
  return 0;
}

int InitPlugin(QzPluginInfo* info, const QzHostBaseTable* host, const char* path) {
  typedef int (*AddFunc)(QzPluginInfo*, uint32_t);
  const QzPluginFunc* t1 = (const QzPluginFunc*)host->tables[1];
  AddFunc add = (AddFunc)t1[QZ_T1_ADDTOLOADERLIST];
  FaFile* hello;
  (void)path;
  info->capabilities = QZ_PLUGINCAPS_FILEADAPTER | QZ_PLUGINCAPS_DIRADAPTER;
  info->version = 1;
  info->requiredVersion = 7;
  info->requiredRevision = 1;
  info->name = "fileplug";
  info->moduleName = "fileplug";
  info->author = "Quazelite tests";
  info->description = "Files and a directory in memory";
  info->copyright = "none";
  printf("AddToLoaderList file %d\n", add(info, QZ_PLUGINCAPS_FILEADAPTER));
  printf("AddToLoaderList directory %d\n", add(info, QZ_PLUGINCAPS_DIRADAPTER));
  printf("AddToLoaderList image %d\n", add(info, QZ_PLUGINCAPS_IMAGE | QZ_PLUGINCAPS_FILEADAPTER));
  fflush(stdout);
  hello = Find("adapter_hello.txt", 1);
  strcpy(hello->bytes, "hello from the adapter\n");
  hello->size = (long)strlen(hello->bytes);
  return 1;
}

void ClosePlugin(void) {}

void* FOpen(const char* name, int32_t mode, const QzAdapterTag* tags) {
  const char* part = Served(name);
  FaFile* f;
  FaOpen* o;
  (void)tags;
  /* The directory name is refused here, or a writing open would create a file called
     "adapter_dir". */
  if (!part || strcmp(part, "adapter_dir") == 0) return 0;
  /* Mode 4 needs an existing file; every other mode creates a missing one. */
  f = Find(part, mode != 4);
  if (!f) return 0;
  o = (FaOpen*)calloc(1, sizeof *o);
  if (!o) return 0;
  o->file = f;
  o->write = mode != 4;
  /* Only mode 1 empties the file. Other writing modes keep the content and, as calloc left
     position at 0, overwrite from the start. */
  if (mode == 1) f->size = 0;
  return o;
}

int FClose(void* file) {
  free(file);
  return 0;
}

int64_t FRead(void* file, void* buffer, int64_t n) {
  FaOpen* o = (FaOpen*)file;
  /* Can be negative when another handle has emptied the file; the n <= 0 test then answers 0. With
     23 bytes and position 20, a request for 10 yields 3, the next one 0. */
  long left = o->file->size - o->position;
  if (n > left) n = left;
  if (n <= 0) return 0;
  memcpy(buffer, o->file->bytes + o->position, (size_t)n);
  o->position += (long)n;
  return n;
}

int FGetC(void* file) {
  /* Unsigned, so a 0xFF byte comes back as 255 and not as the end mark -1. */
  unsigned char c;
  return FRead(file, &c, 1) == 1 ? c : -1;
}

int64_t FWrite(void* file, const void* buffer, int64_t n) {
  FaOpen* o = (FaOpen*)file;
  /* All or nothing: at position 4090, ten bytes would reach 4100, past 4096, so nothing is stored. */
  if (!o->write || n < 0 || o->position + n > FA_SIZE) return -1;
  memcpy(o->file->bytes + o->position, buffer, (size_t)n);
  o->position += (long)n;
  if (o->position > o->file->size) o->file->size = o->position;
  return n;
}

int FPutC(void* file, int byte) {
  unsigned char c = (unsigned char)byte;
  return FWrite(file, &c, 1) == 1 ? byte : -1;
}

int64_t FSeek(void* file, int64_t offset, int32_t mode) {
  FaOpen* o = (FaOpen*)file;
  long before = o->position;
  /* Mode 1 counts from the start, 2 from the end, others from the current position. With size 23
     and position 5, offset -3 in mode 2 moves to 20 and answers the old position, 5. */
  int64_t to = mode == 1 ? offset : mode == 2 ? o->file->size + offset : o->position + offset;
  if (to < 0 || to > o->file->size) return -1;
  o->position = (long)to;
  return before;
}

int FFlush(void* file) {
  (void)file;
  return 0;
}

int FEof(void* file) {
  FaOpen* o = (FaOpen*)file;
  /* True once the last byte is read, without a failed read first; an empty file is at its end at
     once. */
  return o->position >= o->file->size;
}

/* A null f describes the directory, which has no table entry: kind 1, size 0. */
static void Fill(QzAdapterFileInfo* info, const FaFile* f) {
  memset(info, 0, sizeof *info);
  info->kind = f ? 0 : 1;
  info->size = f ? f->size : 0;
  info->flags = 0;
  snprintf(info->name, sizeof info->name, "%s", f ? f->name : "adapter_dir");
}

int FStat(void* file, QzAdapterFileInfo* info, const QzAdapterTag* tags) {
  (void)tags;
  Fill(info, ((FaOpen*)file)->file);
  return 1;
}

int Stat(const char* name, int32_t flags, QzAdapterFileInfo* info, const QzAdapterTag* tags) {
  const char* part = Served(name);
  FaFile* f;
  (void)flags, (void)tags;
  if (!part) return 0;
  if (strcmp(part, "adapter_dir") == 0) {
    Fill(info, 0);
    return 1;
  }
  /* Passes 0 for make, so asking about a missing file does not create it. */
  f = Find(part, 0);
  if (!f) return 0;
  Fill(info, f);
  return 1;
}

void* OpenDir(const char* name, int32_t flags, const QzAdapterTag* tags) {
  const char* part = Served(name);
  (void)flags, (void)tags;
  if (!part || strcmp(part, "adapter_dir") != 0) return 0;
  return calloc(1, sizeof(FaDir));
}

int CloseDir(void* dir) {
  free(dir);
  return 0;
}

int NextDirEntry(void* dir, QzAdapterFileInfo* info, const QzAdapterTag* tags) {
  FaDir* d = (FaDir*)dir;
  (void)tags;
  while (d->next < FA_FILES && !g_files[d->next].used) ++d->next;
  if (d->next >= FA_FILES) return 0;
  /* Steps past the entry just reported, so the next call resumes after it; files come in table
     order, not by name. */
  Fill(info, &g_files[d->next++]);
  return 1;
}
