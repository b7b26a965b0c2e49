/*
 * Checks how GetDisplayOptions turns a script's options table into geometry and effect settings,
 * and which values it refuses. A test builds the table on the VM stack, Parse runs a small C
 * handler in a protected call, and the handler passes the table to GetDisplayOptions and stores
 * what comes back in the fixture. There are therefore two outcomes to check in order: Parse's
 * return value says whether the protected call itself succeeded, and only then does result hold
 * the option code's own answer.
 */
#include "graphics/draw/draw_options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "base/error_codes.h"
#include "engine/vm.h"
#include "runtime/errors.h"

namespace qz {
namespace {

// Runs GetDisplayOptions as a command would, on a 100 x 50 object, with the
// arguments `push` leaves: the last one is the options table.
class DisplayOptionsTest : public testing::Test {
 protected:
  void SetUp() override { vm = VmOpen(); }
  void TearDown() override { VmClose(vm); }

  // The handler goes onto the emptied stack first, so the argument count is the stack top minus
  // one. Neither display, effect nor result is cleared here. If the call failed before the handler
  // ran, result would still hold the previous answer, which is why tests assert on Parse before
  // reading it.
  int Parse(const std::function<void()>& push, uint32_t flags = DOF_RESET | DOF_TABLE_REQUIRED) {
    current = this;
    flags_ = flags;
    VmSetTop(vm, 0);
    VmPushCClosure(vm, &Handler, 0);
    push();
    return VmPCall(vm, VmGetTop(vm) - 1, 0, 0);
  }

  // {key = value, ...} with numbers, or with strings for values in quotes.
  void PushTable(std::initializer_list<std::pair<const char*, std::string>> rows) {
    // Quotes mark a string, so "\"50%\"" arrives as the text 50%. Unquoted text other than true
    // goes through std::stod, which throws on words but accepts nan; the NaN scale case relies on
    // that.
    VmNewTable(vm);
    for (const auto& [key, value] : rows) {
      VmPushString(vm, key);
      if (value.size() >= 2 && value.front() == '"') {
        VmPushString(vm, value.substr(1, value.size() - 2).c_str());
      } else if (value == "true") {
        VmPushBoolean(vm, 1);
      } else {
        VmPushNumber(vm, std::stod(value));
      }
      // Key and value sit above the table, hence index -3. The call removes both, leaving the
      // table on top for the next row and finally as the last argument.
      VmSetTable(vm, -3);
    }
  }
  int ParseTable(std::initializer_list<std::pair<const char*, std::string>> rows) {
    return Parse([&] { PushTable(rows); });
  }

  // Static because the VM takes a plain function pointer; current leads back to the running
  // fixture. The assignment binds tighter than the comma, so result receives the error code while
  // the handler returns 0, meaning no script results. With no arguments it passes index 1, which
  // names an absent argument.
  static int Handler(VmState* state) {
    DisplayOptionsTest* t = current;
    return t->result = GetDisplayOptions(state, VmGetTop(state) == 0 ? 1 : VmGetTop(state), 100, 50, 0, 0, 0,
                                         &t->display, &t->effect, t->flags_),
           0;
  }

  static inline DisplayOptionsTest* current = nullptr;
  VmState* vm = nullptr;
  DisplayOptions display{};
  EffectOptions effect{};
  // Starts at a value that is not success, so a first call that never reached the handler cannot
  // pass for 0.
  int result = -1;
  uint32_t flags_ = 0;
};

// The tolerance allows for trigonometric rounding: in doubles, the cosine of 90 degrees is about
// 6e-17 rather than 0.
void ExpectMatrix(const DisplayOptions& o, double a, double b, double c, double d) {
  EXPECT_NEAR(o.matrix[0], a, 1e-12);
  EXPECT_NEAR(o.matrix[1], b, 1e-12);
  EXPECT_NEAR(o.matrix[2], c, 1e-12);
  EXPECT_NEAR(o.matrix[3], d, 1e-12);
}

TEST_F(DisplayOptionsTest, DefaultsWithoutATable) {
  // DOF_TABLE_REQUIRED is set here too, so an argument that is absent altogether is accepted; only
  // one of the wrong type is refused.
  ASSERT_EQ(Parse([] {}), 0);
  ASSERT_EQ(result, 0);
  ExpectMatrix(display, 1, 0, 0, 1);
  EXPECT_EQ(display.scaleX, 1.0);
  EXPECT_EQ(effect.shadow.color, 0x80000000u);
  EXPECT_EQ(effect.shadow.size, 4);
  EXPECT_EQ(effect.shadow.direction, 3);
  EXPECT_EQ(effect.shadow.radius, 5.0);
  // This is the default radius divided by three, 5 / 3.
  EXPECT_EQ(effect.shadow.sigma, 1.6666666666666667);
  EXPECT_EQ(effect.border.size, 2);
  EXPECT_EQ(effect.composite, 0);
}

TEST_F(DisplayOptionsTest, GeometryKeys) {
  ASSERT_EQ(ParseTable({{"rotate", "90"}}), 0);
  EXPECT_EQ(result, 0);
  ExpectMatrix(display, 0, -1, 1, 0);

  ASSERT_EQ(ParseTable({{"rotate", "370"}}), 0);
  // Angles wrap at a full turn: 370 - 360 = 10.
  EXPECT_DOUBLE_EQ(display.rotate, 10);

  // A negative scale mirrors and is allowed; zero is what gets refused.
  ASSERT_EQ(ParseTable({{"scalex", "-1"}}), 0);
  ExpectMatrix(display, -1, 0, 0, 1);

  // "width" alone keeps the object's height; with a scale it is ignored.
  ASSERT_EQ(ParseTable({{"width", "200"}}), 0);
  // The factor is the requested width over the object's: 200 / 100 = 2.
  ExpectMatrix(display, 2, 0, 0, 1);
  ASSERT_EQ(ParseTable({{"width", "200"}, {"scaley", "3"}}), 0);
  ExpectMatrix(display, 1, 0, 0, 3);
  // The vertical factor must return to 1 here, so the scaley of 3 from the previous parse may not
  // linger.
  ASSERT_EQ(ParseTable({{"width", "100"}}), 0);
  ExpectMatrix(display, 1, 0, 0, 1);

  ASSERT_EQ(ParseTable({{"anchorx", "1"}, {"anchory", "0.5"}}), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(display.anchorX, 1.0);
  EXPECT_EQ(display.anchorY, 0.5);
}

TEST_F(DisplayOptionsTest, ExplicitTransform) {
  ASSERT_EQ(Parse([&] {
              VmNewTable(vm);
              VmPushString(vm, "transform");
              VmNewTable(vm);
              const double m[4] = {2, 0.5, 0, 1};
              for (int i = 0; i < 4; ++i) {
                VmPushNumber(vm, i);
                VmPushNumber(vm, m[i]);
                VmSetTable(vm, -3);
              }
              // The inner table is complete, with its indices counted from 0; this stores it under
              // "transform" in the outer one.
              VmSetTable(vm, -3);
              VmPushString(vm, "scalex");  // not read beside a transform
              // A scale of zero is an error when it is read, so the success below proves that the
              // key was skipped.
              VmPushNumber(vm, 0);
              VmSetTable(vm, -3);
            }),
            0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(display.explicitMatrix, 1);
  ExpectMatrix(display, 2, 0.5, 0, 1);
}

TEST_F(DisplayOptionsTest, RefusedValues) {
  struct Case {
    const char* key;
    std::string value;
    int err;
  };
  // A bordersize of 0 passes because the border is off; ShadowAndBorder has the same value refused
  // with it on.
  const Case cases[] = {
      {"scalex", "0", ERR_WRONGUSAGE},
      {"scaley", "0", ERR_WRONGUSAGE},
      {"scalex", "nan", ERR_WRONGUSAGE},
      {"anchorx", "1.5", ERR_WRONGUSAGE},
      {"anchory", "-0.1", ERR_WRONGUSAGE},
      {"insertpos", "-1", ERR_INVINSERT},
      {"bordersize", "0", 0},
      {"transparency", "300", 0},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(ParseTable({{c.key, c.value}}), 0) << c.key;
    EXPECT_EQ(result, c.err) << c.key << "=" << c.value;
  }
  // 300 is clamped to 255. This reads what the last row of the table left behind, so the
  // transparency row has to stay last.
  EXPECT_EQ(effect.transparency, 255);
  // A non-table last argument only with flag 2, naming its index.
  ASSERT_EQ(Parse([&] {
              VmPushNumber(vm, 1);
              VmPushNumber(vm, 5);
            }),
            0);
  EXPECT_EQ(result, ERR_TABEXPECTED);
  // Two numbers were pushed and the last argument is taken as the options, hence index 2.
  EXPECT_EQ(GetErrorArgIndex(), 2);
  ASSERT_EQ(Parse([&] { VmPushNumber(vm, 5); }, DOF_RESET), 0);
  EXPECT_EQ(result, 0);
}

TEST_F(DisplayOptionsTest, SingularOrZeroCornerTransformsAreRefused) {
  // The first matrix is invertible but has zeros on its diagonal; it is refused here although
  // rotate = 90 yields the same values. The second has determinant 1 * 4 - 2 * 2 = 0, and the
  // third holds an infinity.
  for (const auto& m : {std::array<double, 4>{0, -1, 1, 0}, std::array<double, 4>{1, 2, 2, 4},
                        std::array<double, 4>{1, 0, 0, 1.0 / 0.0}}) {
    ASSERT_EQ(Parse([&] {
                VmNewTable(vm);
                VmPushString(vm, "transform");
                VmNewTable(vm);
                for (int i = 0; i < 4; ++i) {
                  VmPushNumber(vm, i);
                  VmPushNumber(vm, m[static_cast<size_t>(i)]);
                  VmSetTable(vm, -3);
                }
                VmSetTable(vm, -3);
              }),
              0);
    EXPECT_EQ(result, ERR_WRONGUSAGE) << m[0] << " " << m[1] << " " << m[2] << " " << m[3];
  }
}

TEST_F(DisplayOptionsTest, ShadowAndBorder) {
  // Shadow keys are checked only with the shadow on.
  ASSERT_EQ(ParseTable({{"shadowsize", "-5"}}), 0);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(ParseTable({{"shadow", "true"}, {"shadowsize", "-5"}}), 0);
  EXPECT_EQ(result, ERR_WRONGUSAGE);
  ASSERT_EQ(ParseTable({{"shadow", "true"}, {"shadowradius", "0.5"}}), 0);
  EXPECT_EQ(result, ERR_WRONGUSAGE);
  ASSERT_EQ(ParseTable({{"shadow", "true"}, {"shadowsigma", "0"}}), 0);
  EXPECT_EQ(result, ERR_WRONGUSAGE);
  // 4278190335 is 0xFF0000FF, beyond the signed 32-bit range, so the top bit must survive the
  // conversion from a script number.
  ASSERT_EQ(ParseTable({{"shadow", "true"}, {"shadowcolor", "4278190335"}, {"shadowdir", "6"}}), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(effect.shadow.color, 0xFF0000FFu);
  EXPECT_EQ(effect.shadow.direction, 6);
  EXPECT_EQ(effect.composite, 1);

  ASSERT_EQ(ParseTable({{"border", "true"}, {"bordersize", "0"}}), 0);
  EXPECT_EQ(result, ERR_WRONGUSAGE);
  ASSERT_EQ(ParseTable({{"border", "true"}, {"bordercolor", "255"}}), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(effect.border.color, 255u);
  EXPECT_EQ(effect.composite, 1);
}

TEST_F(DisplayOptionsTest, EffectKeys) {
  // A percentage is taken of 255 and truncated: 127.5 becomes 127. The keys tint and tintcolor
  // share one filter slot, with the colour in the first integer and the amount in the second.
  ASSERT_EQ(ParseTable({{"transparency", "\"50%\""}, {"tint", "10"}, {"tintcolor", "16711680"}}), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(effect.transparency, 127);
  EXPECT_EQ(effect.filters.slots[FILTER_TINT].on, 1);
  EXPECT_EQ(effect.filters.slots[FILTER_TINT].ints[0], 0xFF0000);
  EXPECT_EQ(effect.filters.slots[FILTER_TINT].ints[1], 10);
  EXPECT_EQ(effect.composite, 1);

  ASSERT_EQ(ParseTable({{"name", "\"layer one\""}, {"insertpos", "3"}}), 0);
  EXPECT_EQ(result, 0);
  EXPECT_STREQ(effect.name, "layer one");
  EXPECT_EQ(effect.insertPos, 3);
  // A name and a position alone need no compositing, and the 1 left by the previous parse must be
  // gone.
  EXPECT_EQ(effect.composite, 0);

  const std::string longName = "\"" + std::string(256, 'n') + "\"";
  ASSERT_EQ(ParseTable({{"name", longName}}), 0);
  EXPECT_EQ(result, ERR_NAMETOOLONG);
}

TEST_F(DisplayOptionsTest, FilterEntries) {
  // {filters = {{name = "Blur", priority = 3, args = {2}}, {name = "sepiatone", args = {"50%"}}}}
  auto pushFilters = [&](const std::function<void()>& entries) {
    // The entries callback runs with the filters table on top and must leave it there, since the
    // closing VmSetTable expects it as the value for "filters".
    return Parse([&] {
      VmNewTable(vm);
      VmPushString(vm, "filters");
      VmNewTable(vm);
      entries();
      VmSetTable(vm, -3);
    });
  };
  // The index is pushed before the new table, so once the fields are filled in, the two form the
  // key and value of one row.
  auto entry = [&](int index, const std::function<void()>& fields) {
    VmPushNumber(vm, index);
    VmNewTable(vm);
    fields();
    VmSetTable(vm, -3);
  };
  // A null text selects the number, which also lets a test give a name of the wrong type.
  auto field = [&](const char* key, const char* text, double number) {
    VmPushString(vm, key);
    if (text)
      VmPushString(vm, text);
    else
      VmPushNumber(vm, number);
    VmSetTable(vm, -3);
  };
  ASSERT_EQ(pushFilters([&] {
              entry(0, [&] {
                field("name", "Blur", 0);
                field("priority", nullptr, 3);
                VmPushString(vm, "args");
                VmNewTable(vm);
                VmPushNumber(vm, 0);
                VmPushNumber(vm, 2);
                // The first call puts the 2 into args; the second puts args into the entry.
                VmSetTable(vm, -3);
                VmSetTable(vm, -3);
              });
              entry(1, [&] {
                field("name", "sepiatone", 0);
                VmPushString(vm, "args");
                VmNewTable(vm);
                VmPushNumber(vm, 0);
                VmPushString(vm, "50%");
                VmSetTable(vm, -3);
                VmSetTable(vm, -3);
              });
              entry(2, [&] { field("name", "waterripple", 0); });
            }),
            0);
  ASSERT_EQ(result, 0);
  const FilterChain& f = effect.filters;
  // The entry spelled the name "Blur", so this slot being on shows that case does not matter.
  EXPECT_EQ(f.slots[FILTER_BLUR].on, 1);
  EXPECT_EQ(f.slots[FILTER_BLUR].priority, 3);
  EXPECT_EQ(f.slots[FILTER_BLUR].floats[0], 2.0f);
  EXPECT_EQ(f.slots[FILTER_SEPIATONE].ints[0], 127);
  // Defaults fill what the entry leaves out: integers first, then floats.
  EXPECT_EQ(f.slots[FILTER_WATERRIPPLE].ints[0], 32);
  EXPECT_EQ(f.slots[FILTER_WATERRIPPLE].ints[1], 1);
  EXPECT_EQ(f.slots[FILTER_WATERRIPPLE].floats[1], 0.5f);
  EXPECT_EQ(effect.composite, 1);

  struct Bad {
    const char* name;
    int err;
  };
  // A null name builds an entry with only a priority, to reach the error for a nameless filter.
  for (const Bad& bad : {Bad{"nosuchfilter", ERR_UNKNOWNFILTER}, Bad{nullptr, ERR_NOFILTERNAME}}) {
    ASSERT_EQ(pushFilters([&] {
                entry(0, [&] {
                  if (bad.name)
                    field("name", bad.name, 0);
                  else
                    field("priority", nullptr, 1);
                });
              }),
              0);
    EXPECT_EQ(result, bad.err);
  }
  ASSERT_EQ(pushFilters([&] {
              VmPushNumber(vm, 0);
              // A bare number stands where an entry table belongs, which has its own error code,
              // distinct from that of a non-table options argument.
              VmPushNumber(vm, 7);
              VmSetTable(vm, -3);
            }),
            0);
  EXPECT_EQ(result, ERR_TABEXPECTED2);
  // A numeric name is refused, not converted to text.
  ASSERT_EQ(pushFilters([&] { entry(0, [&] { field("name", nullptr, 4); }); }), 0);
  EXPECT_EQ(result, ERR_STRTABLEARG);
}

}  // namespace
}  // namespace qz
