/*
 * Checks the table of built-in object type names from two sides. One test walks the codes below
 * OBJ_FIRST_NAMED for shape and uniqueness, the other pins chosen constants to their names and
 * numbers.
 */
#include "base/object_types.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace qz {
namespace {

TEST(ObjectTypes, EveryBuiltinCodeHasItsName) {
  int named = 0;
  std::set<std::string> seen;
  for (std::uint32_t code = 0; code < OBJ_FIRST_NAMED; ++code) {
    const char* name = BuiltinObjectTypeName(code);
    // This has to stop the test: building a std::string from a null pointer is undefined.
    ASSERT_NE(name, nullptr) << code;
    std::string s = name;
    if (code == 0) {
      EXPECT_EQ(s, "") << code;
    } else if (code == 46 || code == 47 || code == 48 || code == 58) {
      EXPECT_EQ(s, "X") << code;
    } else {
      ++named;
      EXPECT_TRUE(seen.insert(s).second) << "duplicate name " << s;
      for (char ch : s) EXPECT_TRUE((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) << s;
    }
  }
  // Codes 0 to 58 make 59 rows; less the empty name at 0 and the four "X" rows, 54 remain.
  EXPECT_EQ(named, 54);
  // The first code past the table and the largest 32-bit code must both answer null, not a read
  // beyond the last row.
  EXPECT_EQ(BuiltinObjectTypeName(OBJ_FIRST_NAMED), nullptr);
  EXPECT_EQ(BuiltinObjectTypeName(0xFFFFFFFFu), nullptr);
}

// Names and codes that other tables (layers, script constants, dumps) rely
// on, spot-checked across the table so that a shifted row shows.
TEST(ObjectTypes, NamesLineUpWithTheirCodes) {
  const std::pair<ObjectType, const char*> rows[] = {
      {OBJ_BGPIC, "BGPIC"},
      {OBJ_BRUSH, "BRUSH"},
      {OBJ_SNDMODULE, "SNDMODULE"},
      {OBJ_TEXTOBJECT, "TEXTOBJECT"},
      {OBJ_BOX, "BOX"},
      {OBJ_ANIMDISK, "ANIMDISK"},
      {OBJ_DISPLAY, "DISPLAY"},
      {OBJ_LAYER, "LAYER"},
      {OBJ_MASK, "MASK"},
      {OBJ_ALPHACHANNEL, "ALPHACHANNEL"},
      {OBJ_CLIPREGION, "CLIPREGION"},
      {OBJ_POINTER, "POINTER"},
      {OBJ_DIRECTORY, "DIRECTORY"},
      {OBJ_VECTORPATH, "VECTORPATH"},
      {OBJ_UDPOBJECT, "UDPOBJECT"},
      {OBJ_MENU, "MENU"},
  };
  for (const auto& [code, name] : rows) EXPECT_STREQ(BuiltinObjectTypeName(code), name) << code;
  EXPECT_EQ(OBJ_DISPLAY, 21u);
  EXPECT_EQ(OBJ_MENU, 57u);
  EXPECT_EQ(OBJ_FIRST_NAMED, 59u);
}

}  // namespace
}  // namespace qz
