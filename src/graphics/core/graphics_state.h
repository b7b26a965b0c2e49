// The graphics library's state in one record: the default option tags, the
// clip region drawing uses without a background picture, the displays
// redirected into objects, and the async-draw lists. The library's open
// sets it up and its free puts it back (ResetGraphicsState).
#pragma once

#include <vector>

#include "base/object_id.h"
#include "graphics/draw/draw_options.h"

namespace qz {

struct ClipRegion;
class LayerRebuildNotice;

struct GraphicsLibraryState {
  // What every options table starts from (SetDrawTagsDefault replaces them).
  DisplayOptions displayDefaults = DefaultDisplayOptions();
  EffectOptions effectDefaults = DefaultEffectOptions();
  // The clip region of drawing when the display shows no background picture.
  ClipRegion* activeClip = nullptr;
  // The displays whose output was redirected into an object, by id: one may
  // have ended its redirection or gone since, so each is looked up again
  // before it is read.
  std::vector<ObjectID> redirected;
  ObjectHeader* asyncJobs = nullptr;
  // Jobs running inside a command (BeginRunningJob), innermost first.
  ObjectHeader* runningJobs = nullptr;
  // The layer rebuild notices open now, innermost first.
  LayerRebuildNotice* openNotices = nullptr;
};

extern GraphicsLibraryState g_graphicsLib;

// The defaults, the clip region and the redirected displays as a fresh open
// finds them. The async-draw lists empty themselves: the layers library's
// free releases the jobs, and running jobs and notices live within a command.
void ResetGraphicsState();

}  // namespace qz
