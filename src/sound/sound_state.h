// Inside the sound library: its one state record, shared by its files.
#pragma once

#include <cstdint>

#include "engine/vm.h"
#include "sound/sound.h"

namespace qz {

struct EventSource;

struct SoundLibState {
  ObjectHeader* samples = nullptr;
  ObjectHeader* musics = nullptr;
  bool audioOff = false;
  int audioOption = 0;
  int numChannels = 0;  // 0: the engine's default
  char sampleDevice[256] = "";
  MusicNode* current = nullptr;
  MusicNode* lastPaused = nullptr;
  int inCallback = 0;       // the script's "FillMusicBuffer" handler runs
  bool tickerHeld = false;  // the sound client of the event loop's ticker
  VmState* vm = nullptr;
};
SoundLibState& SoundLib();

// Halts a music: a pause keeps its place, a stop rewinds it. 0 or
// ERR_NOCALLBACK.
int HaltMusic(VmState* state, MusicNode* music, bool pause);
// Starts a music that is stopped.
int StartMusic(VmState* state, MusicNode* music, const MusicPlayOptions& options);
// Takes or lets go of the event loop's ticker as custom streams start and
// stop playing.
void UpdateMusicTicker(VmState* state);

// Answers GetAttribute for samples and musics, and the run-time getter.
void InstallSoundAttributes();
void RemoveSoundAttributes();
int SoundRuntimeSetter(VmState* state, int tag, std::intptr_t value);
int SoundRuntimeGetter(VmState* state, int tag, void* address);

// Fills `out` with `count` values of the table at `table` from index 0 as
// 8-bit (bytes) or 16-bit (little-endian) values; with `rangeCheck` a value
// outside the width is ERR_SMPRANGE, else values are truncated. 0,
// ERR_NUMEXPECTED (an entry that is not a number, or missing) or
// ERR_SMPRANGE; `out` may be partly written on failure.
// 0 when the table at `table` holds a number at index `count` - 1 (and
// `count` fits an index), else ERR_NUMEXPECTED.
int CheckPcmTableLength(VmState* state, int table, std::int64_t count);
int ReadPcmValues(VmState* state, int table, std::int64_t count, int bits, bool rangeCheck,
                  unsigned char* out);

// The engine halts musics and reports their ends through these.
void InstallSoundOwnerHooks();
// The event source of the custom streams that need data: the script's
// "FillMusicBuffer" handler fills them.
extern const EventSource kMusicFillSource;

}  // namespace qz
