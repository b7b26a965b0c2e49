/*
 * Runs the type-number checker on single lines, on the real object_types.h, on a small planted
 * source tree and on exemption lists. The line test works from a fixed code map, so it does not
 * depend on the header, and the header test then pins two of the codes that map assumes. The tree
 * and exemption tests go through the file system, with findings and list entries compared by file
 * and text.
 */
#include "layering/type_numbers.h"

#include <gtest/gtest.h>

#include <fstream>

namespace qz::layering {
namespace {

// Codes absent here matter too: 6, 7, 12 and 30 are no keys, so the look-alike lines that use them
// must stay unreported.
const std::map<int, std::string> kCodes = {{3, "BRUSH"},  {8, "TEXTOBJECT"}, {9, "TEXTOUT"},
                                           {11, "PRINT"}, {14, "BOX"},       {31, "ARC"}};

TEST(TypeNumbers, ReportsCopiesAndLeavesLookAlikes) {
  struct Case {
    const char* line;
    std::vector<std::string> found;
  } const cases[] = {
      {"enum TextRenderMode : int { TEXTMODE_OBJECT = 8, TEXTMODE_TEXTOUT = 9, TEXTMODE_PRINT = 11 };",
       {"TEXTMODE_OBJECT = 8", "TEXTMODE_TEXTOUT = 9", "TEXTMODE_PRINT = 11"}},
      {"constexpr uint32_t OBJ_BRUSH = 3;", {"OBJ_BRUSH = 3"}},
      {"constexpr int kPrintKind = 11;", {"kPrintKind = 11"}},
      {"enum class CurvedShape { kBox = 14, kArc = 31 };", {"kBox = 14", "kArc = 31"}},
      {"if (layer->type == 3 || 9 != h.type) return;", {"layer->type == 3", "9 != h.type"}},
      {"if (objectType == 8) {", {"objectType == 8"}},
      // Names of other things, numbers that are no codes, other operators.
      {"enum MemType { MEMTYPE_STRING = 3, MEMTYPE_BYTE = 7 };", {}},
      {"enum Kinds { FONTKIND_NATIVE = 3, ADQ_OBJECT = 6 };", {}},
      {"if (type >= 3 && type <= 9) x = 3;", {}},
      {"if (layer->type == OBJ_BRUSH) n = 30;", {}},
      {"const int width = 8, brush = 12;", {}},
      {"if (type == 3.5) {}", {}},
  };
  // Findings are compared in order and as written, so "9 != h.type" keeps its number first.
  for (const Case& c : cases) EXPECT_EQ(TypeNumbersInLine(c.line, kCodes), c.found) << c.line;
}

TEST(TypeNumbers, ReadsTheCodesOfTheRealHeader) {
  const auto codes = ReadObjectTypeCodes(QZ_LAYERING_DIR "/../../src/base/object_types.h");
  EXPECT_EQ(codes.at(3), "BRUSH");
  EXPECT_EQ(codes.at(8), "TEXTOBJECT");
  EXPECT_EQ(codes.count(0), 0u);
  EXPECT_EQ(codes.count(59), 0u);
}

TEST(TypeNumbers, PlantedTreeReportsBothCopiesAndExemptionsExcuseThem) {
  const std::filesystem::path root = QZ_LAYERING_DIR "/planted/src";
  std::vector<TypeNumber> found = CheckTypeNumbers(root, {});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].file, "engine/planted_types.h");
  EXPECT_EQ(found[0].line, 8);
  EXPECT_EQ(found[1].text, "layer->type == 3");
  // The exemption matches by file and text: it drops the comparison, while the enumerator in the
  // same file stays reported.
  found = CheckTypeNumbers(root, {{"engine/planted_types.h", "layer->type == 3", 1}});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].text, "TEXTMODE_OBJECT = 8");
}

TEST(TypeNumbers, ExemptionsNeedAReason) {
  const std::string path = testing::TempDir() + "type_number_exempt.txt";
  std::ofstream(path) << "# comment\nevent/loop.cpp|e.type == 10 # event codes\n";
  std::vector<TypeNumberExemption> list;
  std::string error;
  ASSERT_TRUE(ReadTypeNumberExemptions(path, &list, &error)) << error;
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].text, "e.type == 10");
  std::ofstream(path) << "event/loop.cpp|e.type == 10\n";
  list.clear();
  EXPECT_FALSE(ReadTypeNumberExemptions(path, &list, &error));
  EXPECT_NE(error.find(":1:"), std::string::npos);
}

}  // namespace
}  // namespace qz::layering
