// Anims leaving the program: a whole anim saved at once, or a stream
// written frame by frame from brushes, as an animated GIF (palette frames)
// or a Motion-JPEG AVI.
#pragma once

#include <cstdint>

#include "base/object_id.h"
#include "media/anim.h"

namespace qz {

enum AnimSaveFormat : std::int32_t { ANMFMT_GIF = 0, ANMFMT_MJPEG = 1 };

struct AnimSaveOptions {
  std::int32_t colours = 256;  // 2..256
  bool dither = false;
  std::uint32_t transparentColor = kAnimNoKey;
  bool optimise = true;
  std::int32_t quality = 90;
  std::int32_t fps = 25;
  bool useAlpha = false;
  std::int32_t delay = 0;     // a stream's frame
  std::int32_t x = 0, y = 0;  // a stream's frame: where the brush goes
};
// ERR_WRONGUSAGE for colours outside 2..256, ERR_MASKNALPHA for alpha with
// a transparency colour; else 0.
int CheckAnimSaveOptions(const AnimSaveOptions& options);

// Writes every frame of the anim (delivered size, its delays). The file is
// closed whatever happens. 0, ERR_UNKNOWNANMOUT, ERR_SAVERALPHA or the
// writers' and frames' errors.
int SaveAnimObject(AnimNode* anim, const char* file, std::int32_t format, const AnimSaveOptions& options);

struct AnimStream;
// Opens a stream of width x height frames under *id (a number: a stream of
// that ID is finished first; automatic: written back).
int BeginAnimStreamObject(ObjectID* id, const char* file, std::int32_t width, std::int32_t height,
                          std::int32_t format, const AnimSaveOptions& options);
// One frame made from a brush (placed at the options' position, clipped,
// the rest of the frame the transparency colour or 0).
int WriteAnimStreamFrame(VmState* state, ObjectID stream, ObjectID brush, const AnimSaveOptions& options);
// Completes the file and frees the stream: 0, ERR_FINDANIMSTREAM /
// ERR_FINDARRAY, or the writer's error.
int FinishAnimStreamObject(ObjectID stream);
void FreeAnimStreams();
ObjectHeader** AnimStreamListHead();

}  // namespace qz
