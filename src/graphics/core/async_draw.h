// Asynchronous draw objects: a drawing job (a transition, a movement, an
// animation over a layer) handed to the script, which advances it a frame
// at a time with AsyncDrawFrame, ends it with FinishAsyncDraw or drops it
// with CancelAsyncDraw. Each job's free routine runs exactly once, however
// the job ends: finished, cancelled, its display closed or at shutdown.
#pragma once

#include <cstdint>

#include "base/object_id.h"
#include "base/object_types.h"

namespace qz {

struct BGPicNode;
struct Display;
struct LayerNode;
struct VmState;

enum AsyncDrawKind : int32_t { ADF_FX = 0, ADF_MOVEOBJECT = 1, ADF_ANIM = 2 };

// Query operations.
enum AsyncDrawQuery : int32_t {
  // A layer was rebuilt as a new record (value: a LayerReplacement*): a job
  // that draws into the old one follows it to the new one and takes up its
  // new images.
  ADQ_LAYER_REBUILT = 0,
  // A layer was rebuilt in its own record (value: the LayerNode*), or a
  // rebuild announced with ADQ_LAYER_REBUILDING failed and left it as it was.
  ADQ_LAYER_REBUILT_IN_PLACE = 1,
  ADQ_FRAMES = 2,
  ADQ_CURRENT = 3,
  ADQ_SEEK = 4,
  ADQ_REDRAW = 5,
  ADQ_OBJECT = 6,  // the layer the job draws into (a LayerNode*), or 0
  ADQ_PENDING = 7,
  ADQ_AROUND_FRAME = 8,
  // A layer is about to be rebuilt (value: the LayerNode*): a job that put
  // images of its own into the layer hands the layer's own back first, so
  // the rebuild frees only what is the layer's. One of the two operations
  // above follows.
  ADQ_LAYER_REBUILDING = 9,
  // A layer is about to be freed (value: the LayerNode*, still whole): a
  // job that draws into it gives back what it put into it, lowers its hold,
  // forgets the layer and ends (its next frame is its last); it answers 1,
  // others leave the value as it was.
  ADQ_LAYER_GONE = 10,
  // The picture under a layer was scaled with the display (value: a
  // LayerScale*), after the layer was rebuilt at its new size: a job that
  // places the layer at positions of its own scales them by the same
  // factors.
  ADQ_LAYER_SCALED = 11,
};

struct LayerReplacement {
  const void* from;  // the old record (gone, or another picture's: only compared)
  void* to;
  BGPicNode* picture = nullptr;  // the picture `to` is a layer of, when not the one `from` was
};

struct LayerScale {
  const void* layer;
  double fx, fy;
};

struct AsyncDrawOps {
  // Draws the next frame; sets *done after the last. 0 or an error.
  int (*frame)(void* user, int32_t* done);
  // Brings the job to its end at once (may be null).
  int (*finish)(void* user, int32_t flag);
  // Releases the user data: flag 1 when the job completed, 0 when dropped.
  void (*free)(void* user, int32_t flag);
  // Answers a query with *value in and out (may be null). 0 or an error.
  int (*query)(int32_t operation, intptr_t* value, void* user);
};

struct AsyncDrawRecord {
  ObjectHeader head;  // type OBJ_ASYNCDRAW, an automatic ID only
  Display* display;
  int32_t kind;
  int32_t done;
  AsyncDrawOps ops;
  intptr_t word;  // given at creation and kept
  void* user;
};

// Appends a job on the current display. 0 or ERR_MEM (the user data then
// stays the caller's).
int AddAsyncDrawNode(int32_t kind, const AsyncDrawOps& ops, intptr_t word, void* user, ObjectID* outId);
// 0, ERR_FINDASYNCDRAW (a number) or ERR_FINDARRAY (an automatic ID).
int FindAsyncDraw(ObjectID id, AsyncDrawRecord** out);
int RemoveAsyncDraw(VmState* state, ObjectID id, int32_t flag);
int StepAsyncDraw(VmState* state, AsyncDrawRecord* record, bool finish);
bool AsyncDrawUsesDisplay(const Display* display);
intptr_t AsyncDrawPending();
// Whether some job draws into the object (ADQ_OBJECT answers it).
bool IsAsyncDrawTarget(const void* object);
// Asks every job, listed or running, the query with the object.
void NotifyAsyncDraws(int32_t operation, intptr_t object);
// Called before a layer is freed: the jobs that draw into it let go of it
// and end (a listed one counts as done, so the script's next
// AsyncDrawFrame finishes it). A layer being rebuilt is left to the
// rebuild's notices: its jobs follow it into the new record.
void ReleaseLayerFromJobs(LayerNode* layer);
// The listed jobs that draw into a layer let go of it and end, as above; a
// job run inside one command is left to see the change in its own loop (a
// waiting transition on a picture that was scaled starts again).
void EndListedLayerJobs(LayerNode* layer);
// How many jobs of the display (listed or running) draw into the layer.
int32_t LayerJobsOf(const Display* display, const LayerNode* layer);
// A display that shows a copy of its picture at another size (see
// CopyLayerStack): its jobs that draw into the layer `from` of the old
// picture follow its copy `to` in `picture`, which was scaled by fx, fy
// with its picture, as the jobs follow a layer rebuilt and scaled there.
// The jobs of other displays keep `from`.
void HandLayerJobsOver(const Display* display, LayerNode* from, LayerNode* to, BGPicNode* picture, double fx,
                       double fy);
// Whether a job draws into a layer of the picture: freeing the picture
// would end it.
bool PictureDrawnByJob(const BGPicNode* picture);
// A job run to its end inside one command (a synchronous transition, whose
// script callbacks between frames may change what it draws into): never in
// the list nor stepped by the script, but told what NotifyAsyncDraws tells
// the listed jobs while it runs. The record stays the caller's.
void BeginRunningJob(AsyncDrawRecord* record);
void EndRunningJob(AsyncDrawRecord* record);
// Such a job for the life of a scope: a waiting move, play or transition.
class ScopedRunningJob {
 public:
  ScopedRunningJob(int32_t kind, Display* display, const AsyncDrawOps& ops, void* user) {
    record_.kind = kind;
    record_.display = display;
    record_.ops = ops;
    record_.user = user;
    BeginRunningJob(&record_);
  }
  ~ScopedRunningJob() { EndRunningJob(&record_); }
  ScopedRunningJob(const ScopedRunningJob&) = delete;
  ScopedRunningJob& operator=(const ScopedRunningJob&) = delete;

 private:
  AsyncDrawRecord record_{};
};
// Frees the jobs of one display, or of all with null (flag 0 each).
void FreeAsyncDrawsOf(VmState* state, const Display* display);
ObjectHeader** AsyncDrawListHead();

// Script commands of the graphics library.
int CmdAsyncDrawFrame(VmState* state);
int CmdFinishAsyncDraw(VmState* state);
int CmdCancelAsyncDraw(VmState* state);

}  // namespace qz
