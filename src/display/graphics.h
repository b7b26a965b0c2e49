// The graphics library's header for other libraries: GetAttribute's
// attribute ids and the rows and hooks through which a library answers
// the attributes of its own objects.
#pragma once

#include "display/attributes.h"
