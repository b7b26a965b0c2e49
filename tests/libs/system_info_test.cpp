// What the system library tells about the player, the machine, the user's
// language and country, catalogs and plug-ins, and the size of the
// library's command tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "base/error_codes.h"
#include "libs/memblock/memblock.h"
#include "libs/script_fixture.h"
#include "libs/system/system.h"
#include "platform/linux/text_encoding.h"
#include "runtime/object_registry.h"

namespace qz {
namespace {

// Sets (or with nullptr unsets) an environment variable for a scope.
class EnvScope {
 public:
  // Only the pointer to the name is kept, so the name must outlive the scope, as a string literal
  // does. The old value is copied before the variable changes.
  EnvScope(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvScope() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

class SystemInfoTest : public test::ScriptTest {
 protected:
  void SetUp() override { OpenLibraries({&kSystemLibrary, &kMemBlockLibrary}); }

  // Field `key` of the table result at stack index 1, as text.
  std::string Field(const char* key) {
    VmPushString(vm, key);
    VmGetTable(vm, 1);
    // A missing field becomes the text "nil", so tests can compare it like any other value. The
    // text is copied before the pop that follows.
    std::string out = VmType(vm, -1) == VM_TNIL ? "nil" : VmToString(vm, -1);
    VmSetTop(vm, -2);
    return out;
  }
};

TEST_F(SystemInfoTest, VersionAndPlugins) {
  ASSERT_EQ(Call("GetVersion", {}), 0);
  EXPECT_EQ(Field("application"), "QuazelitePlayer");
  EXPECT_EQ(Field("version"), "7.1");
  EXPECT_EQ(Field("platform"), "Linux");
  EXPECT_EQ(Field("bigendian"), "0");
  // This field is a table, so it is checked by type here and not through Field, which reads text.
  VmPushString(vm, "plugins");
  VmGetTable(vm, 1);
  EXPECT_EQ(VmType(vm, -1), VM_TTABLE);
  EXPECT_EQ(Text("HavePlugin", {std::string("never")}), "0 0");
  EXPECT_EQ(Text("EnablePlugin", {std::string("nosuch")}), "E1531");
  EXPECT_EQ(Text("DisablePlugin", {std::string("nosuch.qzp")}), "E1531");
  EXPECT_EQ(Text("GetPlugins", {}), "table");
  VmSetTop(vm, 0);
  // Builds the table {[1] = 2}. An options table keyed by a number is refused.
  VmNewTable(vm);
  VmPushNumber(vm, 1);
  VmPushNumber(vm, 2);
  VmSetTable(vm, -3);
  SetGlobal("badoptions");
  EXPECT_EQ(Text("LoadPlugin", {std::string("never"), test::Global{"badoptions"}}), "E1055");
}

TEST_F(SystemInfoTest, MemoryLanguageAndCountry) {
  EXPECT_EQ(Text("GetMemoryInfo", {2.0}), "E1055");
  ASSERT_EQ(Call("GetMemoryInfo", {1.0}), 0);
  double reported = VmToNumber(vm, 1);
  std::ifstream meminfo("/proc/meminfo");
  double kib = 0;
  // The file is read word by word, so labels, numbers and units all pass through key until
  // "MemFree:" turns up; the next word is then its amount in KiB.
  for (std::string key; meminfo >> key;) {
    if (key == "MemFree:") {
      meminfo >> kib;
      break;
    }
  }
  // Guards the comparison below: had the label not been found, kib would still be 0 and so would
  // the tolerance.
  ASSERT_GT(kib, 0);
  // The two readings are taken at different moments while other processes allocate, so they may
  // differ by a tenth. The command reports bytes, hence the factor 1024.
  EXPECT_NEAR(reported, kib * 1024, kib * 1024 * 0.1);

  {
    EnvScope lang("LANG", nullptr);
    // Without LANG the results are 18 and 38, the entries whose codes are question marks in the
    // checks further down. Neither call fails.
    EXPECT_EQ(Text("GetSystemLanguage", {}), "18");
    EXPECT_EQ(Text("GetSystemCountry", {}), "38");
  }
  {
    EnvScope lang("LANG", "de_DE.UTF-8");
    EXPECT_EQ(Text("GetSystemLanguage", {}), "1");
    EXPECT_EQ(Text("GetSystemCountry", {}), "2");
  }
  ASSERT_EQ(Call("GetLanguageInfo", {18.0}), 0);
  EXPECT_EQ(Field("code") + " " + Field("name"), "?? unknown");
  ASSERT_EQ(Call("GetLanguageInfo", {1.0}), 0);
  EXPECT_EQ(Field("code") + " " + Field("name"), "de german");
  ASSERT_EQ(Call("GetCountryInfo", {38.0}), 0);
  EXPECT_EQ(Field("alpha2") + " " + Field("alpha3"), "?? ???");
  // Country 0 is a real entry, Great Britain, so 0 cannot serve as the mark for an unknown
  // country.
  ASSERT_EQ(Call("GetCountryInfo", {0.0}), 0);
  EXPECT_EQ(Field("alpha2") + " " + Field("alpha3"), "GB GBR");
}

TEST_F(SystemInfoTest, FoldersTextModeCatalogsAndConstants) {
  EnvScope home("HOME", "/home/someone");
  EnvScope user("USER", "someone");
  ASSERT_EQ(Call("GetSystemInfo", {}), 0);
  EXPECT_EQ(Field("userhome"), "/home/someone");
  EXPECT_EQ(Field("username"), "someone");
  EXPECT_EQ(Field("tempfiles"), "/tmp");
  // Fields that have no meaning on this platform are left out of the table, not set to an empty
  // text.
  EXPECT_EQ(Field("windows"), "nil");
  char folder[64];
  // An unknown folder number returns 0 and is not an error.
  EXPECT_EQ(GetSystemFolder(99, folder, sizeof(folder)), 0);

  EXPECT_EQ(Text("IsUnicode", {}), "1");
  // The text mode lives outside the VM, so the test sets it back to UTF-8 below; otherwise later
  // tests would run in Latin-1.
  TextMode.store(kTextLatin1);
  EXPECT_EQ(Text("IsUnicode", {}), "0");
  TextMode.store(kTextUtf8);

  EXPECT_EQ(Text("GetCatalogString", {1.0, std::string("dflt")}), "'dflt'");
  // A catalog that does not exist is no error: the script carries on with its default strings, and
  // closing with none open is accepted too.
  EXPECT_EQ(Text("OpenCatalog", {std::string("nosuch.catalog")}), "");
  EXPECT_EQ(Text("GetCatalogString", {1.0, std::string("dflt")}), "'dflt'");
  EXPECT_EQ(Text("CloseCatalog", {}), "");

  EXPECT_EQ(Text("GetConstant", {std::string("#ERR_MEM")}), "1000");
  EXPECT_EQ(Text("GetConstant", {std::string("#ERR_SORTFUNC")}), "1362");
  EXPECT_EQ(Text("GetConstant", {std::string("#PLUGINCAPS_AUDIOADAPTER")}), "65536");
}

TEST_F(SystemInfoTest, ApplicationAndProgram) {
  ASSERT_EQ(Call("GetApplicationInfo", {}), 0);
  // Each field must be present even if the applet gives no value for it, so that scripts can read
  // it without a nil check.
  for (const char* key : {"title", "version", "copyright", "author", "description", "identifier"})
    EXPECT_NE(Field(key), "nil") << key;
  ASSERT_EQ(Call("GetProgramInfo", {}), 0);
  EXPECT_EQ(VmToNumber(vm, 1), 1);  // a compiled applet
  EXPECT_EQ(Text("GetCommandLine", {}), "table 0 0");
}

}  // namespace
}  // namespace qz
