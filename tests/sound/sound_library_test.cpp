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
#include "sound/sound_clock.h"
#include "platform/optlibs/optional_libraries.h"
#include "sound/fake_alsa.h"
#include "sound/module_builder.h"
#include "sound/sound_test_support.h"
#include "support/temp_files.h"

namespace qz {
namespace {

using soundtest::FakeAlsa;

// The bytes are copied into a MemAlloc block, so the literal passed in may be a temporary. The
// caller owns that block and must release it with FreeSamplePCM, as the tests below do. Fields not
// named here stay zero.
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

// Converts through FetchSampleFrames, then reads the raw output back as plain integers so that one
// list type can describe 8- and 16-bit results. Channels stay interleaved: two stereo frames give
// four values. On a refused fetch the values mean nothing, and the caller looks at `err` alone.
std::vector<int> Fetch(const SamplePCM& pcm, const FetchOptions& o, int bits, bool isSigned, int channels,
                       int frames, int* err) {
  // The 0xEE filler is neither silence nor an expected value, so a frame the conversion leaves
  // unwritten shows up as a wrong number instead of passing for a zero.
  std::vector<unsigned char> out(static_cast<std::size_t>(frames * channels * bits / 8), 0xEE);
  *err = FetchSampleFrames(pcm, o, out.data(), bits, isSigned, channels, frames);
  std::vector<int> values;
  for (std::size_t i = 0; i < out.size(); i += bits / 8) {
    if (bits == 8) {
      values.push_back(isSigned ? static_cast<signed char>(out[i]) : out[i]);
    } else {
      // Low byte first, then a cast to 16 bits to bring back the sign: bytes 0x00 0x80 make
      // 0x8000, which is read as -32768.
      values.push_back(static_cast<std::int16_t>(out[i] | (out[i + 1] << 8)));
    }
  }
  return values;
}

TEST(SampleFrames, FetchConvertsLayoutsLoopsAndRanges) {
  // Unsigned 8-bit mono 0x00, 0x80, 0xFF; signed 16-bit stereo and its
  // big-endian twin; signed 8-bit stereo.
  SamplePCM u8 = MakePCM({0x00, 0x80, 0xFF}, SOUNDFMT_U8_MONO, 0, 8000);
  // Two stereo frames, low byte first: (16, -16) and (-32768, 32767). The big-endian sample after
  // it holds the same four values with each byte pair reversed, so both must convert alike.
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
  // Without looping, frames past the end are silence, and silence depends on the output: 0 for
  // signed values, 128 for unsigned ones.
  FetchOptions noLoop;
  noLoop.loop = false;
  // An offset only moves the first frame read. With looping on, the read runs over frames 1 and 2
  // and then returns to frame 0, giving 0, 32512, -32768.
  FetchOptions offset1;
  offset1.offset = 1;
  // `end` is exclusive, so 3 is the largest value a three-frame sample allows and 4 is refused.
  // Looping returns to `start`, not to frame 0: frames 1, 2, 1 give 0, 127, 0.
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
  // Going from 8 to 16 bits takes off the unsigned bias and multiplies by 256: 0xFF becomes 127 *
  // 256 = 32512. Going down divides by 256 toward zero: -16 becomes 0 and is stored as 128, where
  // an arithmetic shift would give -1 and 127.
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

// Sizes are worked out in 64 bits: 22050 frames of four bytes make 88200. The product is what
// counts, not the frame number: 0x7FFFFFFF frames of two bytes make 4294967294, which an unsigned
// 32-bit count could still hold, yet it is refused. A negative count and the format number 6 get
// the same error.
TEST(SampleFrames, ByteCountsOfAbsurdSizesAreRefused) {
  std::int64_t bytes = 0;
  EXPECT_EQ(FrameBytes(22050, SOUNDFMT_S16_STEREO, &bytes), 0);
  EXPECT_EQ(bytes, 88200);
  EXPECT_EQ(FrameBytes(std::int64_t{1} << 31, SOUNDFMT_S16_STEREO, &bytes), ERR_MEM);
  EXPECT_EQ(FrameBytes(0x7FFFFFFF, SOUNDFMT_U8_STEREO, &bytes), ERR_MEM);
  EXPECT_EQ(FrameBytes(-1, SOUNDFMT_U8_MONO, &bytes), ERR_MEM);
  EXPECT_EQ(FrameBytes(1, 6, &bytes), ERR_MEM);
}

// Binary mode keeps each byte as written. A file that cannot be opened reads as an empty string,
// which the size check in the caller then catches.
std::string ReadSavedFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The 44 header bytes and three data bytes make an odd length, so one zero byte is added to reach
// 48. The RIFF size counts that byte (48 - 8 = 40), while the data chunk still gives its true
// length, 3. The sample's rate is 8000 and its pitch 11025, so the test can tell which of them
// reaches the header.
TEST(SampleWriter, ThreeBytesMakeAPaddedFortyEightByteFile) {
  testsupport::TempDir dir;
  SampleNode sample{};
  sample.pcm = MakePCM({0x01, 0x80, 0xFF}, SOUNDFMT_U8_MONO, 0, 8000);
  sample.pitch = 11025;
  const std::string path = dir / "three.wav";
  ASSERT_EQ(SaveSample(&sample, path.c_str(), 0), 0);
  const std::string file = ReadSavedFile(path);
  ASSERT_EQ(file.size(), 48u);
  // Each byte goes through unsigned char first; a plain char above 0x7F could be negative and
  // would spread its sign over the higher bytes when the parts are joined.
  auto le32 = [&](int at) {
    return static_cast<std::uint32_t>(
        static_cast<unsigned char>(file[at]) | static_cast<unsigned char>(file[at + 1]) << 8 |
        static_cast<unsigned char>(file[at + 2]) << 16 | static_cast<unsigned char>(file[at + 3]) << 24);
  };
  EXPECT_EQ(file.substr(0, 4), "RIFF");
  EXPECT_EQ(le32(4), 40u);
  EXPECT_EQ(le32(24), 11025u);  // the pitch is the rate written
  EXPECT_EQ(le32(40), 3u);
  // The length is given because the expected text ends in a zero byte, at which a plain C string
  // would stop.
  EXPECT_EQ(file.substr(44), std::string("\x01\x80\xFF\x00", 4));
  EXPECT_EQ(SaveSample(&sample, path.c_str(), 5), ERR_UNKNOWNSMPOUT);
  EXPECT_EQ(SaveSample(&sample, (dir / "no/such/dir.wav").c_str(), 0), ERR_WRITEFILE);
  FreeSamplePCM(&sample.pcm);
}

// An independent reader checks the writer twice: first the header fields that sox reports, then
// the sample data. The signed 8-bit case moves every value up by 128, so 0x00, 0x7F, 0x80, 0xFF
// must come back as 0x80, 0xFF, 0x00, 0x7F.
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
    SampleNode sample{};
    sample.pcm = MakePCM(c.bytes, c.format, c.flags, 22050);
    sample.pitch = 22050;
    const std::string path = dir / (std::string(c.name) + ".wav");
    ASSERT_EQ(SaveSample(&sample, path.c_str(), 0), 0);
    FreeSamplePCM(&sample.pcm);
    std::string info;
    // sox is asked for one field per run, and the first line of each answer is joined in this
    // order, giving for instance "22050;1;8;Unsigned Integer PCM;".
    for (const char* flag : {"-r", "-c", "-b", "-e"}) {
      std::string out;
      ASSERT_TRUE(soundtest::Sox({"--i", flag, path}, &out));
      info += out.substr(0, out.find('\n')) + ";";
    }
    const std::string encoding =
        c.encoding == "unsigned-integer" ? "Unsigned Integer PCM" : "Signed Integer PCM";
    EXPECT_EQ(info, "22050;" + c.channels + ";" + c.bits + ";" + encoding + ";");
    std::string raw;
    // Asking for the file's own encoding and width, low byte first, leaves sox nothing to convert,
    // so the output can be compared byte by byte with the data chunk.
    ASSERT_TRUE(soundtest::Sox({path, "-t", "raw", "-e", c.encoding, "-b", c.bits, "-L", "-"}, &raw));
    EXPECT_EQ(raw, c.want);
  }
}

// ---- the commands on the stand-in --------------------------------------------------------

// Calls commands whose arguments come from a table of cases, and builds
// option tables of number fields.
class SoundScriptTest : public test::ScriptTest {
 protected:
  // Does what Call does, but takes its arguments as a vector, so a row of a case table can supply
  // them. The stack is emptied first; on success the results therefore start at index 1, where the
  // tests read them. The return value is the command's error code, 0 for none.
  int CallList(const char* name, const std::vector<test::ScriptArg>& args) {
    VmSetTop(vm, 0);
    std::string lower(name);
    // Commands are looked up as globals under their lower-case names. The cast matters because
    // tolower is undefined for negative char values.
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    VmPushString(vm, lower.c_str());
    VmGetTable(vm, VM_GLOBALSINDEX);
    for (const test::ScriptArg& a : args) Push(vm, a);
    return VmPCall(vm, static_cast<int>(args.size()), VM_MULTRET, 0);
  }
  // Global `name`: a table of the fields given (a text field first, if any).
  test::Global Fields(const char* name, std::initializer_list<std::pair<const char*, double>> numbers,
                      const char* textKey = nullptr, const char* text = nullptr) {
    // The new table lies below each key and value pushed after it, hence the index -3 in VmRawSet,
    // which takes both off again. The caller gets back only the global's name, so a second call
    // with the same name replaces the table that the first result refers to.
    VmNewTable(vm);
    if (textKey) {
      VmPushString(vm, textKey);
      VmPushString(vm, text);
      VmRawSet(vm, -3);
    }
    for (const auto& [key, value] : numbers) {
      VmPushString(vm, key);
      VmPushNumber(vm, value);
      VmRawSet(vm, -3);
    }
    SetGlobal(name);
    return test::Global{name};
  }
};

class SoundCommandThreads : public SoundScriptTest {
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
  // Null stands for "no such sample", which lets the tests prove that a refused command left
  // nothing behind.
  SampleNode* Sample(int number) {
    SampleNode* s = nullptr;
    return FindSample({number, nullptr}, &s) == 0 ? s : nullptr;
  }
  // A global list of numbers from index 0.
  void List(const char* name, std::initializer_list<double> values) { SetNumberList(name, values); }
  AlsaApi api_{};
};

// Volume runs from 0 to 64: "50%" is stored as 32, and numbers outside the range are clamped, 100
// to 64 and -5 to 0.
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
  // Three large negative numbers have meanings of their own and must be recognised before
  // clamping, which would turn them all into 0. Other values are clamped to 0..255. NaN needs its
  // own handling too, as converting it to an integer is undefined in C++; it is stored as 0.
  for (const Pan& p : {Pan{-80000, 255}, Pan{-90000, 0}, Pan{-100000, 128}, Pan{300, 255}, Pan{-3, 0},
                       Pan{17, 17}, Pan{std::numeric_limits<double>::quiet_NaN(), 0}}) {
    EXPECT_EQ(Call("SetPanning", {1.0, p.value}), 0);
    EXPECT_EQ(Sample(1)->panning, p.stored) << p.value;
  }
  // 255 is refused rather than clamped, and a refused call must leave the old pitch of 8000 in
  // place.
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
  // 2^32 frames are refused for their size before the table is looked at; the error would
  // otherwise be the one for a table that is too short.
  EXPECT_EQ(Call("CreateSample", {1.0, test::Global{"short"}, 8000.0, 0.0, 4294967296.0}), ERR_MEM);
  EXPECT_EQ(Sample(1), nullptr);
  // A memory block of unknown size is not checked; a known one is.
  ASSERT_EQ(Call("AllocMem", {2.0, 4.0}), 0);
  Fields("mem", {{"id", 2}, {"offset", 2147483647.0}}, "source", "memory");
  // Offset 2147483647 plus two bytes passes the largest signed 32-bit number. A sum kept in 32
  // bits would wrap to a negative value and seem to lie inside the four-byte block.
  EXPECT_EQ(Call("CreateSample", {1.0, test::Global{"mem"}, 8000.0, 0.0, 2.0}), ERR_MEMRANGE);
  EXPECT_EQ(Sample(1), nullptr);
}

// Arguments come in pairs of a sample and its repeat count or option table, and the last pair may
// leave out the second part. Nine arguments therefore make a fifth pair, which is refused before
// any device is opened.
TEST_F(SoundCommandThreads, PlaySampleTakesUpToFourPairsThatStartTogether) {
  List("t", {10, 20, 30, 40});
  ASSERT_EQ(Call("CreateSample", {1.0, test::Global{"t"}, 8000.0}), 0);
  ASSERT_EQ(Call("CreateSample", {2.0, test::Global{"t"}, 11025.0}), 0);
  EXPECT_EQ(Call("PlaySample", {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 2.0}), ERR_WRONGUSAGE);
  EXPECT_TRUE(FakeAlsa::Get().Pcms().empty());
  // Sample 1 plays twice and sample 2 once, each on a device of its own at its own rate. The
  // table's signed values come out unsigned: 10 becomes 138, and the four bytes appear twice.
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
  // A thousand rounds of four frames at 8000 Hz last half a second, which leaves time for the
  // insertion below to meet a sample that is still playing.
  ASSERT_EQ(Call("PlaySample", {1.0, 1000.0}), 0);
  EXPECT_EQ(Call("InsertSample", {2.0, 1.0, 0.0}), ERR_MODIFYPSMP);
  EXPECT_EQ(Call("InsertSample", {2.0, 2.0, 0.0}), ERR_WRONGUSAGE);
  EXPECT_EQ(SampleFrames(Sample(1)), 4);
  ASSERT_EQ(Call("StopSample", {1.0}), 0);
  // Two frames of sample 2 go in at frame 2 of sample 1, so 4 frames become 6. This works now only
  // because the sample was stopped first.
  ASSERT_EQ(Call("InsertSample", {2.0, 1.0, 2.0, 2.0}), 0);
  EXPECT_EQ(SampleFrames(Sample(1)), 6);
}

// The buffer works both ways: it carries the object's number in and the answer out. Each query
// therefore needs a fresh one, since a reused buffer would ask about the object whose number was
// the last answer.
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
  // When no sample has the number, the getter returns 0 instead of raising an error.
  ObjectID missing{8, nullptr};
  EXPECT_EQ(GetRuntimeAttrs(vm, {{7, &missing}}), 0);
  ObjectID loader{7, nullptr};
  ASSERT_EQ(GetRuntimeAttrs(vm, {{31, &loader}}), 1);
  EXPECT_STREQ(static_cast<const char*>(loader.pointer), "inbuilt");
  // A sample's tag does not answer for a music.
  ObjectID music{7, nullptr};
  EXPECT_EQ(GetRuntimeAttrs(vm, {{21, &music}}), 0);
}

// Feeds each command numbers at and beyond the edges of 32 bits. Every case must end in its own
// error, without making sample 3 or opening a device; the accepted extremes follow after the
// table.
TEST_F(SoundCommandThreads, AbsurdNumbersGiveTheirErrors) {
  List("t", {1, 2, 3, 4});
  ASSERT_EQ(Call("CreateSample", {1.0, test::Global{"t"}, 8000.0}), 0);
  ASSERT_EQ(Call("AllocMem", {2.0, 16.0}), 0);
  Fields("mem", {{"id", 2}}, "source", "memory");
  const double big = 2147483648.0;  // 2^31
  const double huge = 4294967296.0 * 4;
  // All option tables are built while the case list is being filled, before any command runs. Each
  // needs a global name of its own, or a later one would replace the table of an earlier case.
  auto options = [&](const char* name, const char* key, double value) {
    return Fields(name, {{key, value}});
  };
  struct Case {
    const char* what;
    const char* command;
    std::vector<test::ScriptArg> args;
    int err;
  };
  // Size is checked before the source. 2^31 one-byte frames pass the size check and fail on the
  // short table or block, while 2^32 of them give ERR_MEM. In the 16-byte block, nine frames of
  // two bytes need 18 and are out of range.
  const std::vector<Case> cases = {
      {"frames -1", "CreateSample", {3.0, test::Global{"t"}, 8000.0, 0.0, -1.0}, ERR_WRONGUSAGE},
      {"frames 2^31, a short table",
       "CreateSample",
       {3.0, test::Global{"t"}, 8000.0, 0.0, big},
       ERR_NUMEXPECTED},
      {"frames 2^34", "CreateSample", {3.0, test::Global{"t"}, 8000.0, 3.0, huge}, ERR_MEM},
      {"memory frames 0", "CreateSample", {3.0, test::Global{"mem"}, 8000.0, 0.0, 0.0}, ERR_WRONGUSAGE},
      {"memory frames 2^31", "CreateSample", {3.0, test::Global{"mem"}, 8000.0, 0.0, big}, ERR_MEMRANGE},
      {"memory frames 2^32", "CreateSample", {3.0, test::Global{"mem"}, 8000.0, 0.0, 2 * big}, ERR_MEM},
      {"memory frames past the block",
       "CreateSample",
       {3.0, test::Global{"mem"}, 8000.0, 1.0, 9.0},
       ERR_MEMRANGE},
      {"rate 0", "CreateSample", {3.0, test::Global{"t"}, 0.0}, ERR_LOWFREQ},
      {"rate -8000", "CreateSample", {3.0, test::Global{"t"}, -8000.0}, ERR_LOWFREQ},
      {"rate -2^31", "CreateSample", {3.0, test::Global{"t"}, -big}, ERR_LOWFREQ},
      {"format -1", "CreateSample", {3.0, test::Global{"t"}, 8000.0, -1.0}, ERR_WRONGUSAGE},
      {"format 2^31", "CreateSample", {3.0, test::Global{"t"}, 8000.0, big}, ERR_WRONGUSAGE},
      {"pitch 0", "SetPitch", {1.0, 0.0}, ERR_LOWFREQ},
      {"pitch -2^31", "SetPitch", {1.0, -big}, ERR_LOWFREQ},
      {"play pitch -1", "PlaySample", {1.0, options("p1", "pitch", -1)}, ERR_LOWFREQ},
      {"play time -5", "PlaySample", {1.0, options("p2", "time", -5)}, ERR_WRONGUSAGE},
      {"play channel 9", "PlaySample", {1.0, options("p3", "channel", 9)}, ERR_CHANNELRANGE},
      {"play channel 2^31", "PlaySample", {1.0, options("p4", "channel", big)}, ERR_CHANNELRANGE},
      {"channel 0", "IsChannelPlaying", {0.0}, ERR_CHANNELRANGE},
      {"channel -1", "StopChannel", {-1.0}, ERR_CHANNELRANGE},
      {"channel 2^31", "SetChannelVolume", {big, 10.0}, ERR_CHANNELRANGE},
      {"channel -2^31", "IsChannelPlaying", {-big}, ERR_CHANNELRANGE},
      {"mix frames -1",
       "MixSample",
       {test::Nil{}, -1.0, 8000.0, 0.0, 1.0, options("m0", "loop", 1)},
       ERR_WRONGUSAGE},
      {"mix frames 2^31",
       "MixSample",
       {test::Nil{}, big, 8000.0, 3.0, 1.0, options("m1", "loop", 1)},
       ERR_MEM},
      {"mix rate 0", "MixSample", {test::Nil{}, 4.0, 0.0, 0.0, 1.0, options("m2", "loop", 1)}, ERR_LOWFREQ},
      {"mix pitch 0",
       "MixSample",
       {test::Nil{}, 4.0, 8000.0, 0.0, 1.0, options("m3", "pitch", 0)},
       ERR_WRONGUSAGE},
      {"mix offset -1",
       "MixSample",
       {test::Nil{}, 4.0, 8000.0, 0.0, 1.0, options("m4", "offset", -1)},
       ERR_SMPRANGE},
      {"insert offset -1", "InsertSample", {1.0, 4.0, 0.0, 1.0, options("i1", "offset", -1)}, ERR_SMPRANGE},
      {"insert end 2^31", "InsertSample", {1.0, 4.0, 0.0, 1.0, options("i2", "end", big)}, ERR_SMPRANGE},
  };
  // The insertion cases need a target that exists, so that their error comes from the range and
  // not from a missing sample.
  ASSERT_EQ(Call("CreateSample", {4.0, test::Global{"t"}, 8000.0}), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CallList(c.command, c.args), c.err);
  }
  EXPECT_EQ(Sample(3), nullptr);
  EXPECT_TRUE(FakeAlsa::Get().Pcms().empty());
  // Counts out of range take the whole source, positions clamp to the
  // target: 4 frames before, 4 at the end, 4 at the start.
  EXPECT_EQ(Call("InsertSample", {1.0, 4.0, -big, -1.0}), 0);
  EXPECT_EQ(Call("InsertSample", {1.0, 4.0, huge, big}), 0);
  EXPECT_EQ(Call("InsertSample", {1.0, 4.0, 0.0, 0.0}), 0);
  // Three insertions of the whole four-frame source into a four-frame target: 4 + 3 * 4 = 16. A
  // count of 0 also means the whole source.
  EXPECT_EQ(SampleFrames(Sample(4)), 16);
  // A threshold past the output mixes nothing: silence.
  ASSERT_EQ(Call("MixSample", {5.0, 3.0, 8000.0, 1.0, 1.0, options("m5", "threshold", huge)}), 0);
  ASSERT_EQ(Call("GetSampleData", {5.0}), 0);
  // GetSampleData leaves the table at index 1 and the number of frames at index 2.
  EXPECT_EQ(VmToNumber(vm, 2), 3);
  for (int i = 0; i < 3; ++i) {
    VmRawGetI(vm, 1, i);
    EXPECT_EQ(VmToNumber(vm, -1), 0) << i;
    VmSetTop(vm, -2);
  }
}

// The same three calls run with messages on and then off. The failed load prints its line as well
// as returning its error, and quiet mode silences both kinds of line without changing the return
// values.
TEST_F(SoundCommandThreads, LoadingLinesPrintUnlessQuiet) {
  testsupport::TempDir dir;
  const std::string wav = dir / "tone.wav";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before LoadSample opens it.
  std::ofstream(wav, std::ios::binary) << soundtest::Riff(
      soundtest::ChunkLE("fmt ", soundtest::WaveFmt(1, 8000, 8)) + soundtest::ChunkLE("data", "abcd"));
  soundtest::ModSample sample;
  sample.data.assign(8, 0);
  const std::string mod = dir / "song.mod";
  std::ofstream(mod, std::ios::binary) << soundtest::ModuleBuilder().Sample(1, sample).Order({0}).Build();
  for (int quiet : {0, 1}) {
    SCOPED_TRACE(quiet);
    SetRuntimeAttrs(vm, {{kAttrQuiet, quiet}});
    testing::internal::CaptureStdout();
    EXPECT_EQ(Call("LoadSample", {1.0, wav}), 0);
    EXPECT_EQ(Call("OpenMusic", {2.0, mod}), 0);
    EXPECT_EQ(Call("LoadSample", {3.0, dir / "missing.wav"}), ERR_READFILE);
    std::fflush(stdout);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, quiet ? ""
                             : "Loading sample " + wav + "... done\nLoading music " + mod +
                                   "... done\nLoading sample " + (dir / "missing.wav") + "... failed\n");
  }
  SetRuntimeAttrs(vm, {{kAttrQuiet, 0}});
}

TEST_F(SoundCommandThreads, MemoryFileNamesFromScriptsAreRefused) {
  // The descriptor's pointer would be read from behind the script's text.
  const std::string name(":::memory");
  EXPECT_EQ(Call("LoadSample", {1.0, name}), ERR_WRONGUSAGE);
  EXPECT_EQ(Call("OpenMusic", {1.0, name}), ERR_WRONGUSAGE);
  EXPECT_EQ(Call("IsSample", {name}), ERR_WRONGUSAGE);
  // One more character after the name changes nothing: the prefix alone is enough to be refused.
  EXPECT_EQ(Call("IsModule", {name + "x"}), ERR_WRONGUSAGE);
}

TEST_F(SoundCommandThreads, SampleDataReadsBackEveryValue) {
  // More values than one piece of the conversion, 8- and 16-bit.
  for (double format : {0.0, 3.0}) {
    SCOPED_TRACE(format);
    const int values = 9000;
    const int range = format == 0 ? 256 : 65536;
    VmNewTable(vm);
    for (int i = 0; i < values; ++i) {
      // Steps of 37 share no factor with the range, so the 8-bit round meets all 256 values,
      // starting -128, -91, -54. The 16-bit round starts at -32768 and wraps several times within
      // the 9000 values, reaching both signs.
      VmPushNumber(vm, (i * 37) % range - range / 2);
      VmRawSetI(vm, -2, i);
    }
    SetGlobal("many");
    ASSERT_EQ(Call("CreateSample", {1.0, test::Global{"many"}, 8000.0, format}), 0);
    ASSERT_EQ(Call("GetSampleData", {1.0}), 0);
    // Format 3 is 16-bit stereo, so two values make one frame and 9000 values are 4500 frames.
    EXPECT_EQ(VmToNumber(vm, 2), format == 0 ? values : values / 2);
    // Mismatches are counted and checked once, so a conversion that goes wrong throughout gives
    // one failure rather than thousands.
    int wrong = 0;
    for (int i = 0; i < values; ++i) {
      VmRawGetI(vm, 1, i);
      if (VmToNumber(vm, -1) != (i * 37) % range - range / 2) ++wrong;
      // Drops the value just read. Without this the stack would grow by one entry for each of the
      // 9000 values.
      VmSetTop(vm, -2);
    }
    EXPECT_EQ(wrong, 0);
  }
}

// The file stores the high byte first, so 0xFF 0xFE must come back as -2 and 0x80 0x00 as -32768.
// Reading the bytes in the wrong order, or as unsigned, changes at least one of the four values.
TEST_F(SoundCommandThreads, SixteenBitIffDataReadBackSigned) {
  // 16SV mono, big-endian: 0x1234, -2, -32768, 32767.
  const std::string sv16 = soundtest::Form(
      "16SV", soundtest::ChunkBE("VHDR", soundtest::Vhdr(8000)) +
                  soundtest::ChunkBE("BODY", std::string("\x12\x34\xFF\xFE\x80\x00\x7F\xFF", 8)));
  testsupport::TempDir dir;
  const std::string path = dir / "sixteen.iff";
  std::ofstream(path, std::ios::binary) << sv16;
  ASSERT_EQ(Call("LoadSample", {1.0, path}), 0);
  ASSERT_EQ(Call("GetSampleData", {1.0}), 0);
  ASSERT_EQ(VmGetTop(vm), 2);
  std::vector<double> values;
  for (int i = 0; i < 4; ++i) {
    VmRawGetI(vm, 1, i);
    values.push_back(VmToNumber(vm, -1));
    VmSetTop(vm, -2);
  }
  EXPECT_EQ(values, (std::vector<double>{0x1234, -2, -32768, 32767}));
  EXPECT_EQ(VmToNumber(vm, 2), 4);
}

// PlaySubsong takes the position first and the music second. The position reported is the one
// being heard, not the one last rendered, so the test holds the clock still and moves it by hand.
TEST_F(SoundCommandThreads, PlaySubsongOfAModuleStartsAtThatPosition) {
  FakeAlsa::Get().With([](FakeAlsa& a) { a.paced = true; });
  soundtest::ModSample sample;
  sample.data.assign(64, 0x20);
  sample.loopLength = 64;
  const std::string mod = soundtest::ModuleBuilder()
                              .Sample(1, sample)
                              .Order({0, 1, 0, 1, 0})
                              .Note(0, 0, 0, 428, 1)
                              .Note(1, 0, 0, 214, 1)
                              .Build();
  testsupport::TempDir dir;
  const std::string path = dir / "five.mod";
  std::ofstream(path, std::ios::binary) << mod;
  // What has been heard moves only when the test says so.
  soundtest::g_clockOffsetUs = 0;
  // The present time is taken before the test clock replaces the real one, so time stands still at
  // a believable value instead of jumping when the clocks are exchanged.
  soundtest::g_clockFrozenUs = SoundNowUs();
  SetMonotonicClock(soundtest::TestClock);
  ASSERT_EQ(Call("LoadModule", {1.0, path}), 0);
  ASSERT_EQ(Call("PlaySubsong", {3.0, 1.0}), 0);
  ASSERT_EQ(Call("IsMusicPlaying", {1.0}), 0);
  EXPECT_EQ(VmToNumber(vm, 1), 1);
  // -2 marks a call that failed; the command itself can answer -1, so the two stay distinct in a
  // failure message.
  auto position = [this] {
    return Call("GetSongPosition", {}) == 0 ? static_cast<int>(VmToNumber(vm, 1)) : -2;
  };
  // Some sound must have reached the device before the clock moves, or there would be nothing that
  // the added time could count as heard. The step of 50 ms then covers two whole ticks of 20 ms.
  ASSERT_TRUE(soundtest::WaitFor(
      [] { return !FakeAlsa::Get().Pcms().empty() && FakeAlsa::Get().Pcms()[0].writes > 0; }));
  // A tick is 20 ms: once one has been heard the song is at position 3.
  soundtest::g_clockOffsetUs += 50000;
  EXPECT_TRUE(soundtest::WaitFor([&] { return position() == 3; }, 3000)) << position();
  // A jump while it plays, the same way.
  ASSERT_EQ(Call("PlaySubsong", {1.0, 1.0}), 0);
  soundtest::g_clockOffsetUs += 50000;
  EXPECT_TRUE(soundtest::WaitFor([&] { return position() == 1; }, 3000)) << position();
  ASSERT_EQ(Call("StopMusic", {}), 0);
  // The real clock comes back only after the music has stopped, so playback never sees the time
  // change under it.
  SetMonotonicClock(nullptr);
  soundtest::g_clockFrozenUs = 0;
}

// Without libasound sound is off: loading makes nothing and raises
// nothing, queries answer 0.
class SoundWithoutAlsa : public SoundScriptTest {
 protected:
  void SetUp() override {
    UnbindOptionalLibraries();
    SetAlsaApiOverride(nullptr);
    OpenLibraries({&kSoundLibrary});
  }
  void TearDown() override {
    test::ScriptTest::TearDown();
    CloseAudio();
  }
};

TEST_F(SoundWithoutAlsa, CommandsDoNothingAndQueriesAnswerZero) {
  // The rest of the test means something only while the library is unbound, so it stops here
  // otherwise.
  ASSERT_EQ(OptLibHandle(OptLib::Alsa), nullptr);
  const std::string wav = soundtest::Riff(soundtest::ChunkLE("fmt ", soundtest::WaveFmt(1, 8000, 8)) +
                                          soundtest::ChunkLE("data", "abcd"));
  testsupport::TempDir dir;
  const std::string name = dir / "quiet.wav";
  std::ofstream(name, std::ios::binary) << wav;
  SetNumberList("t", {1});
  struct Case {
    const char* command;
    std::vector<test::ScriptArg> args;
    std::string want;
  };
  // The WAVE file is a valid one, so an empty answer comes from the sound being off and not from
  // bad input. An empty `want` means the command returned no values at all, even where a Nil first
  // argument asks for a new object.
  const std::vector<Case> cases = {
      {"LoadSample", {test::Nil{}, name}, ""},
      {"LoadSample", {1.0, name}, ""},
      {"CreateSample", {test::Nil{}, test::Global{"t"}, 8000.0}, ""},
      {"OpenMusic", {test::Nil{}, name}, ""},
      {"PlaySample", {1.0}, ""},
      {"GetChannels", {}, "0"},
      {"HaveFreeChannel", {}, "0"},
      {"IsChannelPlaying", {1.0}, "0"},
      {"IsSamplePlaying", {1.0}, "0"},
      {"IsSample", {name}, "0"},
      {"IsSound", {}, "0"},
      {"GetSongPosition", {}, "-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_EQ(CallList(c.command, c.args), 0);
    EXPECT_EQ(test::ResultsText(vm), c.want);
  }
  // The return codes alone would not show a sample made without notice; the empty list does.
  EXPECT_EQ(*SampleListHead(), nullptr);
}

}  // namespace
}  // namespace qz
