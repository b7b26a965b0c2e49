// GetAttribute: display rows (the current display and by ID, strings and
// multi-value answers), counts, intervals and timeouts, event handlers with
// the unknown-tag error, and kinds without a row.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/error_codes.h"
#include "graphics/graphics.h"
#include "display/attributes.h"
#include "display/display.h"
#include "display/display_object.h"
#include "engine/vm.h"
#include "event/event_loop.h"
#include "platform/linux/timers.h"
#include "platform/linux/wakeup.h"
#include "runtime/errors.h"
#include "runtime/event_queue.h"
#include "runtime/library_module.h"
#include "runtime/library_services.h"
#include "runtime/runtime_lists.h"
#include "support/test_runtime.h"

namespace qz {
namespace {

// Gives each test a fresh runtime with one 320 x 200 display, ID 7, selected as the current one.
// Queries run as protected VM calls, so a refusal comes back as an error code that the test can
// compare.
class AttributeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure inside a helper returns only from that helper; the wrapper ends SetUp as
    // well, so vm is never taken from a half-built runtime.
    ASSERT_NO_FATAL_FAILURE(runtime_.Build(0));
    vm = runtime_.vm;
    ASSERT_NO_FATAL_FAILURE(runtime_.StartEvents());
    ASSERT_EQ(runtime_.OpenLibraries({&kEventLibrary}), 0);
    ASSERT_EQ(InitDisplayList(), 0);
    // Displays are counted through the object registry, as the display library registers them.
    ASSERT_EQ(RegisterObjectType(DisplayListHead()), 0);
    display = NewDisplayRecord();
    ASSERT_NE(display, nullptr);
    display->width = 320;
    display->height = 200;
    std::snprintf(display->title, sizeof display->title, "%s", "Attribute test");
    // Only these two flags are set; the display rows below expect 1 for them and 0 for
    // ATTRSIZEABLE and ATTRFIXED.
    display->flags = DISPF_BORDERLESS | DISPF_NOCLOSE;
    ASSERT_EQ(AddDisplay(display, ObjectID{7, nullptr}), 0);
    SelectDisplayObject(display, true);
  }
  void TearDown() override {
    // The displays go first because freeing them takes the VM, which the runtime tears down last.
    FreeAllDisplays(vm);
    FreeObjectRegistry();
    runtime_.TearDown();  // the event library, its timers, the queue
    vm = nullptr;
  }
  test::TestRuntime runtime_;
  // GetAttribute(type, id, attribute); the error code, results left on the stack.
  template <typename PushId>
  int Get(int type, PushId pushId, int attribute) {
    // Dropping the previous call's results leaves only the new ones after the call, so index 1 is
    // the first answer and VmGetTop counts them.
    VmSetTop(vm, 0);
    VmPushCClosure(vm, CmdGetAttribute, 0);
    VmPushNumber(vm, type);
    // The ID is pushed by the caller because event handlers are asked for by name, while other
    // kinds use a number.
    pushId();
    VmPushNumber(vm, attribute);
    return VmPCall(vm, 3, VM_MULTRET, 0);
  }
  int Get(int type, int id, int attribute) {
    return Get(
        type, [&] { VmPushNumber(vm, id); }, attribute);
  }
  double Num(int index) { return VmToNumber(vm, index); }
  std::string Str(int index) {
    const char* s = VmToString(vm, index);
    // A value without a string form becomes "", as std::string cannot be built from null.
    return s != nullptr ? s : "";
  }

  VmState* vm = nullptr;
  Display* display = nullptr;
};

// The graphics library's open makes GetAttribute a script command.
TEST_F(AttributeTest, GraphicsLibraryRegistersGetAttribute) {
  ASSERT_EQ(OpenLibrary(vm, kGraphicsLibrary), 0);
  VmSetTop(vm, 0);
  // The command is looked up under its lower-case name. The lookup replaces the key with the
  // function, so the arguments can be pushed straight on top of it.
  VmPushString(vm, "getattribute");
  VmGetTable(vm, VM_GLOBALSINDEX);
  ASSERT_EQ(VmType(vm, -1), VM_TFUNCTION);
  // Type 21 is OBJ_DISPLAY, and ID 0 asks for the current display.
  VmPushNumber(vm, 21);
  VmPushNumber(vm, 0);
  VmPushNumber(vm, ATTRWIDTH);
  ASSERT_EQ(VmPCall(vm, 3, VM_MULTRET, 0), 0);
  EXPECT_EQ(Num(-1), 320);
}

TEST_F(AttributeTest, DisplayRowsOfTheCurrentDisplayAndById) {
  // Display 0 is the current display.
  ASSERT_EQ(Get(21, 0, ATTRWIDTH), 0);
  EXPECT_EQ(Num(-1), 320);
  ASSERT_EQ(Get(21, 7, ATTRHEIGHT), 0);
  EXPECT_EQ(Num(-1), 200);
  ASSERT_EQ(Get(21, 7, ATTRTITLE), 0);
  EXPECT_EQ(Str(-1), "Attribute test");
  struct Flag {
    int attribute;
    double expected;
  } flags[] = {{ATTRBORDERLESS, 1},
               {ATTRNOCLOSE, 1},
               {ATTRSIZEABLE, 0},
               {ATTRFIXED, 0},
               {ATTRMODE, DISPMODE_WINDOWED},
               {ATTRSCALEMODE, 0},
               {ATTRSCALEWIDTH, 320},
               {ATTRSCALEHEIGHT, 200},
               {ATTRMAXIMIZED, 0},
               {ATTRDOUBLEBUFFER, 0},
               {ATTRPOINTER, -1},
               {ATTRMENU, -1},
               {ATTRHOSTSCALEX, 1.0}};
  for (const Flag& f : flags) {
    ASSERT_EQ(Get(21, 7, f.attribute), 0) << f.attribute;
    EXPECT_EQ(Num(-1), f.expected) << f.attribute;
  }
  ASSERT_EQ(Get(21, 0, ATTRADAPTER), 0);
  EXPECT_EQ(Str(-1), "inbuilt");
}

// The picture, pointer, current font and alpha intensity a display row
// answers come from the services of the bgpic, graphics, text and brush
// libraries; without them the row answers from the display alone.
TEST_F(AttributeTest, DisplayRowsReadTheServicesOfTheLibrariesAbove) {
  // Each row is asked with and without the services. ATTRRAWWIDTH stays 320 in both columns,
  // because the shown picture's 640 replaces only the plain width.
  const struct {
    int attribute;
    double alone;  // NaN: refused with ERR_UNKNOWNATTR
    double served;
  } cases[] = {
      {ATTRWIDTH, 320, 640},
      {ATTRHEIGHT, 200, 480},
      {ATTRRAWWIDTH, 320, 320},
      {ATTRBGPIC, 0, 5},
      {ATTRLAYERS, 0, 3},
      {ATTRSPRITES, 0, 2},
      {ATTRPOINTER, -1, 9},
      {ATTRALPHAINTENSITY, 255, 128},
      {ATTRFONTSIZE, NAN, 1000 + ATTRFONTSIZE},
      {ATTRFONTAA, NAN, 1000 + ATTRFONTAA},
  };
  const auto check = [&](bool served) {
    for (const auto& c : cases) {
      SCOPED_TRACE("attribute " + std::to_string(c.attribute) + (served ? " served" : " alone"));
      const double want = served ? c.served : c.alone;
      // NaN equals nothing, itself included, so the refused rows have to be found with isnan.
      if (std::isnan(want)) {
        EXPECT_EQ(Get(21, 7, c.attribute), ERR_UNKNOWNATTR);
        continue;
      }
      ASSERT_EQ(Get(21, 7, c.attribute), 0);
      EXPECT_EQ(Num(-1), want);
    }
  };
  check(false);

  // Static, so that the lambda below can write it without a capture.
  static Display* asked = nullptr;
  // Only what the rows read; the stand-ins go before the display's frees.
  static DisplayPictureService pictures{};
  pictures.shown = [](Display* d, ObjectID* id, int32_t* w, int32_t* h, int32_t* layers, int32_t* sprites) {
    asked = d;
    *id = ObjectID{5, nullptr};
    *w = 640;
    *h = 480;
    *layers = 3;
    *sprites = 2;
    return 0;
  };
  static const DisplayPointerService pointers{[](Display*, ObjectID* id) {
    *id = ObjectID{9, nullptr};
    return true;
  }};
  // This service pushes its answer itself and returns how many values it pushed. Adding the
  // attribute to 1000 shows that the right one was passed on: ATTRFONTSIZE must come back as 1000
  // + ATTRFONTSIZE.
  static const CurrentFontService font{[](VmState* state, int attribute) {
    VmPushNumber(state, 1000 + attribute);
    return 1;
  }};
  static const AlphaIntensityService alpha{[] { return int32_t{128}; }};
  static const LibraryService bgpicServices[] = {{ServiceName::kDisplayPictures, &pictures}};
  static const LibraryService graphicsServices[] = {{ServiceName::kDisplayPointers, &pointers}};
  static const LibraryService textServices[] = {{ServiceName::kCurrentFont, &font}};
  static const LibraryService brushServices[] = {{ServiceName::kAlphaIntensity, &alpha}};
  static const LibraryModule standIns[] = {{.name = LibraryName::kBGPic, .services = bgpicServices},
                                           {.name = LibraryName::kGraphics, .services = graphicsServices},
                                           {.name = LibraryName::kText, .services = textServices},
                                           {.name = LibraryName::kBrush, .services = brushServices}};
  for (const LibraryModule& m : standIns) {
    const LibraryModule* one[] = {&m};
    InstallLibraries(one);
  }
  check(true);
  EXPECT_EQ(asked, display);
  // The picture's refusal is the row's.
  static DisplayPictureService refusing{};
  refusing.shown = [](Display*, ObjectID*, int32_t*, int32_t*, int32_t*, int32_t*) {
    return int{ERR_FINDBGPIC};
  };
  static const LibraryService refusingServices[] = {{ServiceName::kDisplayPictures, &refusing}};
  static const LibraryModule refusingBGPic{.name = LibraryName::kBGPic, .services = refusingServices};
  const LibraryModule* refusingOne[] = {&refusingBGPic};
  InstallLibraries(refusingOne);
  EXPECT_EQ(Get(21, 7, ATTRTITLE), ERR_FINDBGPIC);
  ForgetLibrary(&refusingBGPic);
  for (const LibraryModule& m : standIns) ForgetLibrary(&m);
  check(false);
}

// Some attributes answer with several values; the stack height after the call is their number, 5
// for the taskbar and 3 for the output device.
TEST_F(AttributeTest, MultiValueDisplayAnswers) {
  ASSERT_EQ(Get(21, 0, ATTRHOSTTASKBAR), 0);
  ASSERT_EQ(VmGetTop(vm), 5);
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(Num(i), 0);
  ASSERT_EQ(Get(21, 0, ATTROUTPUTDEVICE), 0);
  EXPECT_EQ(VmGetTop(vm), 3);
}

TEST_F(AttributeTest, DisplayErrorsAndCount) {
  EXPECT_EQ(Get(21, 99, ATTRWIDTH), ERR_FINDDISPLAY);
  EXPECT_EQ(Get(21, 7, 200), ERR_UNKNOWNATTR);
  EXPECT_EQ(Get(21, 7, ATTRPUBSCREEN), ERR_UNKNOWNATTR);
  // ATTRCOUNT needs no existing object.
  ASSERT_EQ(Get(21, 12345, ATTRCOUNT), 0);
  // The one display made in SetUp is counted, although ID 12345 does not exist.
  EXPECT_EQ(Num(-1), 1);
}

// A type or attribute no integer holds names nothing: NaN is no type.
TEST_F(AttributeTest, NumbersNoIntegerHoldsAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Get takes integers, and converting NaN or 1e308 to int is undefined, so this variant pushes
  // the doubles unchanged.
  const auto get = [&](double type, double attribute) {
    VmSetTop(vm, 0);
    VmPushCClosure(vm, CmdGetAttribute, 0);
    VmPushNumber(vm, type);
    VmPushNumber(vm, 7);
    VmPushNumber(vm, attribute);
    return VmPCall(vm, 3, VM_MULTRET, 0);
  };
  EXPECT_EQ(get(nan, ATTRWIDTH), ERR_WRONGUSAGE);
  EXPECT_EQ(get(1e308, ATTRWIDTH), ERR_WRONGUSAGE);
  // Plain truncation would turn -0.5 into 0; it must be refused as a type either way.
  EXPECT_EQ(get(-0.5, ATTRWIDTH), ERR_WRONGUSAGE);
  EXPECT_EQ(get(21, nan), ERR_UNKNOWNATTR);
  EXPECT_EQ(get(21, 1e308), ERR_UNKNOWNATTR);
  // This is -2^32, whose low 32 bits are all zero: a conversion that wrapped would take it for
  // attribute 0.
  EXPECT_EQ(get(21, -4294967296.0), ERR_UNKNOWNATTR);
  // Fractions of numbers in range are cut off: 21.9 counts as type 21 and ATTRWIDTH + 0.5 as
  // ATTRWIDTH, so the width 320 is answered.
  ASSERT_EQ(get(21.9, static_cast<double>(ATTRWIDTH) + 0.5), 0);
  EXPECT_EQ(Num(-1), 320);
}

TEST_F(AttributeTest, IntervalRows) {
  // The row hands back whatever value the reference holds, so a plain number can stand for the
  // callback and be compared. The user data reference is -1, meaning none, and reads as 0.
  VmPushNumber(vm, 42);
  const int fn = VmRef(vm, VM_REGISTRYINDEX);
  ASSERT_EQ(AddIntervalTimer(vm, false, ObjectID{3, nullptr}, 250, fn, -1, nullptr), 0);
  ASSERT_EQ(Get(41, 3, ATTRFUNCTION), 0);
  EXPECT_EQ(Num(-1), 42);
  ASSERT_EQ(Get(41, 3, ATTRUSERDATA), 0);
  EXPECT_EQ(Num(-1), 0);
  ASSERT_EQ(Get(41, 3, ATTRDURATION), 0);
  EXPECT_EQ(Num(-1), 250);
  // Intervals have no ATTRCOUNT.
  EXPECT_EQ(Get(41, 3, ATTRCOUNT), ERR_UNKNOWNATTR);
  EXPECT_EQ(Get(41, 3, ATTRWIDTH), ERR_UNKNOWNATTR);
  EXPECT_EQ(Get(41, 4, ATTRDURATION), ERR_FINDINTERVAL);
  // The same number is no timeout.
  EXPECT_EQ(Get(42, 3, ATTRDURATION), ERR_FINDTIMEOUT);
  ASSERT_EQ(RemoveIntervalTimer(vm, false, ObjectID{3, nullptr}), 0);
}

TEST_F(AttributeTest, EventHandlerNamesAndUnknownTag) {
  // Returns a function that pushes the name when Get reaches the ID argument. n is captured by
  // value because the parameter is gone by then; the string literals it points to live on.
  auto name = [&](const char* n) { return [this, n] { VmPushString(vm, n); }; };
  // Names match in any letter case, as the mixed, upper and lower spellings here show. A known
  // event without a handler answers 0 and is no error.
  ASSERT_EQ(Get(40, name("OnMouseDown"), ATTRFUNCTION), 0);
  EXPECT_EQ(Num(-1), 0);
  VmPushNumber(vm, 7);
  // The reference is put straight into the handler slot, so the row can be tested without
  // installing a handler by script.
  display->input.handlers[DH_ONKEYUP].function = VmRef(vm, VM_REGISTRYINDEX);
  ASSERT_EQ(Get(40, name("ONKEYUP"), ATTRFUNCTION), 0);
  EXPECT_EQ(Num(-1), 7);
  ASSERT_EQ(Get(40, name("onvideoend"), ATTRUSERDATA), 0);
  EXPECT_EQ(Num(-1), 0);
  EXPECT_EQ(Get(40, name("onkeyup"), ATTRWIDTH), ERR_UNKNOWNATTR);
  // The error code alone does not say which name was wrong. The name is kept as the error detail,
  // which the lines below put into the "%s" of the error text.
  ASSERT_EQ(Get(40, name("bogus"), ATTRFUNCTION), ERR_UNKNOWNTAG);
  char text[256];
  GetErrorText(ERR_UNKNOWNTAG, text, sizeof text);
  char message[256];
  FormatMessageText(message, sizeof message, text, GetErrorDetail(), 0);
  EXPECT_STREQ(message, "Unknown tag \"bogus\"!");
  VmUnref(vm, VM_REGISTRYINDEX, display->input.handlers[DH_ONKEYUP].function);
  // Back to -1, so the record does not go on holding a reference that has been released.
  display->input.handlers[DH_ONKEYUP].function = -1;
}

TEST_F(AttributeTest, KindsWithoutRowsAndUnregisteredTypes) {
  // A kind answered only with ATTRCOUNT.
  ASSERT_EQ(Get(51, 1, ATTRCOUNT), 0);
  EXPECT_EQ(Num(-1), 0);
  EXPECT_EQ(Get(51, 1, ATTRWIDTH), ERR_UNKNOWNATTR);
  // Brushes count without a lookup; a missing brush is the brush lookup's error.
  ASSERT_EQ(Get(3, 5, ATTRCOUNT), 0);
  EXPECT_EQ(Num(-1), 0);
  EXPECT_EQ(Get(3, 5, ATTRWIDTH), ERR_FINDBRUSH);
  // A type that nobody registered.
  EXPECT_EQ(Get(70, 1, ATTRWIDTH), ERR_WRONGUSAGE);
  EXPECT_EQ(Get(0, 1, ATTRWIDTH), ERR_WRONGUSAGE);
}

}  // namespace
}  // namespace qz
