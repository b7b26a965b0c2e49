// Allowed: the engine uses the base layer.
#pragma once

#include "base/error_codes.h"
