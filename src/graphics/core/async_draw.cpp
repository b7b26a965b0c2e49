/*
 * Holds the asynchronous drawing jobs, advances them for the script and tells them when a layer
 * they draw into changes. Jobs stand in one of two lists in g_graphicsLib: asyncJobs owns its
 * records and frees them through Release, while runningJobs only links records that belong to
 * their callers. A job is reached through its ops callbacks, mostly by Query. LayerRebuildNotice
 * brackets the rebuild of a layer: its constructor announces it, Send reports the outcome, and
 * while it is open the functions that would end that layer's jobs do nothing.
 */
#include "graphics/core/async_draw.h"

#include <cstdio>

#include "base/error_codes.h"
#include "base/memory.h"
#include "scene/display_list.h"
#include "graphics/core/command_args.h"
#include "graphics/graphics.h"
#include "graphics/core/graphics_state.h"
#include "graphics/layers/compositor.h"
#include "graphics/layers/layer.h"
#include "runtime/errors.h"
#include "runtime/object_data.h"
#include "runtime/object_registry.h"
#include "scene/picture.h"

namespace qz {

namespace {

// The value goes in and comes back through the same variable, so a job that ignores the operation
// returns what was passed. A job without a query callback gives 0 and leaves *error untouched.
intptr_t Query(AsyncDrawRecord* r, int32_t operation, intptr_t value = 0, int* error = nullptr) {
  if (r->ops.query == nullptr) return 0;
  const int err = r->ops.query(operation, &value, r->user);
  if (error != nullptr) *error = err;
  return value;
}

bool PictureIsOutput(const Display* d) { return d != nullptr && d->outputType == OBJ_BGPIC; }

// The job's layer bounds go to its display's dirty list.
void MarkJobLayer(AsyncDrawRecord* r) {
  auto* layer = reinterpret_cast<LayerNode*>(Query(r, ADQ_OBJECT));
  if (layer == nullptr || r->display == nullptr) return;
  const LayerRect b = GetLayerBounds(layer, layer->images.drawn());
  AddDisplayDirtyRect(r->display, b.x, b.y, b.w, b.h);
}

// Unlinked before the free routine runs, so list walks started from that routine no longer meet
// the job. The record is gone on return.
void Release(VmState* state, AsyncDrawRecord* r, int32_t flag) {
  UnlinkFromObjectList(&g_graphicsLib.asyncJobs, &r->head);
  if (r->ops.free != nullptr) r->ops.free(r->user, flag);
  if (state != nullptr) FreeObjectData(state, &r->head.data);
  MemFree(r);
}

// Ends a job that reported its last frame: finished, then removed.
int FinishJob(VmState* state, AsyncDrawRecord* r, int32_t flag) {
  // The job is released even when its finish routine fails; the error is still returned.
  int err = 0;
  if (r->ops.finish != nullptr) err = r->ops.finish(r->user, flag);
  Release(state, r, flag);
  return err;
}

}  // namespace

ObjectHeader** AsyncDrawListHead() { return &g_graphicsLib.asyncJobs; }

int AddAsyncDrawNode(int32_t kind, const AsyncDrawOps& ops, intptr_t word, void* user, ObjectID* outId) {
  auto* r = static_cast<AsyncDrawRecord*>(MemAlloc(sizeof(AsyncDrawRecord), true));
  if (r == nullptr) return ERR_MEM;
  r->head.type = OBJ_ASYNCDRAW;
  r->head.idNumber = 0;
  r->head.idPointer = r;
  // The job stays bound to the display current at its creation; CmdAsyncDrawFrame refuses it on
  // another.
  r->display = CurrentDisplay();
  r->kind = kind;
  r->ops = ops;
  r->word = word;
  r->user = user;
  AppendToObjectList(&g_graphicsLib.asyncJobs, &r->head);
  if (outId != nullptr) *outId = ObjectID{0, r};
  return 0;
}

int FindAsyncDraw(ObjectID id, AsyncDrawRecord** out) {
  *out = nullptr;
  for (ObjectHeader* h = g_graphicsLib.asyncJobs; h != nullptr; h = h->next) {
    if (h->idNumber == id.number && h->idPointer == id.pointer) {
      *out = reinterpret_cast<AsyncDrawRecord*>(h);
      return 0;
    }
  }
  // Jobs get the number 0 in AddAsyncDrawNode, so a numbered ID finds none and ends here with the
  // number as error detail.
  if (id.number != 0) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", id.number);
    SetErrorDetail(text);
    return ERR_FINDASYNCDRAW;
  }
  return ERR_FINDARRAY;
}

int RemoveAsyncDraw(VmState* state, ObjectID id, int32_t flag) {
  AsyncDrawRecord* r = nullptr;
  if (int err = FindAsyncDraw(id, &r)) return err;
  Release(state, r, flag);
  return 0;
}

// With finish set the record is freed, so the caller must not touch it afterwards, and an error
// from the finish routine is not passed on.
int StepAsyncDraw(VmState* state, AsyncDrawRecord* r, bool finish) {
  if (finish) {
    FinishJob(state, r, 1);
    return 0;
  }
  // Read once before the frame, so the queries before and after it agree even if drawing the frame
  // changes the output.
  const bool picture = PictureIsOutput(CurrentDisplay());
  if (picture) Query(r, ADQ_AROUND_FRAME);
  if (int err = r->ops.frame(r->user, &r->done)) return err;
  if (picture) {
    Query(r, ADQ_AROUND_FRAME);
    MarkJobLayer(r);
  }
  return 0;
}

bool AsyncDrawUsesDisplay(const Display* display) {
  for (ObjectHeader* h = g_graphicsLib.asyncJobs; h != nullptr; h = h->next)
    if (reinterpret_cast<AsyncDrawRecord*>(h)->display == display) return true;
  return false;
}

// The first non-zero answer in list order wins; jobs already done are not asked.
intptr_t AsyncDrawPending() {
  for (ObjectHeader* h = g_graphicsLib.asyncJobs; h != nullptr; h = h->next) {
    auto* r = reinterpret_cast<AsyncDrawRecord*>(h);
    if (r->done) continue;
    if (const intptr_t v = Query(r, ADQ_PENDING); v != 0) return v;
  }
  return 0;
}

// Looks at listed jobs only. The object must not be null, since a job without a layer answers 0
// and would match.
bool IsAsyncDrawTarget(const void* object) {
  for (ObjectHeader* h = g_graphicsLib.asyncJobs; h != nullptr; h = h->next) {
    auto* r = reinterpret_cast<AsyncDrawRecord*>(h);
    if (reinterpret_cast<const void*>(Query(r, ADQ_OBJECT)) == object) return true;
  }
  return false;
}

// The answers are dropped. A callback must not free a job's record here, because the link to the
// next job is read after the call.
void NotifyAsyncDraws(int32_t operation, intptr_t object) {
  for (ObjectHeader* list : {g_graphicsLib.asyncJobs, g_graphicsLib.runningJobs})
    for (ObjectHeader* h = list; h != nullptr; h = h->next)
      Query(reinterpret_cast<AsyncDrawRecord*>(h), operation, object);
}

// Uses the same next link as the job list, so a record can stand in only one of the two.
void BeginRunningJob(AsyncDrawRecord* record) {
  record->head.next = g_graphicsLib.runningJobs;
  g_graphicsLib.runningJobs = &record->head;
}

// Walks the links themselves, so a record can leave from the middle when a nested job began after
// it. A record that is not linked leaves the list unchanged.
void EndRunningJob(AsyncDrawRecord* record) {
  for (ObjectHeader** at = &g_graphicsLib.runningJobs; *at != nullptr; at = &(*at)->next) {
    if (*at == &record->head) {
      *at = record->head.next;
      break;
    }
  }
  record->head.next = nullptr;
}

LayerRebuildNotice::LayerRebuildNotice(LayerNode* layer) : layer_(layer) {
  // Stays closed when no job holds the layer or an outer notice already covers it, so nested
  // rebuilds are announced once.
  if (layer == nullptr || layer->asyncUsers < 1 || OpenFor(layer)) return;
  open_ = true;
  outer_ = g_graphicsLib.openNotices;
  // Linked before the jobs are told, so OpenFor already holds while they answer.
  g_graphicsLib.openNotices = this;
  NotifyAsyncDraws(ADQ_LAYER_REBUILDING, reinterpret_cast<intptr_t>(layer));
}

bool LayerRebuildNotice::OpenFor(const LayerNode* layer) {
  for (const LayerRebuildNotice* n = g_graphicsLib.openNotices; n != nullptr; n = n->outer_)
    if (n->layer_ == layer) return true;
  return false;
}

void EndListedLayerJobs(LayerNode* layer) {
  if (layer == nullptr || layer->asyncUsers < 1 || LayerRebuildNotice::OpenFor(layer)) return;
  const auto value = reinterpret_cast<intptr_t>(layer);
  for (ObjectHeader* h = g_graphicsLib.asyncJobs; h != nullptr; h = h->next) {
    auto* r = reinterpret_cast<AsyncDrawRecord*>(h);
    // A job that is not concerned hands the layer's address back, which is not 1. The record is
    // only marked and stays listed, so the walk remains valid.
    if (Query(r, ADQ_LAYER_GONE, value) == 1) r->done = 1;
  }
}

void ReleaseLayerFromJobs(LayerNode* layer) {
  if (layer == nullptr || layer->asyncUsers < 1 || LayerRebuildNotice::OpenFor(layer)) return;
  const auto value = reinterpret_cast<intptr_t>(layer);
  EndListedLayerJobs(layer);
  // A job run inside one command sees that it ended in its own loop.
  for (ObjectHeader* h = g_graphicsLib.runningJobs; h != nullptr; h = h->next)
    Query(reinterpret_cast<AsyncDrawRecord*>(h), ADQ_LAYER_GONE, value);
}

int32_t LayerJobsOf(const Display* display, const LayerNode* layer) {
  int32_t n = 0;
  // Spares the queries when no job holds the layer. The count alone does not tell displays apart,
  // hence the walk below.
  if (layer == nullptr || layer->asyncUsers < 1) return 0;
  for (ObjectHeader* list : {g_graphicsLib.asyncJobs, g_graphicsLib.runningJobs}) {
    for (ObjectHeader* h = list; h != nullptr; h = h->next) {
      auto* r = reinterpret_cast<AsyncDrawRecord*>(h);
      if (r->display == display && reinterpret_cast<const LayerNode*>(Query(r, ADQ_OBJECT)) == layer) ++n;
    }
  }
  return n;
}

void HandLayerJobsOver(const Display* display, LayerNode* from, LayerNode* to, BGPicNode* picture, double fx,
                       double fy) {
  // Told one by one, not through NotifyAsyncDraws: a job of another display
  // that draws into `from` stays there.
  for (ObjectHeader* list : {g_graphicsLib.asyncJobs, g_graphicsLib.runningJobs}) {
    for (ObjectHeader* h = list; h != nullptr; h = h->next) {
      auto* r = reinterpret_cast<AsyncDrawRecord*>(h);
      if (r->display != display || reinterpret_cast<LayerNode*>(Query(r, ADQ_OBJECT)) != from) continue;
      // The order matters: the job first gives back what it put into the old layer, then moves to
      // the new one, and only then is told the scale, which names the layer it now draws into.
      Query(r, ADQ_LAYER_REBUILDING, reinterpret_cast<intptr_t>(from));
      // This and the scale live only for the query; a job must copy what it needs.
      LayerReplacement replaced{from, to, picture};
      Query(r, ADQ_LAYER_REBUILT, reinterpret_cast<intptr_t>(&replaced));
      LayerScale scale{to, fx, fy};
      Query(r, ADQ_LAYER_SCALED, reinterpret_cast<intptr_t>(&scale));
    }
  }
}

// Reads the hold on each layer instead of asking the jobs. A null picture or one without a layer
// list gives false.
bool PictureDrawnByJob(const BGPicNode* picture) {
  const auto* list = picture != nullptr ? static_cast<const LayerList*>(picture->layers) : nullptr;
  for (const LayerNode* l = list != nullptr ? list->head : nullptr; l != nullptr; l = l->next)
    if (LayerHeldByJob(l)) return true;
  return false;
}

void LayerRebuildNotice::Send() {
  if (!open_) return;
  // Cleared first, so a second call sends nothing.
  open_ = false;
  // Taken out before the jobs are told, so OpenFor no longer shields the layer during their
  // answers. It is searched for because a later notice may still be open above it.
  for (LayerRebuildNotice** at = &g_graphicsLib.openNotices; *at != nullptr; at = &(*at)->outer_) {
    if (*at == this) {
      *at = outer_;
      break;
    }
  }
  // Without a new record, or with the same one, the jobs hear that the layer stayed in its place.
  if (now_ != nullptr && now_ != layer_) {
    LayerReplacement replaced{layer_, now_};
    NotifyAsyncDraws(ADQ_LAYER_REBUILT, reinterpret_cast<intptr_t>(&replaced));
  } else {
    NotifyAsyncDraws(ADQ_LAYER_REBUILT_IN_PLACE, reinterpret_cast<intptr_t>(layer_));
  }
}

void FreeAsyncDrawsOf(VmState* state, const Display* display) {
  for (ObjectHeader* h = g_graphicsLib.asyncJobs; h != nullptr;) {
    auto* r = reinterpret_cast<AsyncDrawRecord*>(h);
    // Release frees the record, so the link is read first.
    h = h->next;
    if (display == nullptr || r->display == display) Release(state, r, 0);
  }
}

int CmdAsyncDrawFrame(VmState* state) {
  CheckArgCount(state, 1, 2, 0, 0);
  Display* d = CurrentDisplay();
  if (int err = RefuseOutput(d, kLayerOutputRules)) return err;
  AsyncDrawRecord* r = nullptr;
  if (int err = FindAsyncDraw(IdArg(state, 1), &r)) return err;
  if (r->display != d) return ERR_ADFWRONGDISP;
  if (VmGetTop(state) < 2) {
    // Read before the step, which frees a finished job. The call that draws the last frame still
    // pushes 0: with 3 frames, calls 1 to 3 draw and push 0, and call 4 finishes the job and
    // pushes 1.
    const int32_t before = r->done;
    if (int err = StepAsyncDraw(state, r, before != 0)) return err;
    VmPushNumber(state, before != 0 ? 1 : 0);
    return 1;
  }
  int32_t frame = VmCheckSignedInt(state, 2);
  if (frame < 0) frame = 0;
  if (d == nullptr || !d->layersOn) return ERR_NOLAYERS;
  const intptr_t current = Query(r, ADQ_CURRENT), count = Query(r, ADQ_FRAMES);
  int32_t result = 0;
  // Frame 0, or a negative one, means the next frame. With 10 frames, asking for 11 is
  // ERR_ANIMFRAME until the job is done; after that it finishes the job and pushes 1.
  if (frame == 0 || frame > count) {
    if (r->done) {
      if (int err = StepAsyncDraw(state, r, true)) return err;
      VmPushNumber(state, 1);
      return 1;
    }
    if (frame > count) return ERR_ANIMFRAME;
    if (int err = StepAsyncDraw(state, r, false)) return err;
  } else if (frame == current) {
    // Already shown: nothing to draw.
  } else if (frame != current + 1) {
    // Only a jump seeks. At frame 4 of 10, asking for 5 takes a plain step, while 2 or 8 comes
    // here.
    int err = 0;
    Query(r, ADQ_SEEK, frame, &err);
    if (err != 0) return err;
    if (PictureIsOutput(d))
      MarkJobLayer(r);
    else
      Query(r, ADQ_REDRAW);
    // Seeking to the last frame marks the job done and pushes 1 without freeing it; seeking back
    // clears the mark, so the job can go on.
    r->done = frame == count ? 1 : 0;
    result = r->done;
  } else if (int err = StepAsyncDraw(state, r, false)) {
    return err;
  }
  VmPushNumber(state, result != 0 ? 1 : 0);
  return 1;
}

int CmdFinishAsyncDraw(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  AsyncDrawRecord* r = nullptr;
  if (int err = FindAsyncDraw(IdArg(state, 1), &r)) return err;
  // The flag tells the job's routines whether it had already drawn its last frame.
  return FinishJob(state, r, r->done);
}

// The finish routine is not called; only the free routine runs, with flag 0.
int CmdCancelAsyncDraw(VmState* state) {
  CheckArgCount(state, 1, 1, 0, 0);
  return RemoveAsyncDraw(state, IdArg(state, 1), 0);
}

}  // namespace qz
