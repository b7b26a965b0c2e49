// Moved to the base layer; kept while includes switch over.
#pragma once

#include "base/error_codes.h"
