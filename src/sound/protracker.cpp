/*
 * Turns a four-voice "M.K." module image into 16-bit stereo sound. LoadProtracker checks the image
 * and unpacks its cells, samples and starting tempo into a ProtrackerModule; PtRender then pulls
 * sound from it, and calling it before a successful load has no meaning. Each time samplesPerTick
 * internal samples have gone by, PtRender runs one Player tick, which reads a row or continues the
 * current one and leaves a step, position and heard volume in each voice for MixVoice to use. Play
 * state that must last is kept in the module, so a render may stop in mid-tick and the next one
 * carries on. Nothing here locks: callers must keep jump requests and renders from overlapping.
 */
#include "sound/protracker.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace qz {

namespace {

constexpr int kRows = 64;
constexpr int kChannels = 4;
constexpr std::int64_t kHeaderBytes = 1084;
constexpr std::int64_t kPatternBytes = 1024;
// Positions, lengths and loop points of samples are stored as bytes times this, so position >> 14
// is the byte to read and the low 14 bits are the fraction.
constexpr std::int64_t kFix = 16384;  // 18.14 fixed point
// Limits for slides and vibrato. They are the ends of finetune row 0; other rows reach past them,
// up to 907 and down to 108.
constexpr int kMinPeriod = 113;
constexpr int kMaxPeriod = 856;

// Rows 0-7 are finetunes 0..7, rows 8-15 finetunes -8..-1.
constexpr short kPeriods[16][36] = {
    {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320,
     302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113},
    {850, 802, 757, 715, 674, 637, 601, 567, 535, 505, 477, 450, 425, 401, 379, 357, 337, 318,
     300, 284, 268, 253, 239, 225, 213, 201, 189, 179, 169, 159, 150, 142, 134, 126, 119, 113},
    {844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474, 447, 422, 398, 376, 355, 335, 316,
     298, 282, 266, 251, 237, 224, 211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118, 112},
    {838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470, 444, 419, 395, 373, 352, 332, 314,
     296, 280, 264, 249, 235, 222, 209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118, 111},
    {832, 785, 741, 699, 660, 623, 588, 555, 524, 495, 467, 441, 416, 392, 370, 350, 330, 312,
     294, 278, 262, 247, 233, 220, 208, 196, 185, 175, 165, 156, 147, 139, 131, 124, 117, 110},
    {826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463, 437, 413, 390, 368, 347, 328, 309,
     292, 276, 260, 245, 232, 219, 206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116, 109},
    {820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460, 434, 410, 387, 365, 345, 325, 307,
     290, 274, 258, 244, 230, 217, 205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115, 109},
    {814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457, 431, 407, 384, 363, 342, 323, 305,
     288, 272, 256, 242, 228, 216, 204, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114, 108},
    {907, 856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339,
     320, 302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120},
    {900, 850, 802, 757, 715, 675, 636, 601, 567, 535, 505, 477, 450, 425, 401, 379, 357, 337,
     318, 300, 284, 268, 253, 238, 225, 212, 200, 189, 179, 169, 159, 150, 142, 134, 126, 119},
    {894, 844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474, 447, 422, 398, 376, 355, 335,
     316, 298, 282, 266, 251, 237, 223, 211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118},
    {887, 838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470, 444, 419, 395, 373, 352, 332,
     314, 296, 280, 264, 249, 235, 222, 209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118},
    {881, 832, 785, 741, 699, 660, 623, 588, 555, 524, 494, 467, 441, 416, 392, 370, 350, 330,
     312, 294, 278, 262, 247, 233, 220, 208, 196, 185, 175, 165, 156, 147, 139, 131, 123, 117},
    {875, 826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463, 437, 413, 390, 368, 347, 328,
     309, 292, 276, 260, 245, 232, 219, 206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116},
    {868, 820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460, 434, 410, 387, 365, 345, 325,
     307, 290, 274, 258, 244, 230, 217, 205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115},
    {862, 814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457, 431, 407, 384, 363, 342, 323,
     305, 288, 272, 256, 242, 228, 216, 203, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114},
};

// Amounts Invert adds per row. At speed 15 the sum reaches 128 at once, so a byte flips on each
// row; at speed 1 it takes 26 rows (26 x 5 = 130).
constexpr int kInvertTable[16] = {0, 5, 6, 7, 8, 10, 11, 13, 16, 19, 22, 26, 32, 43, 64, 128};

// The positive half of a sine, peak 255. Wave negates it for positions 32 to 63.
constexpr int kSine[32] = {0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212, 224, 235, 244, 250, 253,
                           255, 253, 250, 244, 235, 224, 212, 197, 180, 161, 141, 120, 97,  74,  49,  24};

std::uint32_t Be16(const unsigned char* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }

// Scans all 128 order entries, not just those within the song length, so any entry the player can
// look up names a pattern that the size check has covered. A highest entry of 5 means 6 patterns.
int PatternCountOf(const unsigned char* image) {
  int highest = 0;
  for (int i = 0; i < 128; ++i) highest = std::max<int>(highest, image[952 + i]);
  return highest + 1;
}

// The table index of `period` in a finetune row, or -1.
int NoteIndex(int finetune, int period) {
  // Only exact matches count: a period that a slide has left between two notes gives -1.
  for (int i = 0; i < 36; ++i)
    if (kPeriods[finetune][i] == period) return i;
  return -1;
}

// `pos` must be 0 to 63. Type 1 is a ramp that rises from 0 to 248, then jumps to -256 and climbs
// back to -8; types 2 and 3 are both square waves.
int Wave(int type, int pos) {
  switch (type & 3) {
    case 0: return pos < 32 ? kSine[pos] : -kSine[pos - 32];
    case 1: return pos < 32 ? pos * 8 : pos * 8 - 512;
    default: return pos < 32 ? 255 : -255;
  }
}

// Keeps a slide from driving a period to zero or below, which would give a step of 0 and freeze
// the voice on one byte.
int ClampPeriod(int period) { return std::clamp(period, kMinPeriod, kMaxPeriod); }

// Advances the song by ticks. It borrows the module and holds only scratch values for the row
// being read, so PtRender can build a new one on each call without losing the song's place.
class Player {
 public:
  explicit Player(ProtrackerModule* m) : m_(m) {}

  // tickCounter counts down to 0 and the next tick then starts a row. At speed 6 a row sets it to
  // 5, five more ticks bring it to 0, and the seventh tick reads the next row.
  void Tick() {
    ++m_->ticksPlayed;
    bool first = false;
    // The song has ended once the row that ended it has played out.
    if (m_->tickCounter == 0 && m_->patternDelay == 0 && m_->songEndPending) {
      m_->songEndPending = 0;
      m_->flags |= PTFLAG_SONGEND;
      // Returns before NewRow, so neither a row nor an effect is processed after the end. Without
      // the stop flag the song goes on from the position NewRow chose.
      if (m_->flags & PTFLAG_STOPATEND) return;
    }
    if (m_->tickCounter == 0) {
      // A row played again by a pattern delay reads no notes: its first
      // tick runs the effects as every later tick does (slides go on).
      if (m_->patternDelay > 0) {
        // A delay of 2 makes the row last three times its speed in ticks: once as read and twice
        // more here.
        --m_->patternDelay;
      } else {
        NewRow();
        first = true;
      }
      // Comes after NewRow so that a speed set on this row already governs this row's length.
      m_->tickCounter = m_->speed - 1;
    } else {
      --m_->tickCounter;
    }
    for (PtVoice& v : m_->voices) RunEffects(v, first);
  }

 private:
  void SetStep(PtVoice& v, int period) { v.step = PtStepForPeriod(m_->internalRate, period); }

  // With glissando the pitch moves in semitones of the voice's finetune row.
  void SetSlidStep(PtVoice& v) {
    // Only the step is rounded; v.period keeps the exact value, or slow slides would stick on one
    // note.
    int period = v.period;
    if (v.glissando) {
      // Periods fall along the row, so the first entry not above the period is the nearest note at
      // or above its pitch. In row 0 a period of 420 sounds as 404. Below the last entry the
      // period stays unrounded.
      for (int i = 0; i < 36; ++i)
        if (kPeriods[v.finetune][i] <= period) {
          period = kPeriods[v.finetune][i];
          break;
        }
    }
    SetStep(v, period);
  }

  // A period from the pattern, moved to the voice's finetune row; a period
  // that is not a note of row 0 plays as it stands.
  int Retuned(const PtVoice& v, int period) const {
    const int note = NoteIndex(0, period);
    return note < 0 ? period : kPeriods[v.finetune][note];
  }

  // A new note also ends a tone portamento that had not arrived.
  void StartNote(PtVoice& v, int period) {
    // Leaves the volume alone: ReadCell has set it already, from the sample number if the cell has
    // one.
    v.portaTarget = 0;
    v.period = v.basePeriod = period;
    SetStep(v, period);
    v.position = 0;
  }

  // Reads the four cells of the current row, then works out the row to play next. Afterwards
  // position and row point ahead, while playingPosition and playingRow name the row now sounding.
  void NewRow() {
    const int pattern = m_->order[m_->position];
    const PtCell* cells = &m_->patterns[(static_cast<std::size_t>(pattern) * kRows + m_->row) * kChannels];
    m_->playingPosition = m_->position;
    m_->playingRow = m_->row;
    // Cells only record their wishes here, -1 meaning none, because the move has to wait until all
    // four are read. If two cells ask for the same kind of move, the later channel wins.
    jump_ = -1;
    breakRow_ = -1;
    loopJump_ = -1;
    for (int ch = 0; ch < kChannels; ++ch) ReadCell(m_->voices[ch], cells[ch]);
    // A jump or break on the same row overrides a pattern loop.
    if (loopJump_ >= 0 && jump_ < 0 && breakRow_ < 0) {
      m_->row = loopJump_;
    } else {
      int row = m_->row + 1;
      int position = m_->position;
      // With both a jump and a break on the row, the jump picks the position and the break picks
      // the row. A break alone goes to the next position.
      if (row >= kRows || jump_ >= 0 || breakRow_ >= 0) {
        position = jump_ >= 0 ? jump_ : position + 1;
        row = breakRow_ >= 0 ? breakRow_ : 0;
      }
      // Covers running off the end as well as a jump to a position past the song length. The end
      // is only pending, as this row has yet to sound.
      if (position >= m_->songLength) {
        position = 0;
        m_->songEndPending = 1;
      }
      m_->position = position;
      m_->row = row;
    }
  }

  // Handles one voice's cell on the first tick of a row. The order matters: finetune and sample
  // come first since the note's period depends on them, then the note, then the effects, some of
  // which change what the note just set.
  void ReadCell(PtVoice& v, const PtCell& c) {
    const int effect = c.effect;
    const int param = c.param;
    const int x = c.paramHigh, y = c.paramLow;
    const bool tonePorta = effect == 3 || effect == 5;
    const bool extended = effect == 14;
    const bool noteDelay = extended && x == 13 && y > 0 && c.period;
    v.effect = effect;
    v.param = param;
    // Arpeggio and vibrato bend the period for one row only.
    if (v.period != v.basePeriod) {
      v.period = v.basePeriod;
      SetStep(v, v.period);
    }
    v.heardVolume = v.volume;
    // Clears counters the last row left running: a cut or delay set beyond the row's last tick is
    // dropped, not carried over.
    v.cutCounter = -1;
    v.delayCounter = -1;
    v.retrigCounter = -1;
    // Has to precede Retuned, which uses the finetune as a row of the period table; y is 0 to 15
    // and fits it.
    if (extended && x == 5) v.finetune = y;

    int period = static_cast<int>(c.period);
    if (c.sample >= 1 && c.sample <= 31) {
      const PtSample& s = m_->samples[c.sample - 1];
      if (period) {
        v.sample = static_cast<int>(c.sample) - 1;
        v.pendingSample = -1;
        if (!(extended && x == 5)) v.finetune = s.finetune;
      } else {
        // A sample number without a note does not interrupt the sound. VoiceSample switches to it
        // when the current sample next reaches its loop end.
        v.pendingSample = static_cast<int>(c.sample) - 1;
      }
      // Volumes run from 0 to 63 here, so a sample volume of 64 plays as 63. It is reset by the
      // sample number even when the cell has no note.
      v.volume = v.heardVolume = std::min(s.volume, 63);
    } else if (period && v.sample >= 0 && (effect == 0 || effect == 12 || effect == 15)) {
      if (!(extended && x == 5)) v.finetune = m_->samples[v.sample].finetune;
    }

    if (period) {
      const int tuned = Retuned(v, period);
      if (tonePorta) {
        // The note becomes the goal of the slide and the voice keeps playing from where it is;
        // RunEffects moves the pitch on the later ticks.
        v.portaTarget = tuned;
      } else if (noteDelay) {
        // RunEffects starts the note when delayCounter runs out; until then the voice goes on with
        // its old pitch and position.
        v.delayPeriod = tuned;
      } else if (v.sample >= 0) {
        StartNote(v, tuned);
      }
    }

    // For effects 3, 4, 7 and 9 a zero parameter, or a zero half of one, keeps the value used
    // before.
    switch (effect) {
      case 0: v.arpeggio = param; break;
      case 1:
      case 2: v.slideSpeed = param; break;
      case 3:
        if (param) v.portaSpeed = param;
        break;
      case 4:
        if (x) v.vibSpeed = x;
        if (y) v.vibDepth = y;
        break;
      case 7:
        if (x) v.tremSpeed = x;
        if (y) v.tremDepth = 2 * y;
        break;
      case 9:
        // Runs after StartNote, which would otherwise put the position back to 0. A parameter of
        // 16 starts at byte 4096. An offset past the end is dealt with when mixing: the voice
        // falls silent or wraps into its loop.
        if (period && !tonePorta) {
          if (param) v.sampleOffset = param * 256;
          if (v.position >= 0) v.position = std::int64_t{v.sampleOffset} * kFix;
        }
        break;
      case 11:
        jump_ = param;
        // m_->position is still the row's own position here. A jump to it or to an earlier one
        // counts as the end of the song, so a module that loops itself is still reported as ended.
        if (param <= m_->position) m_->songEndPending = 1;
        break;
      case 12: v.volume = v.heardVolume = std::min(param, 63); break;
      // The two hex digits are read as a decimal number: 0x32 means row 32. Values past 63, such
      // as 0x64, go to row 0.
      case 13: breakRow_ = x * 10 + y < kRows ? x * 10 + y : 0; break;
      case 14: Extended(v, x, y, period != 0); break;
      case 15:
        // Zero marks the song's end, 1 to 31 set the ticks per row and 32 upward the tempo. That
        // split also keeps the tempo division below away from zero.
        if (param == 0) {
          m_->songEndPending = 1;
        } else if (param < 32) {
          m_->speed = param;
        } else {
          m_->tempo = param;
          // At an internal rate of 88200 and tempo 125 this is 88200 x 60 / 3000 = 1764 internal
          // samples per tick, the same as the loader's starting value.
          m_->samplesPerTick = static_cast<int>(std::int64_t{m_->internalRate} * 60 / (param * 24));
        }
        break;
      default: break;
    }
    // Called once per row and not per tick, and it goes on for rows with other effects until the
    // speed is set to 0.
    if (v.invertSpeed) Invert(v);
  }

  void Extended(PtVoice& v, int x, int y, bool havePeriod) {
    switch (x) {
      case 0:
        if (m_->flags & PTFLAG_FILTERCMD) m_->filterOn = (y & 1) == 0;
        break;
      case 1:
      case 2:
        // Fine slide: applied once when the row is read. A smaller period is a higher pitch, so x
        // = 1 goes up.
        v.basePeriod = v.period = ClampPeriod(v.period + (x == 1 ? -y : y));
        SetSlidStep(v);
        break;
      case 3: v.glissando = y; break;
      case 4: v.vibWave = y; break;
      case 6:
        // Parameter 0 marks the loop's first row, unless a loop of this voice is running.
        // Parameter 2 sets loopCount to 2 and jumps, then jumps again at 1 and passes on at 0, so
        // the section plays three times. The count is kept per voice.
        if (y == 0) {
          if (v.loopCount == 0) v.loopRow = m_->playingRow;
        } else if (v.loopCount == 0) {
          v.loopCount = y;
          loopJump_ = v.loopRow;
        } else if (--v.loopCount > 0) {
          loopJump_ = v.loopRow;
        }
        break;
      case 7: v.tremWave = y; break;
      case 9:
        if (y) {
          v.retrigInterval = y;
          v.retrigCounter = y;
          if (v.sample >= 0) v.position = 0;
        }
        break;
      case 10: v.volume = v.heardVolume = std::min(v.volume + y, 63); break;
      case 11: v.volume = v.heardVolume = std::max(v.volume - y, 0); break;
      // The row's own tick counts as tick 0: a value of 2 falls to 1 and 0 on ticks 0 and 1, and
      // the cut comes on tick 2. A note delay counts the same way.
      case 12: v.cutCounter = y; break;
      case 13:
        if (y > 0) {
          v.delayCounter = y;
          // Without a note in the cell the delay just restarts the sample at its present pitch,
          // and 0 tells RunEffects so. A period left from an earlier delay must not be played.
          if (!havePeriod) v.delayPeriod = 0;
        }
        break;
      case 14:
        // If several voices ask for a delay on one row, the first one counts.
        if (m_->patternDelay == 0) m_->patternDelay = y;
        break;
      case 15: v.invertSpeed = y; break;
      default: break;
    }
  }

  // Flips the bytes of a looped sample one after another while the voice
  // plays it.
  void Invert(PtVoice& v) {
    if (v.sample < 0) return;
    PtSample& s = m_->samples[v.sample];
    v.invertAcc += kInvertTable[v.invertSpeed & 15];
    if (v.invertAcc < 128) return;
    // The excess is dropped, so the interval between flips stays constant for a given speed.
    v.invertAcc = 0;
    const std::int64_t loopStart = s.loopStart / kFix;
    const std::int64_t loopLength = s.loopLength / kFix;
    if (loopLength <= 0) return;
    if (++v.invertPos >= loopLength) v.invertPos = 0;
    // Writes to the module's own copy of the sample, so the change is heard by any voice playing
    // it and lasts until the module is loaded again.
    const std::int64_t at = loopStart + v.invertPos;
    if (loopStart != 0 && at < static_cast<std::int64_t>(s.data.size()))
      s.data[static_cast<std::size_t>(at)] = static_cast<std::int8_t>(~s.data[static_cast<std::size_t>(at)]);
  }

  // Runs on each tick for each voice, after the row has been read if there is one. `first` is true
  // only on the tick that read the row. The pitch comes first, then the volume, then the counters,
  // so that a cut overrides a slide or tremolo of the same tick.
  void RunEffects(PtVoice& v, bool first) {
    const int effect = v.effect;
    bool slid = false;
    if ((effect == 1 || effect == 2) && !first) {
      // A slide moves basePeriod as well, which makes it permanent; arpeggio and vibrato change
      // only v.period, and ReadCell undoes that at the next row.
      v.basePeriod = v.period = ClampPeriod(v.basePeriod + (effect == 1 ? -v.slideSpeed : v.slideSpeed));
      slid = true;
    } else if ((effect == 3 || effect == 5) && !first) {
      if (v.portaTarget && v.basePeriod) {
        int period = v.basePeriod;
        if (period < v.portaTarget) {
          // min and max stop the slide on the target: from 428 towards 404 at speed 10 it goes
          // 418, 408, 404.
          period = std::min(period + v.portaSpeed, v.portaTarget);
        } else if (period > v.portaTarget) {
          period = std::max(period - v.portaSpeed, v.portaTarget);
        }
        v.basePeriod = v.period = ClampPeriod(period);
        // A target once reached is spent: a later slide without a note
        // does not go back to it.
        if (period == v.portaTarget) v.portaTarget = 0;
        slid = true;
      }
    } else if (effect == 0 && v.arpeggio) {
      const int note = NoteIndex(v.finetune, v.basePeriod);
      if (note >= 0) {
        const int t = m_->tickCounter;
        // Picks one half of the parameter by tick. When t % 3 is 0 the shift is 8, which leaves 0
        // and so the plain note.
        const int offset = (v.arpeggio >> (4 * (2 - t % 3))) & 15;
        // The offset stops at the last note of the row, since index 35 is the end of the table.
        v.period = kPeriods[v.finetune][std::min(note + offset, 35)];
        SetStep(v, v.period);
      }
    } else if ((effect == 4 || effect == 6) && !first) {
      // Swings around basePeriod without moving it. The largest depth, 15, gives at most 15 x 255
      // >> 7 = 29 period units.
      v.period = ClampPeriod(v.basePeriod + ((v.vibDepth * Wave(v.vibWave, v.vibPos)) >> 7));
      v.vibPos = (v.vibPos + v.vibSpeed) & 63;
      SetStep(v, v.period);
    }
    if (slid) SetSlidStep(v);

    if (effect == 5 || effect == 6 || effect == 10) {
      const int x = v.param >> 4, y = v.param & 15;
      // If both halves are set, the upward one wins.
      v.volume = std::clamp(x ? v.volume + x : v.volume - y, 0, 63);
    }
    if (effect == 7) {
      // Tremolo changes only what is heard; v.volume stays as the centre of the swing and returns
      // once the effect stops.
      v.heardVolume = std::clamp(v.volume + ((v.tremDepth * Wave(v.tremWave, v.tremPos)) >> 8), 0, 63);
      v.tremPos = (v.tremPos + v.tremSpeed) & 63;
    } else {
      v.heardVolume = v.volume;
    }
    if (v.cutCounter >= 0) {
      if (v.cutCounter == 0) {
        // Clears v.volume too, or the next tick would bring the sound back.
        v.volume = v.heardVolume = 0;
        v.cutCounter = -1;
      } else {
        --v.cutCounter;
      }
    }
    if (v.retrigCounter >= 0) {
      if (v.retrigCounter == 0) {
        if (v.sample >= 0) v.position = 0;
        v.retrigCounter = v.retrigInterval;
      } else {
        --v.retrigCounter;
      }
    }
    if (v.delayCounter >= 0) {
      if (v.delayCounter == 0) {
        if (v.sample >= 0) {
          if (v.delayPeriod) {
            StartNote(v, v.delayPeriod);
          } else {
            v.position = 0;
          }
        }
        v.delayCounter = -1;
      } else {
        --v.delayCounter;
      }
    }
  }

  // Not owned; must outlive the player.
  ProtrackerModule* m_;
  // Moves asked for by the row being read, -1 for none. NewRow sets them anew and uses them up in
  // the same call.
  int jump_ = -1, breakRow_ = -1, loopJump_ = -1;
};

// One internal sample of a voice, or 0 once it has gone silent.
inline int VoiceSample(ProtrackerModule* m, PtVoice& v) {
  if (v.position < 0 || v.sample < 0) return 0;
  const PtSample* s = &m->samples[v.sample];
  // A loop of two bytes or less counts as no loop: such a sample plays once to its length.
  if (s->loopLength <= 2 * kFix) {
    if (v.position >= s->length) {
      v.position = -1;
      return 0;
    }
  } else if (v.position >= s->loopEnd) {
    v.position -= s->loopLength;
    // Needed when one subtraction is not enough, as after a sample offset far beyond a short loop.
    if (v.position >= s->loopEnd) v.position = s->loopStart + (v.position - s->loopStart) % s->loopLength;
    if (v.pendingSample >= 0) {
      v.sample = v.pendingSample;
      v.pendingSample = -1;
      s = &m->samples[v.sample];
      // The new sample may be shorter than the point reached in the old one.
      if (v.position >= s->length) {
        if (s->loopLength <= 2 * kFix) {
          v.position = -1;
          return 0;
        }
        v.position = s->loopStart;
      }
    }
  }
  const int value = s->data[static_cast<std::size_t>(v.position >> 14)];
  v.position += v.step;
  return value;
}

// Frames mixed per chunk. It bounds the buffers on PtRender's stack; the sound does not depend on
// it, as ticks may span chunks.
constexpr int kMixFrames = 512;

// Adds the voice's next `n` internal samples, weighted by its panning and
// volume, to the sums. Between the voice's position and the end of its
// sample or loop no check is needed, so those stretches run in one loop;
// VoiceSample takes the sample at an end.
// At most 255 x 64 x 128 per voice: the sums of the four fit 32 bits.
void MixVoice(ProtrackerModule* m, PtVoice& v, std::int32_t* left, std::int32_t* right, std::int64_t n) {
  // Pan 255 is fully left and 0 fully right.
  const std::int32_t wl = v.pan * v.heardVolume;
  const std::int32_t wr = (255 - v.pan) * v.heardVolume;
  std::int64_t j = 0;
  while (j < n) {
    if (v.position < 0 || v.sample < 0) return;
    const PtSample* s = &m->samples[v.sample];
    const std::int64_t boundary = s->loopLength <= 2 * kFix ? s->length : s->loopEnd;
    if (v.position >= boundary) {
      const std::int32_t value = VoiceSample(m, v);
      left[j] += wl * value;
      right[j] += wr * value;
      ++j;
      continue;
    }
    const std::int64_t step = v.step;
    std::int64_t run = n - j;
    // Rounds up to count the reads that begin before the boundary: with 10000 left and a step of
    // 3000 the reads at 0, 3000, 6000 and 9000 make 4. A step of 0 never gets there, so it takes
    // the whole rest and avoids dividing by zero.
    if (step > 0) run = std::min(run, (boundary - v.position + step - 1) / step);
    const std::int8_t* data = s->data.data();
    std::int64_t position = v.position;
    for (std::int64_t r = 0; r < run; ++r) {
      // In bounds because position stays below the boundary, and the loader ends lengths and loops
      // within the bytes it copied.
      const std::int32_t value = data[position >> 14];
      left[j + r] += wl * value;
      right[j + r] += wr * value;
      position += step;
    }
    v.position = position;
    j += run;
  }
}

std::int64_t ClipSample(float value) {
  // Clamps before converting, since casting a float that the integer type cannot hold is
  // undefined.
  return static_cast<std::int64_t>(std::clamp(value, -32768.0f, 32767.0f));
}

}  // namespace

// Out-of-range arguments are folded in: finetune -1 becomes row 15, and notes stop at 0 and 35.
int PtPeriod(int finetune, int note) { return kPeriods[finetune & 15][std::clamp(note, 0, 35)]; }

std::int64_t PtStepForPeriod(int internalRate, int period) {
  if (period <= 0) return 0;
  // The constant makes a sample run at about 3579328 / period bytes a second. At rate 88200 and
  // period 428 the divisor is 754992 and the step 1553, or 0.0948 bytes per internal sample. Very
  // small products would give a divisor of 0, hence the test.
  const std::int64_t divisor = std::int64_t{internalRate} * period / 50;
  return divisor > 0 ? 1172874197LL / divisor : 0;
}

// Returns 0 for an image it rejects, leaving *m untouched, and 1 once loaded. The header size is
// tested first because PatternCountOf reads up to byte 1079.
std::int64_t LoadProtracker(ProtrackerModule* m, const unsigned char* image, std::int64_t size, int mixRate) {
  if (!image || size < kHeaderBytes || std::memcmp(image + 1080, "M.K.", 4) != 0 || mixRate <= 0) return 0;
  const int patterns = PatternCountOf(image);
  // Every pattern must be in the file whole.
  if (size < kHeaderBytes + kPatternBytes * patterns) return 0;
  // Without a module the call only checks the image and returns a size figure, for example 9060
  // for two patterns.
  if (!m) return 2916 + 3072 * std::int64_t{patterns};

  *m = ProtrackerModule{};
  // The player runs at twice the output rate, and PtRender averages each pair of samples.
  m->internalRate = 2 * mixRate;
  m->masterVolume = 256;
  m->flags = PTFLAG_FILTERCMD;
  m->pendingJump = -1;
  // Voices 1 and 2 go wholly left, 0 and 3 wholly right, by the weights in MixVoice.
  for (int i = 0; i < kChannels; ++i) m->voices[i].pan = (i == 1 || i == 2) ? 255 : 0;
  const double t = std::atan(4000.0 * std::numbers::pi / mixRate);
  const double c = (1.0 - t) / (1.0 + t);
  m->filterC = static_cast<float>(c);
  // Twice filterA plus filterC is 1, so a steady level passes through each filter section
  // unchanged.
  m->filterA = static_cast<float>((1.0 - c) / 2.0);

  std::memcpy(m->title, image, 20);
  m->title[20] = 0;
  m->patternCount = patterns;
  // An order table holds 128 entries, whatever the header claims.
  m->songLength = std::clamp<int>(image[950], 1, 128);
  std::memcpy(m->order, image + 952, 128);

  m->patterns.resize(static_cast<std::size_t>(patterns) * kRows * kChannels);
  const unsigned char* p = image + kHeaderBytes;
  for (PtCell& cell : m->patterns) {
    // The sample number is split over two bytes. The cell 01 AC 1C 20 gives period 0x1AC = 428,
    // sample 1, effect 12 and parameter 0x20.
    cell.period = (std::uint32_t{p[0]} & 15) << 8 | p[1];
    cell.sample = (p[0] & 0xF0u) | (p[2] >> 4);
    cell.effect = p[2] & 15;
    cell.param = p[3];
    cell.paramHigh = p[3] >> 4;
    cell.paramLow = p[3] & 15;
    p += 4;
  }

  std::int64_t offset = kHeaderBytes + kPatternBytes * patterns;
  for (int i = 0; i < 31; ++i) {
    const unsigned char* h = image + 20 + 30 * i;
    PtSample& s = m->samples[i];
    std::memcpy(s.name, h, 22);
    s.name[22] = 0;
    // The header counts lengths and loop points in 16-bit words, hence the doubling here and
    // below.
    const std::int64_t length = std::int64_t{Be16(h + 22)} * 2;
    s.finetune = h[24] & 15;
    s.volume = h[25];
    std::int64_t loopStart = std::int64_t{Be16(h + 26)} * 2;
    std::int64_t loopLength = std::int64_t{Be16(h + 28)} * 2;
    // A sample cut short by the end of the file plays only the bytes there.
    const std::int64_t present = std::clamp<std::int64_t>(size - offset, 0, length);
    if (present > 0) s.data.assign(image + offset, image + offset + present);
    // Advances by the length claimed, not by the bytes present. Once past the end of the file,
    // `present` is 0 for the samples that follow and they stay empty.
    offset += length;
    // Loops end inside the bytes that exist.
    const std::int64_t loopEnd = std::min(loopStart + loopLength, present);
    if (loopStart >= loopEnd) {
      loopStart = 0;
      loopLength = 0;
    } else {
      loopLength = loopEnd - loopStart;
    }
    s.length = present * kFix;
    s.loopStart = loopStart * kFix;
    s.loopLength = loopLength * kFix;
    s.loopEnd = (loopStart + loopLength) * kFix;
  }

  m->speed = 6;
  m->tempo = 125;
  m->samplesPerTick = m->internalRate / 50;
  return 1;
}

// Only notes the wish; the next PtRender takes it. A later request replaces an earlier one, and a
// negative position means no jump.
void PtRequestJump(ProtrackerModule* m, int position) { m->pendingJump = position; }

void PtRender(ProtrackerModule* m, std::int16_t* out, std::int64_t frames) {
  if (m->pendingJump >= 0) {
    // A position past the song goes to 0. Zeroing tickCounter and patternDelay makes the next tick
    // read the new row; the tick in progress still runs to its end, and sounding voices are not
    // cut.
    m->position = m->pendingJump < m->songLength ? m->pendingJump : 0;
    m->row = 0;
    m->tickCounter = 0;
    m->patternDelay = 0;
    m->pendingJump = -1;
  }
  Player player(m);
  const float c = m->filterC, a = m->filterA;
  float* f = m->filterState;
  // True only when the song has ended and the module is to stop there; a module without the stop
  // flag keeps playing.
  auto ended = [m] {
    return (m->flags & (PTFLAG_SONGEND | PTFLAG_STOPATEND)) == (PTFLAG_SONGEND | PTFLAG_STOPATEND);
  };
  // Two internal samples make one output frame. A chunk of frames is mixed
  // a run at a time, each run lying within one tick, voice by voice; then
  // its pairs are summed into the output.
  std::int32_t left[2 * kMixFrames], right[2 * kMixFrames];
  for (std::int64_t chunkStart = 0; chunkStart < frames; chunkStart += kMixFrames) {
    const std::int64_t total = 2 * std::min<std::int64_t>(kMixFrames, frames - chunkStart);
    std::int64_t done = 0;
    while (done < total) {
      std::int32_t* l = left + done;
      std::int32_t* r = right + done;
      if (ended()) {
        // Silence from here on: nothing ticks any more.
        std::fill_n(l, total - done, 0);
        std::fill_n(r, total - done, 0);
        break;
      }
      if (++m->tickSamples >= m->samplesPerTick) {
        // The tick may change the tempo; the next one counts from here.
        m->tickSamples = 0;
        player.Tick();
      }
      // The internal samples up to the next tick; after the song's end
      // only this one still sounds.
      std::int64_t n = ended() ? 1 : 1 + std::max(0, m->samplesPerTick - 1 - m->tickSamples);
      n = std::min(n, total - done);
      // The first sample of the run was counted by the increment above, so only the other n - 1
      // are added.
      m->tickSamples += static_cast<int>(n - 1);
      std::fill_n(l, n, 0);
      std::fill_n(r, n, 0);
      for (PtVoice& v : m->voices) MixVoice(m, v, l, r, n);
      if (m->filterOn) {
        for (std::int64_t j = 0; j < n; ++j) {
          // Two cascaded sections per side: {x previous, y, y previous, y2}.
          std::int32_t* value[2] = {l + j, r + j};
          for (int ch = 0; ch < 2; ++ch) {
            float* st = f + 4 * ch;
            // Drops the mixing scale before filtering. With the loader's panning two voices share
            // a side and reach at most 2 x 255 x 63 x 128 >> 7 = 32130, which fits 16 bits.
            const float x = static_cast<float>(*value[ch] >> 7);
            const float y1 = c * st[1] + a * (x + st[0]);
            st[0] = x;
            const float y2 = c * st[3] + a * (y1 + st[2]);
            st[2] = y1;
            st[1] = y1;
            st[3] = y2;
            *value[ch] = static_cast<std::int32_t>(std::clamp<std::int64_t>(ClipSample(y2), -32768, 32767));
          }
        }
      } else {
        for (std::int64_t j = 0; j < n; ++j) {
          l[j] = std::clamp(l[j] >> 7, -32768, 32767);
          r[j] = std::clamp(r[j] >> 7, -32768, 32767);
        }
      }
      done += n;
    }
    // With no buffer the song still advances, ticks and filter included, but nothing is written.
    if (out == nullptr) continue;
    std::int16_t* o = out + 2 * chunkStart;
    const std::int64_t volume = m->masterVolume;
    for (std::int64_t i = 0; i < total / 2; ++i) {
      // Shifting by 9 halves the sum of the pair and divides by 256, so a masterVolume of 256
      // leaves the level as it is.
      o[2 * i] = static_cast<std::int16_t>((volume * (left[2 * i] + left[2 * i + 1])) >> 9);
      o[2 * i + 1] = static_cast<std::int16_t>((volume * (right[2 * i] + right[2 * i + 1])) >> 9);
    }
  }
}

}  // namespace qz
