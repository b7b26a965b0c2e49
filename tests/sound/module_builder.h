// Builds small Protracker modules for the tests: sample headers and data,
// the order table and pattern cells.
#pragma once

#include <cstdint>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "sound/protracker.h"

namespace qz::soundtest {

// The first `frames` frames a fresh load of the module file renders at the
// mix rate; empty when it does not load.
inline std::vector<std::int16_t> RenderFreshModule(const std::string& file, std::int64_t frames) {
  ProtrackerModule fresh;
  if (LoadProtracker(&fresh, reinterpret_cast<const unsigned char*>(file.data()),
                     static_cast<std::int64_t>(file.size()), kModuleMixRate) != 1)
    return {};
  // Two samples to a frame, so 100 frames take 200 values.
  std::vector<std::int16_t> out(static_cast<std::size_t>(frames * 2));
  PtRender(&fresh, out.data(), frames);
  return out;
}

// Lengths and loop points are given in bytes, but Build writes them as two-byte words, so keep
// them even: 64 bytes become 32 in the header.
struct ModSample {
  std::vector<std::int8_t> data;
  int volume = 64;
  int finetune = 0;
  int loopStart = 0;      // bytes
  int loopLength = 0;     // bytes; 0 or 2 for none
  int headerLength = -1;  // bytes the header claims; -1: the data's
};

class ModuleBuilder {
 public:
  // All 128 order entries start at pattern 0, so even an untouched builder yields a module with
  // one empty pattern.
  ModuleBuilder() { order_.assign(128, 0); }

  // Samples are numbered from 1 to 31, as in the cells; the number is not checked here.
  ModuleBuilder& Sample(int number, const ModSample& s) {
    samples_[number - 1] = s;
    return *this;
  }
  ModuleBuilder& Order(std::vector<int> order, int songLength = -1) {
    for (std::size_t i = 0; i < order.size() && i < 128; ++i) order_[i] = order[i];
    songLength_ = songLength < 0 ? static_cast<int>(order.size()) : songLength;
    return *this;
  }
  // One cell: pattern, row, channel, period, sample, effect, parameter.
  ModuleBuilder& Note(int pattern, int row, int channel, int period, int sample, int effect = 0,
                      int param = 0) {
    Cell& c = cells_[Key(pattern, row, channel)];
    c = {period, sample, effect, param, true};
    return *this;
  }

  std::string Build() const {
    // The whole table is searched, not just the song's length: Order({0, 2}, 1) still gives three
    // patterns.
    int patterns = 0;
    for (int o : order_) patterns = std::max(patterns, o + 1);
    // Title 20, sample headers 31 * 30, length and one more byte, order table 128 and tag 4 make
    // 1084; a pattern is 64 rows of 4 cells of 4 bytes.
    std::string m(1084 + 1024 * patterns, '\0');
    m.replace(0, 4, "test");
    for (int i = 0; i < 31; ++i) {
      const ModSample& s = samples_[i];
      unsigned char* h = reinterpret_cast<unsigned char*>(&m[20 + 30 * i]);
      const int length = (s.headerLength < 0 ? static_cast<int>(s.data.size()) : s.headerLength) / 2;
      h[22] = static_cast<unsigned char>(length >> 8);
      h[23] = static_cast<unsigned char>(length);
      h[24] = static_cast<unsigned char>(s.finetune);
      h[25] = static_cast<unsigned char>(s.volume);
      h[26] = static_cast<unsigned char>(s.loopStart / 2 >> 8);
      h[27] = static_cast<unsigned char>(s.loopStart / 2);
      h[28] = static_cast<unsigned char>(s.loopLength / 2 >> 8);
      h[29] = static_cast<unsigned char>(s.loopLength / 2);
    }
    m[950] = static_cast<char>(songLength_);
    for (int i = 0; i < 128; ++i) m[952 + i] = static_cast<char>(order_[i]);
    m.replace(1080, 4, "M.K.");
    for (const auto& [key, c] : cells_) {
      // A cell whose pattern no order entry names has no room in the buffer; writing it would run
      // past the end.
      if (key / 256 >= patterns) continue;
      unsigned char* p = reinterpret_cast<unsigned char*>(&m[1084 + key * 4]);
      // The sample number is split around the 12-bit period: sample 1 at period 428 (0x1AC)
      // without effect gives 01 AC 10 00.
      p[0] = static_cast<unsigned char>((c.sample & 0xF0) | ((c.period >> 8) & 15));
      p[1] = static_cast<unsigned char>(c.period);
      p[2] = static_cast<unsigned char>(((c.sample & 15) << 4) | (c.effect & 15));
      p[3] = static_cast<unsigned char>(c.param);
    }
    for (const ModSample& s : samples_) m.append(reinterpret_cast<const char*>(s.data.data()), s.data.size());
    return m;
  }

 private:
  struct Cell {
    int period, sample, effect, param;
    bool set;
  };
  // Counts cells from the first pattern on, so key * 4 is the byte offset Build writes at; rows
  // must stay below 64 and channels below 4, or cells of different places share a key.
  static int Key(int pattern, int row, int channel) { return pattern * 256 + row * 4 + channel; }

  ModSample samples_[31];
  std::vector<int> order_;
  int songLength_ = 1;
  std::map<int, Cell> cells_;
};

}  // namespace qz::soundtest
