// The "dos" library's command and constant tables and its descriptor.
#include "base/object_types.h"
#include "libs/dos/dos.h"
#include "libs/dos/dos_command_handlers.h"
#include "libs/dos/dos_state.h"

namespace qz {

namespace {

// Pairs each script-visible name with its handler. The null pair at the end marks where the table
// stops, so a new command has to go above it. A handler here takes its arguments from the VM stack
// and returns one int, which is either the number of results it left on the stack or an ERR_ code.
const VmCommandEntry kCommands[] = {
    {"OpenFile", CmdOpenFile},
    {"Eof", CmdEof},
    {"ReadChr", CmdReadChr},
    {"ReadLine", CmdReadLine},
    {"ReadString", CmdReadString},
    {"Seek", CmdSeek},
    {"WriteChr", CmdWriteChr},
    {"WriteLine", CmdWriteLine},
    {"WriteString", CmdWriteString},
    {"Exists", CmdExists},
    {"FileSize", CmdFileSize},
    {"PathPart", CmdPathPart},
    {"FilePart", CmdFilePart},
    {"MakeDirectory", CmdMakeDirectory},
    {"GetVolumeInfo", CmdGetVolumeInfo},
    {"DeleteFile", CmdDeleteFile},
    {"Execute", CmdExecute},
    {"Run", CmdRun},
    {"ChangeDirectory", CmdChangeDirectory},
    {"GetVolumeName", CmdGetVolumeName},
    {"CloseFile", CmdCloseFile},
    {"ReadDirectory", CmdReadDirectory},
    {"FullPath", CmdFullPath},
    {"CopyFile", CmdCopyFile},
    {"Rename", CmdRename},
    {"IsDirectory", CmdIsDirectory},
    {"CRC32", CmdCRC32},
    {"WriteShort", CmdWriteShort},
    {"WriteInt", CmdWriteInt},
    {"WriteFloat", CmdWriteFloat},
    {"ReadShort", CmdReadShort},
    {"ReadInt", CmdReadInt},
    {"ReadFloat", CmdReadFloat},
    {"FilePos", CmdFilePos},
    {"MatchPattern", CmdMatchPattern},
    {"FlushFile", CmdFlushFile},
    {"SetIOMode", CmdSetIOMode},
    {"GetFileAttributes", CmdGetFileAttributes},
    {"SetFileAttributes", CmdSetFileAttributes},
    {"GetTempFileName", CmdGetTempFileName},
    {"FileLength", CmdFileLength},
    {"CompressFile", CmdCompressFile},
    {"DecompressFile", CmdDecompressFile},
    {"OpenDirectory", CmdOpenDirectory},
    {"CloseDirectory", CmdCloseDirectory},
    {"NextDirectoryEntry", CmdNextDirectoryEntry},
    {"WriteFunction", CmdWriteFunction},
    {"ReadFunction", CmdReadFunction},
    {"DefineVirtualFile", CmdDefineVirtualFile},
    {"ReadTable", CmdReadTable},
    {"WriteTable", CmdWriteTable},
    {"GetCurrentDirectory", CmdGetCurrentDirectory},
    {"ApplyPatch", CmdApplyPatch},
    {"DefineVirtualFileFromString", CmdDefineVirtualFileFromString},
    {"UndefineVirtualStringFile", CmdUndefineVirtualStringFile},
    {"FileToString", CmdFileToString},
    {"StringToFile", CmdStringToFile},
    {"GetEnv", CmdGetEnv},
    {"SetEnv", CmdSetEnv},
    {"UnsetEnv", CmdUnsetEnv},
    {"MD5", CmdMD5},
    {"FileLines", CmdFileLines},
    {"FileAttributes", CmdFileAttributes},
    {"GetAsset", CmdGetAsset},
    {"ReadByte", CmdReadByte},
    {"WriteByte", CmdWriteByte},
    {"ReadBytes", CmdReadBytes},
    {"WriteBytes", CmdWriteBytes},
    {"DirectoryItems", CmdDirectoryItems},
    {"MoveFile", CmdMoveFile},
    {"UseCarriageReturn", CmdUseCarriageReturn},
    {nullptr, nullptr},
};

// The numbers scripts pass in or compare against, closed by an entry with a null name. Several are
// bare literals that must agree with tests elsewhere: FREESPACE is 1 because CmdGetVolumeInfo
// checks for kind 1, and DOSTYPE_DIRECTORY is 1 because SetEntryFields writes 1 as the "type" of a
// directory. The FILEATTR_ values are distinct single bits, so scripts can combine them with OR.
// FILEATTR_NORMAL, 65536, lies just above the 16 bits that ScriptProtectionFlags keeps, so it does
// not appear in the "flags" field of an entry table.
const VmConstantEntry kConstants[] = {
    {"FREESPACE", nullptr, 1},
    {"USEDSPACE", nullptr, 0},
    {"EOF", nullptr, -1},
    {"MODE_READWRITE", nullptr, MODE_READWRITE},
    {"MODE_WRITE", nullptr, MODE_WRITE},
    {"MODE_READ", nullptr, MODE_READ},
    {"COPYFILE_STATUS", nullptr, 0},
    {"COPYFILE_OVERWRITE", nullptr, 1},
    {"COPYFILE_UNPROTECT", nullptr, 2},
    {"MOVEFILE_UNPROTECT", nullptr, 0},
    {"MOVEFILE_COPY", nullptr, 1},
    {"MOVEFILE_DELETE", nullptr, 2},
    {"DELETEFILE_STATUS", nullptr, 0},
    {"DELETEFILE_UNPROTECT", nullptr, 1},
    {"IO_BUFFERED", nullptr, IO_BUFFERED},
    {"IO_UNBUFFERED", nullptr, IO_UNBUFFERED},
    {"FILEATTR_NORMAL", nullptr, 65536},
    {"FILEATTR_READ_USR", nullptr, 1},
    {"FILEATTR_WRITE_USR", nullptr, 2},
    {"FILEATTR_DELETE_USR", nullptr, 4},
    {"FILEATTR_EXECUTE_USR", nullptr, 8},
    {"FILEATTR_READ_GRP", nullptr, 512},
    {"FILEATTR_WRITE_GRP", nullptr, 1024},
    {"FILEATTR_EXECUTE_GRP", nullptr, 2048},
    {"FILEATTR_READ_OTH", nullptr, 4096},
    {"FILEATTR_WRITE_OTH", nullptr, 8192},
    {"FILEATTR_EXECUTE_OTH", nullptr, 16384},
    {"FILEATTR_PURE", nullptr, 16},
    {"FILEATTR_ARCHIVE", nullptr, 32},
    {"FILEATTR_SCRIPT", nullptr, 64},
    {"FILEATTR_HIDDEN", nullptr, 128},
    {"FILEATTR_SYSTEM", nullptr, 256},
    {"FILEATTR_READONLY", nullptr, 32768},
    {"DOSTYPE_FILE", nullptr, 0},
    {"DOSTYPE_DIRECTORY", nullptr, 1},
    {"SEEK_BEGINNING", nullptr, 1},
    {"SEEK_CURRENT", nullptr, 0},
    {"SEEK_END", nullptr, 2},
    {nullptr, nullptr, 0},
};

// Registers the two iterator metatables before a command can run, because FileLines and
// DirectoryItems later fetch them by name to attach their collectors. The 0 it returns means
// success.
int OpenDosLibrary(VmState* state) {
  RegisterDosFileTypes(state);
  RegisterDosDirectoryTypes(state);
  InstallDosAttributes();
  OpenDosPrograms();
  OpenDosStringFiles();
  return 0;
}

// Closes what the file and directory lists still hold, then frees the string files and finally the
// programs. Files go first so that no listed file is still open when the string files are
// released. The iterators of FileLines and DirectoryItems are not in these lists; their own
// collectors release them.
void FreeDosObjects(VmState* state) {
  CloseAllDosFiles();
  CloseAllDosDirectories();
  FreeDosStringFiles(state);
  // Background programs are stopped and the temporary files deleted.
  FreeDosPrograms(state);
}

constexpr LibraryFreeFunction kFreeAll[] = {FreeDosObjects};
// Describes file objects to the runtime: the type tag, the error for an unknown ID and the
// function that yields the address of the list head.
constexpr ObjectKind kFileKind{
    .type = OBJ_FILE, .name = "FILE", .notFound = ERR_FINDFILE, .listHead = DosFileListHead};
// The not-found code is the same one FindDirHandle reports, so a lookup through the kind and one
// through a command fail alike.
constexpr ObjectKind kDirectoryKind{
    .type = OBJ_DIRECTORY, .name = "DIRECTORY", .notFound = ERR_FINDDIR, .listHead = DosDirectoryListHead};
constexpr const ObjectKind* kObjectKinds[] = {&kFileKind, &kDirectoryKind};

}  // namespace

// The descriptor is the one name this source gives to the rest of the program; the tables it
// points to are static and keep their addresses.
const LibraryModule kDosLibrary = {
    .name = LibraryName::kDos,
    .open = OpenDosLibrary,
    .freeAll = kFreeAll,
    .commands = kCommands,
    .constants = kConstants,
    .kinds = kObjectKinds,
    .eventSources = {},
};

}  // namespace qz
