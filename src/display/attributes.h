// GetAttribute: the one script command that reads a property of any object.
// It dispatches on the object type, looks the object up with the owning
// library's lookup, and pushes the asked value. Displays, intervals,
// timeouts and event handlers are answered here; the rows of the other
// object kinds belong to their libraries, which install them with
// SetAttributeRow; plug-in types go to the getter registered with the type.
#pragma once

#include <cstdint>

#include "runtime/library_module.h"
#include "runtime/object_registry.h"

namespace qz {

struct Display;
struct VmState;

enum AttributeId : int {
  ATTRWIDTH = 0,
  ATTRHEIGHT,
  ATTRMAXWIDTH,
  ATTRMAXHEIGHT,
  ATTRBGPIC,
  ATTRTRANSPARENTCOLOR,
  ATTRLAYERS,
  ATTRXPOS,
  ATTRYPOS,
  ATTRTYPE,
  ATTRVISIBLE,
  ATTRNUMFRAMES,
  ATTRCURFRAME,
  ATTRLAYERID,
  ATTRDURATION,
  ATTRPITCH,
  ATTRHASMASK,
  ATTRHASALPHA,
  ATTRPOSITION,
  ATTRFORMAT,
  ATTRBITRATE,
  ATTRCURSORX,
  ATTRCURSORY,
  ATTRONSCREEN,
  ATTRBORDERLEFT,
  ATTRBORDERTOP,
  ATTRBORDERRIGHT,
  ATTRBORDERBOTTOM,
  ATTRHOSTWIDTH,
  ATTRHOSTHEIGHT,
  ATTRFONTASCENDER,
  ATTRFONTDESCENDER,
  ATTRFONTNAME,
  ATTRFONTSIZE,
  ATTRFONTSCALABLE,
  ATTRFONTAA,
  ATTRTEXT,
  ATTRFRAMEDELAY,
  ATTRPOINTER,
  ATTRCLIPREGION,
  ATTRSTATE,
  ATTRACTIVE,
  ATTRMODE,
  ATTRSCALEMODE,
  ATTRSCALEWIDTH,
  ATTRSCALEHEIGHT,
  ATTRBORDERLESS,
  ATTRFIXED,
  ATTRSIZEABLE,
  ATTRNOHIDE,
  ATTRNOMODESWITCH,
  ATTRTITLE,
  ATTRMARGINLEFT,
  ATTRMARGINRIGHT,
  ATTROUTPUTDEVICE,
  ATTRDOUBLEBUFFER,
  ATTRHOSTDEPTH,
  ATTRSIZE,
  ATTRFUNCTION,
  ATTRUSERDATA,
  ATTRCOUNT,
  ATTRNOCLOSE,
  ATTRGROUP,
  ATTRMASKMODE,
  ATTRALPHAINTENSITY,
  ATTRRAWXPOS,
  ATTRRAWYPOS,
  ATTRRAWWIDTH,
  ATTRRAWHEIGHT,
  ATTRLAYERSON,
  ATTRORIENTATION,
  ATTRKEYBOARD,
  ATTRCANSEEK,
  ATTRHARDWARE,
  ATTRZPOS,
  ATTRDRIVER,
  ATTRPUBSCREEN,
  ATTRDENSITY,
  ATTRXDPI,
  ATTRYDPI,
  ATTRNUMSUBSONGS,
  ATTRCURSUBSONG,
  ATTRID,
  ATTRPLAYING,
  ATTRPAUSED,
  ATTRDISPLAY,
  ATTRMONITOR,
  ATTRADAPTER,
  ATTRMENU,
  ATTRHOSTMONITORS,
  ATTRXSERVER,
  ATTRLOADER,
  ATTRMAXIMIZED,
  ATTRHOSTTITLEBARHEIGHT,
  ATTRHOSTTASKBAR,
  ATTRSPRITES,
  ATTRHOSTSCALEX,
  ATTRHOSTSCALEY,
};

// A library's row: answers `attribute` of the object `id` (argument 4 on the
// stack when `argCount` is 4); the number of values pushed or an error code.
using AttributeRow = int (*)(VmState* vm, ObjectID id, int attribute, int argCount);
void SetAttributeRow(uint32_t type, AttributeRow row);

// GetAttribute(type, id, attribute [, argument]).
int CmdGetAttribute(VmState* vm);

}  // namespace qz
