// Streamed musics on ALSA: a double buffer of one second per half, and one
// thread per channel that refills the half the feeder has just played.

#include <cstring>
#include <new>

#include "base/error_codes.h"
#include "base/memory.h"
#include "sound/audio_channel.h"
#include "sound/sound_clock.h"

namespace qz {

namespace {

constexpr int kStreamThreadPriority = 100;

// Back to the first frame for the next pass. Only the read position moves:
// the source's seek base and play start measure the whole play, and the
// script thread reads them while this thread runs.
void Rewind(SoundSource* s) { s->position = 0; }

// Reads the next frames of the stream into `half`, going round into the
// next pass while passes remain, and hands the half to the feeder.
void FillHalf(StreamPlayback* st, int half) {
  SoundSource* s = st->source;
  unsigned char* out = st->buffer + half * st->framesPerHalf * st->bytesPerFrame;
  std::int64_t got = 0;
  bool ended = false;
  while (got < st->framesPerHalf) {
    int end = 0;
    const std::int64_t n = ReadSourceFrames(s, out + got * st->bytesPerFrame, st->framesPerHalf - got, &end);
    got += n;
    const bool atEnd = end || (s->frames >= 0 && s->position >= s->frames) || n == 0;
    if (!atEnd) continue;
    if (st->pass < st->passes && (n > 0 || s->position > 0)) {
      ++st->pass;
      Rewind(s);
      continue;
    }
    ended = true;
    break;
  }
  st->halfFrames[half] = got;
  if (ended) st->lastHalf.store(half);
  st->ready[half].store(1, std::memory_order_release);
}

void* StreamThreadMain(void* argument) {
  auto* st = static_cast<StreamPlayback*>(argument);
  for (;;) {
    LockMutex(&st->mutex);
    if (st->quit.load()) {
      UnlockMutex(&st->mutex);
      break;
    }
    WaitCondEvent(st->wake, &st->mutex, -1);
    const bool quit = st->quit.load() != 0;
    UnlockMutex(&st->mutex);
    if (quit) break;
    if (st->lastHalf.load() >= 0) continue;
    FillHalf(st, st->fillHalf);
    st->fillHalf ^= 1;
  }
  return nullptr;
}

void FreeStream(StreamPlayback* st) {
  MemFree(st->buffer);
  delete st;
}

}  // namespace

bool WakeStreamThread(StreamPlayback* st) {
  if (!st->hasThread) return true;
  if (!TryLockMutex(&st->mutex)) return false;
  SignalCondEvent(st->wake);
  UnlockMutex(&st->mutex);
  return true;
}

int StartStreamPlayback(Channel* c, int) {
  SoundSource* s = c->music->source;
  auto* st = new (std::nothrow) StreamPlayback;
  if (!st) return ERR_MEM;
  st->source = s;
  st->bytesPerFrame = s->bytesPerFrame;
  st->framesPerHalf = s->rate;
  st->passes = c->passes;
  st->pass = c->pass.load();
  st->buffer =
      static_cast<unsigned char*>(MemAlloc(static_cast<std::size_t>(2 * s->rate * s->bytesPerFrame), 0));
  if (!st->buffer) {
    FreeStream(st);
    return ERR_MEM;
  }
  // What has played of the music so far, in whole passes and the position.
  const std::int64_t durationMs = GetSourceAttr(s, STREAMATTR_DURATION);
  s->playedMs = (durationMs > 0 ? (st->pass - 1) * durationMs : 0) + s->position * 1000 / s->rate;
  // A stream whose rest fits into one half on its last pass needs no thread.
  const bool noThread = s->frames >= 0 && s->rate >= s->frames - s->position && st->pass >= st->passes;
  FillHalf(st, 0);
  if (!noThread && st->lastHalf.load() < 0) {
    st->wake = CreateCondEvent();
    if (!st->wake || InitRecursiveMutex(&st->mutex) != 0) {
      if (st->wake) FreeCondEvent(st->wake);
      FreeStream(st);
      return ERR_SEMAPHORE;
    }
    st->thread = CreateThread(StreamThreadMain, st, kStreamThreadPriority, "qz stream");
    if (!st->thread) {
      DestroyMutex(&st->mutex);
      FreeCondEvent(st->wake);
      FreeStream(st);
      return ERR_THREAD;
    }
    st->hasThread = true;
  }
  s->playStartUs = SoundNowUs();
  c->position.store(0);
  c->stream = st;
  AudioEngine& e = Engine();
  MutexLock out(&e.outputMutex);
  st->wakePending = !WakeStreamThread(st);
  c->kind.store(CHANNEL_STREAM);
  return 0;
}

void StopStreamPlayback(StreamPlayback* st) {
  if (st->hasThread) {
    LockMutex(&st->mutex);
    st->quit.store(1);
    SignalCondEvent(st->wake);
    UnlockMutex(&st->mutex);
    JoinThread(st->thread);
    DestroyMutex(&st->mutex);
    FreeCondEvent(st->wake);
  }
  FreeStream(st);
}

}  // namespace qz
