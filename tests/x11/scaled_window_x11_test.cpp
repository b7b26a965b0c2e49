// The window of a scaled display on a private Xvfb server: it has the scale
// size (with the border strips around it), shows the picture scaled to fill
// that area, follows a size the server gives it by changing the scale size
// (not the picture), and the pointer still answers picture coordinates.
#include "x11window_fixture.h"  // gtest before Xlib's macros

#include <cctype>
#include <memory>
#include <string>

#include "display/display_refresh.h"
#include "event/event.h"
#include "raster/bitmap.h"
#include "raster/primitives.h"
#include "raster/transform.h"

namespace qz::xtest {
namespace {

// The picture is a grid of 8 x 8 cells, each of its own colour, none black:
// scaled by whole factors (or halved) every window pixel shows exactly the
// colour of the cell its picture pixel lies in.
constexpr int kCell = 8;
uint32_t CellColor(int px, int py) {
  const int cx = px / kCell, cy = py / kCell;
  return (uint32_t(0x30 + (cx * 23) % 200) << 16) | (uint32_t(0x30 + (cy * 41) % 200) << 8) | 0x99u;
}
void PaintCells(Bitmap* picture) {
  for (int y = 0; y < picture->height; y += kCell)
    for (int x = 0; x < picture->width; x += kCell)
      BitmapFillRect(picture, x, y, kCell, kCell, CellColor(x, y));
}

enum Engine { kAuto, kLayer };

class ScaledWindowTest : public XDisplayTest {
 protected:
  // Opens display `id`: a `pw` x `ph` picture shown at `sw` x `sh`.
  Display* OpenScaled(int id, Engine engine, int pw, int ph, int sw, int sh, uint32_t flags = 0) {
    Display* d = Open(id, [&](Display* r) {
      r->width = pw;
      r->height = ph;
      r->x = 20;
      r->y = 10;
      r->flags |= flags | (engine == kAuto ? DISPF_SCALEAUTO : DISPF_SCALELAYER);
      r->autoScale = engine == kAuto;
      r->layerScale = engine == kLayer;
      r->layersOn = engine == kLayer;
      r->scaleWidth = sw;
      r->scaleHeight = sh;
      UpdateDisplayScale(r);
    });
    if (d->state == DISPSTATE_OPEN) {
      PaintCells(d->screenBitmap);
      RedrawWholeDisplay(vm, d);
      Pump();
    }
    return d;
  }

  void ExpectGeometry(Display* d, unsigned width, unsigned height) {
    SyncPlayer(d);
    int x = 0, y = 0;
    unsigned w = 0, h = 0;
    ASSERT_TRUE(client->Geometry(WindowId(d), &x, &y, &w, &h));
    EXPECT_EQ(w, width);
    EXPECT_EQ(h, height);
  }

  // The whole window: black strips around the picture, which fills the
  // `sw` x `sh` area at (left, top), pixel for pixel as the raster scaler
  // scales it; the middle of every scaled cell has the cell's colour.
  void ExpectShowsPicture(Display* d, int left, int top, int sw, int sh) {
    SyncPlayer(d);
    Bitmap* scaled = BitmapNew(sw, sh, 0, nullptr);
    ASSERT_NE(scaled, nullptr);
    ASSERT_EQ(BitmapSetScale(d->screenBitmap, nullptr, nullptr, 0, 0, scaled, d->width, d->height, sw, sh, 0,
                             0, nullptr, nullptr, nullptr),
              0);
    const int ww = DisplayWindowWidth(d), wh = DisplayWindowHeight(d);
    ImagePtr image(XGetImage(dpy(), WindowId(d), 0, 0, static_cast<unsigned>(ww), static_cast<unsigned>(wh),
                             AllPlanes, ZPixmap));
    if (image == nullptr) BitmapFree(scaled);
    ASSERT_NE(image, nullptr);
    auto at = [&](int x, int y) { return static_cast<uint32_t>(XGetPixel(image.get(), x, y)) & 0xFFFFFF; };
    int wrong = 0;
    std::string first;
    for (int y = 0; y < wh; ++y) {
      for (int x = 0; x < ww; ++x) {
        const bool inPicture = x >= left && x < left + sw && y >= top && y < top + sh;
        const uint32_t want = inPicture ? BitmapReadPixel(scaled, x - left, y - top, 0) & 0xFFFFFF : 0u;
        if (at(x, y) != want && wrong++ == 0)
          first = std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(at(x, y)) + " for " +
                  std::to_string(want);
      }
    }
    BitmapFree(scaled);
    EXPECT_EQ(wrong, 0) << "first at " << first;
    int cellsWrong = 0;
    for (int py = kCell / 2; py < d->height; py += kCell)
      for (int px = kCell / 2; px < d->width; px += kCell)
        if (at(left + px * sw / d->width, top + py * sh / d->height) != CellColor(px, py)) ++cellsWrong;
    EXPECT_EQ(cellsWrong, 0);
  }

  // Moves the pointer to (x, y) of the window; MouseX and MouseY then.
  std::pair<int, int> PointerAt(Display* d, int x, int y) {
    int wx = 0, wy = 0;
    unsigned w = 0, h = 0;
    EXPECT_TRUE(client->Geometry(WindowId(d), &wx, &wy, &w, &h));
    client->MovePointer(wx + x, wy + y);
    Pump();
    return {MouseX(), MouseY()};
  }

  int CallTable(const char* name, std::initializer_list<std::pair<const char*, double>> rows) {
    VmSetTop(vm, 0);
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    VmPushString(vm, lower.c_str());
    VmGetTable(vm, VM_GLOBALSINDEX);
    EXPECT_EQ(VmType(vm, -1), VM_TFUNCTION) << name;
    VmNewTable(vm);
    for (auto& [key, value] : rows) {
      VmPushString(vm, key);
      VmPushNumber(vm, value);
      VmSetTable(vm, -3);
    }
    return VmPCall(vm, 1, VM_MULTRET, 0);
  }
};

TEST_F(ScaledWindowTest, TheWindowHasTheScaleSizeAndThePictureFillsIt) {
  struct Case {
    const char* name;
    Engine engine;
    int pw, ph, sw, sh;
    int pointerX, pointerY, mouseX, mouseY;
  } cases[] = {
      {"autoscale, twice the size", kAuto, 160, 120, 320, 240, 250, 130, 125, 65},
      {"autoscale, half the size", kAuto, 320, 240, 160, 120, 150, 100, 300, 200},
      {"layerscale, three times the size", kLayer, 96, 64, 288, 192, 280, 190, 93, 63},
  };
  int id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Display* d = OpenScaled(id++, c.engine, c.pw, c.ph, c.sw, c.sh);
    ASSERT_EQ(d->state, DISPSTATE_OPEN);
    ExpectGeometry(d, static_cast<unsigned>(c.sw), static_cast<unsigned>(c.sh));
    ExpectShowsPicture(d, 0, 0, c.sw, c.sh);
    EXPECT_EQ(PointerAt(d, c.pointerX, c.pointerY), std::make_pair(c.mouseX, c.mouseY));
    // An exposure shows the same again.
    XClearArea(dpy(), WindowId(d), 0, 0, 0, 0, True);
    Pump();
    ExpectShowsPicture(d, 0, 0, c.sw, c.sh);
    ASSERT_EQ(CloseDisplayWindow(vm, d), 0);
  }
}

TEST_F(ScaledWindowTest, AWindowResizedByTheServerChangesTheScaleSize) {
  struct Case {
    const char* name;
    bool keepProportions;
    int windowW, windowH;
    int sw, sh, left, top, right, bottom;
  } cases[] = {
      {"the whole window", false, 480, 360, 480, 360, 0, 0, 0, 0},
      {"proportions kept, too wide", true, 400, 240, 320, 240, 40, 0, 40, 0},
      {"proportions kept, too high", true, 320, 301, 320, 240, 0, 30, 0, 31},
  };
  int id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Display* d = OpenScaled(id++, kAuto, 160, 120, 320, 240,
                            DISPF_SIZEABLE | (c.keepProportions ? DISPF_KEEPPROPORTIONS : 0u));
    ASSERT_EQ(d->state, DISPSTATE_OPEN);
    Take();
    XResizeWindow(dpy(), WindowId(d), static_cast<unsigned>(c.windowW), static_cast<unsigned>(c.windowH));
    XSync(dpy(), False);
    Pump();
    // Reported once as a size change; the picture keeps its size.
    EXPECT_EQ(OfType(Take(), {5}).size(), 1u);
    EXPECT_EQ(d->width, 160);
    EXPECT_EQ(d->height, 120);
    EXPECT_EQ(d->screenBitmap->width, 160);
    EXPECT_EQ(d->scaleWidth, c.sw);
    EXPECT_EQ(d->scaleHeight, c.sh);
    EXPECT_EQ(d->stripLeft, c.left);
    EXPECT_EQ(d->stripTop, c.top);
    EXPECT_EQ(d->stripRight, c.right);
    EXPECT_EQ(d->stripBottom, c.bottom);
    ExpectGeometry(d, static_cast<unsigned>(c.windowW), static_cast<unsigned>(c.windowH));
    ExpectShowsPicture(d, c.left, c.top, c.sw, c.sh);
    // The pointer is taken from the picture's corner inside the strips.
    const int factor = c.sw / 160;
    EXPECT_EQ(PointerAt(d, c.left + 100, c.top + 50), std::make_pair(100 / factor, 50 / factor));
    ASSERT_EQ(CloseDisplayWindow(vm, d), 0);
  }
}

TEST_F(ScaledWindowTest, NewScaleOptionsResizeTheWindow) {
  Display* d = Open(1, [](Display* r) {
    r->width = 160;
    r->height = 120;
    r->x = 20;
    r->y = 10;
  });
  ASSERT_EQ(d->state, DISPSTATE_OPEN);
  PaintCells(d->screenBitmap);
  ExpectGeometry(d, 160, 120);
  // The engine switched on at twice the size.
  ASSERT_EQ(CallTable("SetDisplayAttributes", {{"scalemode", 1}, {"scalewidth", 320}, {"scaleheight", 240}}),
            0);
  Pump();
  ExpectGeometry(d, 320, 240);
  ExpectShowsPicture(d, 0, 0, 320, 240);
  // Another scale size.
  ASSERT_EQ(CallTable("SetDisplayAttributes", {{"scalewidth", 480}, {"scaleheight", 360}}), 0);
  Pump();
  ExpectGeometry(d, 480, 360);
  ExpectShowsPicture(d, 0, 0, 480, 360);
  // Switched off: the picture's own size again.
  ASSERT_EQ(CallTable("SetDisplayAttributes", {{"scalemode", 0}}), 0);
  Pump();
  ExpectGeometry(d, 160, 120);
  ExpectShowsPicture(d, 0, 0, 160, 120);
}

TEST_F(ScaledWindowTest, AFullScreenWindowKeepsCoveringItsMonitor) {
  // A full screen without a mode switch: the window covers the 1024 x 768
  // monitor, the picture is centred in it, and a new picture size or scale
  // size centres it again instead of shrinking the window.
  Display* d = Open(1, [](Display* r) {
    r->desc.mode = DISPMODE_FAKEFULLSCREEN;
    r->width = 320;
    r->height = 240;
  });
  ASSERT_EQ(d->state, DISPSTATE_OPEN);
  ExpectGeometry(d, 1024, 768);
  EXPECT_EQ(std::make_pair(d->drawOffsetX, d->drawOffsetY), std::make_pair(352, 264));
  ASSERT_EQ(ResizeDisplay(vm, d, 400, 300, kKeepPosition, kKeepPosition), 0);
  ExpectGeometry(d, 1024, 768);
  EXPECT_EQ(std::make_pair(d->drawOffsetX, d->drawOffsetY), std::make_pair(312, 234));
  ASSERT_EQ(CallTable("SetDisplayAttributes", {{"scalemode", 1}, {"scalewidth", 800}, {"scaleheight", 600}}),
            0);
  ExpectGeometry(d, 1024, 768);
  EXPECT_EQ(std::make_pair(d->drawOffsetX, d->drawOffsetY), std::make_pair(112, 84));
}

}  // namespace
}  // namespace qz::xtest
