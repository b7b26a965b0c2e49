// Protracker modules: loaded at 48000 Hz and rendered for two seconds in
// blocks, with a song-position jump half-way taken from the data.
#include <cstdint>
#include <vector>

#include "sound/protracker.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto size64 = static_cast<std::int64_t>(size);
  if (qz::ProtrackerStateSize(data, size64) == 0) return 0;
  qz::ProtrackerModule module;
  if (!qz::LoadProtracker(&module, data, size64, qz::kModuleMixRate)) return 0;
  if (data[0] & 1) module.flags |= qz::PTFLAG_STOPATEND;
  std::vector<std::int16_t> out(2 * 4800);
  for (int block = 0; block < 20; ++block) {
    if (block == 10) qz::PtRequestJump(&module, data[size - 1]);
    qz::PtRender(&module, out.data(), 4800);
  }
  return 0;
}
