// Host tables T4 (sound), T5 (requesters), T6 (font list), T7 (FreeType)
// and T11 (libjpeg): each slot is a thin call into the routine the player
// uses itself.
#include "app/host_state.h"
#include "plugins/plugins.h"
#include "app/host_tables.h"

#include "base/error_codes.h"
#include "base/memory.h"
#include "display/display.h"
#include "pictures/pictures.h"
#include "runtime/chunk_names.h"
#include "sound/sound.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BBOX_H
#include FT_BITMAP_H
#include FT_GLYPH_H
#include FT_OUTLINE_H
#include FT_STROKER_H

#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace qz {

namespace {

// Lends the player's sound, requester, font list, FreeType and JPEG routines to plug-ins as tables
// of function pointers. A plug-in's call lands either directly in the library routine or in a
// wrapper that checks and converts its arguments first. Requester records, the installed requester
// and the font services sit in the state that HostTablesLib returns, so they outlast a call. A
// sample opened through the sound table must be closed again to end the loan. ForgetPluginServices
// has to run before a plug-in's info block goes away, because the records keep its address.
template <typename F>
QzPluginFunc Slot(F* function) {
  // The cast drops the signature, so the compiler no longer checks it. A caller must cast the slot
  // back to the function's exact type before calling it.
  return reinterpret_cast<QzPluginFunc>(function);
}

// ---- T4 ---------------------------------------------------------------------

// A lent sample: which sample, and the copy handed out (null when the
// plug-in reads the sample's own bytes).
struct SampleLoan {
  ObjectID id;
  unsigned char* copy;
  std::int64_t size;
};

// Answers a SampleLoan as the request handle, or null with `out` untouched. A playing sample is
// refused, since closing a copied loan replaces the bytes a channel would be reading.
void* OpenSamplePCM(const QzObjectIDArg* idArg, intptr_t noCopy, QzSamplePCMRecord* out) {
  if (idArg == nullptr || out == nullptr) return nullptr;
  const ObjectID id{static_cast<std::int32_t>(idArg->number), idArg->pointer};
  SampleNode* sample = nullptr;
  if (FindSample(id, &sample) != 0 || IsSamplePlaying(sample)) return nullptr;
  const SamplePCM& pcm = sample->pcm;
  const int bytesPerFrame = FormatBytesPerFrame(pcm.format);
  // Also guards the division below that turns bytes into frames.
  if (bytesPerFrame == 0) return nullptr;
  // With noCopy set nothing assigns `copy`, yet it is tested for null further down, so this block
  // has to come zeroed.
  MemPtr<SampleLoan> made = MemAllocPtr<SampleLoan>(sizeof(SampleLoan), 1);
  if (!made) return nullptr;
  if (noCopy == 0) {
    // An empty sample still gets one byte, because a null copy would mean that the plug-in reads
    // the sample's own data.
    made->copy = static_cast<unsigned char*>(MemAlloc(pcm.size > 0 ? pcm.size : 1, 0));
    if (made->copy == nullptr) return nullptr;
    if (pcm.size > 0) std::memcpy(made->copy, pcm.data, static_cast<std::size_t>(pcm.size));
  }
  // No failure can follow from here on, so the loan leaves its owning pointer and belongs to the
  // plug-in until CloseSamplePCM.
  SampleLoan* loan = made.release();
  loan->id = id;
  loan->size = pcm.size;
  out->data = loan->copy != nullptr ? loan->copy : pcm.data;
  out->size = static_cast<intptr_t>(pcm.size);
  // 4000 bytes at 4 bytes per frame give 1000 frames; an incomplete last frame is dropped by the
  // division.
  out->frames = static_cast<intptr_t>(pcm.size / bytesPerFrame);
  out->channels = FormatChannels(pcm.format);
  out->bits = FormatBits(pcm.format);
  out->rate = pcm.rate;
  out->flags = static_cast<intptr_t>(pcm.flags);
  return loan;
}

// A copy becomes the sample's data, as long as the sample is still there
// with data of the same size; a channel that started it meanwhile stops
// first, since channels only borrow the bytes.
void CloseSamplePCM(void* request) {
  auto* loan = static_cast<SampleLoan*>(request);
  if (loan == nullptr) return;
  if (loan->copy != nullptr) {
    SampleNode* sample = nullptr;
    // The sample is looked up again by id because it may have been freed during the loan, which
    // would leave a stored pointer dangling. The size must match because only the data pointer is
    // replaced, not the sample's length.
    if (FindSample(loan->id, &sample) == 0 && sample->pcm.size == loan->size) {
      StopSample(sample);
      MemFree(sample->pcm.data);
      sample->pcm.data = loan->copy;
      // The sample owns the buffer now. Clearing the pointer keeps the MemFree below from
      // releasing it; an unclaimed copy is released there instead.
      loan->copy = nullptr;
    }
    MemFree(loan->copy);
  }
  MemFree(loan);
}

// ---- T5 ---------------------------------------------------------------------

int MessageBoxSlot(const char* title, const char* body, const char* buttons) {
  // Zero is what the plug-in gets when ShowMessageBox does not store a choice, since its return
  // code is not passed on.
  int choice = 0;
  ShowMessageBox(0, title != nullptr ? title : "", body != nullptr ? body : "", buttons, 0, 0, &choice);
  return choice;
}

// Copies `text` into the caller's buffer: false when it does not fit.
bool CopyOut(const std::string& text, char* buffer, intptr_t size) {
  // The terminator needs a byte too: a text of 9 characters fits a buffer of 10 but not one of 9.
  // Nothing is cut short.
  if (buffer == nullptr || size <= 0 || text.size() >= static_cast<std::size_t>(size)) return false;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

int FileRequestSlot(const char* title, const char* pattern, intptr_t mode, char* buffer, intptr_t size) {
  if (buffer == nullptr || size <= 0) return 0;
  FileRequesterResult result{};
  // Only mode 2 is passed on; other values become 0. A null pattern turns into "#?".
  const int rc = ShowFileRequester(0, title != nullptr ? title : "", mode == 2 ? 2 : 0,
                                   pattern != nullptr ? pattern : "#?", nullptr, nullptr, 0, &result);
  if (rc != 0 || result.folder == nullptr) {
    MemFree(result.folder);
    MemFree(result.files);
    return 0;
  }
  std::string path = result.folder;
  const char* file = result.files != nullptr ? result.files : "";
  // The folder "/home" and the file "a.txt" give "/home/a.txt". A folder that already ends in a
  // slash gets no second one, and without a file the folder stays as it is.
  if (!path.empty() && path.back() != '/' && *file != '\0') path += '/';
  path += file;
  MemFree(result.folder);
  MemFree(result.files);
  return CopyOut(path, buffer, size) ? 1 : 0;
}

int PathRequestSlot(const char* title, char* buffer, intptr_t size) {
  if (buffer == nullptr || size <= 0) return 0;
  char* path = nullptr;
  const int rc = ShowPathRequester(0, title != nullptr ? title : "", 0, nullptr, 0, &path);
  // The path is freed on the next line whether or not it fitted, so the plug-in only ever holds
  // its own buffer.
  const bool ok = rc == 0 && path != nullptr && CopyOut(path, buffer, size);
  MemFree(path);
  return ok ? 1 : 0;
}

// The vector holds pointers rather than records, so a record keeps its address when the vector
// grows. The front ends depend on that for the installed one.
std::vector<std::unique_ptr<QzRequesterAdapter>>& RequesterRecords() {
  return HostTablesLib().requesterRecords;
}

// An audio adapter installing itself from InitPlugin is bound first.
int SetAudioAdapterSlot(QzPluginInfo* info, uint32_t flags, const QzAdapterTag* tags) {
  // A failed binding ends the call here, before the adapter is passed on.
  if (int code = BindInstalledOperations(info, QZ_PLUGINCAPS_AUDIOADAPTER)) return code;
  return SetAudioAdapter(info, flags, tags);
}

int SetRequesterAdapterSlot(QzPluginInfo* info, uint32_t flags) {
  if (info == nullptr) return ERR_WRONGUSAGE;
  if (int code = BindInstalledOperations(info, QZ_PLUGINCAPS_REQUESTERADAPTER)) return code;
  QzRequesterAdapter* record = nullptr;
  // A plug-in that installs itself again reuses its record, so there is at most one record per
  // info block. ForgetPluginServices counts on this when it stops at the first match.
  for (auto& r : RequesterRecords())
    if (r->handle == info) record = r.get();
  if (record == nullptr) {
    auto made = std::unique_ptr<QzRequesterAdapter>(new (std::nothrow) QzRequesterAdapter{});
    if (!made) return ERR_MEM;
    record = made.get();
    RequesterRecords().push_back(std::move(made));
  }
  // These are copies taken after the binding step. A later change to the info block has no effect
  // here until the plug-in installs itself again.
  record->handle = info;
  record->capabilities = static_cast<std::uint32_t>(info->capabilities);
  record->callKind = static_cast<std::uint32_t>(info->callKind);
  record->SystemRequest = info->SystemRequest;
  record->FileRequest = info->FileRequest;
  record->PathRequest = info->PathRequest;
  record->StringRequest = info->StringRequest;
  record->ListRequest = info->ListRequest;
  record->FontRequest = info->FontRequest;
  record->ColorRequest = info->ColorRequest;
  record->FreeRequest = info->FreeRequest;
  const int rc = SetRequesterAdapter(record, flags);
  // Only a successful install moves the pointer; after a failure the previously installed record
  // stays noted.
  if (rc == 0) {
    info->requesterAdapterFlags = static_cast<intptr_t>(flags);
    HostTablesLib().installedRequesters = record;
  }
  return rc;
}

// ---- T6 ---------------------------------------------------------------------

struct FontEntry {
  // The texts are copied, so the list does not depend on how long the callback's pointers stay
  // valid.
  std::string name, family, path;
  int bitmap;
};

// `context` is the vector that GetFontListSlot passes to listFonts.
void CollectFont(void* context, const char* name, const char* family, const char* path, int bitmap) {
  static_cast<std::vector<FontEntry>*>(context)->push_back(
      {name != nullptr ? name : "", family != nullptr ? family : "", path != nullptr ? path : "", bitmap});
}

// One block: the nodes, then their texts.
QzFontListNode* GetFontListSlot() {
  std::vector<FontEntry> list;
  if (HostTablesLib().fonts.listFonts != nullptr) HostTablesLib().fonts.listFonts(CollectFont, &list);
  if (list.empty()) return nullptr;
  std::size_t texts = 0;
  // The 3 counts one terminator for each text: "Sans", "Sans" and "/a.ttf" need 4 + 4 + 6 + 3 = 17
  // bytes.
  for (const FontEntry& e : list) texts += e.name.size() + e.family.size() + e.path.size() + 3;
  auto* nodes = static_cast<QzFontListNode*>(MemAlloc(sizeof(QzFontListNode) * list.size() + texts, 1));
  if (nodes == nullptr) return nullptr;
  // The nodes come first so that they keep the block's alignment; the texts need none.
  char* text = reinterpret_cast<char*>(nodes + list.size());
  auto put = [&text](const std::string& s) {
    const char* at = text;
    std::memcpy(text, s.c_str(), s.size() + 1);
    text += s.size() + 1;
    return at;
  };
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The links stay inside the one block, so the list is released as a whole through its first
    // node and never node by node.
    nodes[i].next = i + 1 < list.size() ? &nodes[i + 1] : nullptr;
    nodes[i].name = put(list[i].name);
    nodes[i].family = put(list[i].family);
    nodes[i].path = put(list[i].path);
    nodes[i].bitmap = list[i].bitmap;
  }
  return nodes;
}

// ---- T7 ---------------------------------------------------------------------

void* HostFreeType() {
  // The library handle is asked for on each call, so it follows whatever SetHostFontServices
  // stored last.
  return HostTablesLib().fonts.freeTypeLibrary != nullptr ? HostTablesLib().fonts.freeTypeLibrary() : nullptr;
}

// A plug-in finds a function by its position alone, so entries must not be moved. HostFreeType,
// for instance, is index 21.
const QzPluginFunc kT7[QZ_T7_SLOTS] = {
    Slot(FT_Init_FreeType),     Slot(FT_Done_FreeType),
    Slot(FT_New_Memory_Face),   Slot(FT_Open_Face),
    Slot(FT_Done_Face),         Slot(FT_Set_Char_Size),
    Slot(FT_Set_Pixel_Sizes),   Slot(FT_Set_Transform),
    Slot(FT_Select_Charmap),    Slot(FT_Get_Char_Index),
    Slot(FT_Load_Glyph),        Slot(FT_Load_Char),
    Slot(FT_Render_Glyph),      Slot(FT_Get_Kerning),
    Slot(FT_Get_Glyph),         Slot(FT_Glyph_Copy),
    Slot(FT_Done_Glyph),        Slot(FT_Glyph_To_Bitmap),
    Slot(FT_Glyph_Get_CBox),    Slot(FT_Outline_Embolden),
    Slot(FT_Bitmap_Embolden),   Slot(HostFreeType),
    Slot(FT_Outline_New),       Slot(FT_Outline_Done),
    Slot(FT_Outline_Transform), Slot(FT_Outline_Translate),
    Slot(FT_Outline_Get_BBox),  Slot(FT_Outline_Get_CBox),
    Slot(FT_Outline_Render),    Slot(FT_Outline_Get_Bitmap),
    Slot(FT_Stroker_New),       Slot(FT_Stroker_Set),
    Slot(FT_Stroker_Done),      Slot(FT_Stroker_ParseOutline),
    Slot(FT_Stroker_GetCounts), Slot(FT_Stroker_Export),
    Slot(FT_Glyph_Stroke),      Slot(FT_MulFix),
};

// ---- T11 --------------------------------------------------------------------

// The player's own JPEG decoder, reached through a memory file name; bytes
// without the JPEG start marker are refused before any decoder sees them.
int DecodeJpegSlot(const void* data, intptr_t size, int32_t* width, int32_t* height, uint32_t** argb) {
  if (data == nullptr || size <= 0 || width == nullptr || height == nullptr || argb == nullptr)
    return ERR_WRONGUSAGE;
  const auto* bytes = static_cast<const unsigned char*>(data);
  // The length test comes first so that the three marker bytes can be read. The upper limit keeps
  // the cast to 32 bits below from losing anything.
  if (size < 3 || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[2] != 0xFF || size > 0x7FFFFFFF)
    return ERR_LOADPICTURE2;
  MemoryFileName name;
  MakeMemoryFileName(&name, data, static_cast<std::uint32_t>(size));
  ImageLoadRequest request;
  request.fileName = name.name;
  DecodedImage* image = nullptr;
  ImageLoadResult result;
  if (const int rc = LoadImageAny(request, &image, &result)) return rc;
  // The pixels are taken out before the image is freed, because they go on to the plug-in.
  uint32_t* pixels = TakeDecodedImagePixels(image);
  FreeDecodedImage(image);
  if (pixels == nullptr) return ERR_LOADPICTURE2;
  *width = static_cast<int32_t>(result.width);
  *height = static_cast<int32_t>(result.height);
  *argb = pixels;
  return 0;
}

// Position is the contract here as well. jpeg_CreateDecompress and jpeg_CreateCompress stand in
// the table because libjpeg's lower-case create calls are macros and have no address.
const QzPluginFunc kT11[QZ_T11_SLOTS] = {
    Slot(jpeg_std_error),        Slot(jpeg_CreateDecompress),  Slot(jpeg_destroy_decompress),
    Slot(jpeg_stdio_src),        Slot(jpeg_mem_src),           Slot(jpeg_read_header),
    Slot(jpeg_start_decompress), Slot(jpeg_read_scanlines),    Slot(jpeg_finish_decompress),
    Slot(jpeg_abort_decompress), Slot(jpeg_CreateCompress),    Slot(jpeg_destroy_compress),
    Slot(jpeg_stdio_dest),       Slot(jpeg_mem_dest),          Slot(jpeg_set_defaults),
    Slot(jpeg_set_quality),      Slot(jpeg_set_colorspace),    Slot(jpeg_start_compress),
    Slot(jpeg_write_scanlines),  Slot(jpeg_finish_compress),   Slot(jpeg_abort_compress),
    Slot(DecodeJpegSlot),        Slot(jpeg_resync_to_restart), Slot(jpeg_save_markers),
    Slot(jpeg_write_marker),
};

}  // namespace

// The table is a function-local static, so its address stays valid while plug-ins hold it.
const QzSoundTable* HostSoundTable() {
  static const QzSoundTable table = {OpenSamplePCM, CloseSamplePCM, SetAudioAdapterSlot};
  return &table;
}

const QzRequesterTable* HostRequesterTable() {
  static const QzRequesterTable table = {MessageBoxSlot, FileRequestSlot, PathRequestSlot,
                                         SetRequesterAdapterSlot};
  return &table;
}

const QzFontListTable* HostFontListTable() {
  static const QzFontListTable table = {GetFontListSlot};
  return &table;
}

// The services are copied into the state and looked up at each use, so a call after the tables
// were built still takes effect.
void SetHostFontServices(const HostFontServices& services) { HostTablesLib().fonts = services; }

void ForgetPluginServices(const QzPluginInfo* info) {
  if (info == nullptr) return;
  auto& records = RequesterRecords();
  for (auto it = records.begin(); it != records.end(); ++it) {
    if ((*it)->handle != info) continue;
    // The front ends hold this record's address, so they must let go of it before the erase below
    // destroys it.
    if (HostTablesLib().installedRequesters == it->get()) {
      ForgetRequesterAdapter();
      HostTablesLib().installedRequesters = nullptr;
    }
    records.erase(it);
    break;
  }
  // The audio and timer adapters are dropped even when the plug-in had no requester record.
  ForgetAudioAdapter(info);
  ForgetTimerPlugin(info);
}

const QzPluginFunc* HostFreeTypeTable() { return kT7; }
const QzPluginFunc* HostJpegTable() { return kT11; }

}  // namespace qz
