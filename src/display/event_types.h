// Moved to the base layer; kept while includes switch over.
#pragma once

#include "base/event_types.h"
