// The "graphics" library: colour arithmetic, the picture probe, the default
// option tags of every display command and the attribute query.
//
// Below the descriptor: what other libraries that render images of their
// own (the text library's text output and text objects) use to put them on
// the current output or into layers, and to keep objects that layers show.
#pragma once

#include <cstdint>

#include "base/object_id.h"
#include "graphics/draw/draw_options.h"
#include "runtime/library_module.h"

namespace qz {

extern const LibraryModule kGraphicsLibrary;

struct Bitmap;
struct Display;
struct DrawStyle;
struct LayerImageSet;
struct LayerStateImage;
struct VmState;
struct LayerNode;
enum class VideoLayerOp;

// ---- images rendered by other libraries ------------------------------------

// A colour bitmap with a mask or an alpha plane (or neither), w x h.
struct LibraryImage {
  Bitmap* bitmap = nullptr;
  Bitmap* mask = nullptr;
  Bitmap* alpha = nullptr;
  int32_t width = 0, height = 0;
};

// One layer's own style keys handed to its library (LayerKindOps::
// readStyle). The record the layer has is never changed: a table that names
// any of the type's keys gets a new record with them applied.
struct LibraryLayerStyle {
  uint32_t type = 0;                // the layer's type once the table is applied
  const void* record = nullptr;     // the layer's record; null when the layer
                                    // converts from a type of another row
  ShadowOptions* shadow = nullptr;  // the layer's shadow and border as the
  BorderOptions* border = nullptr;  // table sets them: style bits switch them
  // Made: the new record (the caller frees it with freeRecord unless a layer
  // takes it), its image (the record's planes) and how far the image's
  // top-left lies from where the old record's lay (0 for a conversion).
  // `made` stays null when the table names none of the type's keys.
  void* made = nullptr;
  LibraryImage image;
  int32_t moveX = 0, moveY = 0;
};

// How InsertLayer makes a layer of a kind's object by its ID.
enum class LayerInsert : uint8_t {
  kNone,       // the kind's objects are not inserted as layers
  kFound,      // the layer shows the record `find` gives (not the layer's)
  kOwnRecord,  // the layer owns a record `newRecord` makes of the first frame
  kItself,     // the library places the layer itself (`insertLayer`)
};

// The planes of one frame kept in memory, as the slots drawing puts new
// planes into (a mask or an alpha plane made by the drawing).
struct LibraryPlaneSlots {
  Bitmap** bitmap = nullptr;
  Bitmap** mask = nullptr;
  Bitmap** alpha = nullptr;
  int32_t width = 0, height = 0;
};

// What other libraries read of the objects of a kind that are a sequence
// of frames of one size (anims), and how they hold them. `object` is what
// the kind's look-up finds, never a layer's record.
struct LibraryObjectFrames {
  // The number of frames and the size they are delivered at.
  void (*size)(const ObjectHeader* object, int32_t* count, int32_t* width, int32_t* height);
  // Frame `index` (from 0): the object's own planes, or new ones when
  // `copy` is asked or the frame is read on demand (*owned: the caller
  // frees them). 0 or the frame's error.
  int (*image)(ObjectHeader* object, int32_t index, bool copy, LibraryImage* out, bool* owned);
  // How long frame `index` (from 0) shows, in milliseconds.
  int32_t (*delay)(ObjectHeader* object, int32_t index);
  // The colour the frames were keyed with when they were loaded
  // (0xFFFFFFFF: none).
  uint32_t (*keyColor)(const ObjectHeader* object);
  // The lock word: a move raises it while it runs, and the library refuses
  // to change or free the object while it is above 0.
  int32_t* (*useCount)(ObjectHeader* object);
  // The slots of frame `frame` (from 1): ERR_ANIMDISK when the frames are
  // not kept in memory, ERR_ANIMFRAME for a frame the object lacks.
  int (*planeSlots)(ObjectHeader* object, int32_t frame, LibraryPlaneSlots* out);
  // Before the object's pixels change in place: the layers that show it
  // keep the frames they had (a copy only they hold). 0 or the copy's error.
  int (*detachLayers)(ObjectHeader* object);
  // The object a layer's record steps through (null: none) and the frame
  // (from 0) the record shows.
  ObjectHeader* (*ofRecord)(const void* record, int32_t* shown);
  // Frame `index` (from 0) of the object `id` shown at (x, y) with the
  // default options: drawn, or with layers on a new layer on top. The
  // look-up's error, ERR_ANIMFRAME or the drawing's.
  int (*show)(VmState* state, ObjectID id, int32_t x, int32_t y, int32_t index);
};

// How the layers of one kind of object get their pixels, the one row the
// layer core, InsertLayer, the style conversion, the transitions and the
// move lists ask: a layer keeps the kind's record of what it shows (its
// `object`). A kind's row hangs on its ObjectKind; the types that are no
// script kind of their own (brush and picture parts, a layer whose object
// is gone) have rows of the layer core.
struct LayerKindOps {
  // The record's image (its planes stay the record's). 0 or an error.
  int (*image)(VmState* state, void* record, LibraryImage* out) = nullptr;
  // Frees a record that a layer owns (made for that layer alone); may be null.
  void (*freeRecord)(VmState* state, void* record) = nullptr;
  // Frees the objects that only layers still kept and that no layer shows
  // any more; called after layers go. May be null.
  void (*purge)(VmState* state) = nullptr;
  // The record drawn again under a matrix applied about its image's
  // top-left: new planes (the caller's) and where their top-left lies from
  // that corner. Leaving out->bitmap null asks for the image to be
  // transformed instead. May be null: images are always transformed.
  int (*transformed)(VmState* state, void* record, const double matrix[4], LibraryImage* out,
                     int32_t* offsetX, int32_t* offsetY) = nullptr;
  // The object of a script ID as other libraries use it: its record, its
  // image (the record's planes) and the image's offset from the position
  // the object is shown at. The library's own lookup error when missing.
  // May be null.
  int (*find)(VmState* state, ObjectID id, void** record, LibraryImage* image, int32_t* offsetX,
              int32_t* offsetY) = nullptr;
  // The layer's border drawn from the record's own outline, `size` pixels
  // on each side in `colour` (its top byte a transparency level), under
  // the matrix the record's image is drawn with (about the image's
  // top-left): new planes (the caller's) and how far their top-left lies
  // up and left of that image's. May be null: the border follows the
  // edge of the image.
  int (*border)(VmState* state, void* record, const double matrix[4], uint32_t colour, int32_t size,
                LibraryImage* out, int32_t* offsetX, int32_t* offsetY) = nullptr;
  // True when the border in `colour` stands in for the record's object,
  // which is then not drawn: an unfilled outline whose border has its
  // colour (the wide pen of the border already holds the thin one). May be
  // null: the object is always drawn.
  bool (*borderIsStroke)(const void* record, uint32_t colour) = nullptr;
  // Records that step through frames (anims). Shows frame `frame` of the
  // record: 0 the next one (after the last the first), -1 the last, 1..n
  // that one; other values ERR_ANIMFRAME. May be null: the type has no
  // frames.
  int (*showFrame)(VmState* state, void* record, int32_t frame) = nullptr;
  // Adds or removes frames of what the record steps through (`count` and
  // `argument` mean what they mean to the library), first making it the
  // record's own; the shown frame stays within the new count. May be null.
  int (*changeFrames)(VmState* state, void* record, int32_t count, int32_t argument) = nullptr;
  // The record's use counter: a move raises it while it runs, and the
  // library refuses to change or free the object while it is above 0. May
  // be null: the type's objects cannot be held.
  int32_t* (*useCount)(void* record) = nullptr;
  // Records that show one frame of an object (anims): a new record of the
  // object `id` showing frame `frame` (from 0) and its image (the record's
  // planes), for a layer to own. The library's lookup error, or
  // ERR_ANIMFRAME for a frame the object does not have. May be null.
  int (*newRecord)(VmState* state, ObjectID id, int32_t frame, void** record, LibraryImage* image) = nullptr;
  // The ID of the object a record made by newRecord shows, where it may
  // differ from the ID asked for (a copy made for the layer). May be null.
  ObjectID (*shownId)(const void* record) = nullptr;
  // The frame the record shows (from 0) and how many its object has. May
  // be null.
  void (*frames)(const void* record, int32_t* shown, int32_t* count) = nullptr;
  // Records that take style table keys of their own (text output and path
  // layers): reads and checks them into a new record, see LibraryLayerStyle.
  // 0 or an error code, with nothing made. May be null: the type has no
  // keys of its own and no layer converts into it.
  int (*readStyle)(VmState* state, int table, LibraryLayerStyle* style) = nullptr;
  // Sets the record's own keys in the table on the stack's top. May be null.
  void (*pushStyle)(VmState* state, uint32_t type, const void* record) = nullptr;
  // Records that step through frames (anims), for drawing into a frame: the
  // record gets the object it steps through for itself (copied unless it is
  // the only one holding it), and *object is that object's header, whose
  // frames the output selection draws into. ERR_ANIMDISK when its frames
  // are not kept in memory, ERR_ANIMFRAME for a frame (from 1) it lacks.
  // May be null: the type's layers cannot be drawn into.
  int (*ownForDrawing)(VmState* state, void* record, int32_t frame, ObjectHeader** object) = nullptr;
  // Records that step through frames: a new object of `frames` frames of
  // width x height, each filled with `colour`, with a mask (`planes` 1) or
  // an alpha plane (`planes` 2) all clear when `clear`, else all set, held
  // by the new record alone (showing the first frame) and freed with it.
  // 0, ERR_MEM, ERR_BITMAP, ERR_ALLOCMASK or ERR_ALLOCALPHA. May be null.
  int (*newBlankRecord)(VmState* state, int32_t width, int32_t height, int32_t frames, uint32_t colour,
                        uint32_t planes, bool clear, void** record, LibraryImage* image) = nullptr;
  // What GetAttribute reads of a layer of the kind beyond what every layer
  // answers: the frames of anims, the playback of videos, the font and text
  // of text output. Called only with the attributes the type has; the
  // number of values pushed or an error code. May be null: the kind's
  // layers answer none of them.
  int (*attribute)(VmState* state, LayerNode* layer, int attribute) = nullptr;
  // What InsertLayer does with the kind (see LayerInsert).
  LayerInsert insert = LayerInsert::kNone;
  // kItself: a layer at stack position `position` (-1 the top, n the n-th
  // from the bottom) showing the object `id` at x, y, hidden when asked.
  // The library's own errors.
  int (*insertLayer)(VmState* state, ObjectID id, int32_t position, int32_t x, int32_t y,
                     bool hidden) = nullptr;
  // Kinds whose objects are frames: how the brush, sprite, move and output
  // commands read and hold them. May be null.
  const LibraryObjectFrames* objectFrames = nullptr;

  // Kinds whose layers are drawn from the layer itself, its options with
  // the record (shapes): each, when set, is used instead of the record's
  // operation of the same idea above.
  // The border drawn from the object's own outline, in the layer's border
  // colour and size: the set (taken by the caller), its size, and how far
  // its top-left lies up and left of the drawn image. Null: `border`.
  int (*layerBorder)(VmState* state, LayerNode* layer, LayerStateImage* image, LayerImageSet* out,
                     int32_t* offsetX, int32_t* offsetY, int32_t* width, int32_t* height) = nullptr;
  // True when the border stands in for the object, which is not drawn.
  bool (*borderOnly)(const LayerNode* layer) = nullptr;
  // The object drawn again under `matrix` (the layer's own, or followed by
  // the display's scale factors) about the layer's anchor: the new planes
  // (taken by the caller), their size, and where their top-left lies from
  // the anchored top-left of the requested image. An empty set asks for
  // the image to be transformed after all. Null: `transformed`.
  int (*layerTransformed)(VmState* state, LayerNode* layer, const double matrix[4], LayerImageSet* out,
                          int32_t* offsetX, int32_t* offsetY, int32_t* width, int32_t* height) = nullptr;
  // Called after the requested image got a new requested position: a
  // record that keeps where it lies follows the layer. May be null.
  void (*moved)(LayerNode* layer) = nullptr;
  // Kinds that play (videos): the layer commands that play, stop, pause,
  // resume, seek or set the volume of what the layer shows, the position
  // or volume read from argument 2. May be null: ERR_UNIMPLCMD.
  int (*control)(VmState* state, LayerNode* layer, VideoLayerOp op) = nullptr;
  // Records that a layer owns: a second record showing what `record`
  // shows, with planes of its own, for a copy of the layer on another
  // picture (a display resized while another display shows its picture).
  // 0 or an error code, with nothing made. May be null: such layers cannot
  // be copied.
  int (*copyRecord)(VmState* state, const void* record, void** out) = nullptr;
};
// The colour and fill-style keys of layers painted with the draw library's
// style (shapes, paths): "color", "fillstyle", the gradient and texture
// keys, and "formstyle" / "formstyleclear", whose bits 32 and 64 switch
// `shadow` and `border` instead. *changed tells whether any was given. 0 or
// an error code (the values then half read: callers work on copies).
int ReadLayerFillKeys(VmState* state, int table, DrawStyle* style, uint32_t* colour, ShadowOptions* shadow,
                      BorderOptions* border, bool* changed);
// Sets those keys in the table on the stack's top.
void PushLayerFillKeys(VmState* state, const DrawStyle& style, uint32_t colour);

// A copy of the planes (an image without a bitmap copies as none). 0 or
// the copy's error, with nothing made.
int CopyLibraryImage(const LibraryImage& from, LibraryImage* out);

// The layer row of a type's kind (null when its library registered no
// kind, or the kind has no row).
const LayerKindOps* LayerKindOf(uint32_t type);

// An object of a library's own type found by its ID (see
// LayerKindOps::find). When the type's library has no finder open, the
// object cannot exist: `missingError` naming the ID.
struct LibraryObject {
  void* record = nullptr;
  LibraryImage image;
  int32_t offsetX = 0, offsetY = 0;
  int32_t* useCount = nullptr;  // see LayerKindOps::useCount
};
int FindLibraryObject(VmState* state, uint32_t type, ObjectID id, int missingError, LibraryObject* out);
// An object of a kind whose objects are frames, by its ID: 0 with the
// object and the kind's frame row, or the kind's own look-up error; when
// the kind's library is not open the object cannot exist: `missingError`
// naming the ID.
int FindFramesObject(uint32_t type, ObjectID id, int missingError, ObjectHeader** object,
                     const LibraryObjectFrames** frames);
// The frame row of a type (null when its kind has none).
const LibraryObjectFrames* ObjectFramesOf(uint32_t type);
// The purge of the type's row, when it has one.
void PurgeLibraryLayerObjects(VmState* state, uint32_t type);

// One image to show.
struct LibraryImageShow {
  uint32_t type = 0;  // the layer type (an ObjectType)
  ObjectID id{};      // the object a layer shows (and Undo matches)
  void* record = nullptr;
  bool layerOwnsRecord = false;      // a layer made here frees the record with itself
  LibraryImage image;                // drawn when layers are off; not taken
  int32_t x = 0, y = 0;              // special positions allowed, resolved with the image size
  int32_t offsetX = 0, offsetY = 0;  // added to the resolved position
  // x and y are a place the command resolved already (for a box of its
  // own): taken as they stand, even where the number lies in a band.
  bool placed = false;
  int32_t position = -1;  // a new layer's stack position (-1 the top)
  bool hidden = false;    // a new layer starts hidden
};
// With layers on the display the image becomes a layer of the current
// picture (type, id and record); otherwise it is transformed by the
// options' matrix about its anchor, filtered, faded and blitted to the
// current output. 0 or an error; on an error a record the layer would have
// owned stays the caller's.
int ShowLibraryImage(VmState* state, const LibraryImageShow& show, DisplayOptions* display,
                     EffectOptions* effect);

// What of the current output an image that ShowLibraryImage blits (layers
// off, no filter but those that read only the pixel they make, since the
// others would read past what shows) can reach: the active
// clip region's rectangle, else the output's size, as [left, right) x
// [top, bottom) in output coordinates. False when the image route has to
// see the whole image, or there is no output.
bool LibraryImageReach(const EffectOptions& effect, int32_t* left, int32_t* top, int32_t* right,
                       int32_t* bottom);

// The current output where ShowLibraryImage's blit of an image with an
// alpha plane (layers off, identity matrix, no filter) comes down to
// blending its pixels into a bitmap in memory: the display's picture (no
// sprites, scaling or direct hand-over to the adapter), or a selected brush
// or back buffer without planes of its own; no clip mask. A library may
// then lay its pixels there itself with that blend.
struct LibraryDirectOutput {
  Display* display = nullptr;
  Bitmap* bitmap = nullptr;
  bool intoDisplay = false;  // the display's picture: refreshed afterwards
  int32_t format = 0;        // the bitmap's pixel format
};
// A set of pixel formats: a bit per format id.
constexpr uint32_t PixelFormatBit(int32_t format) { return uint32_t{1} << format; }
// True, with the output begun as drawing into it begins, when the output
// is such a one, its bitmap is in one of `formats` and is not `reads` (a
// bitmap the library reads while it lays its pixels); false leaves
// everything to ShowLibraryImage.
bool BeginLibraryDirectOutput(VmState* state, const EffectOptions& effect, uint32_t formats,
                              const Bitmap* reads, LibraryDirectOutput* out);
// What follows the blit of (x, y, w, h), clipped as it was: the window
// refreshed from the picture, or the rectangle kept for Flip.
void EndLibraryDirectOutput(const LibraryDirectOutput& out, int32_t x, int32_t y, int32_t w, int32_t h);

// Special positions (#CENTER and the edge bands) of an object of width x
// height on the current output, with the options' anchor; other values
// stay as they are.
void ResolveLibraryImagePosition(int32_t* x, int32_t* y, int32_t width, int32_t height,
                                 const DisplayOptions& display);

// The display and effect options table at `argIndex` (when it is the
// call's last argument) for an object of width x height; both records are
// reset first. 0 or an error code.
int ReadImageDisplayOptions(VmState* state, int argIndex, int32_t width, int32_t height,
                            DisplayOptions* display, EffectOptions* effect);

// The image under a matrix (scaled, or turned with mirroring): new planes
// and their size in `out`. 0 or ERR_BITMAP / ERR_MEM.
int TransformLibraryImage(const LibraryImage& image, const double matrix[4], int smooth, LibraryImage* out);
// Fills the side of *width and *height that is the keep-aspect constant
// from the other and the source's ratio. 0, ERR_BADDIMENSIONS or
// ERR_WRONGUSAGE (both sides keep-aspect).
int ResolveKeepAspect(int32_t sourceWidth, int32_t sourceHeight, int32_t* width, int32_t* height);

// A grid of `count` frames of width x height cut from a picture, `perRow`
// a row (below 1: all in one row), the first at (x, y).
struct LibraryFrameGrid {
  int32_t width = 0, height = 0, count = 0, perRow = 0, x = 0, y = 0;
};
// Checks the grid against a source of sourceWidth x sourceHeight and sets
// its row length: ERR_WRONGUSAGE (no size or count), ERR_NEGCOORDS or
// ERR_BRUSHSIZE (beyond the source), else 0.
int CheckFrameGrid(LibraryFrameGrid* grid, int32_t sourceWidth, int32_t sourceHeight);
// Where frame `index` of a checked grid starts.
inline void FrameGridCell(const LibraryFrameGrid& grid, int32_t index, int32_t* x, int32_t* y) {
  *x = grid.x + (index % grid.perRow) * grid.width;
  *y = grid.y + (index / grid.perRow) * grid.height;
}

// A picture file read through the loader choice for another library: its
// planes (the caller's; mask from the key colour or the file's own
// transparency, alpha when asked) and the loader that read it. 0 or the
// loaders' error (ERR_LOADPICTURE2 for a file no loader takes).
struct LibraryPictureRequest {
  uint32_t transparentColor = 0xFFFFFFFFu;  // none
  bool loadAlpha = false;
  bool loadTransparency = false;
  const char* loader = nullptr;
  const char* adapter = nullptr;
  // The image cache (the caller asks only in the preload phase): the entry
  // taken instead of the file (a miss: ERR_CACHEERROR), or the name the
  // loaded picture is put under, with its alpha channel when `cacheAlpha`
  // (the picture itself gets alpha only with loadAlpha). Null: none.
  const char* cachedLoad = nullptr;
  const char* cache = nullptr;
  bool cacheAlpha = false;
};
int LoadLibraryPicture(VmState* state, const char* fileName, const LibraryPictureRequest& request,
                       LibraryImage* out, const void** loaderId);

// Redirects drawing into frame `frame` (from 1) of an anim (SelectAnim):
// the output kind of colour pixels with the Select mode and its argument.
// 0 or the lookup's, ERR_ANIMDISK or ERR_ANIMFRAME.
int SelectAnimFrameOutput(VmState* state, ObjectID id, int32_t frame, int32_t mode, int32_t argument);
// Ends a drawing redirection of the current display, if there is one.
void EndDrawingRedirection(VmState* state);
// Ends double buffering of the display (the redirection made meanwhile
// first): what was drawn last shows. 0, ERR_NODOUBLEBUFFER when it is off,
// or the display adapter's error.
int EndDisplayDoubleBuffer(VmState* state, Display* display);

// ---- what a command refuses while drawing goes elsewhere --------------------

// Every command that needs the display itself as the output asks
// RefuseOutput, so that the codes for each output kind stay one table:
//   a background picture selected          ERR_SELECTBG (kRefuseSelectedPicture)
//   colour pixels while double buffering   ERR_ENDDOUBLEBUFFER (kRefuseDoubleBuffer)
//   colour pixels of an anim frame         ERR_SELECTANIM
//   other colour pixels                    ERR_SELECTBRUSH
//   a mask                                 ERR_SELECTMASK
//   an alpha channel                       ERR_SELECTALPHACHANNEL
//   the display                            0
// A picture counts as selected whichever of its planes the output goes
// to, and with its layers too. Without kRefuseSelectedPicture a picture
// selected for a plane is refused by that plane, and a picture selected
// with its layers passes (what is drawn there becomes layers), or is
// colour pixels with kRefusePictureLayers. Double buffering counts while a
// Select made meanwhile holds it back.
enum OutputRefusalRule : uint32_t {
  kRefuseSelectedPicture = 1,
  kRefuseDoubleBuffer = 2,
  kRefusePictureLayers = 4,
};
// The commands that draw on the display (sprites, moves, anim plays, text
// input, BeginRefresh, BeginDoubleBuffer).
inline constexpr uint32_t kDrawingOutputRules = kRefuseSelectedPicture | kRefuseDoubleBuffer;
// The layer commands and the async draw steps: they draw into a picture
// selected with its layers.
inline constexpr uint32_t kLayerOutputRules = 0;
// Transitions end double buffering before they ask.
inline constexpr uint32_t kTransitionOutputRules = kRefuseSelectedPicture;
// Videos need the output plain: any selection is a brush, mask or alpha
// channel to them.
inline constexpr uint32_t kVideoOutputRules = kRefusePictureLayers;
int RefuseOutput(const Display* display, uint32_t rules);
// Whether the display's output is redirected into the object `type` (1
// picture, 3 brush), any of its planes, by a Select of that ID.
bool OutputSelectsObject(const Display* display, uint32_t type, ObjectID id);
// Whether any display, the current one or another, draws into the object
// (compared by address): one that is not current draws into it again once
// it is selected.
bool AnyDisplayDrawsIntoObject(const ObjectHeader* object);
// The display or its picture changed size while double buffering: a back
// buffer of ours takes the picture's size. Where the picture was scaled
// (`scale` 0 nearest, 1 smooth) the buffer is scaled by the same filter,
// and the next Flip shows only what is drawn after; else what was drawn
// stays where it was, the rest is black and the next Flip shows it all. A
// double buffer that the display adapter holds follows the window: the
// adapter hears the new size when `windowResized`. 0, ERR_BITMAP or the
// adapter's error.
int ResizeDoubleBuffer(Display* display, bool windowResized, int scale = -1);

// Switches the current display's layers on or off (EnableLayers and
// DisableLayers). 0, or ERR_LAYERSWITCH, ERR_ENDDOUBLEBUFFER, ERR_LAYERSON,
// ERR_NOSPRITES or ERR_NODISLAYERS.
int SwitchDisplayLayers(VmState* state, bool on);
// Whether what the drawing commands draw now becomes a layer: layers are on
// and the output is the display or a picture selected with its layers. A
// brush, mask, alpha plane or picture selected for its pixels takes the
// drawing itself, whatever the layers flag says.
bool DrawsIntoLayers(const Display* display);

// Whether some layer of some picture shows the object.
bool LayersShowObject(uint32_t type, ObjectID id);
// Points every layer that shows the object at `record` under the automatic
// ID {0, record}; true when any layer matched.
bool DetachObjectFromLayers(uint32_t type, ObjectID id, void* record);
// Removes the newest layer of the current picture made by (type, id).
// 0 or ERR_REMADLAYER.
int RemoveNewestObjectLayer(VmState* state, uint32_t type, ObjectID id);

}  // namespace qz
