/*
 * Answers a script's question about one property of an object and leaves the result on the VM
 * stack. CmdGetAttribute checks the arguments and routes by type code: displays, intervals,
 * timeouts and event handlers have their rows here, other built-in kinds go through the table that
 * SetAttributeRow fills, and the remaining types go to their registered getter. Rows return either
 * the number of values pushed or an error code in the same int, so a row must push exactly as many
 * values as it reports.
 */
#include "display/attributes.h"

#include <strings.h>

#include <map>
#include <optional>

#include "base/error_codes.h"
#include "base/object_types.h"
#include "display/display.h"
#include "display/display_adapter.h"
#include "display/display_object.h"
#include "display/display_state.h"
#include "display/menus.h"
#include "display/monitors.h"
#include "engine/vm.h"
#include "event/event.h"
#include "quazelite_plugin.h"
#include "raster/bitmap.h"
#include "raster/safeblt.h"
#include "runtime/arg_readers.h"
#include "runtime/errors.h"
#include "runtime/library_services.h"

namespace qz {

namespace {

// The lookup error of each object kind with a row of its own; a kind whose
// library has not installed its row has no objects, so every lookup misses.
int LookupError(uint32_t type) {
  // The 0 for an unlisted kind is also a test: CmdGetAttribute takes a non-zero answer to mean
  // that the kind is served by the row table. A kind missing here is sent to the type's getter
  // even when a row is installed for it.
  switch (type) {
    case OBJ_BGPIC: return ERR_FINDBGPIC;
    case OBJ_SAMPLE: return ERR_FINDSAMPLE;
    case OBJ_BRUSH: return ERR_FINDBRUSH;
    case OBJ_ANIM: return ERR_FINDANIM;
    case OBJ_TEXTOBJECT: return ERR_FINDTEXTOBJECT;
    case OBJ_SPRITE: return ERR_FINDSPRITE;
    case OBJ_MUSIC: return ERR_FINDMUSIC;
    case OBJ_CLIPREGION: return ERR_FINDCLIPREGION;
    case OBJ_POINTER: return ERR_FINDPOINTER;
    case OBJ_ASYNCDRAW: return ERR_FINDASYNCDRAW;
    case OBJ_MEMORY: return ERR_FINDMEMBLK;
    case OBJ_FONT: return ERR_FINDFONT2;
    case OBJ_FILE: return ERR_FINDFILE;
    case OBJ_DIRECTORY: return ERR_FINDDIR;
    case OBJ_VIDEO: return ERR_FINDVIDEO;
    default: return 0;
  }
}

// Object kinds answered only with ATTRCOUNT.
bool CountOnly(uint32_t type) { return type == OBJ_VECTORPATH || (type >= OBJ_MOVELIST && type <= OBJ_MENU); }

// Returns the count of values pushed, so that a row can end with a push as its return statement.
int PushNumber(VmState* vm, double v) {
  VmPushNumber(vm, v);
  return 1;
}
int PushFlag(VmState* vm, bool on) { return PushNumber(vm, on ? 1 : 0); }
int PushString(VmState* vm, const char* s) {
  VmPushString(vm, s != nullptr ? s : "");
  return 1;
}
// A registry reference's value; 0 for none.
int PushReference(VmState* vm, int32_t ref) {
  // -1 marks an unset reference. The script then gets the number 0 in place of a function or user
  // value.
  if (ref == -1) return PushNumber(vm, 0);
  VmRawGetI(vm, VM_REGISTRYINDEX, ref);
  return 1;
}

// An ID with both halves zero means the current display. The picture figures are fetched before
// the attribute is looked at, so a failure there is returned whatever was asked.
int DisplayRow(VmState* vm, ObjectID id, int attribute) {
  Display* d = nullptr;
  if (id.number == 0 && id.pointer == nullptr) {
    d = CurrentDisplay();
    if (d == nullptr) return ERR_FINDDISPLAY;
  } else if (int err = FindDisplay(id, &d)) {
    return err;
  }
  ObjectID picId{};
  // Without the picture service the picture size falls back to the display's own size, with no
  // layers or sprites. With it, ATTRWIDTH and ATTRRAWWIDTH can differ.
  int32_t pw = d->width, ph = d->height, layers = 0, sprites = 0;
  if (const DisplayPictureService* pictures = FindService<DisplayPictureService>()) {
    if (int err = pictures->shown(d, &picId, &pw, &ph, &layers, &sprites)) return err;
  }
  switch (attribute) {
    case ATTRWIDTH: return PushNumber(vm, pw);
    case ATTRHEIGHT: return PushNumber(vm, ph);
    case ATTRRAWWIDTH: return PushNumber(vm, d->width);
    case ATTRRAWHEIGHT: return PushNumber(vm, d->height);
    case ATTRMAXWIDTH:
    case ATTRMAXHEIGHT:
    case ATTRHOSTWIDTH:
    case ATTRHOSTHEIGHT: {
      int32_t mw = 0, mh = 0;
      if (int err = GetDisplayMonitorGeometry(d, nullptr, nullptr, &mw, &mh)) return err;
      // The largest inner size is the monitor's less the borders of both sides: 1920 with a
      // borderWidth of 10 gives 1910.
      if (attribute == ATTRMAXWIDTH) return PushNumber(vm, mw - d->borderWidth);
      if (attribute == ATTRMAXHEIGHT) return PushNumber(vm, mh - d->borderHeight);
      return PushNumber(vm, attribute == ATTRHOSTWIDTH ? mw : mh);
    }
    case ATTRBGPIC: return PushObjectID(vm, picId);
    case ATTRLAYERS: return PushNumber(vm, layers);
    case ATTRSPRITES: return PushNumber(vm, sprites);
    case ATTRXPOS: return PushNumber(vm, WindowedX(d));
    case ATTRYPOS: return PushNumber(vm, WindowedY(d));
    case ATTRCURSORX: return PushNumber(vm, d->textCursorX);
    case ATTRCURSORY: return PushNumber(vm, d->textCursorY);
    case ATTRMARGINLEFT: return PushNumber(vm, d->marginLeft);
    case ATTRMARGINRIGHT: return PushNumber(vm, d->marginRight);
    case ATTRBORDERLEFT: return PushNumber(vm, d->borderLeft);
    case ATTRBORDERTOP: return PushNumber(vm, d->borderTop);
    // borderWidth is the sum of both sides, so the right one is the remainder: 10 in all with 4 on
    // the left leaves 6. The bottom border is derived the same way.
    case ATTRBORDERRIGHT: return PushNumber(vm, d->borderWidth - d->borderLeft);
    case ATTRBORDERBOTTOM: return PushNumber(vm, d->borderHeight - d->borderTop);
    case ATTRFONTASCENDER:
    case ATTRFONTDESCENDER:
    case ATTRFONTNAME:
    case ATTRFONTSIZE:
    case ATTRFONTSCALABLE:
    case ATTRFONTAA:
      if (const CurrentFontService* font = FindService<CurrentFontService>())
        return font->attribute(vm, attribute);
      return ERR_UNKNOWNATTR;
    case ATTRPOINTER: {
      ObjectID o{};
      const DisplayPointerService* pointers = FindService<DisplayPointerService>();
      if (pointers != nullptr && pointers->id(d, &o)) return PushObjectID(vm, o);
      // -1 tells the script that there is no pointer object; ATTRMENU uses the same answer for a
      // display without a menu.
      return PushNumber(vm, -1);
    }
    case ATTRMENU:
      if (d->menu != nullptr) return PushObjectID(vm, ObjectIdOf(&d->menu->head));
      return PushNumber(vm, -1);
    case ATTRSTATE: return PushNumber(vm, d->state);
    // Goes through SharedLoad because another thread may write the focus word, and a plain read
    // would be a data race.
    case ATTRACTIVE: return PushNumber(vm, SharedLoad(d->hasFocus));
    case ATTRMODE: return PushNumber(vm, d->fullScreen != 0 ? DISPMODE_FULLSCREEN : DISPMODE_WINDOWED);
    // Automatic scaling is tested first, so 1 is answered even when layer scaling is on too; 2
    // means layer scaling alone and 0 neither.
    case ATTRSCALEMODE: return PushNumber(vm, d->autoScale != 0 ? 1 : d->layerScale != 0 ? 2 : 0);
    // A stored scale size of 0 means none is set, and the display's own size is answered. Width
    // and height fall back separately.
    case ATTRSCALEWIDTH: return PushNumber(vm, d->scaleWidth != 0 ? d->scaleWidth : d->width);
    case ATTRSCALEHEIGHT: return PushNumber(vm, d->scaleHeight != 0 ? d->scaleHeight : d->height);
    case ATTRBORDERLESS: return PushFlag(vm, (d->flags & DISPF_BORDERLESS) != 0);
    case ATTRSIZEABLE: return PushFlag(vm, (d->flags & DISPF_SIZEABLE) != 0);
    case ATTRFIXED: return PushFlag(vm, (d->flags & DISPF_FIXED) != 0);
    case ATTRNOMODESWITCH: return PushFlag(vm, (d->flags & DISPF_NOMODESWITCH) != 0);
    case ATTRNOHIDE: return PushFlag(vm, (d->flags & DISPF_NOHIDE) != 0);
    case ATTRNOCLOSE: return PushFlag(vm, (d->flags & DISPF_NOCLOSE) != 0);
    case ATTRLAYERSON: return PushFlag(vm, d->layersOn != 0);
    case ATTRTITLE: return PushString(vm, d->title);
    case ATTRXSERVER: return PushString(vm, d->xserver);
    case ATTRDOUBLEBUFFER: return PushFlag(vm, d->doubleBuffer != 0 || d->hwDoubleBuffer != 0);
    // Pushes three values on each path: the kind of output, the object's ID and a third word.
    // Double buffering is tested first and hides a selected output object.
    case ATTROUTPUTDEVICE: {
      const ObjectHeader* selected = d->outputObject;
      if (d->doubleBuffer != 0 || d->hwDoubleBuffer != 0) {
        PushNumber(vm, OBJ_DOUBLEBUFFER);
        PushNumber(vm, 0);
        PushNumber(vm, 0);
      } else if (d->outputType == OBJ_DISPLAY || selected == nullptr) {
        PushNumber(vm, d->outputType);
        PushObjectID(vm, DisplayId(d));
        PushNumber(vm, 0);
      } else {
        PushNumber(vm, selected->type);
        PushObjectID(vm, ObjectIdOf(selected));
        // For a background picture the third value is fixed at 0; for other objects it is the
        // display's output type.
        PushNumber(vm, selected->type == OBJ_BGPIC ? 0 : d->outputType);
      }
      return 3;
    }
    case ATTRHOSTDEPTH: return PushNumber(vm, static_cast<double>(BitmapGetAttr(nullptr, 5)));
    case ATTRHOSTTITLEBARHEIGHT: return PushNumber(vm, static_cast<double>(BitmapGetAttr(nullptr, 17)));
    case ATTRMASKMODE: return PushNumber(vm, CurrentDrawState().maskMode);
    case ATTRALPHAINTENSITY: {
      const AlphaIntensityService* brushes = FindService<AlphaIntensityService>();
      // Without the service the answer is 255.
      return PushNumber(vm, brushes != nullptr ? brushes->level() : 255);
    }
    case ATTRORIENTATION: return PushNumber(vm, d->orientation);
    case ATTRDENSITY: return PushNumber(vm, d->density);
    case ATTRKEYBOARD: return PushNumber(vm, d->keyboard);
    case ATTRXDPI: return PushNumber(vm, d->xdpi);
    case ATTRYDPI: return PushNumber(vm, d->ydpi);
    // Scripts count monitors from 1, so index 0 is answered as 1.
    case ATTRMONITOR: return PushNumber(vm, FindBestMonitor(d) + 1);
    case ATTRHOSTMONITORS: return PushNumber(vm, CountMonitors(d));
    case ATTRADAPTER: {
      const QzDisplayAdapter* a = GetDisplayAdapter();
      const QzPluginRecord* p = a != nullptr ? static_cast<const QzPluginRecord*>(a->plugin) : nullptr;
      // "inbuilt" covers three cases: no adapter, an adapter without a plug-in record, and a
      // record without a name.
      return PushString(vm, p != nullptr && p->name != nullptr ? p->name : "inbuilt");
    }
    case ATTRMAXIMIZED: return PushNumber(vm, 0);
    case ATTRHOSTTASKBAR:
      // The answer is five values, all zero here; the loop bound and the returned count must stay
      // equal.
      for (int i = 0; i < 5; ++i) PushNumber(vm, 0);
      return 5;
    case ATTRHOSTSCALEX:
    case ATTRHOSTSCALEY: return PushNumber(vm, 1.0);
    default: return ERR_UNKNOWNATTR;
  }
}

// The attribute is checked before the lookup, so an unsupported one gives ERR_UNKNOWNATTR even
// when the object does not exist.
int IntervalRow(VmState* vm, bool timeout, ObjectID id, int attribute) {
  if (attribute != ATTRFUNCTION && attribute != ATTRUSERDATA && attribute != ATTRDURATION)
    return ERR_UNKNOWNATTR;
  const std::optional<IntervalCallback> t = FindIntervalCallback(timeout, id);
  if (!t) {
    // A non-null pointer means an automatic ID, whose miss has an error of its own; a numeric ID
    // gets the error of its kind.
    if (id.pointer != nullptr) return ERR_FINDARRAY;
    return timeout ? ERR_FINDTIMEOUT : ERR_FINDINTERVAL;
  }
  if (attribute == ATTRFUNCTION) return PushReference(vm, t->function);
  if (attribute == ATTRUSERDATA) return PushReference(vm, t->userdata);
  return PushNumber(vm, t->ms);
}

int EventHandlerRow(VmState* vm, int attribute) {
  // Argument 2 is the handler's name here, not an object ID.
  const char* name = VmIsString(vm, 2) ? VmToString(vm, 2) : nullptr;
  if (name == nullptr) return ERR_WRONGUSAGE;
  const HandlerSlot* slot = nullptr;
  HandlerSlot custom{};
  // Having no current display is not an error at this point: the lookup is then given a null input
  // state.
  Display* display = CurrentDisplay();
  const int err = FindNamedHandler(name, display != nullptr ? &display->input : nullptr, &slot, &custom);
  if (err == ERR_UNKNOWNTAG) SetErrorDetail(name);
  if (err != 0) return err;
  if (attribute == ATTRFUNCTION) return PushReference(vm, slot->function);
  // The attribute is judged after the lookup, so an unknown name is reported ahead of an unknown
  // attribute, the reverse of IntervalRow.
  if (attribute == ATTRUSERDATA) return PushReference(vm, slot->userdata);
  return ERR_UNKNOWNATTR;
}

}  // namespace

// Installing a row replaces the earlier one of that type. A null row removes the entry, after
// which lookups of a listed kind miss as if its library were absent.
void SetAttributeRow(uint32_t type, AttributeRow row) {
  if (row == nullptr)
    g_displayLib.attributeRows.erase(type);
  else
    g_displayLib.attributeRows[type] = row;
}
int CmdGetAttribute(VmState* vm) {
  CheckArgCount(vm, 3, 4, 0, 0);
  const int argCount = VmGetTop(vm);
  const double typeArg = VmCheckNumber(vm, 1);
  // An attribute no int holds is no attribute; a type must be a number from
  // 0 up (NaN is none).
  int32_t attribute = 0;
  if (int err = GetInt32Arg(vm, 3, &attribute, ERR_UNKNOWNATTR)) return err;
  const std::optional<int32_t> typeNumber = NumberToInt32(typeArg);
  // The sign is tested on the script's number, before the cast to unsigned could turn -1 into
  // 4294967295.
  if (typeArg < 0 || !typeNumber) return ERR_WRONGUSAGE;
  const uint32_t type = static_cast<uint32_t>(*typeNumber);

  // Layers leave before argument 2 is read as an object ID: their row gets an empty ID and has the
  // stack and argCount to work from. Without a row, a missing display is reported ahead of missing
  // layers.
  if (type == OBJ_LAYER) {
    auto row = g_displayLib.attributeRows.find(OBJ_LAYER);
    if (row == g_displayLib.attributeRows.end())
      return (CurrentDisplay() == nullptr) ? ERR_FINDDISPLAY : ERR_NOLAYERS;
    return row->second(vm, ObjectID{}, attribute, argCount);
  }
  // Must stay above GetObjectIDArg, since argument 2 holds a name for this type.
  if (type == OBJ_EVENTHANDLER) return EventHandlerRow(vm, attribute);

  ObjectID id{};
  GetObjectIDArg(&id, vm, 2);
  const bool hasRow = type == OBJ_DISPLAY || type == OBJ_INTERVAL || type == OBJ_TIMEOUT ||
                      LookupError(type) != 0 || CountOnly(type);
  if (type < 1 || type > OBJ_MENU || !hasRow) {
    // Counting works for types without a row too, up to the last registered code: if
    // CountObjectTypes gives 3, the limit is 59 + 3 = 62 and codes up to 61 are counted. Other
    // questions go to the type's getter.
    if (attribute == ATTRCOUNT && type < OBJ_FIRST_NAMED + static_cast<uint32_t>(CountObjectTypes()))
      return PushNumber(vm, CountObjectsOfType(type));
    return CallTypeAttrGetter(vm, type, attribute, &id);
  }
  // Counting needs no existing object, so it is answered before any lookup. Intervals and timeouts
  // are left out and get ERR_UNKNOWNATTR from IntervalRow.
  if (attribute == ATTRCOUNT && type != OBJ_INTERVAL && type != OBJ_TIMEOUT)
    return PushNumber(vm, CountObjectsOfType(type));
  if (type == OBJ_DISPLAY) return DisplayRow(vm, id, attribute);
  if (type == OBJ_INTERVAL || type == OBJ_TIMEOUT) return IntervalRow(vm, type == OBJ_TIMEOUT, id, attribute);
  if (CountOnly(type)) return ERR_UNKNOWNATTR;
  auto row = g_displayLib.attributeRows.find(type);
  if (row != g_displayLib.attributeRows.end()) return row->second(vm, id, attribute, argCount);
  // No row is installed, so the answer is the same kind of error as for a failed lookup:
  // ERR_FINDARRAY for an automatic ID, the kind's own error for a numeric one.
  return id.pointer != nullptr ? ERR_FINDARRAY : LookupError(type);
}

}  // namespace qz
