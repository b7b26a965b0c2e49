// The host's service tables as a C plug-in calls them: samples lent and
// handed back (T4), requesters through the plug-in's own adapter (T5), the
// font list (T6), the shared FreeType library on a built-in face (T7) and
// the host's JPEG decoder (T11).
#include "app/host_tables.h"
#include "plugins/plugins.h"

#include "base/error_codes.h"
#include "base/memory.h"
#include "display/requesters_adapter.h"
#include "libs/dos/dos.h"
#include "libs/memblock/memblock.h"
#include "libs/script_fixture.h"
#include "libs/system/system.h"
#include "pictures/pictures.h"
#include "runtime/chunk_names.h"
#include "runtime/player_settings.h"
#include "sound/audio_engine.h"
#include "sound/fake_alsa.h"
#include "sound/sound.h"
#include "text/font_engines.h"

#include "support/plugin_host.h"
#include "support/plugin_kit.h"
#include "support/temp_files.h"

#include <dlfcn.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <cstring>
#include <string>
#include <vector>

namespace qz {
namespace {

// Handed to SetRequesterAdapterPhaseQuery, it reports plug-in start-up as under way for as long as
// it is set. Without it SvcInstallRequesters answers ERR_SETADAPTER.
bool InStartup() { return true; }

// What the player's start-up hands the plug-in host from the text library.
void ListFonts(FontVisitor visit, void* context) {
  // The visitor gets pointers borrowed from the entry's strings, so it must copy whatever it wants
  // to keep. The bitmap flag goes over as a plain 1 or 0 because the callback is a C function.
  for (const FontFileEntry& e : ScanFontFolders(true))
    visit(context, e.fullName.c_str(), e.family.c_str(), e.path.c_str(), e.bitmap ? 1 : 0);
  DropFontFileList();
}
// Starts the library only when it is not running yet, so a second call returns the handle already
// there. A failed start gives null.
void* FreeType() {
  if (FreeTypeLibrary() == nullptr && StartFreeType() != 0) return nullptr;
  return FreeTypeLibrary();
}

// Loads the svcplug test plug-in into a script test that has a fake ALSA behind it. Tests reach
// the plug-in's exported functions through Fn, and those call back into the host's tables. The
// host-side services are set before the plug-in is loaded and taken back in TearDown.
class HostServices : public test::ScriptTest {
 protected:
  void SetUp() override {
    setenv("QZ_NO_REALTIME", "1", 1);
    soundtest::FakeAlsa::Get().Reset();
    api_ = soundtest::FakeAlsa::Get().Api();
    // The override is a pointer to api_, which is a member so that it stays valid until TearDown
    // clears the override.
    SetAlsaApiOverride(&api_);
    SetBuiltinFaceSource(BuiltinFaceBytes);
    SetHostFontServices({ListFonts, FreeType});
    OpenLibraries({&kSoundLibrary, &kDosLibrary, &kMemBlockLibrary, &kSystemLibrary});
    const std::string path = dir / "svcplug.qzp";
    ASSERT_TRUE(testsupport::InstallTestPlugin("svcplug", path, ""));
    std::uint32_t caps = 0;
    // An ASSERT that fails in SetUp before or at this call can leave record_ null, which TearDown
    // checks for before it unloads.
    ASSERT_EQ(LoadPluginLibrary(path.c_str(), &caps, &record_), 0);
  }
  void TearDown() override {
    ForgetRequesterAdapter();
    SetRequesterAdapterPhaseQuery(nullptr);
    SetHostFontServices({});
    if (record_) UnloadPlugin(record_);
    test::ScriptTest::TearDown();
    // Audio is closed while the fake is still installed; the override is cleared only afterwards.
    CloseAudio();
    SetAlsaApiOverride(nullptr);
  }
  // Looks up an exported function in the loaded library. Nothing checks F against the plug-in's
  // real signature, so both must be changed together. A missing name records a failure but still
  // returns null, and calling that would crash the test.
  template <typename F>
  F Fn(const char* name) {
    void* f = dlsym(record_->library, name);
    EXPECT_NE(f, nullptr) << name;
    return reinterpret_cast<F>(f);
  }
  // Returns null when there is no sample of that number. The tests look the node up again after a
  // call instead of keeping a pointer over it.
  SampleNode* Sample(int number) {
    SampleNode* s = nullptr;
    return FindSample({number, nullptr}, &s) == 0 ? s : nullptr;
  }
  testsupport::TempDir dir;
  AlsaApi api_{};
  QzPluginRecord* record_ = nullptr;
};

TEST_F(HostServices, ASampleIsLentAndACopyComesBackAsItsData) {
  // Six values in two channels make three frames, which is the 3 that SvcIncrementSample returns
  // below.
  SetNumberList("t", {1, -2, 3, 4, 5, -6});
  ASSERT_EQ(Call("CreateSample", {1.0, test::Global{"t"}, 8000.0, 3.0}), 0);  // 16-bit stereo
  // The bytes are copied now because the call below replaces the sample's block.
  const std::vector<unsigned char> before(Sample(1)->pcm.data, Sample(1)->pcm.data + Sample(1)->pcm.size);
  // Kept only to compare addresses; it must not be read once the data has been replaced.
  unsigned char* const oldData = Sample(1)->pcm.data;
  auto increment = Fn<intptr_t (*)(intptr_t, intptr_t*, intptr_t*, intptr_t*)>("SvcIncrementSample");
  intptr_t channels = 0, bits = 0, rate = 0;
  ASSERT_EQ(increment(1, &channels, &bits, &rate), 3);
  EXPECT_EQ(channels, 2);
  EXPECT_EQ(bits, 16);
  EXPECT_EQ(rate, 8000);
  // The copy replaced the data: every byte one higher, in a new block.
  SampleNode* s = Sample(1);
  ASSERT_EQ(s->pcm.size, static_cast<std::int64_t>(before.size()));
  EXPECT_NE(s->pcm.data, oldData);
  // The sum is cut back to one byte, so 255 is expected to become 0 with no carry into the next
  // byte.
  for (std::size_t i = 0; i < before.size(); ++i)
    EXPECT_EQ(s->pcm.data[i], static_cast<unsigned char>(before[i] + 1)) << i;
}

TEST_F(HostServices, MissingAndPlayingSamplesAreNotLent) {
  auto refused = Fn<int (*)(intptr_t)>("SvcSampleRefused");
  // No sample 9 was created, so the lookup itself is refused.
  EXPECT_EQ(refused(9), 1);
  SetNumberList("t", {1, 2, 3, 4, 5, 6, 7, 8});
  ASSERT_EQ(Call("CreateSample", {2.0, test::Global{"t"}, 8000.0}), 0);
  EXPECT_EQ(refused(2), 0);
  // Set before PlaySample, since the next refusal needs the sample to be still playing when it is
  // asked for.
  soundtest::FakeAlsa::Get().With([](soundtest::FakeAlsa& a) { a.paced = true; });
  ASSERT_EQ(Call("PlaySample", {2.0, 1000.0}), 0);
  EXPECT_EQ(refused(2), 1);
  ASSERT_EQ(Call("StopSample", {2.0}), 0);
  // The refusal lasts only as long as the playing: once stopped, the same sample is lent again.
  EXPECT_EQ(refused(2), 0);
}

TEST_F(HostServices, RequestersGoThroughThePluginsOwnAdapter) {
  // Must come before the install, which is accepted only during start-up.
  SetRequesterAdapterPhaseQuery(InStartup);
  auto install = Fn<int (*)(uint32_t)>("SvcInstallRequesters");
  auto answers = Fn<void (*)(int, const char*)>("SvcSetAnswers");
  auto seen = Fn<const char* (*)()>("SvcSeen");
  auto message = Fn<int (*)(const char*, const char*, const char*)>("SvcMessageBox");
  auto file = Fn<int (*)(const char*, intptr_t, char*, intptr_t)>("SvcFileRequest");
  auto path = Fn<int (*)(const char*, char*, intptr_t)>("SvcPathRequest");
  ASSERT_EQ(install(REQADAPTER_MESSAGEBOX | REQADAPTER_FILE | REQADAPTER_PATH), 0);
  // 14 is binary 1110, the three requester flags or-ed together as the host keeps them in the
  // plug-in's info.
  EXPECT_EQ(GetPluginInfo(record_)->requesterAdapterFlags, 14);

  // Sets what the plug-in's adapter will answer: the number for the message box, the text for the
  // file and path requesters. SvcSeen then tells what the adapter was passed.
  answers(2, "/tmp/a b/c.txt");
  EXPECT_EQ(message("Title", "Body", "Yes|No|Maybe"), 2);
  EXPECT_STREQ(seen(), "Title|Body|Yes|No|Maybe");
  char buffer[64] = "";
  EXPECT_EQ(file("Pick", 2, buffer, sizeof buffer), 1);
  // This 2 is the caller's second argument handed through, not the answer 2 set above.
  EXPECT_STREQ(seen(), "file Pick 2");
  EXPECT_STREQ(buffer, "/tmp/a b/c.txt");
  EXPECT_EQ(path("Folder", buffer, sizeof buffer), 1);
  EXPECT_STREQ(seen(), "path Folder 0");
  // A path that does not fit the caller's buffer is not cut short.
  char small[8] = "keep";
  // The path has 14 characters and needs 15 bytes with its terminator, so 8 are too few. The call
  // returns 0 and leaves the buffer as it was.
  EXPECT_EQ(path("Folder", small, sizeof small), 0);
  EXPECT_STREQ(small, "keep");
  answers(0, "");
  EXPECT_EQ(file("Pick", 0, buffer, sizeof buffer), 0);  // cancelled
}

TEST_F(HostServices, RequesterAdapterInstallFollowsTheRules) {
  auto install = Fn<int (*)(uint32_t)>("SvcInstallRequesters");
  // Outside plug-in start-up no adapter is taken.
  EXPECT_EQ(install(REQADAPTER_MESSAGEBOX), ERR_SETADAPTER);
  // The same install can now succeed, so the refusal above came from the phase alone.
  SetRequesterAdapterPhaseQuery(InStartup);
  // The exclusive flag shuts out later installs, even one from the same plug-in during start-up.
  EXPECT_EQ(install(REQADAPTER_EXCLUSIVE | REQADAPTER_MESSAGEBOX), 0);
  EXPECT_EQ(install(REQADAPTER_MESSAGEBOX), ERR_SETADAPTER);  // the first is exclusive
}

TEST_F(HostServices, FontListFreeTypeAndJpegSlots) {
  auto count = Fn<int (*)(const char*, const char*, int*)>("SvcCountFonts");
  int found = 0;
  // The total depends on which fonts the folder scan finds, so it need only be above zero; the
  // named face must turn up exactly once.
  EXPECT_GT(count("Bitstream Vera Sans Bold", "/VeraBd.ttf", &found), 0);
  EXPECT_EQ(found, 1);

  auto glyph = Fn<long (*)(unsigned long)>("SvcGlyphIndex");
  // FreeType uses glyph index 0 for a character the face lacks, so a real glyph has an index above
  // 0.
  EXPECT_GT(glyph('A'), 0);
  EXPECT_EQ(glyph(0x4E00), 0);  // no CJK glyph in the face

  // A 2x2 JPEG of pure blue from the player's own writer.
  const std::uint32_t pixels[4] = {0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF};
  JpegSaveRequest request;
  request.pixels = pixels;
  // Two pixels of four bytes each make a row of 8 bytes.
  request.bytesPerRow = 8;
  request.width = request.height = 2;
  request.quality = 100;
  SaveJPEG(&request);
  ASSERT_EQ(request.error, 0);
  JpegBuffer& jpeg = *request.result;
  auto decode = Fn<int (*)(const void*, intptr_t, int32_t*, int32_t*, uint32_t*)>("SvcDecodeJpeg");
  int32_t w = 0, h = 0;
  uint32_t first = 0;
  ASSERT_EQ(decode(jpeg.data, static_cast<intptr_t>(jpeg.size), &w, &h, &first), 0);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 2);
  // JPEG is lossy even at quality 100, so the colour is checked with a margin: red at most 8, blue
  // at least 240.
  EXPECT_LE(first & 0xFF0000, 0x080000u);
  EXPECT_GE(first & 0xFF, 0xF0u);
  // The length of 10 covers the text without its terminator. Data that is no JPEG gives an error
  // code, not a picture.
  EXPECT_EQ(decode("not a jpeg", 10, &w, &h, &first), ERR_LOADPICTURE2);
  // The jpeg reference points into this result, so it is freed only after the last use.
  FreeJPEGBuffer(request.result);
}

TEST_F(HostServices, SystemSlotsForDatesTypesAndFolders) {
  // Slots are untyped function pointers. Each cast below has to repeat the slot's real signature,
  // as the compiler cannot check it.
  const auto* t1 = static_cast<const QzPluginFunc*>(HostBaseTable()->tables[1]);
  auto date = reinterpret_cast<char* (*)()>(t1[10]);
  auto addType = reinterpret_cast<uint32_t (*)(const char*)>(t1[17]);
  auto now = reinterpret_cast<int (*)(QzTimeRecord*)>(t1[40]);
  auto folder = reinterpret_cast<int (*)(intptr_t, char*, intptr_t)>(t1[53]);
  auto release = reinterpret_cast<void (*)(void*)>(t1[12]);

  char* text = date();
  ASSERT_NE(text, nullptr);
  EXPECT_GE(std::strlen(text), 8u);
  // The text was allocated by the host, so it goes back through the host's own release slot.
  release(text);

  // Each new name gets a higher number than the one before. 0 is no type number but the answer for
  // a null or empty name.
  const uint32_t a = addType("PluginThing"), b = addType("OtherThing");
  EXPECT_GT(a, 0u);
  EXPECT_GT(b, a);
  EXPECT_EQ(addType(nullptr), 0u);
  EXPECT_EQ(addType(""), 0u);

  QzTimeRecord record{};
  ASSERT_EQ(now(&record), 1);
  // 96 bytes are twelve words of 8 bytes.
  EXPECT_EQ(record.size, 96);
  const time_t clock = std::time(nullptr);
  std::tm local{};
  localtime_r(&clock, &local);
  EXPECT_EQ(record.yearSince1900, local.tm_year);
  EXPECT_EQ(now(nullptr), 0);

  char buffer[256] = "";
  ASSERT_EQ(folder(13, buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "/tmp");
  // An unknown folder number and a missing buffer both answer 0.
  EXPECT_EQ(folder(9999, buffer, sizeof buffer), 0);
  EXPECT_EQ(folder(13, nullptr, 0), 0);
}

TEST_F(HostServices, FileSlotsMakeTemporaryNamesAndSplitLinkedNames) {
  const auto* t2 = static_cast<const QzPluginFunc*>(HostBaseTable()->tables[2]);
  auto temp = reinterpret_cast<int (*)(char*, intptr_t)>(t2[31]);
  auto split = reinterpret_cast<int (*)(const char*, int64_t*, int64_t*, char*, intptr_t)>(t2[23]);
  char a[1024] = "", b[1024] = "";
  ASSERT_EQ(temp(a, sizeof a), 1);
  // Slot 19 takes no buffer size, unlike slot 31, so the caller must bring enough room itself.
  ASSERT_EQ(reinterpret_cast<int (*)(char*)>(t2[19])(b), 1);
  EXPECT_STRNE(a, b);
  EXPECT_EQ(access(a, F_OK), 0);  // made, so that no one else takes the name
  std::remove(a);
  std::remove(b);
  char tiny[4];
  EXPECT_EQ(temp(tiny, sizeof tiny), 0);

  char chunk[1200];
  // Packs the stored name, offset 5, size 10 and the container's path into one name, which the
  // split slot must take apart again.
  ASSERT_TRUE(MakeChunkName("art/logo.svg", chunk, sizeof chunk, 5, 10, 0, "/tmp/applet.bin"));
  int64_t offset = 0, size = 0;
  char stored[256] = "";
  ASSERT_EQ(split(chunk, &offset, &size, stored, sizeof stored), 1);
  EXPECT_EQ(offset, 5);
  EXPECT_EQ(size, 10);
  EXPECT_STREQ(stored, "art/logo.svg");
  // A plain name is no error: it comes back unchanged, with -1 for both offset and size to show
  // that no container is involved.
  ASSERT_EQ(split("plain/file.txt", &offset, &size, stored, sizeof stored), 1);
  EXPECT_EQ(offset, -1);
  EXPECT_EQ(size, -1);
  EXPECT_STREQ(stored, "plain/file.txt");
  EXPECT_EQ(split("plain/file.txt", &offset, &size, stored, 5), 0);  // does not fit
}

}  // namespace
}  // namespace qz
