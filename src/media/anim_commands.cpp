// The "anim" library's command handlers, command table and descriptor.
#include <string>

#include "base/error_codes.h"
#include "scene/display_record.h"
#include "engine/vm.h"
#include "graphics/graphics.h"
#include "media/anim.h"
#include "media/anim_play.h"
#include "media/anim_save.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"
#include "runtime/library_services.h"

namespace qz {

namespace {

// Goes through a signed 32-bit integer before the cast, so the bits are kept: a signed -1 becomes
// 0xFFFFFFFF, which is the value of kAnimNoKey and therefore means no key colour.
std::uint32_t Colour(double v) { return static_cast<std::uint32_t>(ScriptInt32(v)); }

// An explicit nil counts as absent, so a script can skip one optional argument and still give the
// next: CreateAnim with nil as argument 7 and 5 as argument 8 gets grid.x 0 and grid.y 5.
bool HasArg(VmState* state, int index) { return VmGetTop(state) >= index && VmType(state, index) != VM_TNIL; }

std::string StringField(VmState* state, int table, const char* key) {
  return GetTableFieldString(state, table, key).value_or(std::string());
}

// Load, frame-load and save tables share this key. The value passes through Colour, so it converts
// just as a colour given as a plain number argument does.
std::uint32_t KeyField(VmState* state, int table) {
  const auto v = GetTableFieldDouble(state, table, "transparency");
  return v ? Colour(*v) : kAnimNoKey;
}

// Assigns every field, so nothing set in `o` beforehand survives; the fallbacks repeat the
// defaults of AnimLoadOptions. Values are taken as they come, with no range check here.
void ReadLoadTable(VmState* state, int t, AnimLoadOptions* o) {
  o->transparentColor = KeyField(state, t);
  o->loadAlpha = GetTableFieldFlag(state, t, "loadalpha").value_or(false);
  o->loadTransparency = GetTableFieldFlag(state, t, "loadtransparency").value_or(false);
  o->x = GetTableFieldInt(state, t, "x").value_or(0);
  o->y = GetTableFieldInt(state, t, "y").value_or(0);
  o->width = GetTableFieldInt(state, t, "width").value_or(0);
  o->height = GetTableFieldInt(state, t, "height").value_or(0);
  o->perRow = GetTableFieldInt(state, t, "fpr").value_or(0);
  o->frames = GetTableFieldInt(state, t, "frames").value_or(0);
  o->fromDisk = GetTableFieldFlag(state, t, "fromdisk").value_or(false);
  o->skipLoopFrames = GetTableFieldFlag(state, t, "skiploopframes").value_or(false);
  o->deinterlace = GetTableFieldInt(state, t, "deinterlace").value_or(0);
  o->loader = StringField(state, t, "loader");
  o->adapter = StringField(state, t, "adapter");
  o->cache = StringField(state, t, "cache");
  o->cachedLoad = StringField(state, t, "cachedload");
  // Needs loadAlpha to be read already. When a table sets both "loadalpha" and "cachealpha",
  // loadAlpha wins and cacheAlpha ends up false.
  o->cacheAlpha = !o->loadAlpha && GetTableFieldFlag(state, t, "cachealpha").value_or(false);
}

int CmdLoadAnim(VmState* state) {
  CheckArgCount(state, 2, 3, 0, 0);
  ObjectID id = NewIdArg(state, 1);
  const std::string file = GetFileNameArg(state, 2, 0, nullptr);
  AnimLoadOptions o;
  if (VmGetTop(state) >= 3) {
    // Argument 3 has two forms: a table sets all the options, any other value but nil is the key
    // colour alone. With nil or no argument the defaults of AnimLoadOptions stand.
    if (VmType(state, 3) == VM_TTABLE)
      ReadLoadTable(state, 3, &o);
    else if (VmType(state, 3) != VM_TNIL)
      o.transparentColor = Colour(VmCheckNumber(state, 3));
  }
  // `id` goes by address because an automatic ID is replaced by the address of the new record;
  // CreatedResult must therefore run after the load, with the updated value.
  if (int err = LoadAnimObject(state, &id, file.c_str(), o)) return err;
  return CreatedResult(state, 1, id);
}

int CmdCreateAnim(VmState* state) {
  CheckArgCount(state, 6, 8, 0, 0);
  ObjectID id = NewIdArg(state, 1);
  const ObjectID brush = IdArg(state, 2);
  LibraryFrameGrid grid;
  grid.width = VmCheckSignedInt(state, 3);
  grid.height = VmCheckSignedInt(state, 4);
  grid.count = VmCheckSignedInt(state, 5);
  grid.perRow = VmCheckSignedInt(state, 6);
  grid.x = HasArg(state, 7) ? VmCheckSignedInt(state, 7) : 0;
  grid.y = HasArg(state, 8) ? VmCheckSignedInt(state, 8) : 0;
  if (int err = CreateAnimFromBrush(state, &id, brush, grid)) return err;
  return CreatedResult(state, 1, id);
}

int CmdCopyAnim(VmState* state) {
  CheckArgCount(state, 2, 2, 0, 0);
  const ObjectID source = IdArg(state, 1);
  ObjectID target = NewIdArg(state, 2);
  // Must come before the target is freed: with equal IDs, freeing the target would destroy the
  // very anim that is to be copied.
  if (source == target) return ERR_WRONGUSAGE;
  AnimNode* a = nullptr;
  // The source is looked up before the target is touched, so a missing source leaves an existing
  // target anim as it was.
  if (int err = FindAnim(source, &a, 0)) return err;
  // An explicit target ID may already be in use, so its old anim goes first. A target that does
  // not exist is no error here (`false`), but one that is locked or drawn into stops the command.
  // An automatic ID has nothing to replace.
  if (!IsAutomatic(target))
    if (int err = FreeAnimObject(state, target, false)) return err;
  if (int err = CopyAnimObject(state, a, &target)) return err;
  return CreatedResult(state, 2, target);
}

// Passes `true`, so freeing an anim that does not exist is reported to the script, unlike the
// clean-up calls in CmdCopyAnim and CmdPlayAnimDisk.
int CmdFreeAnim(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  return FreeAnimObject(state, IdArg(state, 1), true);
}

int CmdIsAnim(VmState* state) {
  CheckArgCount(state, 1, 2, 0, 0);
  const std::string file = GetFileNameArg(state, 1, 0, nullptr);
  std::string loader, adapter;
  // A second argument that is not a table is ignored, which leaves both strings empty.
  if (VmGetTop(state) >= 2 && VmType(state, 2) == VM_TTABLE) {
    loader = StringField(state, 2, "loader");
    adapter = StringField(state, 2, "adapter");
  }
  VmPushBoolean(state, IsAnimFile(file.c_str(), loader.c_str(), adapter.c_str()));
  return 1;
}

// The object made is a brush, so argument 1 is a brush ID. The frame number is passed on without a
// range check, because -1 stands for the last frame and the number of frames is not known before
// the file is opened.
int CmdLoadAnimFrame(VmState* state) {
  CheckArgCount(state, 3, 4, 0, 0);
  ObjectID brush = NewIdArg(state, 1);
  const std::int32_t frame = VmCheckSignedInt(state, 2);
  const std::string file = GetFileNameArg(state, 3, 0, nullptr);
  AnimFrameLoadOptions o;
  if (VmGetTop(state) >= 4) {
    // Takes the same two forms as in CmdLoadAnim, but reads only the keys that make sense for a
    // single frame: no grid, disk or cache options.
    if (VmType(state, 4) == VM_TTABLE) {
      o.transparentColor = KeyField(state, 4);
      o.loadAlpha = GetTableFieldFlag(state, 4, "loadalpha").value_or(false);
      o.loadTransparency = GetTableFieldFlag(state, 4, "loadtransparency").value_or(false);
      o.deinterlace = GetTableFieldInt(state, 4, "deinterlace").value_or(0);
      o.loader = StringField(state, 4, "loader");
      o.adapter = StringField(state, 4, "adapter");
    } else if (VmType(state, 4) != VM_TNIL) {
      o.transparentColor = Colour(VmCheckNumber(state, 4));
    }
  }
  if (int err = LoadAnimFrameBrush(state, &brush, frame, file.c_str(), o)) return err;
  return CreatedResult(state, 1, brush);
}

int CmdGetAnimFrame(VmState* state) {
  CheckArgCount(state, 3, 3, 0, 0);
  ObjectID brush = NewIdArg(state, 1);
  const std::int32_t frame = VmCheckSignedInt(state, 2);
  // The frame number stays 1-based here, since AnimFrameToBrush counts from 1, unlike
  // SetAnimFrameDelay and DisplayAnimAt, which count from 0.
  if (int err = AnimFrameToBrush(state, &brush, frame, IdArg(state, 3))) return err;
  return CreatedResult(state, 1, brush);
}

// The anim a command changes: not the drawing target, not locked.
int ModifiableAnim(VmState* state, int index, AnimNode** out) {
  // Looks up without FA_MODIFY so that a locked anim is still found and the drawing test comes
  // first: an anim that is both drawn into and locked gives ERR_MODIFYAANIM, not ERR_LOCKEDOBJ.
  if (int err = FindAnim(IdArg(state, index), out, 0)) return err;
  if (AnyDisplayDrawsIntoAnim(*out)) return ERR_MODIFYAANIM;
  if ((*out)->locked > 0) return ERR_LOCKEDOBJ;
  return 0;
}

int CmdSetAnimFrameDelay(VmState* state) {
  CheckArgCount(state, 3, 3, 0, 0);
  AnimNode* a = nullptr;
  // Only the lock is tested here; ModifiableAnim would also refuse an anim that a display draws
  // into, which this command accepts.
  if (int err = FindAnim(IdArg(state, 1), &a, FA_MODIFY)) return err;
  const std::int32_t frame = VmCheckSignedInt(state, 2);
  const std::int32_t delay = VmCheckSignedInt(state, 3);
  // Scripts count frames from 1: an anim of 3 frames accepts 1 to 3, handed on as 0 to 2.
  if (frame < 1 || frame > a->frameCount) return ERR_ANIMFRAME;
  return SetAnimFrameDelay(a, frame - 1, delay);
}

// A side given as a number or a percent string of the current side.
std::int32_t SideArg(VmState* state, int index, std::int32_t side) {
  int fraction = 0;
  const double v = GetNumberOrPercent(state, index, side, true, &fraction);
  // Written as a negation so that NaN, for which every comparison is false, is caught here too.
  // Both limits keep the cast below in range, as converting a double that does not fit an int32 is
  // undefined. Fractions are cut off: 99.9 becomes 99.
  if (!(v < 0x7FFFFFFF)) return 0x7FFFFFFF;
  if (v <= 0) return 0;
  return static_cast<std::int32_t>(v);
}

int CmdScaleAnim(VmState* state) {
  CheckArgCount(state, 3, 4, 0, 0);
  AnimNode* a = nullptr;
  if (int err = ModifiableAnim(state, 1, &a)) return err;
  // The anim has to be found first because percentages refer to its current delivered size: with a
  // width of 200, "50%" gives 100.
  std::int32_t w = SideArg(state, 2, a->width), h = SideArg(state, 3, a->height);
  const bool smooth = VmGetTop(state) >= 4 && ScriptTruth(state, 4);
  // May change both sides in place, so the test for positive sides has to follow it.
  if (int err = ResolveKeepAspect(a->width, a->height, &w, &h)) return err;
  if (w <= 0 || h <= 0) return ERR_BADDIMENSIONS;
  return ScaleAnimObject(a, w, h, smooth);
}

int CmdModifyAnimFrames(VmState* state) {
  CheckArgCount(state, 2, 3, 0, 0);
  AnimNode* a = nullptr;
  if (int err = ModifiableAnim(state, 1, &a)) return err;
  const std::int32_t count = VmCheckSignedInt(state, 2);
  // An omitted position becomes 0, which means the end in both directions: a count of 3 appends
  // three blank frames, a count of -2 removes the last two.
  const std::int32_t position = HasArg(state, 3) ? VmCheckSignedInt(state, 3) : 0;
  return ChangeAnimFrameCount(a, count, position);
}

int CmdSelectAnim(VmState* state) {
  CheckArgCount(state, 2, 4, 0, 0);
  const ObjectID id = IdArg(state, 1);
  const std::int32_t frame = VmCheckSignedInt(state, 2);
  const std::int32_t mode = HasArg(state, 3) ? VmCheckSignedInt(state, 3) : 0;
  const std::int32_t argument = HasArg(state, 4) ? VmCheckSignedInt(state, 4) : 0;
  // The anim is not looked up and the frame is not checked or shifted in this handler; both go on
  // as the script gave them, with an omitted mode or argument as 0.
  return SelectAnimFrameOutput(state, id, frame, mode, argument);
}

int CmdDisplayAnimFrame(VmState* state) {
  CheckArgCount(state, 4, 5, 0, 0);
  const ObjectID id = IdArg(state, 1);
  const std::int32_t x = VmCheckSignedInt(state, 2), y = VmCheckSignedInt(state, 3);
  const std::int32_t frame = VmCheckSignedInt(state, 4);
  AnimNode* a = nullptr;
  // Needed only for the frame check; DisplayAnimAt gets the ID, not this record. Its last
  // argument, 5, is the position of the optional display options table.
  if (int err = FindAnim(id, &a, 0)) return err;
  if (frame < 1 || frame > a->frameCount) return ERR_ANIMFRAME;
  return DisplayAnimAt(state, id, x, y, frame - 1, 5);
}

// The display options of a play, read for the anim's source size from
// argument 4 when it is the last one and a table.
int ReadPlayOptions(VmState* state, AnimNode* a, AnimPlayRequest* r) {
  return ReadImageDisplayOptions(state, 4, a->sourceWidth, a->sourceHeight, &r->options, &r->effect);
}

int CmdPlayAnim(VmState* state) {
  CheckArgCount(state, 1, 5, 0, 0);
  const ObjectID id = IdArg(state, 1);
  AnimPlayRequest r;
  r.x = HasArg(state, 2) ? VmCheckSignedInt(state, 2) : 0;
  r.y = HasArg(state, 3) ? VmCheckSignedInt(state, 3) : 0;
  // The table form holds only with exactly four arguments. With five, argument 4 is read as the
  // speed number and argument 5 as the repeat count.
  const bool table = VmGetTop(state) == 4 && VmType(state, 4) == VM_TTABLE;
  if (table) {
    r.speed = GetTableFieldInt(state, 4, "speed").value_or(0);
    // A play runs once unless told otherwise, in this form as in the positional one.
    r.times = GetTableFieldInt(state, 4, "times").value_or(1);
    r.async = GetTableFieldFlag(state, 4, "async").value_or(false);
  } else {
    r.speed = HasArg(state, 4) ? VmCheckSignedInt(state, 4) : 0;
    r.times = HasArg(state, 5) ? VmCheckSignedInt(state, 5) : 1;
  }
  AnimNode* a = nullptr;
  // Drawing into the anim ends before it plays.
  if (FindAnim(id, &a, 0) == 0 && IsAnimOutput(a)) EndDrawingRedirection(state);
  if (int err = RefuseAnimPlayOutput()) return err;
  // Looked up again because the first look-up drops its error and the redirection may have ended
  // in between. A missing anim is thus reported here, after any refusal by RefuseAnimPlayOutput.
  if (int err = FindAnim(id, &a, 0)) return err;
  if (int err = ReadPlayOptions(state, a, &r)) return err;
  ObjectID job{};
  if (int err = PlayAnimObject(state, a, r, &job)) return err;
  // Only an asynchronous play hands the script a job ID; any other returns no value.
  return r.async ? PushObjectID(state, job) : 0;
}

// Plays a file without leaving an anim behind: it loads a temporary one, plays it and frees it.
// Argument 4 is the display options table, followed by speed, key colour and repeat count.
int CmdPlayAnimDisk(VmState* state) {
  CheckArgCount(state, 1, 7, 0, 0);
  const std::string file = GetFileNameArg(state, 1, 0, nullptr);
  AnimPlayRequest r;
  r.x = HasArg(state, 2) ? VmCheckSignedInt(state, 2) : 0;
  r.y = HasArg(state, 3) ? VmCheckSignedInt(state, 3) : 0;
  r.speed = HasArg(state, 5) ? VmCheckSignedInt(state, 5) : 0;
  AnimLoadOptions o;
  // Frames are decoded from the file on demand instead of all being turned into bitmaps before the
  // play starts.
  o.fromDisk = true;
  if (HasArg(state, 6)) o.transparentColor = Colour(VmCheckNumber(state, 6));
  r.times = HasArg(state, 7) ? VmCheckSignedInt(state, 7) : 1;
  if (int err = RefuseAnimPlayOutput()) return err;
  // LoadAnimObject writes the real ID back, which the look-up and the release below depend on.
  ObjectID id{0, nullptr};
  if (int err = LoadAnimObject(state, &id, file.c_str(), o)) return err;
  AnimNode* a = nullptr;
  // From here on errors are collected in `err` instead of returned, so that every path reaches the
  // release of the temporary anim. Each step runs only while `err` is still 0.
  int err = FindAnim(id, &a, 0);
  if (err == 0) err = ReadPlayOptions(state, a, &r);
  ObjectID job{};
  if (err == 0) err = PlayAnimObject(state, a, r, &job);
  // Its own result is dropped so that the script gets the error of the play, if there was one.
  FreeAnimObject(state, id, false);
  return err;
}

// The save options of a table (absent keys keep their defaults).
void ReadSaveTable(VmState* state, int t, AnimSaveOptions* o) {
  // Lets callers pass the position of an optional table unchecked: too few arguments, or a value
  // that is not a table, leave `o` as it was.
  if (VmGetTop(state) < t || VmType(state, t) != VM_TTABLE) return;
  o->colours = GetTableFieldInt(state, t, "colors").value_or(o->colours);
  o->dither = GetTableFieldFlag(state, t, "dither").value_or(o->dither);
  // The exception among these fields: without the key it is set to kAnimNoKey, not left at its
  // earlier value.
  o->transparentColor = KeyField(state, t);
  o->optimise = GetTableFieldFlag(state, t, "optimize").value_or(o->optimise);
  o->quality = GetTableFieldInt(state, t, "quality").value_or(o->quality);
  o->fps = GetTableFieldInt(state, t, "fps").value_or(o->fps);
  o->useAlpha = GetTableFieldFlag(state, t, "usealpha").value_or(o->useAlpha);
  o->delay = GetTableFieldInt(state, t, "delay").value_or(o->delay);
  o->x = GetTableFieldInt(state, t, "x").value_or(o->x);
  o->y = GetTableFieldInt(state, t, "y").value_or(o->y);
}

int CmdSaveAnim(VmState* state) {
  CheckArgCount(state, 2, 4, 0, 0);
  const ObjectID id = IdArg(state, 1);
  const std::string file = GetFileNameArg(state, 2, 0, nullptr);
  const std::int32_t format = HasArg(state, 3) ? VmCheckSignedInt(state, 3) : ANMFMT_GIF;
  AnimSaveOptions o;
  ReadSaveTable(state, 4, &o);
  // Options are checked before the look-up, so an option error is reported ahead of a missing
  // anim, and both before SaveAnimObject gets the file name.
  if (int err = CheckAnimSaveOptions(o)) return err;
  AnimNode* a = nullptr;
  if (int err = FindAnim(id, &a, 0)) return err;
  return SaveAnimObject(a, file.c_str(), format, o);
}

int CmdBeginAnimStream(VmState* state) {
  CheckArgCount(state, 4, 6, 0, 0);
  ObjectID id = NewIdArg(state, 1);
  const std::string file = GetFileNameArg(state, 2, 0, nullptr);
  const std::int32_t width = VmCheckSignedInt(state, 3), height = VmCheckSignedInt(state, 4);
  const std::int32_t format = HasArg(state, 5) ? VmCheckSignedInt(state, 5) : ANMFMT_GIF;
  AnimSaveOptions o;
  // Only settings for the stream as a whole are read here; options of a single frame come with
  // each WriteAnimFrame call.
  if (VmGetTop(state) >= 6 && VmType(state, 6) == VM_TTABLE) {
    o.quality = GetTableFieldInt(state, 6, "quality").value_or(o.quality);
    o.fps = GetTableFieldInt(state, 6, "fps").value_or(o.fps);
    o.useAlpha = GetTableFieldFlag(state, 6, "usealpha").value_or(false);
  }
  if (int err = BeginAnimStreamObject(&id, file.c_str(), width, height, format, o)) return err;
  return CreatedResult(state, 1, id);
}

int CmdWriteAnimFrame(VmState* state) {
  CheckArgCount(state, 2, 3, 0, 0);
  const ObjectID stream = IdArg(state, 1), brush = IdArg(state, 2);
  // Starts from the defaults on each call, so the options of one frame do not carry over to the
  // next through this table.
  AnimSaveOptions o;
  ReadSaveTable(state, 3, &o);
  return WriteAnimStreamFrame(state, stream, brush, o);
}

int CmdFinishAnimStream(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  return FinishAnimStreamObject(IdArg(state, 1));
}

// The names are what scripts call, so renaming one breaks scripts. The null pair ends the table;
// new commands go above it.
const VmCommandEntry kCommands[] = {
    {"LoadAnim", CmdLoadAnim},
    {"CreateAnim", CmdCreateAnim},
    {"CopyAnim", CmdCopyAnim},
    {"FreeAnim", CmdFreeAnim},
    {"IsAnim", CmdIsAnim},
    {"LoadAnimFrame", CmdLoadAnimFrame},
    {"GetAnimFrame", CmdGetAnimFrame},
    {"SetAnimFrameDelay", CmdSetAnimFrameDelay},
    {"ScaleAnim", CmdScaleAnim},
    {"ModifyAnimFrames", CmdModifyAnimFrames},
    {"DisplayAnimFrame", CmdDisplayAnimFrame},
    {"SelectAnim", CmdSelectAnim},
    {"PlayAnim", CmdPlayAnim},
    {"PlayAnimDisk", CmdPlayAnimDisk},
    {"SaveAnim", CmdSaveAnim},
    {"BeginAnimStream", CmdBeginAnimStream},
    {"WriteAnimFrame", CmdWriteAnimFrame},
    {"FinishAnimStream", CmdFinishAnimStream},
    {nullptr, nullptr},
};

// Values for the "deinterlace" key of the load tables. DEINTERLACE_DEFAULT is 0, the same as
// leaving the key out.
const VmConstantEntry kConstants[] = {
    {"DEINTERLACE_DEFAULT", nullptr, 0},
    {"DEINTERLACE_DOUBLE", nullptr, 1},
    {nullptr, nullptr, 0},
};

int OpenAnimLibrary(VmState*) {
  InstallAnimAttributes();
  return 0;
}

// Counterpart of OpenAnimLibrary: the attributes installed there are removed last, once the anims
// and the streams are gone.
void FreeAnimLibrary(VmState* state) {
  FreeAnimObjects(state);
  FreeAnimStreams();
  RemoveAnimAttributes();
}

constexpr LibraryFreeFunction kFreeAll[] = {FreeAnimLibrary};
constexpr ObjectKind kAnimKind{.type = OBJ_ANIM,
                               .name = "ANIM",
                               .notFound = ERR_FINDANIM,
                               .listHead = AnimListHead,
                               .layer = &kAnimLayers};
// Streams have their own list and look-up error but, unlike anims, no layer row, because they are
// only written to and not shown.
constexpr ObjectKind kAnimStreamKind{.type = OBJ_ANIMSTREAM,
                                     .name = "ANIMSTREAM",
                                     .notFound = ERR_FINDANIMSTREAM,
                                     .listHead = AnimStreamListHead};
constexpr const ObjectKind* kObjectKinds[] = {&kAnimKind, &kAnimStreamKind};

// Anims loaded before the first displays opened get their frames then.
constexpr AnimDisplayService kDisplays{.decodePendingFrames = DecodePendingAnimFrames};
// Sprites load anim files through the anim readers.
int OpenAnimFile(const char* file, const char* loaders, const char* adapter, bool loadTransparency,
                 AnimFileHandle** handle, std::int32_t* width, std::int32_t* height, std::int32_t* frames,
                 bool* hasAlpha) {
  // Fields not set here keep the defaults of AnimOpenRequest.
  AnimOpenRequest request;
  request.fileName = file;
  request.loaderList = loaders;
  request.adapter = adapter;
  request.loadTransparency = loadTransparency;
  AnimOpenResult info;
  // On an error it returns before the size, frame count and alpha outputs are written, so callers
  // may read those only after 0.
  if (int err = OpenAnimHandle(request, handle, &info)) return err;
  *width = static_cast<std::int32_t>(info.width);
  *height = static_cast<std::int32_t>(info.height);
  *frames = static_cast<std::int32_t>(info.frameCount);
  *hasAlpha = info.hasAlpha;
  return 0;
}
// The calls belong in pairs: a frame got through loadFrame goes back through releaseFrame, and a
// handle from open ends with close.
constexpr AnimFileService kFiles{.open = OpenAnimFile,
                                 .loadFrame = AnimHandleLoadFrame,
                                 .releaseFrame = AnimHandleReleaseFrame,
                                 .close = CloseAnimHandle};
constexpr LibraryService kServices[] = {{ServiceName::kAnimDisplays, &kDisplays},
                                        {ServiceName::kAnimFiles, &kFiles}};

}  // namespace

// Stands outside the unnamed namespace because other files refer to it. A namespace-level const is
// private to its file by default; the extern declaration in anim.h is what makes it visible, so
// that include has to stay.
const LibraryModule kAnimLibrary = {
    .name = LibraryName::kAnim,
    .open = OpenAnimLibrary,
    .freeAll = kFreeAll,
    .commands = kCommands,
    .constants = kConstants,
    .kinds = kObjectKinds,
    .services = kServices,
};

}  // namespace qz
