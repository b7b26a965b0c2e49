// The "moveobject" library as other libraries use it: the path a move takes
// step by step (the scroll transitions drive one a frame).
#pragma once

#include "graphics/move.h"
