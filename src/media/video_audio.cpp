// The sound of a playing video: its channel and ring in the sound engine,
// the audio thread that keeps the ring filled, and the decoded sound the
// ring is filled from.
#include <algorithm>
#include <cstring>

#include "base/error_codes.h"
#include "base/memory.h"
#include "media/video_player_internal.h"
#include "platform/linux/task.h"

namespace qz {

namespace {

constexpr int kBlockFrames = 1024;

double BytesPerSecond(const VideoPlayer* p) { return static_cast<double>(p->channels) * p->rate * 2.0; }

void DropSoundPacket(VideoPlayer* p) {
  p->soundAtEnd.store(false);
  if (p->soundPacketLive) p->ops->freePacket(p->reader, &p->soundPacket);
  p->soundPacket = QzVideoPacket{};
  p->soundPacketLive = false;
  p->soundRead = p->soundBytes = 0;
  p->undeliveredBytes.store(0);
}

// Decodes the next piece of the live packet into the sound buffer; the
// packet goes once it is used up or fails.
void DecodeSoundPiece(VideoPlayer* p) {
  QzVideoSound sound{p->soundBuffer, kSoundBufferBytes, 0, p->soundDone};
  const int rc = p->ops->decodeSound(p->reader, &p->soundPacket, &sound);
  p->soundDone = sound.done;
  const std::uint32_t written = rc == 0 ? std::min(sound.written, kSoundBufferBytes) : 0;
  // Whole frames only: a torn frame would swap the channels from here on.
  const std::uint32_t frame = static_cast<std::uint32_t>(p->channels) * 2;
  p->soundRead = 0;
  p->soundBytes = written - written % frame;
  p->undeliveredBytes.store(p->soundBytes);
  if (p->soundBytes > 0) p->soundClock.store(p->soundClock.load() + p->soundBytes / BytesPerSecond(p));
  if (rc != 0 || sound.done || written == 0) {
    p->ops->freePacket(p->reader, &p->soundPacket);
    p->soundPacket = QzVideoPacket{};
    p->soundPacketLive = false;
  }
}

// A seek of the paused or ended video: what was decoded or put in the ring
// before it goes. False while another seek holds the reader: the reset
// stays pending. This thread never waits for the sound decode mutex, which
// a seek holds across reads of the file.
bool ApplySoundReset(VideoPlayer* p) {
  if (!p->soundReset.load()) return true;
  {
    std::unique_lock<std::mutex> lock(p->soundDecodeMutex, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    p->soundReset.store(false);
    DropSoundPacket(p);
    p->ops->flushSound(p->reader);
  }
  FlushAudioRing(p->ring);
  return true;
}

// The decoded sound, as much as there is up to `bytes` (nothing while the
// video is paused, less at its end). -1 once it stops.
int ReadDecodedSound(VideoPlayer* p, unsigned char* out, std::int32_t bytes) {
  std::int32_t done = 0;
  while (done < bytes) {
    if (p->stopping.load()) return -1;
    if (!ApplySoundReset(p)) break;
    if (p->paused.load() || p->pauseRequest.load()) break;
    if (p->soundRead < p->soundBytes) {
      const std::uint32_t n =
          std::min<std::uint32_t>(static_cast<std::uint32_t>(bytes - done), p->soundBytes - p->soundRead);
      std::memcpy(out + done, reinterpret_cast<unsigned char*>(p->soundBuffer) + p->soundRead, n);
      p->soundRead += n;
      p->undeliveredBytes.store(p->soundBytes - p->soundRead);
      done += static_cast<std::int32_t>(n);
      continue;
    }
    if (p->soundPacketLive) {
      std::unique_lock<std::mutex> lock(p->soundDecodeMutex, std::try_to_lock);
      if (!lock.owns_lock()) break;
      DecodeSoundPiece(p);
      continue;
    }
    QzVideoPacket packet{};
    const int taken = TakeVideoPacket(p, &p->soundQueue, true, &packet, 0);
    if (taken == -1) return -1;
    if (taken == -2) {
      p->soundAtEnd.store(true);
      break;
    }
    p->soundAtEnd.store(false);
    if (!packet.data) {
      // A seek: what was decoded before it is dropped (as the reset does).
      p->soundReset.store(true);
      continue;
    }
    if (packet.pts != -1.0) p->soundClock.store(packet.pts);
    p->soundPacket = packet;
    p->soundPacketLive = true;
    p->soundDone = 0;
  }
  return done;
}

// What the ring is filled from: the decoded sound, as much as there is up
// to `bytes` (nothing while the video is paused, less at its end), and
// where the decoded sound stands after it. -1 once it stops.
int ReadVideoAudio(void* context, void* buffer, std::int32_t bytes, VideoAudioTime* time) {
  auto* p = static_cast<VideoPlayer*>(context);
  const int done = ReadDecodedSound(p, static_cast<unsigned char*>(buffer), bytes);
  time->clock = p->soundClock.load();
  time->pendingBytes = p->undeliveredBytes.load();
  return done;
}

bool VideoStopping(void* context) { return static_cast<VideoPlayer*>(context)->stopping.load(); }

}  // namespace

int StartVideoSound(VideoPlayer* p, int channel, int volume) {
  p->noSound = true;
  if (!p->fileHasSound || !EnsureAudio()) return 0;
  if (!p->soundBuffer) {
    p->soundBuffer = static_cast<std::int16_t*>(MemAlloc(kSoundBufferBytes, 0));
    if (!p->soundBuffer) return ERR_MEM;
  }
  int index = -1;
  if (const int rc = OpenVideoAudioChannel(p->videoId, channel, p->channels, p->rate, volume, &index))
    return rc;
  p->ring = CreateAudioRing(index, VideoAudioSource{ReadVideoAudio, VideoStopping, p}, kBlockFrames);
  if (!p->ring) return ERR_MEM;
  p->audioChannel = index;
  DropSoundPacket(p);
  p->soundReset.store(false);
  p->soundAtEnd.store(false);
  p->soundPlayedOut.store(false);
  p->noSound = false;
  return 0;
}

void StopVideoSound(VideoPlayer* p) {
  FreeAudioRing(p->ring);
  p->ring = nullptr;
  p->audioChannel = -1;
  DropSoundPacket(p);
}

void* VideoAudioThread(void* arg) {
  Task* task = TaskFromArg(arg);
  auto* p = static_cast<VideoPlayer*>(GetTaskUserData(task));
  SignalTaskReady(task);
  // The sound has played out once the stream's end was read and nothing
  // decoded waits in the player, the ring or the output: the video ends no
  // sooner, and only then is its channel silenced.
  bool silenced = false;
  while (!p->stopping.load()) {
    if (!ApplySoundReset(p)) {
      p->clock->Sleep(0.01);
      continue;
    }
    if (silenced) {
      IdleAfterEnd(p);
      continue;
    }
    if (p->paused.load() && !p->pauseRequest.load()) {
      // The ring's channel is held: nothing is taken from it until resume.
      IdleWhilePaused(p, 0, true);
      continue;
    }
    if (FeedVideoAudio(p->ring) != 0) break;
    const AudioRingTiming timing = GetAudioRingTiming(p->ring);
    const bool playedOut = p->soundAtEnd.load() && !p->soundPacketLive && p->soundRead >= p->soundBytes &&
                           timing.ringBytes == 0 && timing.deviceEmpty;
    p->soundPlayedOut.store(playedOut);
    if (playedOut && p->ended.load()) {
      StopRingChannel(p->ring);
      silenced = true;
    }
  }
  return nullptr;
}

}  // namespace qz
