// Sound output through an audio-adapter plug-in: the plug-in installs
// itself during plug-in start-up, and the engine started afterwards plays
// every channel through it instead of ALSA. Part of the sound library's
// API (sound/sound.h includes it).
#pragma once

#include <cstdint>

#include "quazelite_plugin.h"

namespace qz {

// Host table T4's SetAudioAdapter: 0, ERR_OLDAPPLET (applet before 6.0),
// ERR_WRONGUSAGE (no audio-adapter capability or operations), ERR_SETADAPTER
// (not during plug-in start-up, an exclusive adapter already installed, or
// a channel count below 1). With QZ_AUDIOADAPTER_UPDATE an installed
// adapter changes only its buffer size.
extern "C" int SetAudioAdapter(QzPluginInfo* plugin, uint32_t flags, const QzAdapterTag* tags);
bool AudioAdapterInstalled();
// Buffer frames (default 2048) and channel count (0: the player's) of the
// installed adapter.
std::int64_t AudioAdapterBufferFrames();
int AudioAdapterChannelCount();
// Drops the adapter when it is `plugin`'s (null: whichever is installed);
// the engine must be closed.
void ForgetAudioAdapter(const QzPluginInfo* plugin);
// Whether plug-ins are starting up, the only time an adapter may install
// itself; without a query none can.
void SetAudioAdapterPhaseQuery(bool (*inStartupPhase)());

}  // namespace qz
