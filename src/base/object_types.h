// The program-wide object type codes. Every object node carries one in its
// header; layers store it to say what they show, the object display routine
// switches on it, output redirection uses it as the kind of output, dumps
// print its name, and scripts see the graphics-related codes as constants.
// Libraries and plug-ins register further types at run time, numbered from
// OBJ_FIRST_NAMED up.
#pragma once

#include <cstdint>

namespace qz {

enum ObjectType : std::uint32_t {
  OBJ_NONE = 0,
  OBJ_BGPIC = 1,
  OBJ_SAMPLE = 2,
  OBJ_BRUSH = 3,
  OBJ_ANIM = 4,
  OBJ_SNDMODULE = 5,
  OBJ_KEYDOWN = 6,
  OBJ_NOOBJECT = 7,
  OBJ_TEXTOBJECT = 8,
  OBJ_TEXTOUT = 9,
  OBJ_UNDO = 10,
  OBJ_PRINT = 11,
  OBJ_BRUSHPART = 12,
  OBJ_BGPICPART = 13,
  OBJ_BOX = 14,
  OBJ_CIRCLE = 15,
  OBJ_ELLIPSE = 16,
  OBJ_LINE = 17,
  OBJ_PLOT = 18,
  OBJ_MAINWINDOW = 19,
  OBJ_ANIMDISK = 20,  // an animation read from disk frame by frame
  OBJ_DISPLAY = 21,
  OBJ_LAYER = 22,
  OBJ_HIDEBRUSH = 23,
  OBJ_INSERTBRUSH = 24,
  OBJ_HIDELAYER = 25,
  OBJ_REMOVELAYER = 26,
  OBJ_POLYGON = 27,
  OBJ_MASK = 28,  // also #SHAPE
  OBJ_NEXTFRAME = 29,
  OBJ_ALPHACHANNEL = 30,
  OBJ_ARC = 31,
  OBJ_SPRITE = 32,
  OBJ_MUSIC = 33,
  OBJ_NEXTFRAME2 = 34,
  OBJ_CLIPREGION = 35,
  OBJ_POINTER = 36,
  OBJ_ASYNCDRAW = 37,
  OBJ_DOUBLEBUFFER = 38,
  OBJ_MEMORY = 39,
  OBJ_EVENTHANDLER = 40,
  OBJ_INTERVAL = 41,
  OBJ_TIMEOUT = 42,
  OBJ_FONT = 43,
  OBJ_FILE = 44,
  OBJ_DIRECTORY = 45,
  // 46, 47, 48 and 58 are collision modes, not objects (named "X").
  OBJ_BRUSH_VS_BOX = 46,
  OBJ_LAYER_VS_BOX = 47,
  OBJ_SPRITE_VS_BOX = 48,
  OBJ_VECTORPATH = 49,
  OBJ_VIDEO = 50,
  OBJ_MOVELIST = 51,
  OBJ_ANIMSTREAM = 52,
  OBJ_TIMER = 53,
  OBJ_CLIENT = 54,
  OBJ_SERVER = 55,
  OBJ_UDPOBJECT = 56,
  OBJ_MENU = 57,
  OBJ_SPRITE_VS_BRUSH = 58,
  OBJ_FIRST_NAMED = 59,  // the first code the registry hands out at run time
};

// The upper-case name of a built-in code ("" for OBJ_NONE, "X" for the
// collision modes); nullptr for a code from OBJ_FIRST_NAMED up.
const char* BuiltinObjectTypeName(std::uint32_t type);

}  // namespace qz
