// A raster file that reaches up into the display library.
#pragma once

#include "base/error_codes.h"
#include "display/display.h"
