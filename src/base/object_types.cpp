/*
 * Looks up the name of a built-in object type code in a constant table.
 */
#include "base/object_types.h"

namespace qz {

namespace {

// Indexed by the ObjectType value, so the order must follow the enum. A name dropped from the
// middle would still compile, but would shift the later names by one and leave the last entry
// null.
constexpr const char* kNames[OBJ_FIRST_NAMED] = {
    "",
    "BGPIC",
    "SAMPLE",
    "BRUSH",
    "ANIM",
    "SNDMODULE",
    "KEYDOWN",
    "NOOBJECT",
    "TEXTOBJECT",
    "TEXTOUT",
    "UNDO",
    "PRINT",
    "BRUSHPART",
    "BGPICPART",
    "BOX",
    "CIRCLE",
    "ELLIPSE",
    "LINE",
    "PLOT",
    "MAINWINDOW",
    "ANIMDISK",
    "DISPLAY",
    "LAYER",
    "HIDEBRUSH",
    "INSERTBRUSH",
    "HIDELAYER",
    "REMOVELAYER",
    "POLYGON",
    "MASK",
    "NEXTFRAME",
    "ALPHACHANNEL",
    "ARC",
    "SPRITE",
    "MUSIC",
    "NEXTFRAME2",
    "CLIPREGION",
    "POINTER",
    "ASYNCDRAW",
    "DOUBLEBUFFER",
    "MEMORY",
    "EVENTHANDLER",
    "INTERVAL",
    "TIMEOUT",
    "FONT",
    "FILE",
    "DIRECTORY",
    "X",
    "X",
    "X",
    "VECTORPATH",
    "VIDEO",
    "MOVELIST",
    "ANIMSTREAM",
    "TIMER",
    "CLIENT",
    "SERVER",
    "UDPOBJECT",
    "MENU",
    "X",
};

}  // namespace

const char* BuiltinObjectTypeName(std::uint32_t type) {
  // The bound keeps run-time codes from indexing past the table: 58 is the last entry, 59 gives
  // nullptr.
  return type < OBJ_FIRST_NAMED ? kNames[type] : nullptr;
}

}  // namespace qz
