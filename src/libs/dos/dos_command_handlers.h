// The dos library's command handlers, one file per area; dos_commands.cpp
// lists them in the order the library registers them.
#pragma once

#include "engine/vm.h"

namespace qz {

// Makes the metatable of a userdata type whose "__index" is itself and
// whose "__gc" is `collect`.
void RegisterCollectedType(VmState* state, const char* name, VmCFunction collect);

// Files (dos_file_commands.cpp).
void RegisterDosFileTypes(VmState* state);
int CmdOpenFile(VmState* state);
int CmdCloseFile(VmState* state);
int CmdEof(VmState* state);
int CmdFilePos(VmState* state);
int CmdFileLength(VmState* state);
int CmdFlushFile(VmState* state);
int CmdSeek(VmState* state);
int CmdReadLine(VmState* state);
int CmdWriteLine(VmState* state);
int CmdReadChr(VmState* state);
int CmdWriteChr(VmState* state);
int CmdReadByte(VmState* state);
int CmdWriteByte(VmState* state);
int CmdReadBytes(VmState* state);
int CmdWriteBytes(VmState* state);
int CmdReadString(VmState* state);
int CmdWriteString(VmState* state);
int CmdReadShort(VmState* state);
int CmdWriteShort(VmState* state);
int CmdReadInt(VmState* state);
int CmdWriteInt(VmState* state);
int CmdReadFloat(VmState* state);
int CmdWriteFloat(VmState* state);
int CmdFileAttributes(VmState* state);
int CmdFileLines(VmState* state);
int CmdUseCarriageReturn(VmState* state);
int CmdSetIOMode(VmState* state);

// Tables and functions in files (dos_serial_commands.cpp).
int CmdWriteTable(VmState* state);
int CmdReadTable(VmState* state);
int CmdWriteFunction(VmState* state);
int CmdReadFunction(VmState* state);

// Packed files (dos_packed_commands.cpp).
int CmdCompressFile(VmState* state);
int CmdDecompressFile(VmState* state);

// Directories and files as wholes (dos_dir_commands.cpp).
void RegisterDosDirectoryTypes(VmState* state);
int CmdOpenDirectory(VmState* state);
int CmdCloseDirectory(VmState* state);
int CmdNextDirectoryEntry(VmState* state);
int CmdDirectoryItems(VmState* state);
int CmdReadDirectory(VmState* state);
int CmdExists(VmState* state);
int CmdIsDirectory(VmState* state);
int CmdFileSize(VmState* state);
int CmdGetFileAttributes(VmState* state);
int CmdSetFileAttributes(VmState* state);
int CmdMakeDirectory(VmState* state);
int CmdRename(VmState* state);
int CmdMatchPattern(VmState* state);
int CmdDeleteFile(VmState* state);
int CmdCopyFile(VmState* state);
int CmdMoveFile(VmState* state);
int CmdGetVolumeName(VmState* state);
int CmdGetVolumeInfo(VmState* state);

// Whole files, paths, checksums, environment (dos_misc_commands.cpp).
// A file-name argument: linked files resolve to their ":::chunk" names,
// memory descriptors are refused (ERR_WRONGUSAGE). The name stays valid
// until the next file-name argument is read.
int DosFileNameArg(VmState* state, int index, const char** out);
int CmdFileToString(VmState* state);
int CmdStringToFile(VmState* state);
int CmdFilePart(VmState* state);
int CmdPathPart(VmState* state);
int CmdFullPath(VmState* state);
int CmdCRC32(VmState* state);
int CmdMD5(VmState* state);
int CmdGetEnv(VmState* state);
int CmdSetEnv(VmState* state);
int CmdUnsetEnv(VmState* state);
int CmdChangeDirectory(VmState* state);
int CmdGetCurrentDirectory(VmState* state);
int CmdGetAsset(VmState* state);

// Programs, temporary files and patches (dos_programs.cpp).
void OpenDosPrograms();
void FreeDosPrograms(VmState* state);
int CmdExecute(VmState* state);
int CmdRun(VmState* state);
int CmdGetTempFileName(VmState* state);
int CmdApplyPatch(VmState* state);

// Virtual files (dos_virtual.cpp).
void OpenDosStringFiles();
void FreeDosStringFiles(VmState* state);
int CmdDefineVirtualFile(VmState* state);
int CmdDefineVirtualFileFromString(VmState* state);
int CmdUndefineVirtualStringFile(VmState* state);

}  // namespace qz
