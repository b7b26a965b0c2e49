// The "transitionfx" script commands: each reads its arguments into a
// transition request, runs the engine (again while it asks for a restart)
// and returns its result, the async draw object of an asynchronous run.
#include <array>
#include <cstdint>
#include <optional>

#include "base/error_codes.h"
#include "base/object_types.h"
#include "scene/display_list.h"
#include "engine/vm.h"
#include "graphics/bgpic.h"
#include "graphics/layers.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"
#include "runtime/library_module.h"
#include "runtime/object_registry.h"
#include "transitions/fx_state.h"
#include "transitions/transitionfx.h"

namespace qz {

namespace {

// The ID starts zeroed and GetObjectIDArg fills it in place, so each command can take its ID as a
// plain value.
ObjectID IdAt(VmState* state, int index) {
  ObjectID id{};
  GetObjectIDArg(&id, state, index);
  return id;
}

// An optional whole number: the fallback stands in when the argument is left out. The int32
// defaults passed in fit a double exactly, so kFxNormalSpeed arrives as -1 again.
int32_t Whole(VmState* state, int index, double fallback) {
  return VmNumberToSigned(VmOptNumber(state, index, fallback));
}

// The options table counts only as the last argument. With anything after it the top is past
// `index`, this is false, and the callers read the slot as a plain number instead.
bool TableAt(VmState* state, int index) {
  return VmGetTop(state) == index && VmType(state, index) == VM_TTABLE;
}

// The option keys every command's table may hold; a missing key leaves
// the field as it was.
void ReadFxOptions(VmState* state, int table, FxRequest& r, int32_t* undoLevel) {
  // Each value falls back to what the request already holds, so a command must store its own
  // defaults and positional arguments before the table is read.
  r.effect = GetTableFieldInt(state, table, "type").value_or(r.effect);
  r.speed = GetTableFieldInt(state, table, "speed").value_or(r.speed);
  r.parameter = GetTableFieldInt(state, table, "parameter").value_or(r.parameter);
  // Only UndoFX passes a pointer here; for the other commands the key is not looked at.
  if (undoLevel != nullptr) *undoLevel = GetTableFieldInt(state, table, "undolevel").value_or(*undoLevel);
  // "dx" and "dy" are where an object is shown. The picture switch has its own keys "x" and "y",
  // which CmdDisplayTransitionFX reads into other fields.
  r.x = GetTableFieldInt(state, table, "dx").value_or(r.x);
  r.y = GetTableFieldInt(state, table, "dy").value_or(r.y);
  r.layers = GetTableFieldFlag(state, table, "layers").value_or(r.layers != 0) ? 1 : 0;
  r.forceRealtime = GetTableFieldFlag(state, table, "forcerealtimelayers").value_or(false) ? 1 : 0;
  r.async = GetTableFieldFlag(state, table, "async").value_or(false) ? 1 : 0;
  r.noBorderFade = GetTableFieldFlag(state, table, "noborderfade").value_or(false) ? 1 : 0;
}

// Effect, speed and parameter from `first` on, or the options table there.
void ReadEffectArgs(VmState* state, int first, FxRequest& r, int32_t* undoLevel = nullptr) {
  // The two forms exclude each other: with a table at `first` no positional argument is read. The
  // positional form takes exactly three slots, so arguments beyond first + 2, such as UndoFX's
  // level, are left to the caller.
  if (TableAt(state, first)) {
    ReadFxOptions(state, first, r, undoLevel);
    return;
  }
  r.effect = Whole(state, first, kFxRandomEffect);
  r.speed = Whole(state, first + 1, kFxNormalSpeed);
  r.parameter = Whole(state, first + 2, kFxRandomParameter);
}

// Runs the request until the engine stops asking for a restart.
int Run(VmState* state, FxRequest& r) {
  // Set here for all commands; none of them fills in the state itself.
  r.state = state;
  for (;;) {
    // Cleared before every pass because only the engine sets it; a 1 left from the pass before
    // would keep the loop going for ever. The rest of the request goes into the next pass as the
    // engine left it.
    r.restart = 0;
    ObjectID job{};
    const int result = RunTransition(r, &job);
    // Result 1 means a draw object was started, and its ID becomes the command's return value. An
    // error code ends the loop even if a restart was asked for.
    if (result == 1) return PushObjectID(state, job);
    if (result != 0 || r.restart == 0) return result;
  }
}

int CmdDisplayTransitionFX(VmState* state) {
  CheckArgCount(state, 1, 4, 0, 0);
  FxRequest r;
  r.kind = OBJ_BGPIC;
  r.id = IdAt(state, 1);
  ReadEffectArgs(state, 2, r);
  // These two keys belong to the picture switch alone, so they are read here and not in
  // ReadFxOptions. 99999 is also the field's default, which makes a missing key the same as the
  // positional form.
  if (TableAt(state, 2)) {
    r.pictureX = GetTableFieldInt(state, 2, "x").value_or(99999);
    r.pictureY = GetTableFieldInt(state, 2, "y").value_or(99999);
  }
  // A picture switch is never left to the script to step.
  if (r.async) return ERR_WRONGUSAGE;
  return Run(state, r);
}

// DisplayBrushFX and DisplayTextObjectFX: id, x, y; effect, speed,
// parameter, or a table at 4.
int ObjectCommand(VmState* state, int32_t kind) {
  CheckArgCount(state, 3, 6, 0, 0);
  FxRequest r;
  r.kind = kind;
  r.id = IdAt(state, 1);
  r.x = VmCheckSignedInt(state, 2);
  r.y = VmCheckSignedInt(state, 3);
  // Read after x and y, so a table's "dx" and "dy" win over arguments 2 and 3: with 10, 20 and a
  // table holding only dx = 50 the object is shown at 50, 20.
  ReadEffectArgs(state, 4, r);
  return Run(state, r);
}

int CmdDisplayBrushFX(VmState* state) { return ObjectCommand(state, OBJ_BRUSH); }
int CmdDisplayTextObjectFX(VmState* state) { return ObjectCommand(state, OBJ_TEXTOBJECT); }

// Arguments are id, source x, y, width, height, then effect, speed, parameter, target x, target y
// and the layer flag at 6 to 11, or a table at 6.
int CmdDisplayBGPicPartFX(VmState* state) {
  CheckArgCount(state, 5, 11, 0, 0);
  FxRequest r;
  r.kind = OBJ_BGPICPART;
  r.id = IdAt(state, 1);
  // The target starts equal to the source, so a part cut at 30, 40 is shown at 30, 40 unless the
  // table or arguments 9 and 10 say otherwise.
  r.srcX = r.x = VmCheckSignedInt(state, 2);
  r.srcY = r.y = VmCheckSignedInt(state, 3);
  r.width = VmCheckSignedInt(state, 4);
  r.height = VmCheckSignedInt(state, 5);
  ReadEffectArgs(state, 6, r);
  if (!TableAt(state, 6)) {
    r.x = Whole(state, 9, r.srcX);
    r.y = Whole(state, 10, r.srcY);
    r.layers = Whole(state, 11, 0) != 0 ? 1 : 0;
  }
  const Display* d = CurrentDisplay();
  // Checked after both forms have been read, since either can ask for a layer. A layer needs a
  // current display with layers switched on.
  if (r.layers && (d == nullptr || !d->layersOn)) return ERR_WRONGUSAGE;
  return Run(state, r);
}

// ShowLayerFX, HideLayerFX and RemoveLayerFX.
int LayerCommand(VmState* state, int32_t kind) {
  CheckArgCount(state, 1, 4, 0, 0);
  FxRequest r;
  r.kind = kind;
  // Hiding and removing run the effect backwards; only showing a layer runs it forwards.
  r.reverse = kind != OBJ_LAYER ? 1 : 0;
  Display* d = CurrentDisplay();
  int32_t position = 0;
  if (int err = GetLayerArg(state, 1, d != nullptr ? d->bgpic : nullptr, &position)) return err;
  // For the layer kinds the engine expects the position, not an object's ID, in the number.
  // GetLayerArg has already turned the script's argument into that position.
  r.id = ObjectID{position, nullptr};
  ReadEffectArgs(state, 2, r);
  // Substitute pictures exist only for ShowLayerFX in its table form. Without a true "bgpicemu"
  // the "bgpic" key is ignored.
  if (kind == OBJ_LAYER && TableAt(state, 2) && GetTableFieldFlag(state, 2, "bgpicemu").value_or(false)) {
    // The substitute picture must exist.
    const std::optional<ObjectID> picture = GetTableFieldID(state, 2, "bgpic");
    if (!picture) return ERR_MISSINGPARAMTR;
    BGPicNode* p = nullptr;
    if (int err = FindBGPic(*picture, &p, 0)) return err;
    r.bgpicemu = 1;
    r.substitute = *picture;
    // Only what is drawn into it from now on makes the transition redraw.
    p->redrawPending = 0;
  }
  return Run(state, r);
}

int CmdShowLayerFX(VmState* state) { return LayerCommand(state, OBJ_LAYER); }
int CmdHideLayerFX(VmState* state) { return LayerCommand(state, OBJ_HIDELAYER); }
int CmdRemoveLayerFX(VmState* state) { return LayerCommand(state, OBJ_REMOVELAYER); }

// Arguments are object type, id, effect, speed, parameter and level, or a table at 3 with
// "undolevel". It ends as a layer removal run backwards, just like RemoveLayerFX, but finds the
// layer by the object it was made from.
int CmdUndoFX(VmState* state) {
  CheckArgCount(state, 2, 6, 0, 0);
  FxRequest r;
  r.kind = OBJ_REMOVELAYER;
  r.reverse = 1;
  const int32_t type = VmCheckSignedInt(state, 1);
  const ObjectID id = IdAt(state, 2);
  int32_t level = 1;
  ReadEffectArgs(state, 3, r, &level);
  // In the table form the level is already set, by the table or by the default 1, and must not be
  // overwritten.
  if (!TableAt(state, 3)) level = Whole(state, 6, 1);
  const Display* d = CurrentDisplay();
  if (d == nullptr || !d->layersOn) return ERR_NOLAYERS;
  // The level-th layer from the top made from the object.
  const int32_t count = CountLayers(d->bgpic);
  int32_t found = 0;
  // Positions run from 1 at the bottom to the count at the top, so this walks downwards. If layers
  // 5 and 2 came from the object, level 1 picks 5 and level 2 picks 2.
  for (int32_t position = count; position >= 1; --position) {
    const LayerNode* l = GetLayerByIndex(d->bgpic, position);
    // Both the number and the pointer of the ID must match, as well as the type, because objects
    // of different types may share an ID.
    if (l == nullptr || static_cast<int32_t>(l->type) != type || l->originId.number != id.number ||
        l->originId.pointer != id.pointer)
      continue;
    // Counting starts at 1, so a level of 0 or less matches nothing and ends in ERR_FINDARRAY, as
    // does a level above the number of matches.
    if (++found == level) {
      r.id = ObjectID{position, nullptr};
      return Run(state, r);
    }
  }
  return ERR_FINDARRAY;
}

// Arguments are effect, colour, speed and parameter, or effect, colour and a table at 3. The
// effect stands before the colour, unlike in the other commands, so the shared reader needs
// correcting afterwards.
int CmdClearScreen(VmState* state) {
  CheckArgCount(state, 1, 4, 0, 0);
  FxRequest r;
  r.kind = OBJ_BGPIC;
  const int32_t effect = Whole(state, 1, kFxRandomEffect);
  const double colour = VmOptNumber(state, 2, 0);
  ReadEffectArgs(state, 3, r);
  // In the positional form ReadEffectArgs took argument 3 for the effect and 4 for the speed. For
  // the arguments 5, colour, 10, 2 it leaves effect 10 and speed 2; these lines make that speed 10
  // and parameter 2, and the next one puts effect 5 back.
  if (!TableAt(state, 3)) {
    r.speed = Whole(state, 3, kFxNormalSpeed);
    r.parameter = Whole(state, 4, kFxRandomParameter);
  }
  // This also overrides a "type" key in the table: argument 1 decides the effect in both forms.
  r.effect = effect;
  // The blank picture is freed as soon as Run returns, so a draw object still stepping through it
  // could not be allowed. The checks come before the picture is created and need no cleanup.
  if (r.async) return ERR_WRONGUSAGE;
  const Display* d = CurrentDisplay();
  if (d == nullptr) return ERR_WRONGUSAGE;
  // A blank picture of the display's size under an automatic ID no script
  // holds, freed whatever the transition returned.
  ObjectID blank{};
  BGPicNode* picture = nullptr;
  // The mask keeps the low 24 bits of the colour, so 0xFF102030 becomes 0x102030.
  if (int err = CreateBlankBGPic(&blank, d->width, d->height,
                                 static_cast<uint32_t>(VmNumberToPattern(colour)) & 0xFFFFFF, &picture))
    return err;
  r.id = blank;
  // The result is kept until after the free, so an error from the transition still reaches the
  // script.
  const int result = Run(state, r);
  FreeBGPicByID(state, blank, FREEBG_END_JOBS);
  return result;
}

// A true argument leaves out the effects that need the old screen of a picture switch, which makes
// the number fit for objects and layers.
int CmdGetRandomFX(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  VmPushNumber(state, PickRandomEffect(ScriptTruth(state, 1)));
  return 1;
}

// The row of nulls closes the table and has to stay last; new commands go above it.
const VmCommandEntry kCommands[] = {
    {"DisplayTransitionFX", CmdDisplayTransitionFX},
    {"DisplayBrushFX", CmdDisplayBrushFX},
    {"DisplayTextObjectFX", CmdDisplayTextObjectFX},
    {"DisplayBGPicPartFX", CmdDisplayBGPicPartFX},
    {"ShowLayerFX", CmdShowLayerFX},
    {"HideLayerFX", CmdHideLayerFX},
    {"RemoveLayerFX", CmdRemoveLayerFX},
    {"UndoFX", CmdUndoFX},
    {"ClearScreen", CmdClearScreen},
    {"GetRandomFX", CmdGetRandomFX},
    {nullptr, nullptr},
};

// The effect names by number ("" for 113, which has none).
constexpr const char* kEffectNames[kFxEffectCount] = {
    "HSTRIPES",
    "HSTRIPES2",
    "HSTRIPES4",
    "HSTRIPES8",
    "HSTRIPES16",
    "HSTRIPES32",
    "HSTRIPES64",
    "VSTRIPES",
    "VSTRIPES2",
    "VSTRIPES4",
    "VSTRIPES8",
    "VSTRIPES16",
    "VSTRIPES32",
    "VSTRIPES64",
    "HBLINDS8",
    "HBLINDS16",
    "HBLINDS32",
    "HBLINDS64",
    "HBLINDS128",
    "VBLINDS8",
    "VBLINDS16",
    "VBLINDS32",
    "VBLINDS64",
    "VBLINDS128",
    "VOPENCURTAIN",
    "VCLOSECURTAIN",
    "HOPENCURTAIN",
    "HCLOSECURTAIN",
    "BARS",
    "QUARTERS",
    "REVEALLEFT",
    "REVEALRIGHT",
    "REVEALTOP",
    "REVEALBOTTOM",
    "VLINES2",
    "HLINES2",
    "HLINES",
    "VLINES",
    "RECTCENTER",
    "RECTNORTH",
    "RECTNORTHEAST",
    "RECTEAST",
    "RECTSOUTHEAST",
    "RECTSOUTH",
    "RECTSOUTHWEST",
    "RECTWEST",
    "RECTNORTHWEST",
    "SCROLLLEFT",
    "SCROLLRIGHT",
    "SCROLLTOP",
    "SCROLLBOTTOM",
    "SCROLLNORTHEAST",
    "SCROLLSOUTHEAST",
    "SCROLLSOUTHWEST",
    "SCROLLNORTHWEST",
    "STRETCHLEFT",
    "STRETCHRIGHT",
    "STRETCHTOP",
    "STRETCHBOTTOM",
    "HSTRETCHCENTER",
    "VSTRETCHCENTER",
    "ZOOMCENTER",
    "ZOOMNORTH",
    "ZOOMNORTHEAST",
    "ZOOMEAST",
    "ZOOMSOUTHEAST",
    "ZOOMSOUTH",
    "ZOOMSOUTHWEST",
    "ZOOMWEST",
    "ZOOMNORTHWEST",
    "HFLOWTOP",
    "HFLOWBOTTOM",
    "VFLOWLEFT",
    "VFLOWRIGHT",
    "HOPENGATE",
    "HCLOSEGATE",
    "VOPENGATE",
    "VCLOSEGATE",
    "PUSHLEFT",
    "PUSHRIGHT",
    "PUSHTOP",
    "PUSHBOTTOM",
    "PUZZLE",
    "DIAGONAL",
    "ROLLTOP",
    "ROLLLEFT",
    "WALLPAPERTOP",
    "WALLPAPERLEFT",
    "RECTBACKCENTER",
    "RECTBACKNORTH",
    "RECTBACKNORTHEAST",
    "RECTBACKEAST",
    "RECTBACKSOUTHEAST",
    "RECTBACKSOUTH",
    "RECTBACKSOUTHWEST",
    "RECTBACKWEST",
    "RECTBACKNORTHWEST",
    "CLOCKWIPE",
    "STAR",
    "HSTRANGEPUSH",
    "VSTRANGEPUSH",
    "SLIDELEFT",
    "SLIDERIGHT",
    "SLIDETOP",
    "SLIDEBOTTOM",
    "SPIRAL",
    "SWISS",
    "QUADRECT",
    "HSPLIT",
    "VSPLIT",
    "UPNDOWN",
    "CARDTOP",
    "CARDBOTTOM",
    "",
    "SUN",
    "CROSSFADE",
    "FADE",
    "BLEND",
    "ZOOMIN",
    "ZOOMOUT",
    "CRUSHLEFT",
    "CRUSHRIGHT",
    "CRUSHTOP",
    "CRUSHBOTTOM",
    "VFLIPCOIN",
    "VLOWFLIPCOIN",
    "HFLIPCOIN",
    "HLOWFLIPCOIN",
    "TURNDOWNTOP",
    "TURNDOWNBOTTOM",
    "TURNDOWNLEFT",
    "TURNDOWNRIGHT",
    "PIXELZOOM1",
    "PIXELZOOM2",
    "WATER1",
    "WATER2",
    "WATER3",
    "WATER4",
    "STRUDEL",
    "DISSOLVE",
};

// 139 named effects, four second names of scrolls, RANDOMEFFECT and
// RANDOMPARAMETER, and the closing row.
constexpr int kConstantRows = 146;

// Builds the rows at compile time. The unnamed effect is skipped but the value stays the effect
// number, so from there on row and value differ by one: SUN sits in row 113 with the value 114.
constexpr std::array<VmConstantEntry, kConstantRows> MakeConstants() {
  std::array<VmConstantEntry, kConstantRows> t{};
  int n = 0;
  for (int e = 0; e < kFxEffectCount; ++e)
    if (kEffectNames[e][0] != 0) t[n++] = VmConstantEntry{kEffectNames[e], nullptr, static_cast<double>(e)};
  // Second names for SCROLLLEFT, SCROLLRIGHT, SCROLLTOP and SCROLLBOTTOM; the numbers must follow
  // those entries if the name list is ever reordered.
  t[n++] = VmConstantEntry{"SCROLLWEST", nullptr, 47};
  t[n++] = VmConstantEntry{"SCROLLEAST", nullptr, 48};
  t[n++] = VmConstantEntry{"SCROLLNORTH", nullptr, 49};
  t[n++] = VmConstantEntry{"SCROLLSOUTH", nullptr, 50};
  t[n++] = VmConstantEntry{"RANDOMEFFECT", nullptr, kFxRandomEffect};
  t[n++] = VmConstantEntry{"RANDOMPARAMETER", nullptr, kFxRandomParameter};
  t[n] = VmConstantEntry{nullptr, nullptr, 0};
  return t;
}

constexpr std::array<VmConstantEntry, kConstantRows> kConstants = MakeConstants();
// Guards kConstantRows: with a name too few the row before the last is already the empty one and
// this fails, while a name too many writes past the array, which constant evaluation rejects.
static_assert(kConstants[kConstantRows - 2].name != nullptr && kConstants[kConstantRows - 1].name == nullptr);

}  // namespace

// The tables above are local to this file, and this object hands out pointers to them. They have
// static storage, so the pointers hold for the whole run.
extern const LibraryModule kTransitionFxLibrary = {
    .name = LibraryName::kTransitionFX,
    .open = OpenTransitionFxLibrary,
    .commands = kCommands,
    .constants = kConstants.data(),
};

}  // namespace qz
