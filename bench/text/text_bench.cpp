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
//   and not, beside FreeType at the same pixel size blitting each glyph's
//   coverage into the same brush: rendered once beforehand for the cached
//   side, loaded and rendered every time for the uncached one;
//   TextOut of a paragraph of 1, 3, 12 and 36 lines of the sans face at
//   16 pixels, anti-aliased, into a 1920 x 1080 picture, beside cairo's
//   show_text of the same lines in the same face at the same pixel size
//   into a 1920 x 1080 ARGB32 surface.
#include <benchmark/benchmark.h>

#include <cairo-ft.h>
#include <cairo.h>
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
#include "graphics/core/output.h"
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

// The pixel size the engine draws `font`'s glyphs at.
std::int32_t PixelSizeOf(const Font* font) {
  std::int32_t pixels = 0;
  if (FreeTypeFace(font, &pixels) == nullptr || pixels <= 0) std::abort();
  return pixels;
}

// The built-in sans face opened by FreeType itself, at the pixel size of
// the engine's sans face at 20 (or `pixels`).
struct SansFace {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  explicit SansFace(std::int32_t pixels = PixelSizeOf(SansTwenty(true))) {
    FT_Init_FreeType(&library);
    const BuiltinFace& sans = BuiltinFaces()[0];
    FT_New_Memory_Face(library, sans.data, static_cast<FT_Long>(sans.size), 0, &face);
    FT_Set_Pixel_Sizes(face, static_cast<FT_UInt>(pixels), static_cast<FT_UInt>(pixels));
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
      FT_Load_Char(face, static_cast<unsigned char>(kSixty[static_cast<std::size_t>(i)]),
                   FT_LOAD_RENDER | FT_LOAD_NO_AUTOHINT);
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

// A 640 x 480 display whose output is a 1920 x 1080 brush.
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
    t.bitmap = brush = BitmapNew(1920, 1080, 0, nullptr);
    t.width = t.rowLength = 1920;
    t.height = 1080;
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

// A glyph as FreeType renders it, placed on a pen.
struct RenderedGlyph {
  std::vector<std::uint8_t> coverage;
  std::int32_t width = 0, rows = 0, left = 0, top = 0, advance = 0;
};

RenderedGlyph RenderGlyph(FT_Face face, unsigned char code) {
  RenderedGlyph out;
  FT_Load_Char(face, code, FT_LOAD_RENDER | FT_LOAD_NO_AUTOHINT);
  const FT_GlyphSlot g = face->glyph;
  out.width = static_cast<std::int32_t>(g->bitmap.width);
  out.rows = static_cast<std::int32_t>(g->bitmap.rows);
  out.left = g->bitmap_left;
  out.top = g->bitmap_top;
  out.advance = static_cast<std::int32_t>((g->advance.x + 32) >> 6);
  for (std::int32_t y = 0; y < out.rows; ++y)
    out.coverage.insert(out.coverage.end(), g->bitmap.buffer + y * g->bitmap.pitch,
                        g->bitmap.buffer + y * g->bitmap.pitch + out.width);
  return out;
}

void BlitGlyph(Bitmap* brush, std::int32_t pen, const RenderedGlyph& g) {
  if (g.width > 0 && g.rows > 0)
    BlitCoverage(nullptr, brush, pen + g.left, 20 - g.top, g.width, g.rows, 0xFFFFFF, g.coverage.data(),
                 BytePitch(g.width));
}

// Anchor of the uncached side: FreeType's load-and-render of each glyph at
// the same pixel size, its coverage blitted into the same brush.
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
      const RenderedGlyph g =
          RenderGlyph(face, static_cast<unsigned char>(kSixty[static_cast<std::size_t>(i)]));
      BlitGlyph(w.brush, pen, g);
      pen += g.advance;
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 60);
}

// Anchor of the cached side: the same glyphs rendered once beforehand.
void BM_FreeTypeCachedBlit(benchmark::State& state) {
  OutputWorld& w = TheOutputWorld();
  if (!w.ready) {
    state.SkipWithError("no brush output");
    return;
  }
  SansFace sans;
  std::vector<RenderedGlyph> glyphs(256);
  std::vector<bool> made(256, false);
  for (unsigned char c : kSixty) {
    if (!made[c]) glyphs[c] = RenderGlyph(sans.face, c);
    made[c] = true;
  }
  for (auto _ : state) {
    std::int32_t pen = 0;
    for (unsigned char c : kSixty) {
      BlitGlyph(w.brush, pen, glyphs[c]);
      pen += glyphs[c].advance;
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 60);
}

// `count` lines of about 70 characters.
std::vector<std::string> ParagraphLines(std::int64_t count) {
  const char* words[] = {"lorem",      "ipsum", "dolor",  "sit", "amet,",   "consectetur",
                         "adipiscing", "elit,", "sed",    "do",  "eiusmod", "tempor",
                         "incididunt", "ut",    "labore", "et"};
  std::vector<std::string> lines;
  std::size_t k = 0;
  for (std::int64_t i = 0; i < count; ++i) {
    std::string line;
    while (line.size() < 70) {
      if (!line.empty()) line += ' ';
      line += words[k++ % std::size(words)];
    }
    lines.push_back(line);
  }
  return lines;
}

Font* SansSixteen() {
  FontRequest r{kDefaultSansName, 16};
  Font* font = nullptr;
  if (GetCachedFont(r, &font) != 0) std::abort();
  return font;
}

// TextOut of the paragraph at (10, 10) into the 1920 x 1080 brush.
void BM_TextOutParagraph(benchmark::State& state) {
  OutputWorld& w = TheOutputWorld();
  if (!w.ready) {
    state.SkipWithError("no brush output");
    return;
  }
  std::string text;
  for (const std::string& line : ParagraphLines(state.range(0))) text += (text.empty() ? "" : "\n") + line;
  TextStyle* style = GetTextState();
  const TextStyle saved = *style;
  style->font = SansSixteen();
  style->style = TEXTSTYLE_ANTIALIAS;
  style->color = 0xFFFFFF;
  for (auto _ : state) {
    TextRecord record = TextStateRecord(w.vm, text);
    record.x = record.y = 10;
    if (OutputText(w.vm, &record, TEXTMODE_TEXTOUT, 0) != 0) state.SkipWithError("TextOut");
    benchmark::ClobberMemory();
  }
  *style = saved;
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Anchor: cairo's show_text of the same lines, one line height apart, in
// the same face at the engine's pixel size, anti-aliased and unhinted as
// the engine loads glyphs, over a 1920 x 1080 ARGB32 surface.
void BM_CairoShowTextParagraph(benchmark::State& state) {
  Font* font = SansSixteen();
  // cairo's font caches may hold the face past its last use: both stay
  // for the life of the process.
  static SansFace* const sans = new SansFace(PixelSizeOf(font));
  static cairo_font_face_t* const face =
      cairo_ft_font_face_create_for_ft_face(sans->face, FT_LOAD_NO_AUTOHINT);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1920, 1080);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  const std::vector<std::string> lines = ParagraphLines(state.range(0));
  const double pixels = PixelSizeOf(font);
  for (auto _ : state) {
    cairo_t* cr = cairo_create(surface);
    cairo_set_font_face(cr, face);
    cairo_set_font_size(cr, pixels);
    cairo_set_font_options(cr, options);
    cairo_set_source_rgb(cr, 1, 1, 1);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      cairo_move_to(cr, 10, 10 + font->baseline + static_cast<double>(i) * font->height);
      cairo_show_text(cr, lines[i].c_str());
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  }
  cairo_font_options_destroy(options);
  cairo_surface_destroy(surface);
  state.SetItemsProcessed(state.iterations() * state.range(0));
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
BENCHMARK(BM_FreeTypeCachedBlit);
BENCHMARK(BM_TextOutParagraph)->Arg(1)->Arg(3)->Arg(12)->Arg(36);
BENCHMARK(BM_CairoShowTextParagraph)->Arg(1)->Arg(3)->Arg(12)->Arg(36);

}  // namespace
