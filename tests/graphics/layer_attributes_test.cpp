// GetAttribute of layers: what every layer answers from its own record, the
// stack the layer argument names, and the attributes handed to the layer
// row of the type's kind (anims, videos and text layers answer those in their
// own libraries; the golden applet layer_attributes runs them).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/object_types.h"
#include "display/display.h"
#include "graphics/bgpic.h"
#include "graphics/layers/layer.h"
#include "graphics/graphics.h"
#include "graphics/layers/layer_attributes.h"
#include "runtime/object_kind.h"
#include "graphics/layer_command_fixture.h"

namespace qz {
namespace {

class LayerAttributeTest : public test::LayerCommandFixture {
 protected:
  // GetAttribute(#LAYER, layer, attribute): the error, and the answer
  // (number, or string as text) in *out.
  int Get(double layer, int attribute, std::string* out = nullptr) {
    const int err = Call("GetAttribute", [&] {
      VmPushNumber(vm, OBJ_LAYER);
      VmPushNumber(vm, layer);
      VmPushNumber(vm, attribute);
    });
    if (err == 0 && out != nullptr) *out = Text(1);
    return err;
  }
  int GetNamed(const char* layer, int attribute, std::string* out = nullptr) {
    const int err = Call("GetAttribute", [&] {
      VmPushNumber(vm, OBJ_LAYER);
      VmPushString(vm, layer);
      VmPushNumber(vm, attribute);
    });
    if (err == 0 && out != nullptr) *out = Text(1);
    return err;
  }
  std::string Text(int index) {
    if (VmIsString(vm, index) && VmType(vm, index) == VM_TSTRING) return VmToString(vm, index);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", VmToNumber(vm, index));
    return buffer;
  }
  std::string Answer(double layer, int attribute) {
    std::string out;
    const int err = Get(layer, attribute, &out);
    return err == 0 ? out : "error " + std::to_string(err);
  }
};

TEST_F(LayerAttributeTest, EveryLayerAnswersItsPlaceStackAndObject) {
  MakeBrush(7, 10, 20, 0xFF0000);
  MakeBrush(8, 40, 30, 0x00FF00);
  ASSERT_EQ(Insert(7, 30, 40), 0);
  ASSERT_EQ(Insert(8, 100, 60), 0);
  // Layer 2 is drawn centred on its place, twice as wide, and hidden.
  ASSERT_EQ(CallN("SetLayerAnchor", {2, 0.5, 0.5}), 0);
  ASSERT_EQ(CallN("ScaleLayer", {2, 80, 30}), 0);
  ASSERT_EQ(CallN("HideLayer", {2}), 0);
  std::snprintf(Layer(2)->group, sizeof Layer(2)->group, "%s", "clouds");
  const struct {
    int layer;
    int attribute;
    std::string answer;
  } cases[] = {
      {1, ATTRXPOS, "30"},
      {1, ATTRYPOS, "40"},
      {1, ATTRWIDTH, "10"},
      {1, ATTRHEIGHT, "20"},
      {1, ATTRRAWXPOS, "30"},
      {1, ATTRRAWWIDTH, "10"},
      {1, ATTRTYPE, std::to_string(OBJ_BRUSH)},
      {1, ATTRVISIBLE, "1"},
      {1, ATTRLAYERID, "1"},
      {1, ATTRZPOS, "1"},
      {1, ATTRGROUP, ""},
      {1, ATTRID, "7"},
      {1, ATTRLAYERS, "2"},
      {2, ATTRXPOS, "100"},
      {2, ATTRYPOS, "60"},
      // As set is the brush's own size; as drawn is scaled and moved left
      // and up by half of the scaled size for the anchor.
      {2, ATTRWIDTH, "40"},
      {2, ATTRHEIGHT, "30"},
      {2, ATTRRAWXPOS, "60"},
      {2, ATTRRAWYPOS, "45"},
      {2, ATTRRAWWIDTH, "80"},
      {2, ATTRRAWHEIGHT, "30"},
      {2, ATTRVISIBLE, "0"},
      {2, ATTRZPOS, "2"},
      {2, ATTRGROUP, "clouds"},
      {2, ATTRID, "8"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Answer(c.layer, c.attribute), c.answer) << "layer " << c.layer << " attribute " << c.attribute;
  // A name finds the layer as its position does (any case).
  ASSERT_EQ(CallT("SetLayerName", {"2", "\"Sky\""}), 0);
  std::string out;
  ASSERT_EQ(GetNamed("SKY", ATTRLAYERID, &out), 0);
  EXPECT_EQ(out, "2");
}

TEST_F(LayerAttributeTest, RefusalsAndTheStackTheArgumentNames) {
  MakeBrush(7, 10, 20, 0xFF0000);
  EXPECT_EQ(Get(1, ATTRWIDTH), ERR_LAYERRANGE);  // an empty stack
  ASSERT_EQ(Insert(7, 30, 40), 0);
  EXPECT_EQ(Get(2, ATTRWIDTH), ERR_LAYERRANGE);
  EXPECT_EQ(Get(0, ATTRWIDTH), ERR_LAYERRANGE);
  EXPECT_EQ(GetNamed("nobody", ATTRWIDTH), ERR_FINDLAYER);
  EXPECT_EQ(Call("GetAttribute",
                 [&] {
                   VmPushNumber(vm, OBJ_LAYER);
                   VmNewTable(vm);
                   VmPushNumber(vm, ATTRWIDTH);
                 }),
            ERR_STRORNUM);
  // No count of layers by type, nothing past ATTRPAUSED, nothing of the
  // display's own, whatever the layer.
  for (int attribute :
       std::initializer_list<int>{ATTRCOUNT, ATTRDISPLAY, ATTRLOADER, ATTRDRIVER, ATTRMAXWIDTH, -1})
    EXPECT_EQ(Get(1, attribute), ERR_UNKNOWNATTR) << attribute;
  // The layer of a brush has no frames, video or text.
  EXPECT_EQ(Get(1, ATTRNUMFRAMES), ERR_BADLAYERTYPE);
  EXPECT_EQ(Get(1, ATTRCURFRAME), ERR_NOANMLAYER);
  EXPECT_EQ(Get(1, ATTRPLAYING), ERR_BADLAYERTYPE);
  EXPECT_EQ(Get(1, ATTRTEXT), ERR_NOTXTLAYER);
  // While a brush is the output, the display's picture is the one read.
  display->outputType = OBJ_BRUSH;
  EXPECT_EQ(Answer(1, ATTRXPOS), "30");
  display->outputType = OBJ_DISPLAY;
  // Another picture's stack counts in ATTRLAYERS, not in the positions.
  ObjectID otherId{5, nullptr};
  BGPicNode* other = nullptr;
  ASSERT_EQ(CreateBlankBGPic(&otherId, 64, 64, 0, &other), 0);
  LayerRequest r;
  r.type = OBJ_BRUSH;
  r.id = ObjectID{7, nullptr};
  r.object = Layer(1)->object;
  r.width = 10;
  r.height = 20;
  r.picture = other;
  LayerNode* made = nullptr;
  ASSERT_EQ(AddLayer(vm, r, &made), 0);
  EXPECT_EQ(Answer(1, ATTRLAYERS), "2");
  EXPECT_EQ(Get(2, ATTRWIDTH), ERR_LAYERRANGE);
  RemoveLayerItem(vm, other, made, true, nullptr);
  // Layers off: refused before the argument is read.
  ASSERT_EQ(Call("DisableLayers"), 0);
  EXPECT_EQ(GetNamed("nobody", ATTRWIDTH), ERR_NOLAYERS);
}

// The library attributes go to the attribute operation of the layer row of
// the type's kind, and only the ones that type has; a kind whose row has no
// such operation refuses them as unsupported.
std::vector<int> g_asked;
int RecordingHook(VmState* vm, LayerNode*, int attribute) {
  g_asked.push_back(attribute);
  VmPushNumber(vm, 1000 + attribute);
  return 1;
}

TEST_F(LayerAttributeTest, LibraryAttributesReachTheHookOfTheirLayerType) {
  MakeBrush(7, 10, 20, 0xFF0000);
  ASSERT_EQ(Insert(7, 0, 0), 0);
  // Kinds of the test's own stand in for the anim, video and text
  // libraries; the ones they replace come back at the end.
  static const LayerKindOps answering{.attribute = RecordingHook};
  static const ObjectKind standIns[] = {{.type = OBJ_ANIM, .layer = &answering},
                                        {.type = OBJ_VIDEO, .layer = &answering},
                                        {.type = OBJ_TEXTOUT, .layer = &answering},
                                        {.type = OBJ_PRINT, .layer = &answering}};
  const ObjectKind* replaced[std::size(standIns)] = {};
  for (size_t i = 0; i < std::size(standIns); ++i) {
    replaced[i] = FindObjectKind(standIns[i].type);
    RegisterObjectKind(&standIns[i]);
  }
  const struct {
    uint32_t type;
    int attribute;
    int error;  // 0: the hook answers
  } cases[] = {
      {OBJ_ANIM, ATTRNUMFRAMES, 0},
      {OBJ_ANIM, ATTRCURFRAME, 0},
      {OBJ_ANIM, ATTRFRAMEDELAY, 0},
      {OBJ_ANIM, ATTRDURATION, ERR_BADLAYERTYPE},
      {OBJ_ANIM, ATTRFONTNAME, ERR_NOTXTLAYER},
      {OBJ_VIDEO, ATTRNUMFRAMES, 0},
      {OBJ_VIDEO, ATTRDURATION, 0},
      {OBJ_VIDEO, ATTRPOSITION, 0},
      {OBJ_VIDEO, ATTRFORMAT, 0},
      {OBJ_VIDEO, ATTRCANSEEK, 0},
      {OBJ_VIDEO, ATTRPLAYING, 0},
      {OBJ_VIDEO, ATTRPAUSED, 0},
      {OBJ_VIDEO, ATTRCURFRAME, ERR_NOANMLAYER},
      {OBJ_VIDEO, ATTRTEXT, ERR_NOTXTLAYER},
      {OBJ_TEXTOUT, ATTRFONTASCENDER, 0},
      {OBJ_TEXTOUT, ATTRFONTAA, 0},
      {OBJ_TEXTOUT, ATTRTEXT, 0},
      {OBJ_PRINT, ATTRFONTSIZE, 0},
      {OBJ_TEXTOUT, ATTRNUMFRAMES, ERR_BADLAYERTYPE},
      {OBJ_PRINT, ATTRPAUSED, ERR_BADLAYERTYPE},
      // What every layer answers never reaches a hook.
      {OBJ_VIDEO, ATTRWIDTH, 0},
      {OBJ_TEXTOUT, ATTRVISIBLE, 0},
  };
  LayerNode* layer = Layer(1);
  const uint32_t ownType = layer->type;
  for (const auto& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + " attribute " + std::to_string(c.attribute));
    g_asked.clear();
    layer->type = c.type;
    const bool generic = c.attribute == ATTRWIDTH || c.attribute == ATTRVISIBLE;
    std::string out;
    EXPECT_EQ(Get(1, c.attribute, &out), c.error);
    if (c.error == 0 && !generic) {
      EXPECT_EQ(g_asked, std::vector<int>{c.attribute});
      EXPECT_EQ(out, std::to_string(1000 + c.attribute));
    } else {
      EXPECT_TRUE(g_asked.empty());
    }
  }
  // Types whose object a layer shows answer its ID; text output has none.
  layer->type = OBJ_VIDEO;
  EXPECT_EQ(Answer(1, ATTRID), "7");
  layer->type = OBJ_TEXTOUT;
  EXPECT_EQ(Get(1, ATTRID), ERR_BADLAYERTYPE);
  // Without the operation, or without a layer row, the type cannot answer.
  static const LayerKindOps silent{};
  static const ObjectKind silentText{.type = OBJ_TEXTOUT, .layer = &silent};
  static const ObjectKind rowlessText{.type = OBJ_TEXTOUT};
  for (const ObjectKind* kind : {&silentText, &rowlessText}) {
    RegisterObjectKind(kind);
    g_asked.clear();
    EXPECT_EQ(Get(1, ATTRTEXT), ERR_NOTXTLAYER);
    EXPECT_TRUE(g_asked.empty());
  }
  layer->type = ownType;
  for (size_t i = 0; i < std::size(standIns); ++i) {
    if (replaced[i] != nullptr)
      RegisterObjectKind(replaced[i]);
    else
      ForgetObjectKind(standIns[i].type);
  }
}

}  // namespace
}  // namespace qz
