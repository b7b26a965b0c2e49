// Object data on timers and memory blocks, object queries, constants and
// switches, and OpenURL handing a hostile URL to xdg-open as one argument.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/error_codes.h"
#include "libs/memblock/memblock.h"
#include "libs/script_fixture.h"
#include "libs/system/system.h"
#include "runtime/errors.h"
#include "support/temp_files.h"

namespace qz {
namespace {

class SystemObjectsTest : public test::ScriptTest {
 protected:
  void SetUp() override { OpenLibraries({&kSystemLibrary, &kMemBlockLibrary}); }
};

// The type numbers that scripts pass to name a kind of object. GetObjectType returns the same 53
// for a timer.
constexpr double kTimer = 53, kMemory = 39;

TEST_F(SystemObjectsTest, NamedValuesOnTimersAndBlocks) {
  ASSERT_EQ(Call("StartTimer", {1.0}), 0);
  ASSERT_EQ(Call("SetObjectData", {kTimer, 1.0, std::string("Key"), 1.0}), 0);
  // Names ignore case, so this replaces the value stored as "Key" and also changes it from a
  // number to a string.
  ASSERT_EQ(Call("SetObjectData", {kTimer, 1.0, std::string("key"), std::string("two")}), 0);
  EXPECT_EQ(Text("GetObjectData", {kTimer, 1.0, std::string("KEY")}), "'two'");
  ASSERT_EQ(Call("SetObjectData", {kTimer, 1.0, std::string("other"), 3.0}), 0);
  ASSERT_EQ(Call("ClearObjectData", {kTimer, 1.0, std::string("Key")}), 0);
  EXPECT_EQ(Text("HaveObjectData", {kTimer, 1.0, std::string("key")}), "0");
  EXPECT_EQ(Text("HaveObjectData", {kTimer, 1.0, std::string("other")}), "1");
  EXPECT_EQ(Text("GetObjectData", {kTimer, 1.0, std::string("missing")}), "E1496");
  // The message has to name the key that was not found; it may stand in the error's text or in its
  // detail.
  EXPECT_EQ(ErrorName(ERR_FINDOBJECTDATA).find("missing") != std::string::npos ||
                std::string(GetErrorDetail()).find("missing") != std::string::npos,
            true);
  EXPECT_EQ(Text("ClearObjectData", {kTimer, 1.0, std::string("missing")}), "E1496");
  EXPECT_EQ(Text("SetObjectData", {kTimer, 1.0, std::string(""), 1.0}), "E1055");
  // A known type with no such object gives E1041, while a type that cannot carry data, as in the
  // next line, gives E1078.
  EXPECT_EQ(Text("SetObjectData", {kTimer, 2.0, std::string("k"), 1.0}), "E1041");
  EXPECT_EQ(Text("SetObjectData", {22.0, 1.0, std::string("k"), 1.0}), "E1078");

  // Copies keep what the target has, unless told to overwrite.
  ASSERT_EQ(Call("AllocMem", {5.0, 4.0}), 0);
  ASSERT_EQ(Call("SetObjectData", {kMemory, 5.0, std::string("other"), 9.0}), 0);
  ASSERT_EQ(Call("SetObjectData", {kTimer, 1.0, std::string("new"), 4.0}), 0);
  // The timer holds other = 3 and new = 4, the block other = 9. A plain copy adds new and leaves
  // the 9; the later copy with a final 1 turns it into 3.
  ASSERT_EQ(Call("CopyObjectData", {kTimer, 1.0, kMemory, 5.0}), 0);
  EXPECT_EQ(Text("GetObjectData", {kMemory, 5.0, std::string("other")}), "9");
  EXPECT_EQ(Text("GetObjectData", {kMemory, 5.0, std::string("new")}), "4");
  ASSERT_EQ(Call("CopyObjectData", {kTimer, 1.0, kMemory, 5.0, 1.0}), 0);
  EXPECT_EQ(Text("GetObjectData", {kMemory, 5.0, std::string("other")}), "3");
  // Without a name the command clears all values of the object.
  ASSERT_EQ(Call("ClearObjectData", {kTimer, 1.0}), 0);
  EXPECT_EQ(Text("HaveObjectData", {kTimer, 1.0, std::string("new")}), "0");
  // Stopping the timer and freeing the block release the rest (the leak
  // checker of the sanitizer build sees any node left).
  ASSERT_EQ(Call("SetObjectData", {kTimer, 1.0, std::string("last"), 1.0}), 0);
  ASSERT_EQ(Call("StopTimer", {1.0}), 0);
}

TEST_F(SystemObjectsTest, ObjectQueries) {
  EXPECT_EQ(Text("GetObjects", {kTimer}), "table 0");
  ASSERT_EQ(Call("StartTimer", {test::Nil{}}), 0);
  void* automatic = VmToUserdata(vm, 1);
  ASSERT_EQ(Call("StartTimer", {7.0}), 0);
  ASSERT_EQ(Call("GetObjects", {kTimer}), 0);
  EXPECT_EQ(VmToNumber(vm, 2), 2);
  // Entries count from 0 and follow the order in which the timers were started. An automatic id
  // comes back as the same userdata the script was given.
  VmRawGetI(vm, 1, 0);
  EXPECT_EQ(VmToUserdata(vm, -1), automatic);
  VmRawGetI(vm, 1, 1);
  EXPECT_EQ(VmToNumber(vm, -1), 7);
  EXPECT_EQ(Text("GetObjectType", {automatic}), "53");
  // The address is made up, so the command must look it up among known ids and never read through
  // it. An unknown one gives -1, but a plain number is an error.
  EXPECT_EQ(Text("GetObjectType", {reinterpret_cast<void*>(12345)}), "-1");
  EXPECT_EQ(Text("GetObjectType", {1.0}), "E1492");
  EXPECT_EQ(Text("HaveObject", {kTimer, 7.0}), "1");
  EXPECT_EQ(Text("HaveObject", {kMemory, 7.0}), "0");
  EXPECT_EQ(Text("GetConstant", {std::string("#NOPE")}), "E1042");
  EXPECT_EQ(Text("GetConstant", {std::string("#DOUBLE")}), "12");
  // The offset counts bytes: 100 + 28 = 128. Nothing is read at the address, so any number will
  // do.
  EXPECT_EQ(Text("IncreasePointer", {reinterpret_cast<void*>(100), 28.0}), "userdata");
  EXPECT_EQ(VmToUserdata(vm, 1), reinterpret_cast<void*>(128));
  ASSERT_EQ(Call("DecreasePointer", {reinterpret_cast<void*>(100), 1.0}), 0);
  EXPECT_EQ(VmToUserdata(vm, 1), reinterpret_cast<void*>(99));
}

TEST_F(SystemObjectsTest, CompatibilitySwitches) {
  // The defaults are checked first, so that the flips below are known to come from LegacyControl.
  // Its switch names ignore case.
  EXPECT_TRUE(SingleMusic());
  EXPECT_FALSE(LineBasedShapes());
  ASSERT_EQ(Call("LegacyControl", {std::string("SingleMusic"), 0.0}), 0);
  ASSERT_EQ(Call("LegacyControl", {std::string("linebasedshapes"), 1.0}), 0);
  EXPECT_FALSE(SingleMusic());
  EXPECT_TRUE(LineBasedShapes());
  EXPECT_EQ(Text("LegacyControl", {std::string("nosuch"), 1.0}), "E1222");
}

TEST_F(SystemObjectsTest, OpenUrlGivesTheUrlToXdgOpenAsOneArgument) {
  testsupport::TempDir dir("qzurl");
  std::string stub = dir / "xdg-open";
  // The stub writes each argument on a line of its own into a file named after itself with ".args"
  // added. A URL split at its space would therefore show up as two lines.
  testsupport::WriteFile(stub, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n");
  std::filesystem::permissions(stub, std::filesystem::perms::owner_all);
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // The stub's folder goes in front, so it is found before any installed xdg-open, while the rest
  // of the path stays usable.
  setenv("PATH", (dir.path() + ":" + path).c_str(), 1);
  // Holds characters a shell would act on: separators, expansions, command substitutions, both
  // kinds of quote, a pipe and a space.
  const std::string url = "http://x/?a=1;touch${IFS}pwned&b=$(id)`id`'\"|x y";
  int code = Call("OpenURL", {url});
  // PATH is restored before the result is asserted, because a failing ASSERT leaves the test at
  // once.
  setenv("PATH", path.c_str(), 1);
  ASSERT_EQ(code, 0);
  // The file is read straight after the call, which relies on OpenURL returning only once the stub
  // has finished. The closing line break comes from the stub.
  EXPECT_EQ(testsupport::ReadFile(stub + ".args"), url + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
}

}  // namespace
}  // namespace qz
