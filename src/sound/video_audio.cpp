// The sound of videos: a channel per playing video and the ring its audio
// thread keeps filled. The ALSA feeder plays the ring out (alsa_output.cpp).
#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "base/error_codes.h"
#include "base/memory.h"
#include "sound/audio_channel.h"
#include "sound/sound_clock.h"
#include "sound/sound.h"

namespace qz {

namespace {

constexpr std::int32_t kRingBytes = kAudioRingBytes;

// The record that holds `ring`, or null once another sound took the channel
// (or the engine closed). The caller holds the channel mutex.
Channel* RingChannel(AudioEngine& e, const AudioRing* ring) {
  if (!e.started || ring->channel < 0 || ring->channel >= e.count) return nullptr;
  Channel* c = &e.channels[ring->channel];
  return c->ring == ring ? c : nullptr;
}

// Appends `bytes` bytes (a whole number of frames, at most the room left)
// and where the source stands after handing them out: in one step, so that
// they count as the source's until they count as the ring's.
void PutIntoRing(AudioRing* r, const unsigned char* data, std::int32_t bytes, const VideoAudioTime& time) {
  std::lock_guard<std::mutex> lock(r->mutex);
  r->sourceTime = time;
  bytes = std::min<std::int32_t>(bytes, kRingBytes - static_cast<std::int32_t>(r->fill.load()));
  const std::int32_t first = std::min(bytes, kRingBytes - r->writePos);
  std::memcpy(r->data + r->writePos, data, static_cast<std::size_t>(first));
  std::memcpy(r->data, data + first, static_cast<std::size_t>(bytes - first));
  r->writePos = (r->writePos + bytes) % kRingBytes;
  r->fill.fetch_add(bytes);
}

}  // namespace

int OpenVideoAudioChannel(ObjectID owner, int channel, int channels, int rate, int volume, int* channelOut) {
  AudioEngine& e = Engine();
  if (!e.started) return ERR_OPENAUDIO;
  if (channels < 1 || channels > 2 || rate < 1) return ERR_WRONGUSAGE;
  MutexLock lock(&e.channelMutex);
  int index = channel;
  if (const int rc = AllocChannel(e, CHANNEL_VIDEO_OPENED, owner, &index)) return rc;
  Channel* c = &e.channels[index];
  c->volume.store(std::clamp(volume, 0, 64));
  c->format = channels == 2 ? SOUNDFMT_S16_STEREO : SOUNDFMT_S16_MONO;
  c->flags = SOUNDFLAG_SIGNED;
  c->rate = c->pitch = rate;
  if (const int rc = e.output->openVideo(c, index)) {
    ReleaseChannel(e, index);
    return rc;
  }
  *channelOut = index;
  return 0;
}

AudioRing* CreateAudioRing(int channel, const VideoAudioSource& source, int blockFrames) {
  AudioEngine& e = Engine();
  MutexLock lock(&e.channelMutex);
  if (!e.started || channel < 0 || channel >= e.count) return nullptr;
  Channel* c = &e.channels[channel];
  const int bytesPerFrame = c->format == SOUNDFMT_S16_STEREO ? 4 : 2;
  const std::int32_t blockBytes = std::clamp(blockFrames, 1, kRingBytes / 2 / bytesPerFrame) * bytesPerFrame;
  std::unique_ptr<AudioRing> owned(new (std::nothrow) AudioRing);
  auto data = MemAllocPtr<unsigned char[]>(kRingBytes, 0);
  auto block = MemAllocPtr<unsigned char[]>(static_cast<std::size_t>(blockBytes), 0);
  if (!owned || !data || !block) {
    ReleaseChannel(e, channel);
    return nullptr;
  }
  AudioRing* ring = owned.release();
  ring->data = data.release();
  ring->block = block.release();
  ring->source = source;
  ring->channel = channel;
  ring->bytesPerFrame = bytesPerFrame;
  ring->blockBytes = blockBytes;
  ring->rate = c->rate;
  MutexLock out(&e.outputMutex);
  c->ring = ring;
  return ring;
}

int FeedVideoAudio(AudioRing* r) {
  if (r->source.stopping && r->source.stopping(r->source.context)) return -1;
  const bool room = r->fill.load() <= kRingBytes / 2;
  if (r->first || (room && !r->stopped.load())) {
    // Read without any lock held: the source may wait for its packets.
    VideoAudioTime time{};
    const int got = r->source.read(r->source.context, r->block, r->blockBytes, &time);
    if (got < 0) return -1;
    PutIntoRing(r, r->block, std::min(got, r->blockBytes) / r->bytesPerFrame * r->bytesPerFrame, time);
  }
  if (r->first) {
    // The channel plays from now on, even when this read found nothing yet.
    r->first = false;
    AudioEngine& e = Engine();
    {
      MutexLock out(&e.outputMutex);
      if (e.started && r->channel < e.count) {
        Channel* c = &e.channels[r->channel];
        if (c->ring == r && c->kind.load() == CHANNEL_VIDEO_OPENED) c->kind.store(CHANNEL_VIDEO);
      }
    }
    if (e.output && e.output->wake) e.output->wake();
    return 0;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 0;
}

void StopRingChannel(AudioRing* ring) {
  if (!ring || ring->stopped.exchange(1)) return;
  AudioEngine& e = Engine();
  Channel* c = nullptr;
  {
    MutexLock out(&e.outputMutex);
    if (e.started && ring->channel >= 0 && ring->channel < e.count && e.channels[ring->channel].ring == ring)
      c = &e.channels[ring->channel];
  }
  // Another sound took the channel meanwhile: nothing of the ring's is left.
  if (c) e.output->endVideo(c, ring);
}

void FlushAudioRing(AudioRing* r) {
  if (!r) return;
  std::lock_guard<std::mutex> lock(r->mutex);
  r->readPos = r->writePos;
  r->fill.store(0);
  r->sourceTime.pendingBytes = 0;
  r->history = 0;
  ++r->flushes;
}

void HoldRingChannel(AudioRing* ring, bool hold) {
  if (!ring) return;
  {
    std::lock_guard<std::mutex> lock(ring->mutex);
    ring->holdDone.store(0);
    ring->held.store(hold ? 1 : 0);
  }
  AudioEngine& e = Engine();
  if (e.output && e.output->wake) e.output->wake();
  if (!hold || !e.output || !e.output->holdsTakenSound) return;
  // The output gives back what it took of the ring and has not played: a
  // bounded wait, as for a close (a feeder stuck in a write gives it back
  // later, and it is heard after the hold all the same).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!ring->holdDone.load() && !ring->stopped.load() && std::chrono::steady_clock::now() < until) {
    {
      MutexLock out(&e.outputMutex);
      if (!e.started || ring->channel < 0 || ring->channel >= e.count ||
          e.channels[ring->channel].ring != ring || e.channels[ring->channel].kind.load() != CHANNEL_VIDEO)
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void FreeAudioRing(AudioRing* ring) {
  if (!ring) return;
  AudioEngine& e = Engine();
  if (e.locksReady) {
    MutexLock lock(&e.channelMutex);
    if (RingChannel(e, ring)) ReleaseChannel(e, ring->channel);
  }
  MemFree(ring->data);
  MemFree(ring->block);
  delete ring;
}

void SetRingChannelVolume(AudioRing* ring, int volume) {
  if (!ring) return;
  AudioEngine& e = Engine();
  MutexLock lock(&e.channelMutex);
  if (Channel* c = RingChannel(e, ring)) {
    c->volume.store(std::clamp(volume, 0, 64));
    if (e.output->attributes) e.output->attributes(c, ring->channel, c->volume.load(), -1, -1);
  }
}

void OutputDelay::Look(std::int64_t held, std::int64_t nowUs, int rate, std::int64_t inBuffer,
                       std::int64_t tookUs) {
  // The pace is measured over a few milliseconds at least: two looks close
  // together tell more of the device's granularity than of its pace.
  constexpr std::int64_t kPaceSpanUs = 5000;
  if (anchorUs == 0 || nowUs < anchorUs) {
    anchorFrames = held;
    anchorUs = nowUs;
    written = 0;
  } else if (nowUs - anchorUs >= kPaceSpanUs && rate > 0) {
    const double elapsed = static_cast<double>(nowUs - anchorUs) * 1e-6 * rate;
    pace = std::clamp(static_cast<double>(anchorFrames + written - held) / elapsed, 0.0, 1.0);
    anchorFrames = held;
    anchorUs = nowUs;
    written = 0;
  }
  if (inBuffer >= 0 && rate > 0) {
    Follow(held, nowUs, rate, inBuffer, tookUs);
  } else {
    corners = 0;
    lateUs = -1;
  }
  buffered = inBuffer;
  frames = held;
  atUs = nowUs;
}

void OutputDelay::AddCorner(std::int64_t us, std::int64_t out, int rate) {
  if (corners > 0 && line[corners - 1].us >= us) {
    line[corners - 1].out = std::max(line[corners - 1].out, out);
    return;
  }
  if (corners >= 2) {
    // Along the line so far (within a millisecond of sound): it goes on.
    const Corner& a = line[corners - 2];
    const Corner& b = line[corners - 1];
    const double along = static_cast<double>(b.out) + static_cast<double>(b.out - a.out) *
                                                          static_cast<double>(us - b.us) /
                                                          static_cast<double>(b.us - a.us);
    if (std::abs(along - static_cast<double>(out)) <= rate / 1000.0) {
      line[corners - 1] = {us, out};
      return;
    }
  }
  if (corners == kCorners) {
    std::copy(line + 1, line + kCorners, line);
    --corners;
  }
  line[corners++] = {us, out};
}

void OutputDelay::Follow(std::int64_t held, std::int64_t nowUs, int rate, std::int64_t inBuffer,
                         std::int64_t tookUs) {
  const std::int64_t out = total - inBuffer;
  if (corners == 0 || atUs == 0 || buffered < 0 || nowUs < atUs) {
    corners = 0;
    AddCorner(nowUs, out, rate);
  } else {
    const Corner last = line[corners - 1];
    const std::int64_t left = std::max<std::int64_t>(out - last.out, 0);
    const double span = static_cast<double>(nowUs - last.us) * 1e-6 * rate;
    if (static_cast<double>(left) + rate / 1000.0 < span) {
      // Less left than the time allows: the buffer played what it held,
      // then ran dry until the write that came after it, and played that
      // from when it took it (a feeder kept from looking at once finds it
      // played, and the buffer dry again).
      const std::int64_t first = std::min(buffered, left);
      const std::int64_t dryFrom = last.us + first * 1000000 / rate;
      const std::int64_t then = (left - first) * 1000000 / rate;
      std::int64_t dryTo = std::max(dryFrom, nowUs - then);
      if (tookUs > dryFrom && tookUs < dryTo) dryTo = tookUs;
      AddCorner(dryFrom, last.out + first, rate);
      AddCorner(dryTo, last.out + first, rate);
      if (dryTo + then < nowUs) AddCorner(dryTo + then, out, rate);
    }
    AddCorner(nowUs, out, rate);
  }
  // What was heard left the buffer how long ago: where the line reaches it.
  const std::int64_t heard = total - held;
  if (corners < 2 || heard <= line[0].out) {
    lateUs = -1;  // nothing heard yet, or it left before the line begins
    return;
  }
  int k = 1;
  while (k < corners && line[k].out < heard) ++k;
  if (k == corners) {
    lateUs = 0;  // heard as it leaves
    return;
  }
  const Corner& a = line[k - 1];
  const Corner& b = line[k];
  const std::int64_t from = a.us + (heard - a.out) * (b.us - a.us) / (b.out - a.out);
  // Heard up to a gap: anywhere in it.
  int j = k;
  while (j + 1 < corners && line[j + 1].out == heard) ++j;
  const std::int64_t to = line[j].out == heard ? line[j].us : from;
  lateUs = lateUs < 0 ? nowUs - to : std::clamp(lateUs, nowUs - to, nowUs - from);
}

bool OutputDelay::OutBy(std::int64_t us, int rate, std::int64_t* out) const {
  if (corners == 0 || us < line[0].us) return false;
  const Corner& last = line[corners - 1];
  if (us >= last.us) {
    // After the last look its buffer plays on until it is empty.
    *out = last.out +
           std::min<std::int64_t>(std::max<std::int64_t>(buffered, 0), (us - last.us) * rate / 1000000);
    return true;
  }
  int k = 1;
  while (line[k].us <= us) ++k;
  const Corner& a = line[k - 1];
  const Corner& b = line[k];
  *out = a.out + (b.out - a.out) * (us - a.us) / (b.us - a.us);
  return true;
}

void OutputDelay::Stand(std::int64_t held) {
  *this = OutputDelay{};
  frames = held;
}

double OutputDelay::Seconds(std::int64_t nowUs, int rate) const {
  if (rate < 1) return 0;
  double left = static_cast<double>(frames);
  if (atUs != 0 && nowUs > atUs) {
    const double played = static_cast<double>(nowUs - atUs) * 1e-6 * rate;
    std::int64_t out = 0;
    if (lateUs >= 0 && OutBy(nowUs - lateUs, rate, &out))
      left = std::clamp(static_cast<double>(total - out), left - played, left);
    else
      left -= pace * played;
  }
  return std::max(left, 0.0) / rate;
}

AudioRingTiming GetAudioRingTiming(AudioRing* ring) {
  AudioRingTiming t;
  if (!ring) return t;
  std::lock_guard<std::mutex> lock(ring->mutex);
  t.source = ring->sourceTime;
  t.ringBytes = ring->fill.load();
  t.deviceDelay = ring->delay.Seconds(SoundNowUs(), ring->rate);
  t.deviceEmpty = ring->delay.frames == 0;
  return t;
}

}  // namespace qz
