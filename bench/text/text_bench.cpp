// Text benchmarks, each beside its anchor in the same process:
//   glyph drawing of 60 characters of the built-in sans face at 20 pixels,
//   anti-aliased, from the glyph cache and with the cache off, beside
//   FreeType loading and rendering the same characters (FT_Load_Char with
//   FT_LOAD_RENDER) at pixel size 16;
//   the layout of a 100 KB wrapped paragraph beside measuring its words
//   alone;
//   a text rendered with a 16-pixel-wide edge (size 8) beside the same text
//   with a size 1 edge;
//   TextOut of the 60 characters into a selected brush, the glyphs cached
//   and not, beside FreeType's load-and-render of them with each glyph's
//   coverage blitted into the same brush.
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <string>
#include <vector>

#include "display/display.h"
#include "display/display_object.h"
#include "engine/vm.h"
#include "event/event.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/graphics.h"
#include "graphics/output.h"
#include "raster/bitmap.h"
#include "raster/pixel_format.h"
#include "raster/primitives.h"
#include "runtime/event_queue.h"
#include "runtime/library_module.h"
#include "runtime/runtime_lists.h"
#include "text/font_engines.h"
#include "text/text.h"
#include "text/text_layout.h"
#include "text/text_output.h"
#include "text/text_render.h"

namespace {

using namespace qz;

const std::string kSixty = "The quick brown fox jumps over the lazy dog, 0123456789 ABCDEF";

Font* SansTwenty(bool cache) {
  FontRequest r{kDefaultSansName, 20};
  r.cache = cache;
  Font* font = nullptr;
  if (GetCachedFont(r, &font) != 0) std::abort();
  return font;
}

void DrawGlyphs(benchmark::State& state, bool cache) {
  Font* font = SansTwenty(cache);
  const std::int32_t w = 800, h = 40;
  std::vector<std::uint8_t> plane(static_cast<std::size_t>(w * h));
  for (auto _ : state) {
    FontRenderCoverage(font, kSixty.data(), 60, 0, TEXTSTYLE_ANTIALIAS, plane.data(), w, h, 0,
                       font->baseline);
    benchmark::DoNotOptimize(plane.data());
  }
  state.SetItemsProcessed(state.iterations() * 60);
}

void BM_GlyphsCached(benchmark::State& state) { DrawGlyphs(state, true); }
void BM_GlyphsUncached(benchmark::State& state) { DrawGlyphs(state, false); }

// The built-in sans face opened by FreeType itself at pixel size 16.
struct SansFace {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  SansFace() {
    FT_Init_FreeType(&library);
    const BuiltinFace& sans = BuiltinFaces()[0];
    FT_New_Memory_Face(library, sans.data, static_cast<FT_Long>(sans.size), 0, &face);
    FT_Set_Pixel_Sizes(face, 16, 16);
  }
  ~SansFace() {
    FT_Done_Face(face);
    FT_Done_FreeType(library);
  }
};

// Anchor: FreeType's own load-and-render of the same characters.
void BM_FreeTypeLoadRender(benchmark::State& state) {
  SansFace sans;
  const FT_Face face = sans.face;
  for (auto _ : state) {
    for (int i = 0; i < 60; ++i) {
      FT_Load_Char(face, static_cast<unsigned char>(kSixty[static_cast<std::size_t>(i)]), FT_LOAD_RENDER);
      benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
    }
  }
  state.SetItemsProcessed(state.iterations() * 60);
}

std::string Paragraph() {
  std::string text;
  const char* words[] = {"lorem", "ipsum", "dolor", "sit", "amet,", "consectetur", "adipiscing", "elit"};
  for (std::size_t i = 0; text.size() < 100 * 1024; ++i) {
    text += words[i % 8];
    text += ' ';
  }
  return text;
}

void BM_LayoutParagraph(benchmark::State& state) {
  TextRecord record;
  record.style = *GetTextState();
  record.style.font = SansTwenty(true);
  record.style.style = TEXTSTYLE_ANTIALIAS;
  record.text = Paragraph();
  LayoutControls c;
  c.wrapWidth = 400;
  LayoutResult result;
  for (auto _ : state) {
    LayoutText(nullptr, &record, c, &result);
    benchmark::DoNotOptimize(result.runs.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(record.text.size()));
}

// Anchor: each word of the paragraph measured alone.
void BM_MeasureWords(benchmark::State& state) {
  TextStyle style = *GetTextState();
  style.font = SansTwenty(true);
  style.style = TEXTSTYLE_ANTIALIAS;
  const std::string text = Paragraph();
  for (auto _ : state) {
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find(' ', start);
      TextExtentRecord e;
      MeasureTextRun(text.data() + start, end - start, 0, style, &e);
      benchmark::DoNotOptimize(e.width);
      start = end + 1;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void RenderEdge(benchmark::State& state, std::int32_t edge) {
  TextRecord record;
  record.style = *GetTextState();
  record.style.font = SansTwenty(true);
  record.style.style = TEXTSTYLE_ANTIALIAS | TEXTSTYLE_EDGE;
  record.style.edgeSize = edge;
  record.text = "Edge of text";
  TextImage image;
  for (auto _ : state) {
    RenderStyledText(nullptr, &record, TEXTMODE_OBJECT, false, &image);
    benchmark::DoNotOptimize(image.alpha.data());
  }
}

void BM_RenderEdge8(benchmark::State& state) { RenderEdge(state, 8); }
void BM_RenderEdge1(benchmark::State& state) { RenderEdge(state, 1); }

// A 640 x 480 display whose output is an 800 x 40 brush.
struct OutputWorld {
  VmState* vm = nullptr;
  Bitmap* brush = nullptr;
  bool ready = false;
  OutputWorld() {
    vm = VmOpen();
    InstallRuntimeHost();
    InitEventQueue();
    static const LibraryModule* const kLibraries[] = {&kEventLibrary, &kDisplayLibrary, &kGraphicsLibrary,
                                                      &kBrushLibrary, &kBGPicLibrary,   &kTextLibrary};
    InstallLibraries(kLibraries);
    if (OpenLibraries(vm) != 0 || InitTextDefaults(vm) != 0) return;
    SetGlobalPixelFormat(PIXFMT_BGRA32);
    Display* display = NewDisplayRecord();
    display->width = 640;
    display->height = 480;
    if (AddDisplay(display, ObjectID{1, nullptr}) != 0) return;
    SelectDisplayObject(display, true);
    BrushTemplate t;
    t.bitmap = brush = BitmapNew(800, 40, 0, nullptr);
    t.width = t.rowLength = 800;
    t.height = 40;
    ObjectID id{1, nullptr};
    if (AddBrushNode(&id, t, nullptr) != 0) return;
    ready = SelectObjectOutput(vm, display, OBJ_BRUSH, id, OBJ_BRUSH, 0, SELMODE_NORMAL, 0) == 0;
  }
};

OutputWorld& TheOutputWorld() {
  static OutputWorld world;
  return world;
}

void TextOutIntoBrush(benchmark::State& state, bool cache) {
  OutputWorld& w = TheOutputWorld();
  if (!w.ready) {
    state.SkipWithError("no brush output");
    return;
  }
  TextStyle* text = GetTextState();
  text->font = SansTwenty(cache);
  text->style = TEXTSTYLE_ANTIALIAS;
  for (auto _ : state) {
    TextRecord record = TextStateRecord(w.vm, kSixty);
    if (OutputText(w.vm, &record, TEXTMODE_TEXTOUT, 0) != 0) state.SkipWithError("TextOut");
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 60);
}

void BM_TextOutCached(benchmark::State& state) { TextOutIntoBrush(state, true); }
void BM_TextOutUncached(benchmark::State& state) { TextOutIntoBrush(state, false); }

// Anchor: FreeType's load-and-render of each glyph, its coverage blitted
// into the same brush.
void BM_FreeTypeRenderBlit(benchmark::State& state) {
  OutputWorld& w = TheOutputWorld();
  if (!w.ready) {
    state.SkipWithError("no brush output");
    return;
  }
  SansFace sans;
  const FT_Face face = sans.face;
  for (auto _ : state) {
    std::int32_t pen = 0;
    for (int i = 0; i < 60; ++i) {
      FT_Load_Char(face, static_cast<unsigned char>(kSixty[static_cast<std::size_t>(i)]), FT_LOAD_RENDER);
      const FT_GlyphSlot g = face->glyph;
      if (g->bitmap.width > 0 && g->bitmap.rows > 0)
        BlitCoverage(nullptr, w.brush, pen + g->bitmap_left, 20 - g->bitmap_top,
                     static_cast<std::int32_t>(g->bitmap.width), static_cast<std::int32_t>(g->bitmap.rows),
                     0xFFFFFF, g->bitmap.buffer, BytePitch(g->bitmap.pitch));
      pen += static_cast<std::int32_t>(g->advance.x >> 6);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 60);
}

BENCHMARK(BM_GlyphsCached);
BENCHMARK(BM_GlyphsUncached);
BENCHMARK(BM_FreeTypeLoadRender);
BENCHMARK(BM_LayoutParagraph);
BENCHMARK(BM_MeasureWords);
BENCHMARK(BM_RenderEdge8);
BENCHMARK(BM_RenderEdge1);
BENCHMARK(BM_TextOutCached);
BENCHMARK(BM_TextOutUncached);
BENCHMARK(BM_FreeTypeRenderBlit);

}  // namespace
