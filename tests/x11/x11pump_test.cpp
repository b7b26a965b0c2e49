#include "x11window_fixture.h"  // gtest before Xlib's macros

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <ctime>
#include <string>
#include <thread>

#include "platform/x11/event_sources.h"
#include "support/thread_blocked.h"

namespace qz::xtest {
namespace {

using X11PumpTest = XDisplayTest;

// Key events of one pass: {type, down, code} of types 3, 28 and 29.
std::vector<std::array<uint32_t, 3>> Keys(const std::vector<Seen>& seen) {
  std::vector<std::array<uint32_t, 3>> out;
  for (const Seen& s : seen) {
    if (s.type == 3 || s.type == 29) out.push_back({static_cast<uint32_t>(s.type), s.value, s.code});
    if (s.type == 28) out.push_back({28u, 0u, s.code});
  }
  return out;
}

using K = std::array<uint32_t, 3>;

// The server's key repeat on, after 100 ms at 20 a second.
bool RepeatKeys(::Display* dpy) {
  if (!XkbSetAutoRepeatRate(dpy, XkbUseCoreKbd, 100, 20)) return false;
  XAutoRepeatOn(dpy);
  XSync(dpy, False);
  return true;
}

// Pump passes 5 ms apart: Pump() waits for a quiet spell, which a held key
// never gives.
void Passes(VmState* vm, int count) {
  for (int i = 0; i < count; ++i) {
    int error = 0;
    HandleX11Events(vm, &error);
    usleep(5000);
  }
}

TEST_F(X11PumpTest, KeysPostRawTranslatedAndCharacterEvents) {
  Display* d = Open(1);
  Pump();
  Take();
  // Opening the window leaves the input context (and the Compose table
  // behind it) to the first character key.
  EXPECT_EQ(WindowOf(d)->inputContext, nullptr);
  bool chars = InputMethod(WindowOf(d)->connection) != nullptr;

  client->TapKey(XK_F2);
  Pump();
  Take();
  EXPECT_EQ(WindowOf(d)->inputContext, nullptr);  // not a character key

  client->TapKey(XK_a);
  Pump();
  EXPECT_EQ(WindowOf(d)->inputContext != nullptr, chars);
  std::vector<K> a = Keys(Take());
  std::vector<K> wantA = {{29, 1, 65}, {3, 1, 97}};
  if (chars) wantA.push_back({28, 0, 97});
  wantA.push_back({29, 0, 65});
  wantA.push_back({3, 0, 97});
  EXPECT_EQ(a, wantA);

  client->Key(XK_Shift_L, true);
  client->TapKey(XK_a);
  client->Key(XK_Shift_L, false);
  Pump();
  std::vector<K> shifted = Keys(Take());
  ASSERT_GE(shifted.size(), 3u);
  EXPECT_EQ(shifted[0], (K{29, 1, 306}));
  EXPECT_EQ(shifted[1], (K{29, 1, 65}));  // the raw key stays unshifted
  EXPECT_EQ(shifted[2], (K{3, 1, 65}));   // the translated key is 'A'

  client->TapKey(XK_F1);
  Pump();
  EXPECT_EQ(Keys(Take()), (std::vector<K>{{29, 1, 261}, {3, 1, 261}, {29, 0, 261}, {3, 0, 261}}));

  client->TapKey(XK_Home);
  Pump();
  EXPECT_EQ(Keys(Take()), (std::vector<K>{{29, 1, 281}, {3, 1, 281}, {29, 0, 281}, {3, 0, 281}}));

  // Num Lock on: the keypad gives digits and its own raw codes.
  client->TapKey(XK_Num_Lock);
  Pump();
  Take();
  client->TapKey(XK_KP_5);
  Pump();
  std::vector<K> kp5 = Keys(Take());
  std::vector<K> want5 = {{29, 1, 296}, {3, 1, 53}};
  if (chars) want5.push_back({28, 0, 53});
  want5.push_back({29, 0, 296});
  want5.push_back({3, 0, 53});
  EXPECT_EQ(kp5, want5);
  client->TapKey(XK_KP_Decimal);
  Pump();
  std::vector<K> dec = Keys(Take());
  ASSERT_GE(dec.size(), 2u);
  EXPECT_EQ(dec[0], (K{29, 1, 304}));
  EXPECT_EQ(dec[1], (K{3, 1, 46}));
  client->TapKey(XK_Num_Lock);
}

TEST_F(X11PumpTest, TranslationTable) {
  struct Case {
    unsigned long keysym;
    int code, raw;
  } cases[] = {
      {XK_BackSpace, 271, 271}, {XK_KP_Enter, 273, 273},       {XK_Begin, 281, 281}, {XK_Home, 281, 281},
      {XK_F16, 290, 290},       {XK_KP_Multiply, 42, 301},     {XK_KP_9, 57, 300},   {XK_space, 276, 276},
      {XK_Control_R, 0, 313},   {XK_ISO_Level3_Shift, 0, 309}, {0x20AC, 0, 0}};
  for (const Case& c : cases) {
    KeyTranslation t = TranslateKeysym(c.keysym);
    EXPECT_EQ(t.code, c.code) << std::hex << c.keysym;
    EXPECT_EQ(t.raw, c.raw) << std::hex << c.keysym;
  }
}

TEST_F(X11PumpTest, MouseWheelAndClickAtKnownPosition) {
  Display* d = Open(1, [](Display* r) {
    r->x = 100;
    r->y = 50;
  });
  Pump();
  Take();
  client->MovePointer(100 + 37, 50 + 21);
  client->Click(1);
  client->Click(3);
  client->Click(4);
  client->Click(5);
  Pump();
  std::vector<Seen> seen = OfType(Take(), {1, 2, 11, 12, 16});
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0].type, 1);
  EXPECT_EQ(seen[0].x, 37u);
  EXPECT_EQ(seen[0].y, 21u);
  EXPECT_EQ(seen[0].value, 1u);
  EXPECT_EQ(seen[1].type, 1);
  EXPECT_EQ(seen[1].value, 0u);
  EXPECT_EQ(seen[2].type, 2);
  EXPECT_EQ(seen[3].type, 2);
  EXPECT_EQ(seen[4].type, 11);  // wheel up, on press only
  EXPECT_EQ(seen[5].type, 12);
  EXPECT_EQ(d->input.mouseLeft, 0);
}

TEST_F(X11PumpTest, FocusOutAndInClearKeysWithoutReleases) {
  Display* d = Open(1);
  Pump();
  Take();
  client->Key(XK_b, true);
  Pump();
  EXPECT_EQ(d->input.keyState['b'], 1);
  Take();
  XSetInputFocus(dpy(), None, RevertToNone, CurrentTime);
  Pump();
  std::vector<Seen> out = Take();
  EXPECT_EQ(OfType(out, {6}).size(), 1u);
  EXPECT_TRUE(OfType(out, {3}).empty());  // no key release posted
  EXPECT_EQ(d->input.keyState['b'], 0);
  EXPECT_EQ(d->hasFocus, 0u);
  client->Key(XK_b, false);
  XSetInputFocus(dpy(), WindowId(d), RevertToNone, CurrentTime);
  Pump();
  EXPECT_EQ(OfType(Take(), {8}).size(), 1u);
  EXPECT_EQ(d->hasFocus, 1u);
}

// A key held past the keyboard's repeat delay is one press and one
// release: in between it reads held, and its repeats post the press's raw
// and translated key-downs again and type the character again, with no
// release among them.
TEST_F(X11PumpTest, AHeldKeyIsOnePressThatRepeats) {
  Display* d = Open(1);
  Pump();
  Take();
  ASSERT_TRUE(RepeatKeys(dpy()));
  client->Key(XK_x, true);
  Passes(vm, 80);
  const bool chars = InputMethod(WindowOf(d)->connection) != nullptr;
  EXPECT_EQ(d->input.keyState['x'], 1);
  EXPECT_EQ(d->input.keyState[kKeyCodeCount + 'X'], 1);
  std::vector<Seen> held = Take();
  std::vector<K> keys = Keys(OfType(held, {3, 29}));
  ASSERT_GE(keys.size(), 6u) << "the server repeated the key fewer than twice";
  ASSERT_EQ(keys.size() % 2, 0u);
  for (std::size_t i = 0; i < keys.size(); i += 2) {
    EXPECT_EQ(keys[i], (K{29, 1, 'X'})) << i;
    EXPECT_EQ(keys[i + 1], (K{3, 1, 'x'})) << i;
  }
  if (chars) {
    EXPECT_EQ(OfType(held, {28}).size(), keys.size() / 2);
  }

  client->Key(XK_x, false);
  Pump();
  // A last repeat may come between the passes above and the release.
  std::vector<Seen> released = Take();
  std::erase_if(released, [](const Seen& e) {
    return e.type == 28 || ((e.type == 3 || e.type == 29) && e.value == 1);
  });
  EXPECT_EQ(Keys(released), (std::vector<K>{{29, 0, 'X'}, {3, 0, 'x'}}));
  EXPECT_EQ(d->input.keyState['x'], 0);
  EXPECT_EQ(d->input.keyState[kKeyCodeCount + 'X'], 0);
}

// Whether no key, raw key or qualifier reads held.
void ExpectNothingHeld(Display* d, const char* what) {
  for (int i = 0; i < 2 * kKeyCodeCount; ++i) EXPECT_EQ(d->input.keyState[i], 0) << what << ": index " << i;
  EXPECT_EQ(d->input.qualifiers, 0u) << what;
  EXPECT_EQ(GetNativeQualifiers(d), 0x80000000u) << what;
}

// A release ends the press of its key: it posts the codes the press posted
// and clears the states the press set, whatever qualifier or lock went
// down or up in between.
TEST_F(X11PumpTest, AReleaseEndsThePressWhateverChangedMeanwhile) {
  Display* d = Open(1);
  Pump();
  Take();
  struct Step {
    unsigned long keysym;
    int down;  // 1 down, 0 up, 2 pressed and let go
  };
  const struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<K> want;
  } cases[] = {
      {"x, then Shift",
       {{XK_x, 1}, {XK_Shift_L, 1}, {XK_x, 0}, {XK_Shift_L, 0}},
       {{29, 1, 'X'}, {3, 1, 'x'}, {29, 1, 306}, {29, 0, 'X'}, {3, 0, 'x'}, {29, 0, 306}}},
      {"Shift, then x",
       {{XK_Shift_L, 1}, {XK_x, 1}, {XK_Shift_L, 0}, {XK_x, 0}},
       {{29, 1, 306}, {29, 1, 'X'}, {3, 1, 'X'}, {29, 0, 306}, {29, 0, 'X'}, {3, 0, 'X'}}},
      {"a digit under Shift",
       {{XK_1, 1}, {XK_Shift_R, 1}, {XK_1, 0}, {XK_Shift_R, 0}},
       {{29, 1, '1'}, {3, 1, '1'}, {29, 1, 307}, {29, 0, '1'}, {3, 0, '1'}, {29, 0, 307}}},
      {"Caps Lock switched during the hold",
       {{XK_x, 1}, {XK_Caps_Lock, 2}, {XK_x, 0}, {XK_Caps_Lock, 2}},
       {{29, 1, 'X'}, {3, 1, 'x'}, {29, 0, 'X'}, {3, 0, 'x'}}},
      {"Num Lock switched off during the hold",
       {{XK_Num_Lock, 2}, {XK_KP_5, 1}, {XK_Num_Lock, 2}, {XK_KP_5, 0}},
       {{29, 1, 296}, {3, 1, 53}, {29, 0, 296}, {3, 0, 53}}},
      {"Shift pressed during a keypad hold",
       {{XK_Num_Lock, 2}, {XK_KP_5, 1}, {XK_Shift_L, 1}, {XK_KP_5, 0}, {XK_Shift_L, 0}, {XK_Num_Lock, 2}},
       {{29, 1, 296}, {3, 1, 53}, {29, 1, 306}, {29, 0, 296}, {3, 0, 53}, {29, 0, 306}}},
      {"Ctrl pressed during the hold",
       {{XK_x, 1}, {XK_Control_L, 1}, {XK_x, 0}, {XK_Control_L, 0}},
       {{29, 1, 'X'}, {3, 1, 'x'}, {29, 1, 312}, {29, 0, 'X'}, {3, 0, 'x'}, {29, 0, 312}}},
  };
  for (const Case& c : cases) {
    for (const Step& step : c.steps) {
      if (step.down == 2) {
        client->TapKey(step.keysym);
      } else {
        client->Key(step.keysym, step.down == 1);
      }
      Pump();
    }
    std::vector<K> got = Keys(OfType(Take(), {3, 29}));
    EXPECT_EQ(got, c.want) << c.name;
    ExpectNothingHeld(d, c.name);
  }
}

// A tap whose press and release arrive together reads held between two
// passes, as the Wait and While commands read it: the release waits for
// the pass after its press.
TEST_F(X11PumpTest, AReleaseWaitsForThePassAfterItsPress) {
  Display* d = Open(1);
  Pump();
  client->TapKey(XK_F2);
  Pump();
  Take();
  client->TapKey(XK_x);
  client->Click(1);
  XSync(dpy(), False);
  SyncPlayer(d);
  int error = 0;
  HandleX11Events(vm, &error);
  EXPECT_EQ(d->input.keyState['x'], 1);
  EXPECT_EQ(g_platform.moreXEventsPending.load(), 1);
  HandleX11Events(vm, &error);
  EXPECT_EQ(d->input.keyState['x'], 0);
  EXPECT_EQ(d->input.mouseLeft, 1);
  HandleX11Events(vm, &error);
  EXPECT_EQ(d->input.mouseLeft, 0);
  std::vector<Seen> seen = OfType(Take(), {1, 3});
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].value, 1u);
  EXPECT_EQ(seen[1].value, 0u);
  EXPECT_EQ(seen[2].value, 1u);
  EXPECT_EQ(seen[3].value, 0u);
}

// A key the window never saw go down (the focus was elsewhere) posts no
// release; nor does a press that posted nothing.
TEST_F(X11PumpTest, APressNeverSeenPostsNoRelease) {
  Display* d = Open(1);
  Pump();
  Take();
  XSetInputFocus(dpy(), None, RevertToNone, CurrentTime);
  client->Key(XK_Escape, true);
  XSetInputFocus(dpy(), WindowId(d), RevertToNone, CurrentTime);
  Pump();
  Take();
  client->Key(XK_Escape, false);
  Pump();
  EXPECT_TRUE(OfType(Take(), {3, 29}).empty());
  // The euro sign has no key code: neither its press nor its release posts
  // a key event, whatever the locks by then.
  int min = 0, max = 0;
  XDisplayKeycodes(dpy(), &min, &max);
  KeySym euro = XK_EuroSign;
  XChangeKeyboardMapping(dpy(), max, 1, &euro, 1);
  XSync(dpy(), False);
  Pump();
  Take();
  client->Key(XK_EuroSign, true);
  Pump();
  client->TapKey(XK_Caps_Lock);
  client->Key(XK_EuroSign, false);
  client->TapKey(XK_Caps_Lock);
  Pump();
  EXPECT_TRUE(OfType(Take(), {3, 29}).empty());
  ExpectNothingHeld(d, "after the euro sign");
}

// Losing the focus forgets the qualifiers with the keys: Shift let go
// while the window has no focus no longer counts once it is back. Its
// press ends when the window learns of that, with the focus back: the
// release of what the press posted comes then.
TEST_F(X11PumpTest, FocusLossClearsTheQualifiers) {
  Display* d = Open(1);
  Pump();
  Take();
  client->Key(XK_Shift_L, true);
  Pump();
  EXPECT_EQ(d->input.qualifiers, 1u);
  XSetInputFocus(dpy(), None, RevertToNone, CurrentTime);
  Pump();
  Take();
  ExpectNothingHeld(d, "focus lost");
  client->Key(XK_Shift_L, false);
  XSetInputFocus(dpy(), WindowId(d), RevertToNone, CurrentTime);
  Pump();
  std::vector<Seen> out = OfType(Take(), {3, 29});
  ASSERT_EQ(out.size(), 1u);  // the release of the forgotten Shift, with no qualifier held
  EXPECT_EQ((K{static_cast<uint32_t>(out[0].type), out[0].value, out[0].code}), (K{29, 0, 306}));
  EXPECT_EQ(out[0].extra2, kRawKeyQualifiersKnown);
  client->TapKey(XK_a);
  Pump();
  std::vector<Seen> raw = OfType(Take(), {29});
  ASSERT_EQ(raw.size(), 2u);
  EXPECT_EQ(raw[0].extra2, kRawKeyQualifiersKnown);  // no qualifier held
  ExpectNothingHeld(d, "after the a");
  // A key let go while the focus is away is new when it goes down again.
  client->Key(XK_b, true);
  Pump();
  XSetInputFocus(dpy(), None, RevertToNone, CurrentTime);
  client->Key(XK_b, false);
  XSetInputFocus(dpy(), WindowId(d), RevertToNone, CurrentTime);
  Pump();
  Take();
  client->TapKey(XK_b);
  Pump();
  EXPECT_EQ(Keys(OfType(Take(), {3, 29})),
            (std::vector<K>{{29, 1, 'B'}, {3, 1, 'b'}, {29, 0, 'B'}, {3, 0, 'b'}}));
  ExpectNothingHeld(d, "after the b");
}

// A held key that repeats after Shift went down keeps its press's codes:
// the repeats post "d" again (their characters follow the Shift), and
// nothing reads held after both are let go.
TEST_F(X11PumpTest, ARepeatCarriesThePressCodesWhileItsCharacterFollowsTheQualifiers) {
  Display* d = Open(1);
  Pump();
  Take();
  ASSERT_TRUE(RepeatKeys(dpy()));
  const bool chars = InputMethod(WindowOf(d)->connection) != nullptr;
  client->Key(XK_d, true);
  Passes(vm, 10);
  client->Key(XK_Shift_L, true);
  Passes(vm, 60);
  client->Key(XK_d, false);
  client->Key(XK_Shift_L, false);
  Pump();
  std::vector<Seen> all = Take();
  std::vector<K> keys = Keys(OfType(all, {3, 29}));
  ASSERT_GE(keys.size(), 4u);
  int repeats = 0;
  for (const K& k : keys) {
    if (k[2] == 306) continue;
    EXPECT_EQ(k[2], k[0] == 3 ? uint32_t{'d'} : uint32_t{'D'});
    if (k[0] == 3 && k[1] == 1) ++repeats;
  }
  EXPECT_GE(repeats, 3) << "the server repeated the key fewer than twice after the Shift";
  EXPECT_EQ(keys.back(), (K{29, 0, 306}));
  if (chars) {
    std::vector<Seen> typed = OfType(all, {28});
    ASSERT_FALSE(typed.empty());
    EXPECT_EQ(typed.front().code, uint32_t{'d'});
    EXPECT_EQ(typed.back().code, uint32_t{'D'});
  }
  ExpectNothingHeld(d, "after the hold");
}

// The window keeps the pointer from the first button pressed to the last
// let go (a wheel notch neither takes nor gives it back): every release
// comes to the display that saw its press, inside its window or out, and
// another display of the applet hears none of them.
TEST_F(X11PumpTest, AReleaseComesToTheDisplayThatSawItsPress) {
  Display* a = OpenAt(1, 50);
  Display* b = OpenAt(2, 400);
  Pump();
  Take();
  using Button = std::array<uint32_t, 2>;  // {type, down}
  auto buttons = [](const std::vector<Seen>& seen, Display* of) {
    std::vector<Button> out;
    for (const Seen& s : OfType(seen, {1, 2, 11, 12, 16})) {
      if (s.display == of) out.push_back({static_cast<uint32_t>(s.type), s.value});
    }
    return out;
  };
  const struct Case {
    const char* name;
    bool wheel;  // a wheel notch while the left button is held, instead of the right button
    int outsideX;
  } cases[] = {
      {"right let go beside the window", false, 300},
      {"right let go over the other display", false, 450},
      {"a wheel notch, left let go over the other display", true, 450},
  };
  for (const Case& c : cases) {
    client->MovePointer(50 + 20, 50 + 20);
    Pump();
    Take();
    client->Button(1, true);
    if (c.wheel) {
      client->Click(4);
    } else {
      client->Button(3, true);
    }
    Pump();
    client->MovePointer(50 + 30, 50 + 30);
    if (!c.wheel) client->Button(1, false);
    client->MovePointer(c.outsideX, 100);
    Pump();
    client->Button(c.wheel ? 1 : 3, false);
    Pump();
    std::vector<Seen> seen = Take();
    const std::vector<Button> want = c.wheel ? std::vector<Button>{{1, 1}, {11, 0}, {1, 0}}
                                             : std::vector<Button>{{1, 1}, {2, 1}, {1, 0}, {2, 0}};
    EXPECT_EQ(buttons(seen, a), want) << c.name;
    EXPECT_TRUE(buttons(seen, b).empty()) << c.name;
    EXPECT_EQ(a->input.mouseLeft, 0) << c.name;
    EXPECT_EQ(a->input.mouseRight, 0) << c.name;
    EXPECT_EQ(WindowOf(a)->buttonGrab, 0) << c.name;
    EXPECT_EQ(b->input.mouseRight, 0) << c.name;
  }
  // Pressed over one display and let go over the other before the pump
  // ran: the server's own grab of the press hands the release to the other
  // window, yet it is the first display's; and the pointer is free again.
  client->MovePointer(50 + 20, 50 + 20);
  client->Button(1, true);
  client->MovePointer(450, 100);
  client->Button(1, false);
  Pump();
  std::vector<Seen> seen = Take();
  EXPECT_EQ(buttons(seen, a), (std::vector<Button>{{1, 1}, {1, 0}}));
  EXPECT_TRUE(buttons(seen, b).empty());
  EXPECT_EQ(a->input.mouseLeft, 0);
  EXPECT_EQ(WindowOf(a)->buttonGrab, 0);
  client->Click(3);
  Pump();
  seen = Take();
  EXPECT_TRUE(buttons(seen, a).empty());
  EXPECT_EQ(buttons(seen, b), (std::vector<Button>{{2, 1}, {2, 0}}));
}

// The key events of `seen` that `of` got: {type, down, code} of types 3 and
// 29.
std::vector<K> KeysOf(const std::vector<Seen>& seen, const Display* of) {
  std::vector<Seen> mine;
  for (const Seen& s : seen) {
    if (s.display == of && (s.type == 3 || s.type == 29)) mine.push_back(s);
  }
  return Keys(mine);
}

// The keys held belong to the applet, not to a window: a release posts
// the releases of its press on the display that posted the press,
// whichever display's window the server hands it to, also after the
// focus left that display and came back.
TEST_F(X11PumpTest, AReleasePostsOnTheDisplayThatPostedItsPress) {
  Display* a = OpenAt(1, 50);
  Display* b = OpenAt(2, 400);
  auto focus = [&](Display* d) {
    XSetInputFocus(dpy(), WindowId(d), RevertToNone, CurrentTime);
    Pump();
  };
  focus(a);
  Take();
  const std::vector<K> downY = {{29, 1, 'Y'}, {3, 1, 'y'}}, upY = {{29, 0, 'Y'}, {3, 0, 'y'}};

  // Pressed on the first, let go on the second.
  client->Key(XK_y, true);
  Pump();
  EXPECT_EQ(KeysOf(Take(), a), downY);
  focus(b);
  EXPECT_EQ(a->input.keyState['y'], 0);  // the focus loss cleared it
  client->Key(XK_y, false);
  Pump();
  std::vector<Seen> seen = Take();
  EXPECT_EQ(KeysOf(seen, a), upY);
  EXPECT_TRUE(KeysOf(seen, b).empty());

  // Pressed on the second, let go on the first.
  client->Key(XK_y, true);
  Pump();
  EXPECT_EQ(b->input.keyState['y'], 1);
  focus(a);
  client->Key(XK_y, false);
  Pump();
  seen = Take();
  EXPECT_EQ(KeysOf(seen, b), (std::vector<K>{{29, 1, 'Y'}, {3, 1, 'y'}, {29, 0, 'Y'}, {3, 0, 'y'}}));
  EXPECT_TRUE(KeysOf(seen, a).empty());

  // Pressed on the first, the focus away and back, let go there.
  client->Key(XK_x, true);
  Pump();
  focus(b);
  focus(a);
  EXPECT_EQ(a->input.keyState['x'], 0);
  client->Key(XK_x, false);
  Pump();
  seen = Take();
  EXPECT_EQ(KeysOf(seen, a), (std::vector<K>{{29, 1, 'X'}, {3, 1, 'x'}, {29, 0, 'X'}, {3, 0, 'x'}}));
  EXPECT_TRUE(KeysOf(seen, b).empty());

  // The same with a qualifier: the Shift's release is the first display's,
  // and the second's key carries no Shift.
  client->Key(XK_Shift_L, true);
  Pump();
  focus(b);
  client->Key(XK_Shift_L, false);
  client->TapKey(XK_a);
  Pump();
  seen = Take();
  EXPECT_EQ(KeysOf(seen, a), (std::vector<K>{{29, 1, 306}, {29, 0, 306}}));
  EXPECT_EQ(KeysOf(seen, b), (std::vector<K>{{29, 1, 'A'}, {3, 1, 'a'}, {29, 0, 'A'}, {3, 0, 'a'}}));
  ExpectNothingHeld(a, "first display");
  ExpectNothingHeld(b, "second display");
}

// A held key's repeats post its key-downs again while the display that
// posted its press keeps the focus; once the focus has left it they post
// nothing on any display, even with the focus back, and the release posts
// the one key-up on the press's display.
TEST_F(X11PumpTest, ARepeatPostsNothingOnceTheFocusLeftItsDisplay) {
  Display* a = OpenAt(1, 50);
  Display* b = OpenAt(2, 400);
  XSetInputFocus(dpy(), WindowId(a), RevertToNone, CurrentTime);
  Pump();
  Take();
  ASSERT_TRUE(RepeatKeys(dpy()));
  client->Key(XK_d, true);
  Passes(vm, 60);
  std::vector<K> held = KeysOf(Take(), a);
  ASSERT_GE(held.size(), 6u) << "the server repeated the key fewer than twice";
  XSetInputFocus(dpy(), WindowId(b), RevertToNone, CurrentTime);
  XSync(dpy(), False);
  Passes(vm, 60);
  XSetInputFocus(dpy(), WindowId(a), RevertToNone, CurrentTime);
  XSync(dpy(), False);
  Passes(vm, 60);
  // Repeats the server made before the focus moved may still come to the
  // first display; from its focus loss on nothing does.
  std::vector<Seen> moved = Take();
  const auto left =
      std::find_if(moved.begin(), moved.end(), [a](const Seen& e) { return e.type == 6 && e.display == a; });
  ASSERT_NE(left, moved.end());
  const std::vector<Seen> before(moved.begin(), left), after(left, moved.end());
  for (const K& k : KeysOf(before, a)) EXPECT_EQ(k, (k[0] == 3 ? K{3, 1, 'd'} : K{29, 1, 'D'}));
  EXPECT_TRUE(KeysOf(before, b).empty());
  EXPECT_TRUE(KeysOf(after, a).empty());
  EXPECT_TRUE(KeysOf(after, b).empty());
  EXPECT_TRUE(OfType(after, {28}).empty());
  EXPECT_EQ(OfType(moved, {6}).size(), 2u);
  EXPECT_EQ(a->input.keyState['d'], 0);
  EXPECT_EQ(b->input.keyState['d'], 0);
  client->Key(XK_d, false);
  Pump();
  std::vector<Seen> released = Take();
  EXPECT_EQ(KeysOf(released, a), (std::vector<K>{{29, 0, 'D'}, {3, 0, 'd'}}));
  EXPECT_TRUE(KeysOf(released, b).empty());
  client->TapKey(XK_d);
  Pump();
  EXPECT_EQ(KeysOf(Take(), a), (std::vector<K>{{29, 1, 'D'}, {3, 1, 'd'}, {29, 0, 'D'}, {3, 0, 'd'}}));
}

// A window made anew (a mode switch, changed window options) takes up the
// keys held in the display's last window: they read held, the qualifiers
// still count, and their releases post what their presses posted.
TEST_F(X11PumpTest, AWindowMadeAnewKeepsTheKeysHeld) {
  Display* d = Open(1);
  Pump();
  Take();
  client->Key(XK_Shift_L, true);
  client->Key(XK_a, true);
  Pump();
  Take();
  ASSERT_EQ(ReopenDisplayWindow(vm, d, true, 0), 0);
  Pump();
  EXPECT_EQ(d->input.keyState['A'], 1);
  EXPECT_EQ(d->input.keyState[kKeyCodeCount + 'A'], 1);
  EXPECT_EQ(d->input.keyState[kKeyCodeCount + 306], 1);
  EXPECT_EQ(d->input.qualifiers, 1u);
  Take();
  client->TapKey(XK_b);
  Pump();
  std::vector<Seen> b = OfType(Take(), {29});
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].extra2, kRawKeyQualifiersKnown | 1u);  // with the Shift
  client->Key(XK_a, false);
  client->Key(XK_Shift_L, false);
  Pump();
  EXPECT_EQ(Keys(OfType(Take(), {3, 29})), (std::vector<K>{{29, 0, 'A'}, {3, 0, 'A'}, {29, 0, 306}}));
  ExpectNothingHeld(d, "after the releases");
}

// A display closed for good while its key is held posts nothing at the
// release, nor does anybody else, opened again or not.
TEST_F(X11PumpTest, APressOfADisplayClosedSincePostsNothing) {
  Display* a = OpenAt(1, 50);
  Display* b = OpenAt(2, 400);
  for (bool reopen : {false, true}) {
    if (b->state == DISPSTATE_CLOSED) {
      ASSERT_EQ(OpenDisplayWindow(vm, b, true), 0);
    }
    XSetInputFocus(dpy(), WindowId(b), RevertToNone, CurrentTime);
    Pump();
    Take();
    client->Key(XK_k, true);
    Pump();
    EXPECT_EQ(KeysOf(Take(), b), (std::vector<K>{{29, 1, 'K'}, {3, 1, 'k'}}));
    ASSERT_EQ(CloseDisplayObject(vm, b), 0);
    if (reopen) {
      ASSERT_EQ(OpenDisplayWindow(vm, b, true), 0);
    }
    XSetInputFocus(dpy(), WindowId(reopen ? b : a), RevertToNone, CurrentTime);
    Pump();
    client->Key(XK_k, false);
    Pump();
    EXPECT_TRUE(OfType(Take(), {3, 29}).empty()) << reopen;
    ExpectNothingHeld(a, "first display");
    ExpectNothingHeld(b, "second display");
  }
}

// Space goes through the input method like every character key: after a
// dead key it finishes the compose sequence (the compose table's
// character, and nothing pending after it); alone it gives itself. Its key
// events stay SPACE.
TEST_F(X11PumpTest, SpaceFinishesADeadKey) {
  const std::string was = setlocale(LC_CTYPE, nullptr);
  if (!setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
  struct Restore {
    std::string locale;
    ~Restore() { setlocale(LC_CTYPE, locale.c_str()); }
  } restore{was};
  int min = 0, max = 0;
  XDisplayKeycodes(dpy(), &min, &max);
  KeySym dead[2] = {XK_dead_acute, XK_dead_circumflex};
  XChangeKeyboardMapping(dpy(), max - 1, 1, dead, 2);
  XSync(dpy(), False);
  Display* d = Open(1);
  Pump();
  Take();
  if (!InputMethod(WindowOf(d)->connection)) GTEST_SKIP() << "no input method";
  const unsigned long keys[] = {XK_dead_acute,      XK_e,     XK_dead_acute,      XK_space, XK_t, XK_space,
                                XK_dead_circumflex, XK_space, XK_dead_circumflex, XK_e};
  for (unsigned long k : keys) {
    client->TapKey(k);
    Pump();
  }
  std::vector<Seen> seen = Take();
  std::vector<uint32_t> typed;
  for (const Seen& s : OfType(seen, {28})) typed.push_back(s.code);
  EXPECT_EQ(typed, (std::vector<uint32_t>{0xE9, '\'', 't', ' ', '^', 0xEA}));
  // The dead keys post no key events; each Space its SPACE.
  std::vector<K> spaces;
  for (const K& k : Keys(OfType(seen, {3, 29}))) {
    if (k[2] == 276) spaces.push_back(k);
  }
  EXPECT_EQ(spaces.size(), 12u);
  EXPECT_EQ(Keys(OfType(seen, {3, 29})).size(), 12u + 3 * 4);
}

TEST_F(X11PumpTest, ResizeIsReportedOnceAfterTheButtonIsUp) {
  Display* d = Open(1, [](Display* r) {
    r->flags |= DISPF_SIZEABLE;
    r->x = 10;
    r->y = 10;
  });
  Pump();
  Take();
  client->MovePointer(20, 20);
  client->Button(1, true);
  Pump();
  XResizeWindow(dpy(), WindowId(d), 500, 400);
  Pump();
  XResizeWindow(dpy(), WindowId(d), 520, 410);
  Pump();
  EXPECT_TRUE(OfType(Take(), {5}).empty());  // still dragging
  EXPECT_EQ(d->width, 640);
  client->Button(1, false);
  Pump();
  std::vector<Seen> seen = Take();
  EXPECT_EQ(OfType(seen, {5}).size(), 1u);
  EXPECT_EQ(d->width, 520);
  EXPECT_EQ(d->height, 410);
}

// The time a pass worked, not the time it waited: on a loaded machine the
// thread can be preempted in the middle of a pass for longer than its budget.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

TEST_F(X11PumpTest, MotionFloodIsPumpedInSlices) {
  Display* d = Open(1, [](Display* r) {
    r->x = 0;
    r->y = 0;
  });
  Pump();
  Take();
  XTestFakeMotionEvent(dpy(), -1, 5, 5, CurrentTime);
  XSync(dpy(), False);
  Pump();
  for (int i = 0; i < 10000; ++i)
    XTestFakeMotionEvent(dpy(), -1, 10 + (i % 300), 10 + (i % 200), CurrentTime);
  XSync(dpy(), False);
  // The server has made the flood; wait until it reaches the player's
  // connection (the server sends the rest as the pump reads).
  pollfd ready{WindowOf(d)->connection->fd, POLLIN, 0};
  ASSERT_EQ(poll(&ready, 1, 30000), 1);
  // A short budget makes the slicing visible on any machine.
  SetPumpBudget(100);
  int passes = 0;
  double longest = 0;
  int error = 0;
  do {
    const double t0 = ThreadCpuMs();
    HandleX11Events(vm, &error);
    const double ms = ThreadCpuMs() - t0;
    if (ms > longest) longest = ms;
    ++passes;
  } while (g_platform.moreXEventsPending.load() && passes < 100000);
  SetPumpBudget(50000);
  EXPECT_GT(passes, 1);  // the flood did not go in one pass
  // Each pass kept near its budget; reading the socket is not cut, and
  // under AddressSanitizer on a loaded machine that read alone took 105 ms.
  EXPECT_LT(longest, 300.0);
  EXPECT_EQ(d->input.pointerMoved, 1u);
  // The default budget: every pass returns within about 50 ms.
  for (int i = 0; i < 10000; ++i)
    XTestFakeMotionEvent(dpy(), -1, 10 + (i % 300), 10 + (i % 200), CurrentTime);
  XSync(dpy(), False);
  longest = 0;
  do {
    const double t0 = ThreadCpuMs();
    HandleX11Events(vm, &error);
    const double ms = ThreadCpuMs() - t0;
    if (ms > longest) longest = ms;
  } while (g_platform.moreXEventsPending.load());
  EXPECT_LT(longest, 300.0);  // about 50 ms, with room for a loaded or instrumented run
}

}  // namespace
}  // namespace qz::xtest

namespace qz::xtest {
namespace {

std::string g_key, g_action;
int KeyCallback(VmState* vm) {
  auto field = [&](const char* name) {
    VmPushString(vm, name);
    VmGetTable(vm, 1);
    const char* s = VmToString(vm, -1);
    std::string out = s ? s : "";
    VmSetTop(vm, -2);
    return out;
  };
  g_key = field("key");
  g_action = field("action");
  return 0;
}

TEST_F(X11PumpTest, DragRegionMovesABorderlessDisplayWithoutButtonEvents) {
  Display* d = Open(1, [](Display* r) {
    r->flags |= DISPF_BORDERLESS;
    r->x = 100;
    r->y = 100;
    r->dragRegions[0] = DisplayRegion{14, 0, 0, 200, 30};
    r->dragRegionCount = 1;
  });
  Pump();
  Take();
  client->MovePointer(110, 110);
  client->Button(1, true);
  Pump();
  client->MovePointer(130, 120);
  client->MovePointer(160, 140);
  Pump();
  client->Button(1, false);
  Pump();
  int x, y;
  unsigned w, h;
  SyncPlayer(d);
  ASSERT_TRUE(client->Geometry(WindowId(d), &x, &y, &w, &h));
  EXPECT_EQ(x, 150);
  EXPECT_EQ(y, 130);
  EXPECT_TRUE(OfType(Take(), {1}).empty());
  // Outside the region a press is an ordinary click.
  client->MovePointer(160, 300);
  client->Click(1);
  Pump();
  EXPECT_EQ(OfType(Take(), {1}).size(), 2u);
}

// A reply read through the connection's XCB side (the player's monitor
// and frame questions are asked so) takes the events that came before it
// off the descriptor into a queue QLength does not count: the idle wait
// finds them there and does not sleep on the descriptor over a key that has
// already come.
TEST_F(X11PumpTest, TheIdleWaitSeesEventsReadWithAReply) {
  Display* d = Open(1);
  Pump();
  Take();
  client->TapKey(XK_a);  // the server has sent the key when this returns
  xcb_connection_t* c = XGetXCBConnection(WindowOf(d)->connection->display);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  test::BlockingCall wait;
  bool slept = false;
  std::thread waker([&] {
    // Only a wait that sleeps is woken; one that returns at once is not.
    slept = wait.WaitUntilBlockedIn([](long call) { return call == SYS_poll || call == SYS_ppoll; });
    if (slept) WakeEventLoop();
  });
  wait.Enter();
  SelectEventSources();
  wait.Leave();
  waker.join();
  EXPECT_FALSE(slept);
  int error = 0;
  HandleX11Events(vm, &error);
  const std::vector<Seen> keys = OfType(Take(), {3});
  ASSERT_EQ(keys.size(), 1u);  // its release waits for the next pass
  EXPECT_EQ(keys[0].value, 1u);
  EXPECT_EQ(keys[0].code, static_cast<uint32_t>('a'));
}

TEST_F(X11PumpTest, KeyReachesTheOnKeyDownCallback) {
  Display* d = Open(1);
  Pump();
  Take();
  VmPushCClosure(vm, KeyCallback, 0);
  d->input.handlers[DH_ONKEYDOWN].function = VmRef(vm, VM_REGISTRYINDEX);
  g_key.clear();
  client->TapKey(XK_F1);
  for (int i = 0; i < 200 && g_key.empty(); ++i) {
    DispatchRecord r{};
    ASSERT_EQ(RunDispatchStep(vm, true, &r), 0);
  }
  EXPECT_EQ(g_action, "OnKeyDown");
  EXPECT_EQ(g_key, "F1");
  g_key.clear();
  client->TapKey(XK_q);
  for (int i = 0; i < 200 && g_key.empty(); ++i) {
    DispatchRecord r{};
    ASSERT_EQ(RunDispatchStep(vm, true, &r), 0);
  }
  EXPECT_EQ(g_key, "q");
}

// The size reports of a window the player resized: which are old news,
// which answer the player (now or late), and which are a user's.
TEST(ReportedSizeTest, TellsStaleAskedAndOtherSizes) {
  DisplayWindow w{};
  NoteAskedWindowSize(&w, 200, 150, 0);
  struct Step {
    char what;  // 'n' the player asks (serial), 'r' a report (serial)
    int width, height;
    unsigned long serial;
    ReportedSize want;
  };
  const ReportedSize stale = ReportedSize::kStale, asked = ReportedSize::kAsked, other = ReportedSize::kOther;
  const Step steps[] = {
      {'r', 200, 150, 3, other},   // the new window as it is: nothing asked
      {'n', 300, 225, 10, other},  // ChangeDisplaySize
      {'r', 200, 150, 9, stale},   // made before the request
      {'r', 200, 150, 12, asked},  // the window manager's late report of the old size
      {'r', 300, 225, 12, asked},  // the answer
      {'r', 200, 150, 13, other},  // the old size again: now the user's
      {'n', 200, 150, 20, other},  // asking for the size it has waits for nothing
      {'r', 250, 100, 21, other}, {'n', 400, 300, 30, other},  // three requests in a row, none answered yet
      {'n', 500, 400, 31, other}, {'n', 600, 500, 32, other},
      {'r', 400, 300, 33, asked}, {'r', 250, 100, 33, asked},  // the size before them
      {'r', 600, 500, 34, asked}, {'r', 400, 300, 35, other},
  };
  int i = 0;
  for (const Step& s : steps) {
    if (s.what == 'n')
      NoteAskedWindowSize(&w, s.width, s.height, s.serial);
    else
      EXPECT_EQ(ClassifyReportedSize(&w, s.width, s.height, s.serial), s.want) << "step " << i;
    ++i;
  }
  // Serials wrap around: a report after the wrap comes after the request.
  NoteAskedWindowSize(&w, 320, 240, ~0UL - 1);
  EXPECT_EQ(ClassifyReportedSize(&w, 400, 300, ~0UL - 2), stale);
  EXPECT_EQ(ClassifyReportedSize(&w, 400, 300, 1), asked);
  EXPECT_EQ(ClassifyReportedSize(&w, 320, 240, 2), asked);
  // Only the last four sizes asked for are remembered.
  for (int n = 0; n < 6; ++n) NoteAskedWindowSize(&w, 100 + n, 100, 10 + n);
  EXPECT_EQ(ClassifyReportedSize(&w, 101, 100, 20), other);
  EXPECT_EQ(ClassifyReportedSize(&w, 102, 100, 20), asked);
}

}  // namespace
}  // namespace qz::xtest
