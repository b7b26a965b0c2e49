/*
 * Writes sound files, opens them through the sound source functions and compares format, rate,
 * block sizes and bytes with known results. The expected bytes come either from sox decoding the
 * same file or from small chunks worked out by hand. Most reader tests go through ReadSource,
 * which reads a file to its end in blocks and returns what it saw as a ReadAll; tests of seeking,
 * custom streams and timing drive a SoundSource directly and must close it themselves. The error
 * detail and the monotonic clock belong to no single source, so tests that depend on them set them
 * first.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "base/error_codes.h"
#include "module_builder.h"
#include "runtime/errors.h"
#include "sound/sound_source.h"
#include "sound_test_support.h"
#include "support/alloc_failure_sweep.h"

namespace qz {
namespace {

using soundtest::ChunkBE;
using soundtest::ChunkLE;
using soundtest::Form;
using soundtest::MemoryFile;
using soundtest::ModSample;
using soundtest::ModuleBuilder;
using soundtest::PutBE;
using soundtest::ReadAll;
using soundtest::ReadSource;
using soundtest::Riff;
using soundtest::Sox;
using soundtest::Vhdr;
using soundtest::WaveFmt;
using testsupport::TempDir;

// Taking int values lets callers write bytes such as 0x80 and 0xFF without a narrowing error where
// char is signed. Zero bytes are kept too, since the string is filled value by value and not from
// a C string.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// ---- Files made by sox ------------------------------------------------------

TEST(SoundReaders, SoxFilesReadAsSoxReadsThem) {
  QZ_REQUIRE_TOOLS("sox");
  TempDir dir;
  // The raw arguments name the layout the reader should deliver, not the one in the file. The two
  // 8SVX files store signed samples, yet their reference is unsigned, because the reader converts
  // them.
  struct Case {
    const char* file;
    std::vector<std::string> make;  // sox arguments before the file name
    std::vector<std::string> raw;   // sox arguments of the reference read
    int format;
    std::uint32_t flags;
  };
  const std::vector<Case> cases = {
      {"u8.wav",
       {"-r", "8000", "-c", "1", "-n", "-b", "8", "-e", "unsigned-integer"},
       {"-e", "unsigned-integer", "-b", "8"},
       0,
       0},
      {"s16.wav",
       {"-r", "22050", "-c", "2", "-n", "-b", "16", "-e", "signed-integer"},
       {"-e", "signed-integer", "-b", "16", "-L"},
       5,
       SOUNDFLAG_SIGNED},
      {"mono.8svx",
       {"-r", "11025", "-c", "1", "-n", "-b", "8", "-e", "signed-integer"},
       {"-e", "unsigned-integer", "-b", "8"},
       0,
       0},
      {"stereo.8svx",
       {"-r", "11025", "-c", "2", "-n", "-b", "8", "-e", "signed-integer"},
       {"-e", "unsigned-integer", "-b", "8"},
       1,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = dir / c.file;
    std::vector<std::string> make = c.make;
    // The "s" suffix makes sox count samples, giving exactly 3001 frames. In the stereo files each
    // channel gets its own sine, so swapped or repeated channels would not match the reference.
    make.insert(make.end(), {path, "synth", "3001s", "sine", "300", "sine", "440"});
    ASSERT_TRUE(Sox(make));
    std::vector<std::string> raw = {path, "-t", "raw"};
    raw.insert(raw.end(), c.raw.begin(), c.raw.end());
    // The "-" sends the raw samples to standard output, where Sox() collects them in expected.
    raw.push_back("-");
    std::string expected;
    ASSERT_TRUE(Sox(raw, &expected));
    ReadAll r = ReadSource(path.c_str(), 1000);
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(r.format, c.format);
    EXPECT_EQ(r.flags, c.flags);
    EXPECT_EQ(r.frames, 3001);
    EXPECT_EQ(r.data.size(), expected.size());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing thousands of binary bytes; the
    // size check before it already tells a wrong length from wrong content.
    EXPECT_TRUE(r.data == expected);
    // 3001 frames in blocks of 1000 leave a last block of a single frame.
    EXPECT_EQ(r.blocks, (std::vector<std::int64_t>{1000, 1000, 1000, 1}));
  }
}

TEST(SoundReaders, StereoSvxReadInBlocksEndsOnTheLastOne) {
  QZ_REQUIRE_TOOLS("sox");
  TempDir dir;
  const std::string path = dir / "s.8svx";
  ASSERT_TRUE(Sox({"-r", "8000", "-c", "2", "-n", "-b", "8", "-e", "signed-integer", path, "synth", "1000s",
                   "sine", "300", "square", "50"}));
  std::string expected;
  ASSERT_TRUE(Sox({path, "-t", "raw", "-e", "unsigned-integer", "-b", "8", "-"}, &expected));
  ReadAll r = ReadSource(path.c_str(), 300);
  ASSERT_EQ(r.error, 0);
  EXPECT_EQ(r.blocks, (std::vector<std::int64_t>{300, 300, 300, 100}));
  // The end is reported together with the short block of 100 frames, not by a further empty read.
  // For stereo 8SVX this matters because the left and right samples lie in separate halves of the
  // body, so a block never ends where the file does until both halves are used up.
  EXPECT_EQ(r.ends, (std::vector<int>{0, 0, 0, 1}));
  EXPECT_TRUE(r.data == expected);
}

// Longer than the read-ahead window, in blocks that straddle its edges, and
// after seeks back into it and out of it.
TEST(SoundReaders, StereoSvxAcrossTheReadAheadWindowAndAfterSeeks) {
  QZ_REQUIRE_TOOLS("sox");
  TempDir dir;
  const std::string path = dir / "long.8svx";
  ASSERT_TRUE(Sox({"-r", "8000", "-c", "2", "-n", "-b", "8", "-e", "signed-integer", path, "synth", "270001s",
                   "sine", "300", "square", "51"}));
  std::string expected;
  ASSERT_TRUE(Sox({path, "-t", "raw", "-e", "unsigned-integer", "-b", "8", "-"}, &expected));
  // 270001 frames of two 8-bit channels. Checking the reference first keeps a wrong sox result
  // from being blamed on the reader.
  ASSERT_EQ(expected.size(), 540002u);
  // A block of 4097 frames is one more than a power of two, so block starts shift against any
  // power-of-two boundary as the read goes on.
  ReadAll r = ReadSource(path.c_str(), 4097);
  ASSERT_EQ(r.error, 0);
  EXPECT_TRUE(r.data == expected);

  SoundSource* s = nullptr;
  ASSERT_EQ(OpenSoundSource(path.c_str(), nullptr, nullptr, 0, 0, &s, nullptr), 0);
  std::vector<unsigned char> buffer(2 * 5000);
  int end = 0;
  // Each read moves the position on by up to 5000 frames, so the second seek goes from 145000 back
  // to just before the previous start. The third returns almost to the beginning, and the last
  // leaves only 1001 frames, which makes a short read.
  for (const std::int64_t at :
       {std::int64_t{140000}, std::int64_t{139990}, std::int64_t{7}, std::int64_t{269000}}) {
    SCOPED_TRACE(at);
    SeekSource(s, at);
    const std::int64_t got = ReadSourceFrames(s, buffer.data(), 5000, &end);
    ASSERT_EQ(got, std::min<std::int64_t>(5000, 270001 - at));
    // A frame is 2 bytes here, so frame numbers are doubled to index the reference.
    EXPECT_TRUE(std::string(buffer.begin(), buffer.begin() + 2 * got) == expected.substr(2 * at, 2 * got));
  }
  // The flag is overwritten by every read, so this checks only the one from 269000, which reached
  // the end.
  EXPECT_EQ(end, 1);
  CloseSoundSource(s);
}

TEST(SoundReaders, SoxFilesOfOtherLayoutsAreRefused) {
  QZ_REQUIRE_TOOLS("sox");
  TempDir dir;
  // The first file has three channels, the second 24-bit samples. The wavpcm type makes sox write
  // a plain PCM header for the first, so the channel count is what gets it refused.
  const std::vector<std::vector<std::string>> makes = {
      {"-r", "8000", "-c", "3", "-n", "-b", "16", "-t", "wavpcm", dir / "three.wav", "synth", "100s", "sine",
       "300"},
      {"-r", "8000", "-c", "1", "-n", "-b", "24", dir / "deep.wav", "synth", "100s", "sine", "300"},
  };
  for (const auto& make : makes) {
    ASSERT_TRUE(Sox(make));
    // Each command ends in the path followed by four effect arguments, so the path is the fifth
    // entry from the end. A new command must keep that tail.
    const std::string& path = make[make.size() - 5];
    SCOPED_TRACE(path);
    EXPECT_EQ(ReadSource(path.c_str()).error, ERR_OPENSOUND2);
    EXPECT_STREQ(GetErrorDetail(), path.c_str());
  }
}

// ---- Hand-built files -------------------------------------------------------

TEST(SoundReaders, WaveChunkLayouts) {
  const std::string data = Bytes({1, 2, 3, 4, 5, 6});
  struct Case {
    const char* what;
    std::string file;
    int error;
  };
  // The fourth WaveFmt argument adds bytes to the basic 16, so 2, 24 and 4 give fmt chunks of 18,
  // 40 and 20; only the last size is refused. In "chunk past the end" the LIST payload starts at
  // offset 44, and 44 + 0x7FFFFFF0 exceeds the signed 32-bit range, so the bounds check must not
  // wrap. The "header only" string is given its length because it contains zero bytes.
  const std::vector<Case> cases = {
      {"fmt of 16", Riff(ChunkLE("fmt ", WaveFmt(1, 8000, 8)) + ChunkLE("data", data)), 0},
      {"fmt of 18", Riff(ChunkLE("fmt ", WaveFmt(1, 8000, 8, 2)) + ChunkLE("data", data)), 0},
      {"fmt of 40", Riff(ChunkLE("fmt ", WaveFmt(1, 8000, 8, 24)) + ChunkLE("data", data)), 0},
      {"fmt of 20", Riff(ChunkLE("fmt ", WaveFmt(1, 8000, 8, 4)) + ChunkLE("data", data)), ERR_OPENSOUND2},
      // An odd chunk is followed by its pad byte, which is not data.
      {"odd chunk",
       Riff(ChunkLE("fmt ", WaveFmt(1, 8000, 8)) + ChunkLE("LIST", "abc") + ChunkLE("data", data)), 0},
      {"data first", Riff(ChunkLE("data", data) + ChunkLE("fmt ", WaveFmt(1, 8000, 8))), ERR_OPENSOUND2},
      {"not PCM", Riff(ChunkLE("fmt ", WaveFmt(1, 8000, 8, 0, 3)) + ChunkLE("data", data)), ERR_OPENSOUND2},
      {"12 bits", Riff(ChunkLE("fmt ", WaveFmt(1, 8000, 12)) + ChunkLE("data", data)), ERR_OPENSOUND2},
      {"no channels", Riff(ChunkLE("fmt ", WaveFmt(0, 8000, 8)) + ChunkLE("data", data)), ERR_OPENSOUND2},
      {"rate 0", Riff(ChunkLE("fmt ", WaveFmt(1, 0, 8)) + ChunkLE("data", data)), ERR_OPENSOUND2},
      {"no data", Riff(ChunkLE("fmt ", WaveFmt(1, 8000, 8))), ERR_OPENSOUND2},
      {"chunk past the end", Riff(ChunkLE("fmt ", WaveFmt(1, 8000, 8)) + ChunkLE("LIST", "ab", 0x7FFFFFF0)),
       ERR_OPENSOUND2},
      {"header only", std::string("RIFF\x10\0\0\0WAVE", 12), ERR_OPENSOUND2},
      {"wrong magic",
       Riff(ChunkLE("fmt ", WaveFmt(1, 8000, 8)) + ChunkLE("data", data)).replace(8, 4, "WAVF"),
       ERR_OPENSOUND2},
      {"empty", std::string(), ERR_OPENSOUND2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFile file(c.file);
    // Clears the detail left by the previous case, so the name checked below was set by this read.
    SetErrorDetail(nullptr);
    ReadAll r = ReadSource(file.name());
    EXPECT_EQ(r.error, c.error);
    if (c.error) {
      EXPECT_STREQ(GetErrorDetail(), file.name());
    } else {
      EXPECT_EQ(r.data, data);
      EXPECT_EQ(r.rate, 8000);
    }
  }
}

TEST(SoundReaders, CutFilesDeliverWhatIsThereAndEnd) {
  // The data chunk claims 1000 bytes of 16-bit stereo; 10 are there, two
  // whole frames.
  const std::string wave = Riff(ChunkLE("fmt ", WaveFmt(2, 8000, 16))) + "data" +
                           std::string("\xE8\x03\0\0", 4) + std::string("ABCDEFGHIJ");
  // The temporary MemoryFile lives until the end of the full statement, so its name stays valid
  // for the whole of ReadSource.
  ReadAll r = ReadSource(MemoryFile(wave).name(), 100);
  ASSERT_EQ(r.error, 0);
  EXPECT_EQ(r.frames, 2);
  EXPECT_EQ(r.blocks, (std::vector<std::int64_t>{2}));
  EXPECT_EQ(r.ends, (std::vector<int>{1}));
  // At 4 bytes a frame the 10 bytes hold two frames, and the odd "IJ" is dropped instead of being
  // delivered as part of a frame.
  EXPECT_EQ(r.data, "ABCDEFGH");

  // A stereo 8SVX whose BODY claims 4 frames per channel holds all left
  // samples and 2 right ones: 2 frames play.
  std::string chan;
  // A CHAN chunk with the 4-byte value 6 marks the file as stereo.
  PutBE(chan, 6, 4);
  const std::string svx = Form("8SVX", ChunkBE("VHDR", Vhdr(8000)) + ChunkBE("CHAN", chan) + "BODY" +
                                           std::string("\0\0\0\x08", 4) + Bytes({0, 1, 2, 3, 10, 11}));
  r = ReadSource(MemoryFile(svx).name(), 100);
  ASSERT_EQ(r.error, 0);
  // The right channel starts at half of the claimed 8 bytes, so at offset 4. Half of the 6 bytes
  // present would wrongly pair 0 with 3. The frames are (0, 10) and (1, 11), and each signed
  // sample becomes unsigned by adding 0x80, so 10 turns into 0x8A.
  EXPECT_EQ(r.data, Bytes({0x80, 0x8A, 0x81, 0x8B}));
  EXPECT_EQ(r.ends.back(), 1);
}

TEST(SoundReaders, IffLayouts) {
  std::string chan;
  PutBE(chan, 6, 4);
  // 16SV stereo: two big-endian left samples, then two right ones.
  const std::string sv16 =
      Form("16SV", ChunkBE("VHDR", Vhdr(16000)) + ChunkBE("ANNO", "odd") + ChunkBE("CHAN", chan) +
                       ChunkBE("BODY", Bytes({1, 2, 3, 4, 5, 6, 7, 8})));
  // Reading one frame at a time makes every block gather its samples from both halves of the body.
  ReadAll r = ReadSource(MemoryFile(sv16).name(), 1);
  ASSERT_EQ(r.error, 0);
  EXPECT_EQ(r.format, SOUNDFMT_S16_STEREO);
  EXPECT_EQ(r.flags, SOUNDFLAG_BIGENDIAN | SOUNDFLAG_SIGNED);
  EXPECT_EQ(r.rate, 16000);
  // The left samples are {1, 2} and {3, 4}, the right ones {5, 6} and {7, 8}. They are interleaved
  // by whole samples and the bytes within a sample keep their order, which is why the flags report
  // big-endian data.
  EXPECT_EQ(r.data, Bytes({1, 2, 5, 6, 3, 4, 7, 8}));

  const std::string body = ChunkBE("BODY", Bytes({0, 0x7F, 0x80, 0xFF}));
  struct Case {
    const char* what;
    std::string file;
    int error;
  };
  // Apart from "plain", each file breaks one thing. "cut VHDR" keeps 30 bytes: 12 of form header,
  // 8 of chunk header and 10 of the VHDR contents, so the chunk starts but cannot be read in full.
  const std::vector<Case> cases = {
      {"plain", Form("8SVX", ChunkBE("VHDR", Vhdr(8000)) + body), 0},
      {"compressed", Form("8SVX", ChunkBE("VHDR", Vhdr(8000, 1)) + body), ERR_OPENSOUND2},
      {"VHDR of 22", Form("8SVX", ChunkBE("VHDR", Vhdr(8000) + "xx") + body), ERR_OPENSOUND2},
      {"rate 0", Form("8SVX", ChunkBE("VHDR", Vhdr(0)) + body), ERR_OPENSOUND2},
      {"no BODY", Form("8SVX", ChunkBE("VHDR", Vhdr(8000))), ERR_OPENSOUND2},
      {"chunk past the end", Form("8SVX", ChunkBE("VHDR", Vhdr(8000)) + ChunkBE("NAME", "ab", 5000) + body),
       ERR_OPENSOUND2},
      {"cut VHDR", Form("8SVX", ChunkBE("VHDR", Vhdr(8000))).substr(0, 30), ERR_OPENSOUND2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    r = ReadSource(MemoryFile(c.file).name());
    EXPECT_EQ(r.error, c.error);
    if (!c.error) {
      // Signed to unsigned flips the top bit, so the lowest sample 0x80 becomes 0x00 and the
      // highest 0x7F becomes 0xFF.
      EXPECT_EQ(r.data, Bytes({0x80, 0xFF, 0x00, 0x7F}));
    }
  }
}

TEST(SoundReaders, SeekPastTheEndLeavesThePosition) {
  const std::string wave = Riff(ChunkLE("fmt ", WaveFmt(1, 1000, 8)) + ChunkLE("data", "abcdefghij"));
  MemoryFile file(wave);
  SoundSource* s = nullptr;
  ASSERT_EQ(OpenSoundSource(file.name(), nullptr, nullptr, 0, 0, &s, nullptr), 0);
  SeekSource(s, 4);
  EXPECT_EQ(s->position, 4);
  // Four frames at 1000 Hz are 4 ms; the seek records its target as a time as well as a frame.
  EXPECT_EQ(s->seekBase.micros, 4000u);
  // The file has frames 0 to 9, so 10 is the first position out of range, and the seek is ignored
  // rather than clamped.
  SeekSource(s, 10);
  EXPECT_EQ(s->position, 4);
  char out[8] = {};
  int end = 0;
  EXPECT_EQ(ReadSourceFrames(s, out, 8, &end), 6);
  EXPECT_EQ(end, 1);
  EXPECT_EQ(std::string(out, 6), "efghij");
  // Reading may bring the position to the frame count, although a seek to that same value is
  // refused.
  EXPECT_EQ(s->position, 10);
  EXPECT_EQ(s->lastBytes, 6);
  CloseSoundSource(s);
}

// ---- Detection and loader lists ---------------------------------------------

TEST(SoundSources, DetectionByMagic) {
  // A 100-byte WAVE is short of the 1084 bytes a module needs; it is WAVE.
  const std::string wave = Riff(ChunkLE("fmt ", WaveFmt(1, 8000, 8)) + ChunkLE("data", std::string(56, 'x')));
  ASSERT_EQ(wave.size(), 100u);
  EXPECT_STREQ(GetSoundFormatName(MemoryFile(wave).name(), nullptr, nullptr), "RIFF WAVE");

  TempDir dir;
  // "M.K." needs 1084 bytes; a file of 1083 is no module.
  std::string cut(1083, '\0');
  // The magic belongs at bytes 1080 to 1083. With only three of its characters the file ends one
  // byte short; the "." appended further down completes both the magic and the 1084 bytes.
  cut.replace(1080, 3, "M.K");
  testsupport::WriteFile(dir / "x.mod", cut);
  SoundSource* s = nullptr;
  EXPECT_EQ(OpenSoundSource((dir / "x.mod").c_str(), nullptr, nullptr, 0, 0, &s, nullptr), ERR_OPENSOUND2);
  // The text is built from the detail left by the failed open, so it has to be fetched before
  // another call replaces that. Only the file name appears in it, without the directory.
  char message[256];
  EXPECT_STREQ(GetErrorText(ERR_OPENSOUND2, message, sizeof message),
               "Sound file \"x.mod\" is in an unknown/unsupported format!");
  // 1084 bytes with the magic are recognised, but the pattern the order
  // table names is not there, so the module does not open as a music.
  testsupport::WriteFile(dir / "y.mod", cut + ".");
  EXPECT_STREQ(GetSoundFormatName((dir / "y.mod").c_str(), nullptr, nullptr), "Protracker");
  MusicHandle music;
  EXPECT_EQ(OpenMusicStream((dir / "y.mod").c_str(), nullptr, nullptr, 0, &music), ERR_OPENSOUND2);

  // A file that cannot be read has its own error, distinct from one that was read but not
  // recognised.
  EXPECT_EQ(OpenSoundSource((dir / "missing.wav").c_str(), nullptr, nullptr, 0, 0, &s, nullptr),
            ERR_READFILE);
  EXPECT_STREQ(GetSoundFormatName((dir / "missing.wav").c_str(), nullptr, nullptr), "Unknown");
}

TEST(SoundSources, LoaderListsAdmitTheBuiltInReaders) {
  const std::string wave = Riff(ChunkLE("fmt ", WaveFmt(1, 8000, 8)) + ChunkLE("data", "ab"));
  MemoryFile file(wave);
  // Names in a list are joined by "|", and a loader that does not take the file hands it on to the
  // next: "native|inbuilt" succeeds here although "native" alone is refused below.
  for (const char* list : {"inbuilt", "native|inbuilt", "default", ""}) {
    SCOPED_TRACE(list);
    EXPECT_EQ(ReadSource(file.name(), 16, list).error, 0);
  }
  // This platform's native loader knows no sound file.
  EXPECT_EQ(ReadSource(file.name(), 16, "native").error, ERR_OPENSOUND2);
}

TEST(SoundSources, SamplesLoadWholeFiles) {
  const std::string wave = Riff(ChunkLE("fmt ", WaveFmt(2, 8000, 16)) + ChunkLE("data", "abcdefgh"));
  SamplePCM pcm;
  ASSERT_EQ(LoadSamplePCM(MemoryFile(wave).name(), nullptr, nullptr, &pcm), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(pcm.data), static_cast<std::size_t>(pcm.size)), "abcdefgh");
  EXPECT_EQ(pcm.format, SOUNDFMT_S16_STEREO);
  EXPECT_EQ(pcm.rate, 8000);
  // The same pcm is passed to the failing loads below, so its samples are released first.
  FreeSamplePCM(&pcm);

  const std::string empty = Riff(ChunkLE("fmt ", WaveFmt(1, 8000, 8)) + ChunkLE("data", ""));
  // A file that opens but holds no frames cannot become a sample, and it gets a different error
  // from an unrecognised one.
  EXPECT_EQ(LoadSamplePCM(MemoryFile(empty).name(), nullptr, nullptr, &pcm), ERR_STREAMASSAMPLE);
  // The 1084 header bytes are followed by one empty pattern of 64 rows, 4 channels and 4 bytes a
  // note, 1024 bytes in all. The file is thus recognised as a module, which cannot be loaded as a
  // sample.
  std::string module(1084 + 1024, '\0');
  module.replace(1080, 4, "M.K.");
  EXPECT_EQ(LoadSamplePCM(MemoryFile(module).name(), nullptr, nullptr, &pcm), ERR_STREAMASSAMPLE);
  EXPECT_EQ(pcm.data, nullptr);
}

// ---- Custom streams ---------------------------------------------------------

TEST(SoundSources, CustomStreamsPlaySilenceWhenDryAndEndOnTheEndBlock) {
  SoundSource* s = nullptr;
  ASSERT_EQ(CreateCustomStream(nullptr, 8000, SOUNDFMT_S16_STEREO, &s), 0);
  // A custom stream has no known length, and -1 stands for that.
  EXPECT_EQ(s->frames, -1);
  EXPECT_STREQ(SourceFormatName(s), "Custom stream");
  std::int16_t out[16];
  // The buffer starts with a non-zero pattern and end starts at 1, so the checks pass only if the
  // read itself writes the silence and clears the flag.
  std::memset(out, 0x55, sizeof out);
  int end = 1;
  // An empty queue still yields the full 4 frames requested, as silence, so a stream that has run
  // dry goes on playing.
  EXPECT_EQ(ReadSourceFrames(s, out, 4, &end), 4);
  EXPECT_EQ(end, 0);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], 0);

  const std::int16_t a[] = {1, 2, 3, 4, 5, 6};
  const std::int16_t b[] = {7, 8};
  // Counts are in frames, not samples: a holds 3 stereo frames and b holds 1.
  ASSERT_EQ(QueueStreamFrames(s, a, 3, false), 0);
  ASSERT_EQ(QueueStreamFrames(s, b, 1, false), 0);
  EXPECT_EQ(CustomStreamQueuedFrames(s), 4);
  EXPECT_EQ(ReadSourceFrames(s, out, 2, &end), 2);
  EXPECT_EQ(CustomStreamQueuedFrames(s), 2);
  // The end block carries no frames. Once it is queued, a read that empties the queue comes back
  // short with the end flag instead of being filled up with silence.
  ASSERT_EQ(QueueStreamFrames(s, nullptr, 0, true), 0);
  // The read spans the rest of one block and all of the next, then meets
  // the end.
  EXPECT_EQ(ReadSourceFrames(s, out, 8, &end), 2);
  EXPECT_EQ(end, 1);
  EXPECT_EQ(std::vector<std::int16_t>(out, out + 4), (std::vector<std::int16_t>{5, 6, 7, 8}));
  // This total counts frames as they are queued and is not lowered by reading: it is still 3 + 1 =
  // 4 with the queue empty. Only clearing the stream resets it.
  EXPECT_EQ(s->custom->queuedSoFar, 4);
  ClearCustomStream(s);
  EXPECT_EQ(CustomStreamQueuedFrames(s), 0);
  EXPECT_EQ(s->custom->queuedSoFar, 0);
  CloseSoundSource(s);

  // Unsigned 8-bit samples are refused for custom streams, while signed 8-bit ones are accepted,
  // as the position test further down relies on.
  EXPECT_EQ(CreateCustomStream(nullptr, 8000, SOUNDFMT_U8_MONO, &s), ERR_WRONGUSAGE);
}

// Every allocation of opening a source, a module and a custom stream may
// fail: the open reports it and keeps nothing of what it had made.
TEST(SoundSources, FailedAllocationsWhileOpeningLeaveNothingBehind) {
  TempDir dir;
  testsupport::WriteFile(dir / "a.wav",
                         Riff(ChunkLE("fmt ", WaveFmt(1, 8000, 8)) + ChunkLE("data", Bytes({1, 2, 3, 4}))));
  ModSample tone;
  tone.data.assign(64, 20);
  testsupport::WriteFile(dir / "a.mod",
                         ModuleBuilder().Sample(1, tone).Order({0}).Note(0, 0, 0, 428, 1).Build());
  const std::string wav = dir / "a.wav";
  const std::string mod = dir / "a.mod";

  // The callback returns the error of the open, so the sweep can tell a failed run from a complete
  // one, and closes whatever opened, so a successful run leaves nothing allocated.
  EXPECT_GT(test::SweepAllocationFailures([&] {
              SoundSource* s = nullptr;
              const int err = OpenSoundSource(wav.c_str(), nullptr, nullptr, 0, 0, &s, nullptr);
              if (err == 0) CloseSoundSource(s);
              return err;
            }),
            0);
  EXPECT_GT(test::SweepAllocationFailures([&] {
              MusicHandle music;
              const int err = OpenMusicStream(mod.c_str(), nullptr, nullptr, 0, &music);
              if (err == 0) {
                EXPECT_EQ(music.kind, MUSIC_MODULE);
                CloseMusicStream(&music);
              }
              return err;
            }),
            0);
  // Here the result is pinned to exactly 2 and the only error listed is ERR_MEM, where the sweeps
  // above ask just for more than zero.
  EXPECT_EQ(test::SweepAllocationFailures(
                [&] {
                  SoundSource* s = nullptr;
                  const int err = CreateCustomStream(nullptr, 8000, SOUNDFMT_S16_STEREO, &s);
                  if (err == 0) CloseSoundSource(s);
                  return err;
                },
                {ERR_MEM}),
            2);
}

TEST(SoundSources, PositionWrapsWithinAPassUnlessThereIsNoLength) {
  // The clock is a lambda without captures, as it is passed like a plain function; it can still
  // reach this variable because it is static. The value is assigned separately, so a repeated run
  // starts from the same time.
  static std::int64_t nowUs;
  nowUs = 50'000'000;
  SetMonotonicClock([](SysTime* t) {
    t->seconds = static_cast<std::uint32_t>(nowUs / 1000000);
    t->micros = static_cast<std::uint32_t>(nowUs % 1000000);
  });
  const std::string wave =
      Riff(ChunkLE("fmt ", WaveFmt(1, 1000, 8)) + ChunkLE("data", std::string(1000, 'x')));
  MemoryFile file(wave);
  SoundSource* s = nullptr;
  ASSERT_EQ(OpenSoundSource(file.name(), nullptr, nullptr, 0, 1, &s, nullptr), 0);
  SeekSource(s, 250);
  EXPECT_EQ(SourcePositionMs(s), 250);
  // Setting the start by hand puts the source in the state of having begun to play now, at the
  // sought position.
  s->playStartUs = nowUs;
  nowUs += 1'500'000;
  EXPECT_EQ(GetSourceAttr(s, STREAMATTR_DURATION), 1000);
  // The 250 ms of the seek and the 1500 ms played make 1750.
  EXPECT_EQ(SourcePositionMs(s), 750);  // 1750 within a pass of 1000
  CloseSoundSource(s);

  // Under a millisecond of sound, or a stream without a length: no pass.
  const std::string tiny = Riff(ChunkLE("fmt ", WaveFmt(1, 8000, 8)) + ChunkLE("data", "ab"));
  ASSERT_EQ(OpenSoundSource(MemoryFile(tiny).name(), nullptr, nullptr, 0, 1, &s, nullptr), 0);
  // Two frames at 8000 Hz last a quarter of a millisecond, which comes to 0 in whole milliseconds.
  // Such a length cannot serve as a divisor, so the position below counts on without wrapping.
  EXPECT_EQ(GetSourceAttr(s, STREAMATTR_DURATION), 0);
  s->playStartUs = nowUs - 3000;
  EXPECT_EQ(SourcePositionMs(s), 3);
  CloseSoundSource(s);
  ASSERT_EQ(CreateCustomStream(nullptr, 8000, SOUNDFMT_S8_MONO, &s), 0);
  s->playStartUs = nowUs - 7000;
  EXPECT_EQ(SourcePositionMs(s), 7);
  CloseSoundSource(s);
  // Takes the test clock out again, so that later tests are not timed by nowUs.
  SetMonotonicClock(nullptr);
}

}  // namespace
}  // namespace qz
