// The animations as the other libraries see them: the anim file handles
// (IFF ANIM, GIF, AVI, the native slot and anim-adapter plug-ins) that read
// frames as ARGB words.
#pragma once

#include "media/anim_handle.h"
