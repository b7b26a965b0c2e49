// The graphics library's header for other libraries: GetAttribute's
// attribute ids and the rows and hooks through which a library answers
// the attributes of its own objects; and what the graphics library asks of
// the displays: pointers, screen grabs and monitor geometry, the frame-rate
// limiter.
#pragma once

#include "display/attributes.h"
#include "display/display_pointer.h"  // part of this API
#include "display/frame_limiter.h"    // part of this API
#include "display/monitors.h"         // part of this API
