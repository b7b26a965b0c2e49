// The replay routine for 4-channel Protracker modules ("M.K."). The player
// runs at twice the mix rate and averages each pair of internal samples into
// one stereo frame of two signed 16-bit values.
#pragma once

#include <cstdint>
#include <vector>

namespace qz {

constexpr int kModuleMixRate = 48000;

// Flag bits of a module.
enum ProtrackerFlags : std::uint32_t {
  PTFLAG_STOPATEND = 1,  // silence once the song's end was reached
  PTFLAG_FILTERCMD = 4,  // E0x switches the filter
  PTFLAG_SONGEND = 8,    // the song's end was reached
};

struct PtSample {
  char name[23];
  // 18.14 fixed point byte counts.
  std::int64_t length, loopStart, loopLength, loopEnd;
  int finetune;                   // 0..15
  int volume;                     // as stored
  std::vector<std::int8_t> data;  // the bytes the file holds (maybe fewer than the header says)
};

struct PtCell {
  std::uint32_t period;
  std::uint32_t sample;
  std::uint8_t effect, paramHigh, paramLow, param;
};

struct PtVoice {
  int sample = -1;
  std::int64_t position = -1;  // 18.14; -1 silent
  std::int64_t step = 0;
  int period = 0, basePeriod = 0;
  int portaTarget = 0, portaSpeed = 0, slideSpeed = 0;
  int glissando = 0, finetune = 0;
  int volume = 0, heardVolume = 0;
  int vibSpeed = 0, vibDepth = 0, vibPos = 0, vibWave = 0;
  int tremSpeed = 0, tremDepth = 0, tremPos = 0, tremWave = 0;
  int effect = 0, param = 0, arpeggio = 0;
  int cutCounter = -1, retrigCounter = -1, retrigInterval = 0, delayCounter = -1, delayPeriod = 0;
  int loopRow = 0, loopCount = 0;
  int sampleOffset = 0;
  int pendingSample = -1;
  int invertSpeed = 0, invertPos = 0, invertAcc = 0;
  int pan = 0;
};

struct ProtrackerModule {
  char title[21];
  int patternCount;
  int songLength;
  PtSample samples[31];
  std::uint8_t order[128];
  PtVoice voices[4];
  std::vector<PtCell> patterns;  // 64 rows x 4 channels each
  std::uint32_t flags;
  int internalRate;
  int masterVolume;  // 256 = unity
  int samplesPerTick;
  int tickSamples;
  int position, row;                // the next row to read
  int playingPosition, playingRow;  // the row being heard
  int speed, tempo;
  int tickCounter;
  int patternDelay;
  int filterOn;
  int pendingJump;     // a song position to go to at the next render, or -1
  int songEndPending;  // the song ends when the next row is due
  std::uint64_t ticksPlayed;
  float filterC, filterA;
  float filterState[8];
};

// With module null: the size of the player state for the file (2916 bytes
// plus 3072 per pattern), or 0 when the file is no playable module. With a
// module: loads the file at the mix rate; 1, or 0 for a file that is not one.
// The module keeps copies of the sample data it needs.
std::int64_t LoadProtracker(ProtrackerModule* module, const unsigned char* image, std::int64_t size,
                            int mixRate);
inline std::int64_t ProtrackerStateSize(const unsigned char* image, std::int64_t size) {
  return LoadProtracker(nullptr, image, size, kModuleMixRate);
}

// Renders `frames` stereo frames into `out` (two int16 each); with out null
// the module only advances.
void PtRender(ProtrackerModule* module, std::int16_t* out, std::int64_t frames);

// Asks for a jump to song position `position`, row 0, at the next render.
void PtRequestJump(ProtrackerModule* module, int position);

// The period of `note` (0..35) at `finetune` (0..15): the Protracker table.
int PtPeriod(int finetune, int note);
// The step through the sample per internal sample (18.14) for a period.
std::int64_t PtStepForPeriod(int internalRate, int period);

}  // namespace qz
