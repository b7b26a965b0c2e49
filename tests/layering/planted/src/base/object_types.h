// A few of the object-type codes, as the real header lists them.
#pragma once

enum ObjectType : unsigned {
  OBJ_NONE = 0,
  OBJ_BRUSH = 3,
  OBJ_TEXTOBJECT = 8,
  OBJ_TEXTOUT = 9,
  OBJ_PRINT = 11,
  OBJ_FIRST_NAMED = 59,
};
