// The sound library: frame conversion, the WAVE writer (read back by sox),
// and its commands on the in-process ALSA stand-in: stored settings, the
// option pairs of PlaySample, refused tables and sizes, the run-time
// attribute getter.
#include "sound/sound.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "libs/dos/dos.h"
#include "libs/memblock/memblock.h"
#include "libs/script_fixture.h"
#include "libs/system/system.h"
#include "runtime/runtime_lists.h"
#include "sound/audio_engine.h"
#include "sound/fake_alsa.h"
#include "sound/sound_test_support.h"
#include "support/temp_files.h"

namespace qz {
namespace {

using soundtest::FakeAlsa;

SamplePCM MakePCM(std::vector<unsigned char> bytes, int format, std::uint32_t flags, int rate) {
  SamplePCM pcm{};
  pcm.data = static_cast<unsigned char*>(MemAlloc(bytes.size(), 0));
  std::memcpy(pcm.data, bytes.data(), bytes.size());
  pcm.size = static_cast<std::int64_t>(bytes.size());
  pcm.format = format;
  pcm.flags = flags;
  pcm.rate = rate;
  return pcm;
}

std::vector<int> Fetch(const SamplePCM& pcm, const FetchOptions& o, int bits, bool isSigned, int channels,
                       int frames, int* err) {
  std::vector<unsigned char> out(static_cast<std::size_t>(frames * channels * bits / 8), 0xEE);
  *err = FetchSampleFrames(pcm, o, out.data(), bits, isSigned, channels, frames);
  std::vector<int> values;
  for (std::size_t i = 0; i < out.size(); i += bits / 8) {
    if (bits == 8) {
      values.push_back(isSigned ? static_cast<signed char>(out[i]) : out[i]);
    } else {
      values.push_back(static_cast<std::int16_t>(out[i] | (out[i + 1] << 8)));
    }
  }
  return values;
}

TEST(SampleFrames, FetchConvertsLayoutsLoopsAndRanges) {
  // Unsigned 8-bit mono 0x00, 0x80, 0xFF; signed 16-bit stereo and its
  // big-endian twin; signed 8-bit stereo.
  SamplePCM u8 = MakePCM({0x00, 0x80, 0xFF}, SOUNDFMT_U8_MONO, 0, 8000);
  SamplePCM s16 =
      MakePCM({0x10, 0x00, 0xF0, 0xFF, 0x00, 0x80, 0xFF, 0x7F}, SOUNDFMT_S16_STEREO, SOUNDFLAG_SIGNED, 8000);
  SamplePCM s16be = MakePCM({0x00, 0x10, 0xFF, 0xF0, 0x80, 0x00, 0x7F, 0xFF}, SOUNDFMT_S16_STEREO,
                            SOUNDFLAG_SIGNED | SOUNDFLAG_BIGENDIAN, 8000);
  SamplePCM s8 = MakePCM({0x01, 0xFF, 0x80, 0x7F}, SOUNDFMT_S8_STEREO, SOUNDFLAG_SIGNED, 8000);
  struct Case {
    const char* what;
    const SamplePCM* pcm;
    FetchOptions options;
    int bits;
    bool isSigned;
    int channels;
    int frames;
    int err;
    std::vector<int> want;
  };
  FetchOptions noLoop;
  noLoop.loop = false;
  FetchOptions offset1;
  offset1.offset = 1;
  FetchOptions window;  // frames 1..2 of three
  window.start = 1;
  window.end = 3;
  FetchOptions badEnd;
  badEnd.start = 2;
  badEnd.end = 2;
  FetchOptions pastEnd;
  pastEnd.end = 4;
  FetchOptions negative;
  negative.offset = -1;
  const std::vector<Case> cases = {
      {"u8 to s16 mono", &u8, {}, 16, true, 1, 3, 0, {-32768, 0, 32512}},
      {"u8 to u8 stereo, looping", &u8, {}, 8, false, 2, 4, 0, {0, 0, 128, 128, 255, 255, 0, 0}},
      {"u8 to s8, no loop: silence 0", &u8, noLoop, 8, true, 1, 5, 0, {-128, 0, 127, 0, 0}},
      {"u8 to u8, no loop: silence 128", &u8, noLoop, 8, false, 1, 4, 0, {0, 128, 255, 128}},
      {"offset", &u8, offset1, 16, true, 1, 3, 0, {0, 32512, -32768}},
      {"start and end", &u8, window, 8, true, 1, 3, 0, {0, 127, 0}},
      {"s16 stereo keeps the left in mono", &s16, {}, 16, true, 1, 2, 0, {16, -32768}},
      {"s16 to u8: rounds toward zero", &s16, {}, 8, false, 2, 2, 0, {128, 128, 0, 255}},
      {"big-endian is swapped", &s16be, {}, 16, true, 2, 2, 0, {16, -16, -32768, 32767}},
      {"s8 to s16", &s8, {}, 16, true, 2, 2, 0, {256, -256, -32768, 32512}},
      {"end not above start", &u8, badEnd, 8, true, 1, 1, ERR_SMPRANGE, {}},
      {"end past the sample", &u8, pastEnd, 8, true, 1, 1, ERR_SMPRANGE, {}},
      {"negative offset", &u8, negative, 8, true, 1, 1, ERR_SMPRANGE, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int err = -1;
    std::vector<int> got = Fetch(*c.pcm, c.options, c.bits, c.isSigned, c.channels, c.frames, &err);
    EXPECT_EQ(err, c.err);
    if (c.err == 0) {
      EXPECT_EQ(got, c.want);
    }
  }
  for (SamplePCM* p : {&u8, &s16, &s16be, &s8}) FreeSamplePCM(p);
}

TEST(SampleFrames, ByteCountsOfAbsurdSizesAreRefused) {
  std::int64_t bytes = 0;
  EXPECT_EQ(FrameBytes(22050, SOUNDFMT_S16_STEREO, &bytes), 0);
  EXPECT_EQ(bytes, 88200);
  EXPECT_EQ(FrameBytes(std::int64_t{1} << 31, SOUNDFMT_S16_STEREO, &bytes), ERR_MEM);
  EXPECT_EQ(FrameBytes(0x7FFFFFFF, SOUNDFMT_U8_STEREO, &bytes), ERR_MEM);
  EXPECT_EQ(FrameBytes(-1, SOUNDFMT_U8_MONO, &bytes), ERR_MEM);
  EXPECT_EQ(FrameBytes(1, 6, &bytes), ERR_MEM);
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SampleWriter, ThreeBytesMakeAPaddedFortyEightByteFile) {
  testsupport::TempDir dir;
  SampleObject sample{};
  sample.pcm = MakePCM({0x01, 0x80, 0xFF}, SOUNDFMT_U8_MONO, 0, 8000);
  sample.pitch = 11025;
  const std::string path = dir / "three.wav";
  ASSERT_EQ(SaveSample(&sample, path.c_str(), 0), 0);
  const std::string file = Slurp(path);
  ASSERT_EQ(file.size(), 48u);
  auto le32 = [&](int at) {
    return static_cast<std::uint32_t>(
        static_cast<unsigned char>(file[at]) | static_cast<unsigned char>(file[at + 1]) << 8 |
        static_cast<unsigned char>(file[at + 2]) << 16 | static_cast<unsigned char>(file[at + 3]) << 24);
  };
  EXPECT_EQ(file.substr(0, 4), "RIFF");
  EXPECT_EQ(le32(4), 40u);
  EXPECT_EQ(le32(24), 11025u);  // the pitch is the rate written
  EXPECT_EQ(le32(40), 3u);
  EXPECT_EQ(file.substr(44), std::string("\x01\x80\xFF\x00", 4));
  EXPECT_EQ(SaveSample(&sample, path.c_str(), 5), ERR_UNKNOWNSMPOUT);
  EXPECT_EQ(SaveSample(&sample, (dir / "no/such/dir.wav").c_str(), 0), ERR_WRITEFILE);
  FreeSamplePCM(&sample.pcm);
}

TEST(SampleWriter, SoxReadsBackRateChannelsBitsAndData) {
  QZ_REQUIRE_TOOLS("sox");
  testsupport::TempDir dir;
  struct Case {
    const char* name;
    int format;
    std::uint32_t flags;
    std::vector<unsigned char> bytes;
    std::string channels, bits, encoding;
    std::string want;  // what sox reads, as raw data in the file's own encoding
  };
  const std::vector<Case> cases = {
      {"u8m",
       SOUNDFMT_U8_MONO,
       0,
       {0, 100, 200},
       "1",
       "8",
       "unsigned-integer",
       std::string("\x00\x64\xC8", 3)},
      // Signed 8-bit data are written unsigned.
      {"s8s",
       SOUNDFMT_S8_STEREO,
       SOUNDFLAG_SIGNED,
       {0x00, 0x7F, 0x80, 0xFF},
       "2",
       "8",
       "unsigned-integer",
       std::string("\x80\xFF\x00\x7F", 4)},
      {"s16m",
       SOUNDFMT_S16_MONO,
       SOUNDFLAG_SIGNED,
       {0x34, 0x12, 0x00, 0x80},
       "1",
       "16",
       "signed-integer",
       std::string("\x34\x12\x00\x80", 4)},
      // Big-endian data are swapped.
      {"s16s",
       SOUNDFMT_S16_STEREO,
       SOUNDFLAG_SIGNED | SOUNDFLAG_BIGENDIAN,
       {0x12, 0x34, 0x80, 0x00, 0x7F, 0xFF, 0x00, 0x01},
       "2",
       "16",
       "signed-integer",
       std::string("\x34\x12\x00\x80\xFF\x7F\x01\x00", 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SampleObject sample{};
    sample.pcm = MakePCM(c.bytes, c.format, c.flags, 22050);
    sample.pitch = 22050;
    const std::string path = dir / (std::string(c.name) + ".wav");
    ASSERT_EQ(SaveSample(&sample, path.c_str(), 0), 0);
    FreeSamplePCM(&sample.pcm);
    std::string info;
    for (const char* flag : {"-r", "-c", "-b", "-e"}) {
      std::string out;
      ASSERT_TRUE(soundtest::Sox({"--i", flag, path}, &out));
      info += out.substr(0, out.find('\n')) + ";";
    }
    const std::string encoding =
        c.encoding == "unsigned-integer" ? "Unsigned Integer PCM" : "Signed Integer PCM";
    EXPECT_EQ(info, "22050;" + c.channels + ";" + c.bits + ";" + encoding + ";");
    std::string raw;
    ASSERT_TRUE(soundtest::Sox({path, "-t", "raw", "-e", c.encoding, "-b", c.bits, "-L", "-"}, &raw));
    EXPECT_EQ(raw, c.want);
  }
}

// ---- the commands on the stand-in --------------------------------------------------------

class SoundCommandThreads : public test::ScriptTest {
 protected:
  void SetUp() override {
    setenv("QZ_NO_REALTIME", "1", 1);
    FakeAlsa::Get().Reset();
    api_ = FakeAlsa::Get().Api();
    SetAlsaApiOverride(&api_);
    OpenLibraries({&kSoundLibrary, &kDosLibrary, &kMemBlockLibrary, &kSystemLibrary});
  }
  void TearDown() override {
    test::ScriptTest::TearDown();
    CloseAudio();
    SetAlsaApiOverride(nullptr);
  }
  SampleObject* Sample(int number) {
    SampleObject* s = nullptr;
    return FindSample({number, nullptr}, &s) == 0 ? s : nullptr;
  }
  // A global list of numbers from index 0.
  void List(const char* name, std::initializer_list<double> values) { SetNumberList(name, values); }
  AlsaApi api_{};
};

TEST_F(SoundCommandThreads, VolumePitchAndPanningAreStoredAsTheyAreRead) {
  List("t", {1, 2, 3, 4});
  ASSERT_EQ(Call("CreateSample", {1.0, test::Global{"t"}, 8000.0}), 0);
  ASSERT_NE(Sample(1), nullptr);
  EXPECT_EQ(Call("SetVolume", {1.0, std::string("50%")}), 0);
  EXPECT_EQ(Sample(1)->volume, 32);
  EXPECT_EQ(Call("SetVolume", {1.0, 100.0}), 0);
  EXPECT_EQ(Sample(1)->volume, 64);
  EXPECT_EQ(Call("SetVolume", {1.0, -5.0}), 0);
  EXPECT_EQ(Sample(1)->volume, 0);
  struct Pan {
    double value;
    int stored;
  };
  for (const Pan& p : {Pan{-80000, 255}, Pan{-90000, 0}, Pan{-100000, 128}, Pan{300, 255}, Pan{-3, 0},
                       Pan{17, 17}, Pan{std::numeric_limits<double>::quiet_NaN(), 0}}) {
    EXPECT_EQ(Call("SetPanning", {1.0, p.value}), 0);
    EXPECT_EQ(Sample(1)->panning, p.stored) << p.value;
  }
  EXPECT_EQ(Call("SetPitch", {1.0, 255.0}), ERR_LOWFREQ);
  EXPECT_EQ(Sample(1)->pitch, 8000);
}

TEST_F(SoundCommandThreads, RefusedTablesMakeNoSample) {
  VmNewTable(vm);
  VmPushNumber(vm, 1);
  VmRawSetI(vm, -2, 0);
  VmPushString(vm, "loud");
  VmRawSetI(vm, -2, 1);
  SetGlobal("words");
  EXPECT_EQ(Call("CreateSample", {1.0, test::Global{"words"}, 8000.0}), ERR_NUMEXPECTED);
  // With frames given, a table shorter than they need fails the same way.
  List("short", {1, 2});
  EXPECT_EQ(Call("CreateSample", {1.0, test::Global{"short"}, 8000.0, 0.0, 3.0}), ERR_NUMEXPECTED);
  EXPECT_EQ(Call("CreateSample", {1.0, test::Global{"short"}, 8000.0, 0.0, 4294967296.0}), ERR_MEM);
  EXPECT_EQ(Sample(1), nullptr);
  // A memory block of unknown size is not checked; a known one is.
  ASSERT_EQ(Call("AllocMem", {2.0, 4.0}), 0);
  VmNewTable(vm);
  VmPushString(vm, "source");
  VmPushString(vm, "memory");
  VmRawSet(vm, -3);
  VmPushString(vm, "id");
  VmPushNumber(vm, 2);
  VmRawSet(vm, -3);
  VmPushString(vm, "offset");
  VmPushNumber(vm, 2147483647.0);
  VmRawSet(vm, -3);
  SetGlobal("mem");
  EXPECT_EQ(Call("CreateSample", {1.0, test::Global{"mem"}, 8000.0, 0.0, 2.0}), ERR_MEMRANGE);
  EXPECT_EQ(Sample(1), nullptr);
}

TEST_F(SoundCommandThreads, PlaySampleTakesUpToFourPairsThatStartTogether) {
  List("t", {10, 20, 30, 40});
  ASSERT_EQ(Call("CreateSample", {1.0, test::Global{"t"}, 8000.0}), 0);
  ASSERT_EQ(Call("CreateSample", {2.0, test::Global{"t"}, 11025.0}), 0);
  EXPECT_EQ(Call("PlaySample", {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 2.0}), ERR_WRONGUSAGE);
  EXPECT_TRUE(FakeAlsa::Get().Pcms().empty());
  ASSERT_EQ(Call("PlaySample", {1.0, 2.0, 2.0}), 0);
  ASSERT_TRUE(soundtest::WaitFor([&] { return !IsSamplePlaying(Sample(1)) && !IsSamplePlaying(Sample(2)); }));
  ReapFinishedChannels();
  const auto pcms = FakeAlsa::Get().Pcms();
  ASSERT_EQ(pcms.size(), 2u);
  EXPECT_EQ(pcms[0].rate, 8000u);
  EXPECT_EQ(pcms[0].data, (std::vector<unsigned char>{138, 148, 158, 168, 138, 148, 158, 168}));
  EXPECT_EQ(pcms[1].rate, 11025u);
  EXPECT_EQ(pcms[1].data.size(), 4u);
  // A target that plays cannot change; the same sample is no source.
  FakeAlsa::Get().With([](FakeAlsa& a) { a.paced = true; });
  ASSERT_EQ(Call("PlaySample", {1.0, 1000.0}), 0);
  EXPECT_EQ(Call("InsertSample", {2.0, 1.0, 0.0}), ERR_MODIFYPSMP);
  EXPECT_EQ(Call("InsertSample", {2.0, 2.0, 0.0}), ERR_WRONGUSAGE);
  EXPECT_EQ(SampleFrames(Sample(1)), 4);
  ASSERT_EQ(Call("StopSample", {1.0}), 0);
  ASSERT_EQ(Call("InsertSample", {2.0, 1.0, 2.0, 2.0}), 0);
  EXPECT_EQ(SampleFrames(Sample(1)), 6);
}

TEST_F(SoundCommandThreads, TheRuntimeGetterAnswersFromTheAttributeTable) {
  List("t", {1, 2, 3, 4, 5, 6, 7, 8});
  ASSERT_EQ(Call("CreateSample", {7.0, test::Global{"t"}, 4000.0, 3.0}), 0);
  struct Tag {
    int tag;
    std::int32_t number;
  };
  for (const Tag& t : {Tag{7, STEREO16}, Tag{8, 1}, Tag{9, 4000}, Tag{24, 4}, Tag{30, 0}}) {
    ObjectID buffer{7, nullptr};
    EXPECT_EQ(GetRuntimeAttrs(vm, {{t.tag, &buffer}}), 1) << t.tag;
    EXPECT_EQ(buffer.number, t.number) << t.tag;
  }
  ObjectID missing{8, nullptr};
  EXPECT_EQ(GetRuntimeAttrs(vm, {{7, &missing}}), 0);
  ObjectID loader{7, nullptr};
  ASSERT_EQ(GetRuntimeAttrs(vm, {{31, &loader}}), 1);
  EXPECT_STREQ(static_cast<const char*>(loader.pointer), "inbuilt");
  // A sample's tag does not answer for a music.
  ObjectID music{7, nullptr};
  EXPECT_EQ(GetRuntimeAttrs(vm, {{21, &music}}), 0);
}

}  // namespace
}  // namespace qz
