// A planted public header that reaches into the project: the check must
// report it.
#pragma once

#include "base/error_codes.h"
