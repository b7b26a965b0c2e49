// The layer stack of a background picture. With layers on, every object a
// script shows on a display becomes a layer of the display's current
// picture: an ordered list of LayerNode records, bottom first, which the
// compositor (graphics/layers/compositor.h) draws over the picture. The stack is
// also the undo history: Undo removes layers by the object that made them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/object_id.h"
#include "graphics/draw/draw_options.h"

namespace qz {

struct BGPicNode;
struct Bitmap;
struct ClipRegion;
struct Display;
struct VmState;
struct DirtyList;
struct LayerButtonService;
struct LayerDataService;
struct LayerKindOps;

struct LayerRect {
  int32_t x, y, w, h;
};

// A colour bitmap with its optional mask and alpha plane.
struct LayerImageSet {
  Bitmap* bitmap;
  Bitmap* mask;
  Bitmap* alpha;
};

// One state of a layer's image. A layer's three state slots may point at
// one record; each record is freed once, with its own planes.
struct LayerStateImage {
  LayerImageSet transformed;  // the object under the layer's display options
  LayerImageSet scaled;       // scaled by the display's scaling engine
  LayerImageSet filtered;     // the transformed (or scaled) image filtered
  LayerImageSet bordered;     // with its border drawn around it
  Bitmap* shadow;             // the cached shadow plane
  // What clips the image: the layer's clip region, or (in a record the
  // layer's matrix made) `ownClip`, that region turned with the layer.
  const ClipRegion* clip;
  ClipRegion* ownClip;  // owned by this record, freed with it; null for none
  int32_t requestedX, requestedY;
  int32_t requestedWidth, requestedHeight;  // of the untransformed object
  int32_t drawnX, drawnY;                   // the image's top-left after the anchor
  int32_t anchoredX, anchoredY;
  int32_t drawnWidth, drawnHeight;
  int32_t borderOffsetX, borderOffsetY;
  int32_t borderedWidth, borderedHeight;
  int32_t partX, partY;  // source offsets of parts
  // What the layer scaling engine keeps in `scaled`: the factors it was
  // made for, and for an object drawn again at the window's size (rather
  // than its image scaled) where its top-left lies from the anchored
  // top-left of the requested image, scaled.
  double scaledFx, scaledFy;
  int32_t scaledRedrawn;
  int32_t scaledOffsetX, scaledOffsetY;
  int32_t scaledWidth, scaledHeight;
  // The transformed planes TransformLayerImage drew from the layer's
  // object: a state image whose transformed set is another (a transition's
  // drawing) does not show the object.
  const Bitmap* objectTransform;
};

struct LayerNode;

// A layer's three state images (several may be one record; each record is
// freed once). `requested` places the object where the script asked for it
// (position, size, clip) and moves with the layer; `transformed` is the
// layer's own image under its display options; `drawn` is what the
// compositor draws: the transformed image, or a transition's drawing while
// one runs. Only the layer stack's functions below change them, so a
// transition cannot leave a layer with records nobody frees.
class LayerStates {
 public:
  LayerStateImage* requested() const { return requested_; }
  LayerStateImage* transformed() const { return transformed_; }
  LayerStateImage* drawn() const { return drawn_; }
  // By the number DumpLayers takes (0 requested, 1 transformed, 2 drawn).
  LayerStateImage* byNumber(int n) const { return n == 0 ? requested_ : n == 1 ? transformed_ : drawn_; }
  // The distinct records, requested first, each once; how many.
  int Distinct(LayerStateImage* out[3]) const {
    int n = 0;
    LayerStateImage* const all[3] = {requested_, transformed_, drawn_};
    for (LayerStateImage* image : all) {
      bool again = image == nullptr;
      for (int j = 0; j < n; ++j) again = again || out[j] == image;
      if (!again) out[n++] = image;
    }
    return n;
  }

 private:
  friend void StartLayerStates(LayerNode* layer, LayerStateImage* image);
  friend void ShowLayerStates(LayerNode* layer, LayerStateImage* transformed, LayerStateImage* drawn);
  friend void ForgetLayerStates(LayerNode* layer);
  LayerStateImage* requested_;
  LayerStateImage* transformed_;
  LayerStateImage* drawn_;
};

struct LayerNode {
  LayerNode* next;
  LayerNode* prev;
  uint32_t type;      // ObjectType of what it shows; OBJ_NOOBJECT: its object is gone
  ObjectID shownId;   // the object whose image it shows
  ObjectID originId;  // the object it was made from (what Undo matches)
  int32_t hidden;
  int32_t background;  // added while the picture itself was the output: not composed
  uint32_t transparency;
  char* name;          // owned, at most 255 characters, or null
  char group[256];     // the group it belongs to, "" for none
  void* object;        // the shown object's record (BrushNode for brushes), kept in step with shownId
  int32_t ownsObject;  // the layer made the object and frees it with itself
  DisplayOptions display;
  double anchorX, anchorY;
  ShadowOptions shadow;
  uint32_t shadowAlphaFactor;
  BorderOptions border;
  uint32_t borderAlphaFactor;
  FilterChain filters;
  uint32_t geometryFilters;  // a filter that moves pixels is on
  void* ownedExtra;          // render cache handed on when a layer replaces another
  LayerStates images;
  int32_t asyncUsers;       // async draw jobs that draw into it
  int32_t noClipTransform;  // its clip region is not turned with it
  void* data;               // the script's object data (runtime/object_data.h), freed with the layer
};

// The layer list of a background picture (BGPicNode::layers).
struct LayerList {
  LayerNode* head;
  LayerNode* tail;
  int32_t count;
  int32_t stackChanged;
};

// The layer row of a type (graphics.h): its kind's, else the layer core's
// own for the types that are no script kind (brush and picture parts, a
// layer whose object is gone) and for brushes while the brush library is
// closed. Null: layers cannot show the type.
const LayerKindOps* LayerRowOf(uint32_t type);
// What the layer core asks of a layer's row: the layer's own operation
// where the row has one, else the record's.
// The object's own image for a state image that has no transformed set:
// planes owned by the object (not freed by the caller) and their size.
int LayerObjectImage(VmState* state, LayerNode* layer, LayerImageSet* out, int32_t* width, int32_t* height);
// Frees the object a layer owns (made for it, as by CreateLayer).
void FreeLayerObject(VmState* state, LayerNode* layer);
// Whether the type's border is drawn from its object's outline (else it
// follows the image's edge), and that border (LayerKindOps::layerBorder).
bool HasOutlineBorder(uint32_t type);
int DrawOutlineBorder(VmState* state, LayerNode* layer, LayerStateImage* image, LayerImageSet* out,
                      int32_t* offsetX, int32_t* offsetY, int32_t* width, int32_t* height);
// True when the layer's border stands in for its object, which is not drawn.
bool BorderStandsForObject(const LayerNode* layer);
// Whether the type's objects draw themselves again under a matrix, and that
// drawing (LayerKindOps::layerTransformed; an empty set: transform the
// image after all).
bool RedrawsTransformed(uint32_t type);
int DrawLayerTransformed(VmState* state, LayerNode* layer, const double matrix[4], LayerImageSet* out,
                         int32_t* offsetX, int32_t* offsetY, int32_t* width, int32_t* height);
// After the requested image got a new requested position.
void FollowLayerMove(LayerNode* layer);

// Points every layer that shows the brush `id` (also as a brush part) at
// its copy `copyId`, so the original can change under a script while the
// layers keep what they showed.
void RetargetBrushLayers(ObjectID id, ObjectID copyId);

// AddLayer flags.
enum AddLayerFlags : uint32_t {
  ALF_HIDDEN = 1,
  ALF_SCALED = 2,
  ALF_DRAWN = 4,    // the caller has drawn the object already
  ALF_REPLACE = 8,  // the layer at the position is replaced
  ALF_KEEP_PLACE = 256,
  ALF_KEEP_FILTERS = 512,
  ALF_CLIP = 1024,  // the image clips with the request's `clip`
};

// What a new layer shows and where.
struct LayerRequest {
  uint32_t type = 0;
  ObjectID id{};
  void* object = nullptr;  // the object's record
  int32_t x = 0, y = 0;    // requested position
  int32_t width = 0, height = 0;
  int32_t partX = 0, partY = 0;
  LayerImageSet image{};  // an image the layer takes (picture parts), or none
  const DisplayOptions* display = nullptr;
  const EffectOptions* effect = nullptr;
  int32_t position = -1;  // -1 top, 1 bottom, n the n-th from the bottom
  uint32_t flags = 0;
  int32_t ownsObject = 0;
  BGPicNode* picture = nullptr;      // the picture whose stack takes it; null: the current one
  const ClipRegion* clip = nullptr;  // with ALF_CLIP, else the picture's active region
};

// The current display's picture's layer list (made on first use; null
// without a display or picture, or when memory runs out).
LayerList* LayersOf(BGPicNode* picture);
BGPicNode* CurrentLayerPicture();

// Allocates and links a layer; on failure the image it was given is freed.
// 0 or an error code.
int AddLayer(VmState* state, const LayerRequest& request, LayerNode** out);
LayerNode* GetLayerByIndex(BGPicNode* picture, int32_t n);
int32_t CountLayers(BGPicNode* picture);
// 1-based position in its list, -1 when absent.
int32_t ListNodeIndex(BGPicNode* picture, const LayerNode* layer);
// 1-based position of the lowest layer of that name (any case), 0 for none.
int32_t FindLayerByName(BGPicNode* picture, const char* name);
// ERR_NAMETOOLONG, ERR_NAMEUSED (against names and groups of other layers,
// any case) or 0; "" clears the name.
int SetLayerNameField(BGPicNode* picture, LayerNode* layer, const char* name, bool checkUnique);
// 1 moves to the bottom, 0 to the top, n to the n-th; 0 when it already
// stands there, else 1.
int MoveLayerToPosition(BGPicNode* picture, LayerNode* layer, int32_t position);
void SwapLayerNodes(BGPicNode* picture, LayerNode* a, LayerNode* b);

// The layer or group argument at `index`: a number is a position (1081
// when none), a string a name, else a group walked one member a call
// (cursor starts at 0; *more tells whether another follows); neither: 1369;
// another type 1183.
int IterateLayerArg(VmState* state, int index, BGPicNode* picture, LayerNode** out, int32_t* cursor,
                    bool* more);
// A layer argument: a number (truncated) as a position, a string a name.
// *position receives the position; 0 or ERR_FINDLAYER / ERR_STRORNUM.
int GetLayerArg(VmState* state, int index, BGPicNode* picture, int32_t* position);

// Unlinks and frees a layer; its area goes to `dirty` when given, else is
// recomposed unless `keepArea`. Deferred frees of its kind run after.
void RemoveLayerItem(VmState* state, BGPicNode* picture, LayerNode* layer, bool keepArea, DirtyList* dirty);
// The n-th newest layer made by (type, id) removed; 0 when there is none.
int RemoveObjectLayer(VmState* state, uint32_t type, ObjectID id, int32_t n, bool keepArea);
// Rebuilds a layer of the display's picture in place (the same stack
// position, positions, filters, effects and whole name), from its object or
// from `bitmap` when given (the layer takes it). 0 or an error code.
int RecreateLayer(VmState* state, Display* display, LayerNode* layer, Bitmap* bitmap);
// What a layer rebuilt by RetypeLayer shows: the object, its requested
// position, its size and where the shown part starts in it; the object is
// the layer's own when `ownsObject`.
struct LayerObjectChange {
  uint32_t type = 0;
  ObjectID id{};
  void* object = nullptr;
  int32_t ownsObject = 0;
  int32_t x = 0, y = 0, width = 0, height = 0;
  int32_t partX = 0, partY = 0;
};
// Rebuilds a layer of the display's picture in place to show another
// object: as RecreateLayer, but the old object goes with the old record
// when that owned it, and Undo still finds the layer by what it was made
// from. *out is the new record. 0 or an error (the layer unchanged).
int RetypeLayer(VmState* state, Display* display, LayerNode* layer, const LayerObjectChange& change,
                LayerNode** out);
// Layers of a library's type that steps through frames (anims, see
// LayerKindOps::showFrame and changeFrames): the record shows another
// frame or gets frames added or removed, and the layer is rebuilt in place
// on the current display; *out is the rebuilt layer (the old record is
// gone). ERR_NOANMLAYER for a type without frames, else 0 or an error.
int ShowLayerFrame(VmState* state, LayerNode* layer, int32_t frame, LayerNode** out);
int ChangeLayerFrames(VmState* state, LayerNode* layer, int32_t count, int32_t argument, LayerNode** out);
// A picture drawn into with its layers (SelectBGPic mode 2) holds the
// layers added meanwhile back from the compositor; when that ends they join
// the picture, and on the display that shows it their areas are recomposed.
void ShowHeldBackLayers(VmState* state, Display* display, BGPicNode* picture);
// A display shows a copy of its picture, which another display shows too,
// at another size: the copy `to` takes a copy of each layer of `from` (its
// object, a record the layer owns copied by its kind, with its place,
// options, effects, name, group and what Undo finds it by), in the same
// order; a brush both then show is neither layer's own any more (drawing
// into one gives it a copy first). A layer that jobs of `display` draw
// into is held by its copy instead, which takes its record (the original
// keeps the duplicate); HandLayerJobsOver moves the jobs once the copy is
// scaled. 0 or an error (ERR_BADLAYERTYPE for a layer whose record its
// kind cannot copy), with `to` left without layers and `from` unchanged.
int CopyLayerStack(VmState* state, const Display* display, BGPicNode* from, BGPicNode* to);

// Frees every layer of a picture (with the deferred frees after when asked).
void FreeAllLayersOfBGPic(VmState* state, BGPicNode* picture, bool flush);
// Frees the layer list record itself (the picture goes).
void FreeLayerList(VmState* state, BGPicNode* picture);
// Frees what waited for the layers of `type` to go (its row's purge).
void PurgeAfterLayers(VmState* state, uint32_t type);

// A new layer's one state record serves all three states.
void StartLayerStates(LayerNode* layer, LayerStateImage* image);
// The layer shows other transformed and drawn records (a new transformed
// image, a transition's drawing, the requested record again). The records
// replaced stay the caller's.
void ShowLayerStates(LayerNode* layer, LayerStateImage* transformed, LayerStateImage* drawn);
// Frees each distinct state record of the layer once; the states are empty.
void ForgetLayerStates(LayerNode* layer);

// Placement and images.
// Rebuilds the transformed image of a layer whose matrix is not the
// identity. 0 or an error (the old images kept).
int TransformLayerImage(VmState* state, LayerNode* layer);
// The planes to draw for a state image: filtered when asked and on,
// else transformed, else the object's own; out offsets inside them.
int GetLayerImage(VmState* state, LayerNode* layer, LayerStateImage* image, bool useFilters,
                  LayerImageSet* out, int32_t* srcX, int32_t* srcY, int32_t* width, int32_t* height);
// What the display's layer scaling engine shows of a state image: the
// object drawn again at the window's size by its type (text, shapes,
// paths: the layer's matrix followed by the factors), else its image
// scaled by the factors to the scaled drawn rectangle; then filtered at
// that size when filters are on. `*at` is where it lies in the window. Kept
// in the image's scaled set until the layer's caches are dropped or the
// factors change.
int GetScaledLayerImage(VmState* state, LayerNode* layer, LayerStateImage* image, double fx, double fy,
                        int smooth, LayerImageSet* out, LayerRect* at);
// Drops the cached filtered, scaled, bordered and shadow images of each
// distinct state image, so they are made again on next use.
void FreeLayerCaches(LayerNode* layer);
// Frees one state record of a layer with its planes.
void FreeLayerStateRecord(LayerStateImage* image);
// Whether a layer of some picture still clips with the region (a region
// the script frees stays, pending deletion, until no layer does).
bool LayersClipWith(const ClipRegion* region);
void SetImagePosition(LayerNode* layer, LayerStateImage* image, int32_t x, int32_t y);
LayerRect GetBorderRect(const LayerNode* layer, const LayerStateImage* image);
LayerRect GetShadowRect(const LayerNode* layer, const LayerStateImage* image);
// The drawn rectangle grown by border and shadow.
LayerRect GetLayerBounds(const LayerNode* layer, const LayerStateImage* image);
LayerRect UnionRect(LayerRect a, LayerRect b);
// A rectangle from 64-bit edges, each edge held within +-2^30: far beyond
// any picture, yet x + w and every width stay 32-bit numbers.
LayerRect SaturatedRect(int64_t x, int64_t y, int64_t w, int64_t h);
// The rectangle scaled by the factors, corners rounded (lrint).
void ScaleRect(int32_t x, int32_t y, int32_t w, int32_t h, double fx, double fy, int32_t* ox, int32_t* oy,
               int32_t* ow, int32_t* oh);
// A rectangle of the picture as the window of a display scaled by the
// factors shows it: each edge at lrint(edge x factor), so rectangles that
// meet in the picture meet in the window.
LayerRect ScaleEdges(LayerRect r, double fx, double fy);
// How far into the window a layer's picture rectangle reaches under the
// layer scaling engine: ScaleEdges grown by one picture pixel on every
// side, since an object drawn again at the window's size lands within a
// pixel of its picture-size image scaled. Refreshes and the layers drawn
// into a window rectangle use it alike.
LayerRect WindowReach(LayerRect r, double fx, double fy);
// Builds the bordered image of a state image (once). 0 or an error.
int BuildBorderImage(VmState* state, LayerNode* layer, LayerStateImage* image);
// Builds the shadow plane of a state image (once). 0 or an error.
int BuildShadowPlane(VmState* state, LayerNode* layer, LayerStateImage* image);
// Moves a layer (100000 keeps a coordinate; both: only refreshed); relative
// bits 1 and 2 add to x and y. The old and new bounds are refreshed or go
// to `dirty`.
void RepositionLayer(VmState* state, LayerNode* layer, int32_t x, int32_t y, bool noRefresh,
                     uint32_t relative, DirtyList* dirty);

// The refusal every layer command starts with: the output refusals of
// the layer commands (RefuseOutput with kLayerOutputRules), then
// ERR_NOLAYERS while layers are off.
int RefuseLayerOutput(const Display* display);

// Installs the layer core into the seam the graphics objects ask.
void InstallLayerCore();
void RemoveLayerCore();
// The event library's layer buttons' way to the layer stacks (the
// library's descriptor provides it).
extern const LayerButtonService kLayerButtons;
// The object data lists of the current picture's layers.
extern const LayerDataService kLayerDataService;

// The layer an async draw job draws into refuses removal and selection.
inline bool LayerHeldByJob(const LayerNode* layer) { return layer->asyncUsers > 0; }

// Tells the jobs that draw into a layer that its images are being rebuilt:
// at construction (they hand back what they put into the layer, so that the
// rebuild frees only the layer's own images) and once more when sent or
// destroyed, naming the record the layer lives in then. A notice opened
// while another is open for the same layer (a restyle that renders the
// image again) sends nothing, and a layer no job holds gets no notice.
class LayerRebuildNotice {
 public:
  explicit LayerRebuildNotice(LayerNode* layer);
  ~LayerRebuildNotice() { Send(); }
  LayerRebuildNotice(const LayerRebuildNotice&) = delete;
  LayerRebuildNotice& operator=(const LayerRebuildNotice&) = delete;
  // The layer was rebuilt as the record `now`; the old one is gone.
  void Replaced(LayerNode* now) { now_ = now; }
  // Sends the closing notice now (once; later calls do nothing).
  void Send();
  // Whether a notice is open for the layer (it is being rebuilt).
  static bool OpenFor(const LayerNode* layer);

 private:
  LayerNode* layer_;
  LayerNode* now_ = nullptr;
  LayerRebuildNotice* outer_ = nullptr;
  bool open_ = false;
};

}  // namespace qz
