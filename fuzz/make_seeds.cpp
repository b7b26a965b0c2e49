// qzseeds SOURCE_DIR OUT_DIR: writes the seed corpus of every fuzz target
// into OUT_DIR/<target>/, made with the player's own writers (the
// assembler, the applet builder, the table and function file writers) so
// that each seed is a well-formed input the fuzzer can mutate from.
// SOURCE_DIR is the repository (for the test applets' descriptions).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "engine/vm.h"
#include "fonts/font_writers.h"
#include "pictures/pictures.h"
#include "libs/dos/serial_tables.h"
#include "qz_applet.h"
#include "qz_fuzz.h"
#include "runtime/chunk_names.h"
#include "runtime/vfs.h"
#include "../tests/media/anim_test_support.h"
#include "../tests/pictures/gif_test_support.h"

namespace {

namespace fs = std::filesystem;
using qz::tools::Bytes;

fs::path g_out;
bool g_failed = false;

void Fail(const std::string& what) {
  std::fprintf(stderr, "qzseeds: %s\n", what.c_str());
  g_failed = true;
}

void Seed(const char* target, const std::string& name, const void* data, std::size_t size) {
  fs::path dir = g_out / target;
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) Fail("cannot write " + (dir / name).string());
}
void Seed(const char* target, const std::string& name, const Bytes& bytes) {
  Seed(target, name, bytes.data(), bytes.size());
}
void Seed(const char* target, const std::string& name, const std::string& text) {
  Seed(target, name, text.data(), text.size());
}

// Bitmap fonts from the test writer (a fixed-width one and a proportional
// one with spacing and kerning) and sfnt name tables alone, in a
// collection and in a resource-font record.
void FontSeeds() {
  using qz::tools::PutBe;
  auto bitmapSeed = [](const char* name, const qz::tools::BitmapFontSpec& spec) {
    const Bytes contents = qz::tools::WriteBitmapFontContents({{"f/8", spec.ySize}});
    const Bytes file = qz::tools::WriteBitmapFontFile(spec);
    Bytes seed;
    PutBe(&seed, 0, static_cast<std::uint32_t>(contents.size()), 2);
    PutBe(&seed, 2, spec.ySize, 2);
    seed.insert(seed.end(), contents.begin(), contents.end());
    seed.insert(seed.end(), file.begin(), file.end());
    Seed("bitmap_font", name, seed);
  };
  qz::tools::BitmapFontSpec fixed;
  bitmapSeed("fixed", fixed);
  qz::tools::BitmapFontSpec proportional;
  proportional.flags = 0x20;
  proportional.spacing = {4, 6, 3, 5};
  proportional.kerning = {0, -1, 1, 0};
  bitmapSeed("proportional", proportional);

  const Bytes sfnt = qz::tools::WriteSfntNames({{1, 0, 1, "Mac Family"},
                                                {3, 0x0409, 1, "Face"},
                                                {3, 0x040C, 2, "Gras"},
                                                {3, 0x0409, 2, "Bold Italic"}});
  Seed("font_file", "names.ttf", sfnt);
  Bytes ttc = {'t', 't', 'c', 'f', 0, 1, 0, 0};
  PutBe(&ttc, 8, 1, 4);
  PutBe(&ttc, 12, 16, 4);
  ttc.insert(ttc.end(), sfnt.begin(), sfnt.end());
  Seed("font_file", "one.ttc", ttc);
  Bytes dfont(256, 0);
  PutBe(&dfont, 256, static_cast<std::uint32_t>(sfnt.size()), 4);
  dfont.insert(dfont.end(), sfnt.begin(), sfnt.end());
  Seed("font_file", "one.dfont", dfont);
  Seed("font_file", "sizes.font", qz::tools::WriteBitmapFontContents({{"a/8", 8}, {"a/11", 11}}));
  // Layout: a controls byte and a wrap width, then tagged text.
  using namespace std::string_literals;
  Seed("text_layout", "tags",
       "\x00\x3c[b]bold[/b] plain [color=$FF0000]red[/color] [shadow=$000000,2,5]s[/shadow]\n"
       "[edge=#NORMAL,3]e[/edge] a]]b [[x]] word\twrap"s);
  Seed("text_layout", "wrap",
       "\x13\x28"
       "aaa bbb ccc ddd eee fff ggg\thhh\tiii"s);
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Bytes Deflate(const Bytes& plain) {
  uLongf size = compressBound(static_cast<uLong>(plain.size()));
  Bytes packed(size);
  compress2(packed.data(), &size, plain.data(), static_cast<uLong>(plain.size()), 6);
  packed.resize(size);
  return packed;
}

// magic, the big-endian plain size, one zlib stream.
Bytes Packed(const char magic[4], const Bytes& plain) {
  Bytes out(magic, magic + 4);
  qz::tools::PutU32(&out, static_cast<std::uint32_t>(plain.size()));
  Bytes z = Deflate(plain);
  out.insert(out.end(), z.begin(), z.end());
  return out;
}

void BytecodeSeeds() {
  auto chunks = qz::tools::BytecodeSeedChunks();
  if (chunks.empty()) Fail("the bytecode corpus does not assemble");
  for (std::size_t i = 0; i < chunks.size(); ++i) Seed("bytecode", "chunk" + std::to_string(i), chunks[i]);
}

void AppletSeeds(const fs::path& applets) {
  // Every test applet, plain and compressed, and one description that uses
  // most record kinds (an old version with ISO-8859-1 texts, declarations,
  // a source map and an icon block).
  std::vector<std::pair<std::string, std::string>> specs;
  for (const char* name : {"end5", "debugprint", "remember", "demo", "displaymodes"})
    specs.emplace_back(name, ReadText(applets / (std::string(name) + ".applet")));
  specs.emplace_back("rich",
                     "version 6 5\n"
                     "title \"caf\\xe9\"\nauthor \"me\"\nversiontext \"1.0\"\ncopyright \"c\"\n"
                     "description \"d\"\nidentifier \"com.example.rich\"\n"
                     "sourcemap \"rich.qzs\" 1 9 0\n"
                     "decl brush id=2 file=\"a.png\" trans=0xff00ff\n"
                     "decl sample id=3 file=\"b.wav\"\n"
                     "decl font id=4 file=\"c.ttf\"\n"
                     "decl file id=5 file=\"d.txt\" loadmode=1\n"
                     "decl display id=1 flags=0x8000400 width=320 height=200 title=\"rich\"\n"
                     "record 30 u32 7 text \"x\"\n"
                     "chunk \"end5.qzs\"\n"
                     "icons\nicon 16 16 1 8\nicon 24 24 2 4\niconsend\n");
  for (const auto& [name, text] : specs) {
    Bytes container;
    std::string error;
    if (!qz::tools::BuildApplet(text, applets.string(), &container, &error)) {
      Fail("applet " + name + ": " + error);
      continue;
    }
    Seed("applet", name + ".qza", container);
    Seed("applet", name + "-z.qza", qz::tools::CompressContainer(container));
  }
}

void PluginBlockSeeds() {
  const Bytes applet = {'Q', 'Z', 'A', 0};
  for (bool compressed : {false, true}) {
    Bytes block = qz::tools::MakePluginBlock({{"one", {1, 2, 3}}, {"two", Bytes(300, 7)}}, compressed);
    block.insert(block.end(), applet.begin(), applet.end());
    Seed("plugin_block", compressed ? "packed" : "plain", block);
  }
  Seed("plugin_block", "empty", qz::tools::MakePluginBlock({}, false));
}

void CatalogSeeds() {
  Seed("catalog", "text",
       std::string("first\nsecond \\n with \\t escapes ;comment\n\ncaf\xC3\xA9\nlong\\\nline\n"));
  // FORM, CTLGFVER with a version text, STRS with {id, length, text padded}.
  Bytes strs;
  const std::pair<std::uint32_t, std::string> texts[] = {
      {0, "Null"}, {1, "one"}, {13, "Out of memory!"}, {402, "E"}};
  for (const auto& [id, text] : texts) {
    qz::tools::PutU32(&strs, id);
    qz::tools::PutU32(&strs, static_cast<std::uint32_t>(text.size() + 1));
    strs.insert(strs.end(), text.begin(), text.end());
    strs.push_back(0);
    while (strs.size() % 4) strs.push_back(0);
  }
  std::string version = "$VER: Quazelite.catalog 1.0 (1.1.2026) seed of the catalog fuzzer";
  version.push_back('\0');
  while (version.size() % 4) version.push_back('\0');
  Bytes body = {'C', 'T', 'L', 'G', 'F', 'V', 'E', 'R'};
  qz::tools::PutU32(&body, static_cast<std::uint32_t>(version.size()));
  body.insert(body.end(), version.begin(), version.end());
  body.insert(body.end(), {'S', 'T', 'R', 'S'});
  qz::tools::PutU32(&body, static_cast<std::uint32_t>(strs.size()));
  body.insert(body.end(), strs.begin(), strs.end());
  Bytes file = {'F', 'O', 'R', 'M'};
  qz::tools::PutU32(&file, static_cast<std::uint32_t>(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  Seed("catalog", "iff", file);
}

void OptionsSeeds() {
  // The options file text, a NUL, then the arguments separated by NULs.
  auto seed = [](const char* name, const std::string& ini, std::vector<std::string> args) {
    std::string s = ini;
    for (const std::string& a : args) s += std::string(1, '\0') + a;
    Seed("options", name, s);
  };
  seed("ini_only", "# options\n[player]\nQuiet = yes\nWinWidth = 50%\nWinHeight = \"480\"\nNoSound = 0\n",
       {});
  seed("window", "", {"-WINWIDTH", "640", "-WINHEIGHT", "75%", "-WINDOW", "-BORDERLESS", "a.qza"});
  seed("backfill", "Backfill = GRADIENT\n",
       {"-STARTCOLOR", "$FF0000", "-ENDCOLOR", "0x0000ff", "-MONITOR", "2", "-PICXPOS", "-1", "a.qza"});
  seed("scale", "AutoScale = on\nScaleWidth = 200%\n",
       {"-SCALEHEIGHT", "480", "-SCRWIDTH", "1024", "-SCRDEPTH", "%100000", "-NUMCHANNELS", "8"});
  seed("lists", "SkipPlugins = a|b\n",
       {"-REQUIRETAGS", "x|y", "-SETCONSTANTS", "A=1|B=[t]", "-ENCODING", "iso8859_1", "-MYOPT", "v",
        "-QUIET"});
}

// A table holding the kinds of values a table stream has: array numbers,
// string keys, a key past the int range, a nested table and a function.
void PushSampleTable(qz::VmState* state, int function) {
  qz::VmNewTable(state);
  int t = qz::VmGetTop(state);
  for (int i = 1; i <= 3; ++i) {
    qz::VmPushNumber(state, i * 1.5);
    qz::VmRawSetI(state, t, i);
  }
  qz::VmPushString(state, "name");
  qz::VmPushString(state, "caf\xC3\xA9");
  qz::VmRawSet(state, t);
  qz::VmPushNumber(state, 1e10);
  qz::VmPushNumber(state, -0.25);
  qz::VmRawSet(state, t);
  qz::VmPushString(state, "nested");
  qz::VmNewTable(state);
  qz::VmPushString(state, "deep");
  qz::VmPushNumber(state, 7);
  qz::VmRawSet(state, -3);
  qz::VmRawSet(state, t);
  if (function) {
    qz::VmPushString(state, "f");
    qz::VmPushValue(state, function);
    qz::VmRawSet(state, t);
  }
}

Bytes ReadBack(const fs::path& path) {
  Bytes bytes;
  if (!qz::tools::ReadFileBytes(path.string(), &bytes)) Fail("cannot read " + path.string());
  return bytes;
}

struct Chunk {
  const Bytes* bytes;
  bool done;
};
const char* ReadChunk(qz::VmState*, void* ud, std::size_t* size) {
  auto* c = static_cast<Chunk*>(ud);
  if (c->done) return nullptr;
  c->done = true;
  *size = c->bytes->size();
  return reinterpret_cast<const char*>(c->bytes->data());
}

void TableAndPrefsSeeds() {
  qz::VmState* state = qz::VmOpen();
  auto chunks = qz::tools::BytecodeSeedChunks();
  if (chunks.empty()) return;
  Chunk chunk{&chunks[0], false};
  if (qz::VmLoad(state, ReadChunk, &chunk, "=seed") != 0) {
    Fail("the first bytecode seed does not load");
    return;
  }
  int function = qz::VmGetTop(state);
  PushSampleTable(state, function);
  int table = qz::VmGetTop(state);
  fs::path scratch = g_out / ".scratch";
  fs::create_directories(scratch);
  struct Form {
    const char* name;
    bool base64, noBreaks, crlf;
  } forms[] = {
      {"binary", false, false, false}, {"base64", true, false, false}, {"base64_crlf", true, false, true}};
  for (const Form& f : forms) {
    fs::path path = scratch / "out";
    for (bool isTable : {true, false}) {
      qz::VfsHandle* file = qz::VfsOpen(path.c_str(), qz::FILEMODE_WRITE, nullptr);
      if (file == nullptr) {
        Fail("cannot write " + path.string());
        continue;
      }
      int code = isTable ? qz::WriteTableFile(state, table, file, f.base64, f.noBreaks, f.crlf)
                         : qz::WriteFunctionFile(state, function, file, f.base64, f.noBreaks, f.crlf);
      qz::VfsClose(file);
      if (code != 0) Fail(std::string("table file writer: ") + std::to_string(code));
      Seed("table_file", std::string(isTable ? "table_" : "function_") + f.name, ReadBack(path));
    }
  }

  // Preferences: "PRFS" and a table whose "__placement" remembers display 1.
  auto prefs = [&](const char* name, double x) {
    qz::VmNewTable(state);
    int p = qz::VmGetTop(state);
    qz::VmPushString(state, "__placement");
    qz::VmNewTable(state);
    qz::VmNewTable(state);
    const std::pair<const char*, double> fields[] = {
        {"active", 1}, {"autoscale", 0}, {"layerscale", 0}, {"sizeable", 0},   {"x", x},
        {"y", 20},     {"width", 640},   {"height", 480},   {"scalewidth", 0}, {"scaleheight", 0}};
    for (const auto& [key, value] : fields) {
      qz::VmPushString(state, key);
      qz::VmPushNumber(state, value);
      qz::VmRawSet(state, -3);
    }
    qz::VmPushString(state, "osdata");
    qz::VmPushString(state, "window data");
    qz::VmRawSet(state, -3);
    qz::VmRawSetI(state, -2, 1);
    qz::VmRawSet(state, p);
    qz::VmPushString(state, "score");
    qz::VmPushNumber(state, 1234);
    qz::VmRawSet(state, p);
    Bytes image = {'P', 'R', 'F', 'S'};
    std::vector<unsigned char> stream;
    qz::SerialOutput out;
    out.bytes = &stream;
    if (qz::WriteTableStream(state, p, out) != 0) Fail("prefs writer");
    image.insert(image.end(), stream.begin(), stream.end());
    Seed("prefs", name, image);
    qz::VmSetTop(state, p - 1);
  };
  prefs("placement", 10);
  qz::VmClose(state);
  fs::remove_all(scratch);
}

void InflateSeeds() {
  Bytes text;
  for (int i = 0; i < 2000; ++i) text.push_back(static_cast<std::uint8_t>("quazelite "[i % 10]));
  Seed("inflate", "packed", Packed("QZPK", text));
  Seed("inflate", "applet", Packed("QZZ\0", {'Q', 'Z', 'A', 0, 0x0B, 'H', 'i', 0}));
  Seed("inflate", "empty", Packed("QZZ\0", {}));
}

void ChunkNameSeeds() {
  char name[512];
  qz::MakeChunkName("gfx/brush.png", name, sizeof name, 1234, 5678, 4, "/tmp/applet.qza");
  Seed("chunk_name", "linked", std::string(name));
  qz::MakeChunkName("sound.wav", name, sizeof name, -1, 10, 3, "");
  Seed("chunk_name", "string", std::string(name));
  Seed("chunk_name", "plain_path", std::string("/home/user/data/picture.jpeg"));
  Seed("chunk_name", "windows_path", std::string("C:\\data\\x.bin"));
}

void UriListSeeds() {
  Seed("uri_list", "files", std::string("file:///tmp/a%20b.txt\r\nfile:///home/caf%C3%A9\r\n"));
  Seed("uri_list", "plain", std::string("/x/y\n/z\n\nrel%2"));
}

// Transfer seeds: a selector byte (0 URL, 1 status line, 2 header block,
// 3 chunk size, 4 FTP reply, 5 passive reply), then the text.
void TransferSeeds() {
  using namespace std::string_literals;
  Seed("transfer", "url", "\0http://user:pa$s@host.example:8080/a b/c?d=1+2"s);
  Seed("transfer", "url_encoded", "\6ftp://h/dir/f%20g;type=a"s);
  Seed("transfer", "status", "\1HTTP/1.1 301 Moved Permanently"s);
  Seed("transfer", "headers",
       "\2Content-Length: 12\nTransfer-Encoding: chunked\nLocation: ../x\nX-Other: y"s);
  Seed("transfer", "chunk",
       "\3"
       "1a2b;ext=1"s);
  Seed("transfer", "ftp_reply",
       "\4"
       "150 Opening data connection for f (1234 bytes)"s);
  Seed("transfer", "pasv",
       "\5"
       "227 Entering Passive Mode (127,0,0,1,4,1)"s);
}

void StringSeeds() {
  using namespace std::string_literals;
  // Pattern seeds: a flag byte (1 UTF-8), the pattern, a zero byte, the subject.
  Seed("pattern", "captures", "\0(%w+)=(%w+)\0key=val, a=b"s);
  Seed("pattern", "balance_frontier", "\1%b()%f[%a]\0f(a(b)c)d THE"s);
  Seed("pattern", "utf8_sets", "\1[\xC3\xA9-\xC3\xBF]+.-$\0h\xC3\xA9llo"s);
  Seed("pattern", "anchored_lazy", "\0^%s*(.-)%s*$\0  x  "s);
  Seed("pattern", "backref", "\0(a+)%1()\0aaaa"s);
  Seed("eval", "arithmetic", "2+3*4^2 - -7\\2 % 3"s);
  Seed("eval", "logic", "not (x <= 2) or Width >> 3 and $FF ~ 1 <> 0"s);
  Seed("eval", "variables", "n_1 * (x + 1) .. 2"s);
  Seed("format", "numbers", "%5.2f|%-8d|%#x|%+e|%g|%c"s);
  Seed("format", "strings", "%s %q %.2s %%"s);
  Seed("format", "refused", "%100d %n %*d %ld"s);
  Seed("text_encoding", "utf8", "h\xC3\xA9llo \xE2\x82\xAC"s);
  Seed("text_encoding", "malformed", "a\xC3(\xED\xA0\x80\xF4\x90\x80\x80\xC0\xAF"s);
}

// Small pictures of every format the loader reads, from the player's own
// writers where it has one (PNG, JPEG, ILBM, an animated GIF), a BMP and a
// TIFF header by hand.
void PutBE(std::string& s, std::uint32_t v, int bytes);

// Gradients in the differential target's encoding: kind, two colours,
// angle, centre and focus (a fraction is a selector byte of 4 or more and
// 16 bits), the stops, the layout, the size and the parts.
void GradientSeeds() {
  auto fraction = [](double v) {
    const auto q = static_cast<std::uint32_t>(v * 65535 + 0.5);
    return Bytes{4, static_cast<std::uint8_t>(q >> 8), static_cast<std::uint8_t>(q)};
  };
  struct Stop {
    std::uint32_t colour;
    double position;
  };
  auto gradient = [&](int kind, std::int16_t angle, double cx, double cy, double param,
                      std::vector<Stop> stops, int layout, int width, int height, Bytes parts) {
    Bytes b{static_cast<std::uint8_t>(kind), 0, 0x10, 0x20, 0x30, 0, 0xF0, 0xE0, 0xD0};
    b.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(angle) >> 8));
    b.push_back(static_cast<std::uint8_t>(angle));
    for (double v : {cx, cy, param}) {
      const Bytes f = fraction(v);
      b.insert(b.end(), f.begin(), f.end());
    }
    b.push_back(static_cast<std::uint8_t>(stops.size()));
    for (const Stop& s : stops) {
      for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(s.colour >> (8 * i)));
      const Bytes f = fraction(s.position);
      b.insert(b.end(), f.begin(), f.end());
    }
    b.push_back(static_cast<std::uint8_t>(layout));
    b.push_back(static_cast<std::uint8_t>(width - 1));
    b.push_back(static_cast<std::uint8_t>(height - 1));
    b.insert(b.end(), parts.begin(), parts.end());
    return b;
  };
  // Two stops out of order on a cone, its right half and a band (32-bit).
  Seed("gradient_parts", "conical-unsorted",
       gradient(2, 0, 0.5, 0.5, 0.0, {{0x000000, 0.71}, {0x189E00, 0.44}}, 8, 64, 64,
                {32, 0, 31, 63, 0, 0, 20, 63, 6, 1}));
  Seed("gradient_parts", "linear-five-stops",
       gradient(0, 30, 0.5, 0.5, 0.0,
                {{0xFF0000, 0.9}, {0x00FF00, 0.1}, {0x0000FF, 0.5}, {0xFFFFFF, 0.5}, {0x808080, 0.3}}, 4, 96,
                40, {50, 10, 30, 20, 1, 1, 1, 1, 1, 0}));
  Seed("gradient_parts", "radial-rgb565",
       gradient(1, 0, 0.3, 0.6, 0.2, {{0x123456, 0.8}, {0xFEDCBA, 0.2}, {0x00FF00, 0.95}}, 4, 80, 50,
                {40, 25, 39, 24, 0}));
  Seed("gradient_parts", "linear-two-colours",
       gradient(0, 217, 0.5, 0.5, 0.0, {}, 11, 33, 17, {3, 4, 5, 6, 1}));
}

void PictureSeeds() {
  std::vector<std::uint32_t> pixels(7 * 5);
  for (std::size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<std::uint32_t>(i * 0x2F1E0D + (i % 3 ? 0x80000000u : 0));
  for (bool alpha : {false, true}) {
    std::vector<unsigned char> png;
    qz::PngSaveRequest r;
    r.memory = &png;
    r.pixels = pixels.data();
    r.bytesPerRow = 7 * 4;
    r.width = 7;
    r.height = 5;
    r.alpha = alpha;
    qz::SavePNG(&r);
    if (r.error) Fail("PNG seed");
    Seed("picture", alpha ? "rgba.png" : "rgb.png", png.data(), png.size());
  }
  qz::JpegSaveRequest j;
  j.pixels = pixels.data();
  j.bytesPerRow = 7 * 4;
  j.width = 7;
  j.height = 5;
  j.quality = 50;
  qz::SaveJPEG(&j);
  if (j.error) Fail("JPEG seed");
  Seed("picture", "small.jpg", j.result->data, j.result->size);
  qz::FreeJPEGBuffer(j.result);

  const fs::path scratch = g_out / "picture" / "scratch.tmp";
  const std::string scratchName = scratch.string();
  qz::IlbmSaveRequest ilbm;
  ilbm.fileName = scratchName.c_str();
  ilbm.pixels = pixels.data();
  ilbm.width = 7;
  ilbm.height = 5;
  qz::SaveILBM(&ilbm);
  if (ilbm.error) Fail("ILBM seed");
  Seed("picture", "deep.ilbm", ReadBack(scratch));

  qz::GifWriter* gif = nullptr;
  std::vector<std::uint32_t> palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
  std::vector<std::uint8_t> frame(7 * 5);
  if (qz::OpenGIFWriter(scratchName.c_str(), 7, 5, &gif)) Fail("GIF seed");
  for (int f = 0; f < 3; ++f) {
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>((i + f) % 4);
    qz::GifFrameRequest r;
    r.indices = frame.data();
    r.palette = palette.data();
    r.colours = 4;
    r.delayMs = 70;
    r.optimise = f > 0;
    r.transparentIndex = f == 2 ? 3 : -1;
    if (qz::WriteGIFFrame(gif, r)) Fail("GIF seed frame");
  }
  if (qz::CloseGIFWriter(gif)) Fail("GIF seed close");
  Seed("picture", "anim.gif", ReadBack(scratch));
  Seed("anim", "anim.gif", ReadBack(scratch));
  fs::remove(scratch);

  // A one-plane ILBM with a transparent colour and Extra Half-Brite mode.
  Bytes ilbm1 = {'F', 'O', 'R', 'M', 0,   0,   0, 68,  'I', 'L', 'B', 'M', 'B', 'M',  'H', 'D', 0,   0,    0,
                 20,  0,   2,   0,   1,   0,   0, 0,   0,   1,   2,   0,   0,   0,    1,   10,  11,  0,    2,
                 0,   1,   'C', 'A', 'M', 'G', 0, 0,   0,   4,   0,   0,   0,   0x80, 'C', 'M', 'A', 'P',  0,
                 0,   0,   6,   255, 0,   0,   0, 255, 0,   'B', 'O', 'D', 'Y', 0,    0,   0,   2,   0x40, 0};
  Seed("picture", "plane.ilbm", ilbm1);
  // An 8-bit RLE BMP of 4 x 2 with a delta, and a big-endian TIFF header.
  Bytes bmp = {'B', 'M', 76, 0, 0,   0, 0, 0,   0,  0, 62, 0, 0, 0, 40, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0,
               1,   0,   8,  0, 1,   0, 0, 0,   14, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0,
               0,   0,   0,  0, 255, 0, 0, 255, 0,  0, 3,  1, 0, 0, 0,  2, 1, 0, 2, 1, 0, 1, 0, 1};
  Seed("picture", "rle8.bmp", bmp);
  Bytes tiff = {'M', 'M',  0,    42, 0, 0, 0, 8, 0, 2, 1, 0, 0, 4, 0, 0, 0, 1, 0,
                1,   0x11, 0x70, 1,  1, 0, 3, 0, 0, 0, 1, 0, 3, 0, 0, 0, 0, 0, 0};
  Seed("picture", "header.tif", tiff);

  // A 5 x 4 RLE4 BMP (runs, literals with and without their pad byte, a
  // delta, an early end) and 16-bit BMPs: 5-5-5 and BITFIELDS 5-6-5 (the
  // masks behind the header, where a palette would stand).
  auto bmpFile = [](std::int32_t w, std::int32_t h, int depth, int compression, const std::string& palette,
                    const std::string& data) {
    std::string out = "BM";
    auto le = [&out](std::uint32_t v, int bytes) {
      for (int i = 0; i < bytes; ++i) out += static_cast<char>(v >> (8 * i));
    };
    const std::uint32_t offset = 54 + static_cast<std::uint32_t>(palette.size());
    le(offset + static_cast<std::uint32_t>(data.size()), 4), le(0, 4), le(offset, 4);
    le(40, 4), le(static_cast<std::uint32_t>(w), 4), le(static_cast<std::uint32_t>(h), 4), le(1, 2),
        le(depth, 2);
    le(compression, 4), le(static_cast<std::uint32_t>(data.size()), 4), le(2835, 4), le(2835, 4), le(0, 4),
        le(0, 4);
    return out + palette + data;
  };
  const std::string pal4("\0\0\0\0\0\0\xFF\0\0\xFF\0\0\xFF\0\0\0", 16);
  Seed("picture", "rle4.bmp",
       bmpFile(5, 4, 4, 2, pal4,
               std::string(
                   "\x05\x12\x00\x00\x00\x05\x32\x10\x30\x00\x00\x00\x00\x02\x01\x01\x00\x03\x13\x20\x00\x01",
                   22)));
  // Headers that declare a side no bitmap may have, in a few bytes: the
  // readers refuse them before decoding anything.
  const std::string pal2("\0\0\0\0\xFF\xFF\xFF\0", 8);
  const std::string endOfBitmap("\x00\x01", 2);
  Seed("picture", "wide-rle4.bmp", bmpFile(8000000, 4, 4, 2, pal2, endOfBitmap));
  Seed("picture", "wide-rle8.bmp", bmpFile(16514816, 3, 8, 1, pal2, endOfBitmap));
  Seed("picture", "tall-1bit.bmp", bmpFile(1, (1 << 20) + 1, 1, 0, pal2, std::string(8, '\0')));
  {
    auto chunk = [](const char* type, const std::string& data) {
      std::string out;
      PutBE(out, static_cast<std::uint32_t>(data.size()), 4);
      const std::string body = std::string(type, 4) + data;
      out += body;
      PutBE(out,
            static_cast<std::uint32_t>(
                crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))),
            4);
      return out;
    };
    std::string ihdr;
    PutBE(ihdr, (1 << 20) + 1, 4), PutBE(ihdr, 1, 4);
    ihdr += std::string("\x08\x06\0\0\0", 5);
    Seed("picture", "wide.png",
         std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) +
             chunk("IDAT", std::string("\x78\x9C\x63\x00\x00\x00\x01\x00\x01", 9)) + chunk("IEND", ""));
  }
  const std::string pixels16("\x1F\xF8\xE0\x07\xFF\x7F\x00\x80", 8);
  Seed("picture", "rgb555.bmp", bmpFile(2, 2, 16, 0, "", pixels16));
  Seed("picture", "bitfields.bmp",
       bmpFile(2, 2, 16, 3, std::string("\x00\xF8\0\0\xE0\x07\0\0\x1F\0\0\0", 12), pixels16));
  // A one-frame GIF whose control extension names a transparent index, and
  // a 2-plane ILBM with masking 2.
  if (qz::OpenGIFWriter(scratchName.c_str(), 7, 5, &gif)) Fail("GIF key seed");
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i % 4);
  qz::GifFrameRequest key;
  key.indices = frame.data();
  key.palette = palette.data();
  key.colours = 4;
  key.transparentIndex = 2;
  if (qz::WriteGIFFrame(gif, key) || qz::CloseGIFWriter(gif)) Fail("GIF key seed frame");
  Seed("picture", "key.gif", ReadBack(scratch));
  fs::remove(scratch);
  // A GIF whose LZW table fills and goes on without a clear code.
  const std::string deferred = qz::giftest::Build(qz::giftest::NoiseThenPatternGif(true));
  Seed("picture", "deferred-clear.gif", deferred);
  Seed("anim", "deferred-clear.gif", deferred);
  qz::animtest::AnimSpec masked;
  masked.width = 7, masked.height = 3, masked.planes = 2, masked.masking = 2, masked.transparent = 2;
  masked.palette = {0x102030, 0xA8A8A8, 0x405060, 0xF0E0D0};
  std::vector<std::uint8_t> indices(7 * 3);
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<std::uint8_t>(i % 4);
  masked.frames.push_back(indices);
  Seed("picture", "masked.ilbm",
       qz::animtest::Form("ILBM",
                          qz::animtest::IlbmChunks(masked, qz::animtest::ToPlanes(masked, indices), "")));
}

// Sound files: small hand-built WAVE, 8SVX and 16SV files, a module (for
// the module reader and as a sound file), and the game sounds and a module
// of the Debian package the tests use, when installed.
void PutLE(std::string& s, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}
void PutBE(std::string& s, std::uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i)));
}
std::string IffChunk(const char* id, const std::string& body) {
  std::string s(id, 4);
  PutBE(s, static_cast<std::uint32_t>(body.size()), 4);
  s += body;
  if (body.size() & 1) s.push_back('\0');
  return s;
}

void SoundSeeds() {
  for (int bits : {8, 16}) {
    std::string fmt;
    PutLE(fmt, 1, 2);
    PutLE(fmt, 2, 2);
    PutLE(fmt, 8000, 4);
    PutLE(fmt, 8000 * bits / 4, 4);
    PutLE(fmt, bits / 4, 2);
    PutLE(fmt, bits, 2);
    std::string chunks = "fmt ";
    PutLE(chunks, 16, 4);
    chunks += fmt + "LIST";
    PutLE(chunks, 3, 4);
    chunks += std::string("abc", 4) + "data";
    PutLE(chunks, 64, 4);
    for (int i = 0; i < 64; ++i) chunks.push_back(static_cast<char>(i * 5));
    std::string wave = "RIFF";
    PutLE(wave, static_cast<std::uint32_t>(chunks.size() + 4), 4);
    wave += "WAVE" + chunks;
    Seed("sound", "stereo" + std::to_string(bits) + ".wav", wave);
  }
  for (const char* type : {"8SVX", "16SV"}) {
    std::string vhdr(12, '\0');
    PutBE(vhdr, 8000, 2);
    vhdr += std::string("\1\0\0\1\0\0", 6);
    std::string chan;
    PutBE(chan, 6, 4);
    std::string body;
    for (int i = 0; i < 48; ++i) body.push_back(static_cast<char>(i * 9));
    const std::string chunks = IffChunk("VHDR", vhdr) + IffChunk("CHAN", chan) + IffChunk("BODY", body);
    std::string form = "FORM";
    PutBE(form, static_cast<std::uint32_t>(chunks.size() + 4), 4);
    Seed("sound", std::string("stereo.") + type, form + type + chunks);
  }
  // A module of two patterns, a looped sample and a few effects.
  std::string mod(1084 + 2 * 1024, '\0');
  mod.replace(0, 4, "seed");
  mod[20 + 23] = 16;  // 32 bytes
  mod[20 + 25] = 64;
  mod[20 + 29] = 8;  // loop of 16 bytes
  mod[950] = 3;
  mod[953] = 1;
  mod[954] = 1;
  mod.replace(1080, 4, "M.K.");
  const unsigned char cells[][4] = {{0x11, 0xAC, 0x10, 0x00}, {0x01, 0xAC, 0x13, 0x08},
                                    {0x00, 0xD6, 0x0E, 0x63}, {0x00, 0x00, 0x0F, 0x03},
                                    {0x10, 0x71, 0x14, 0x44}, {0x00, 0x00, 0x0B, 0x00}};
  for (int i = 0; i < 6; ++i) mod.replace(1084 + i * 20, 4, reinterpret_cast<const char*>(cells[i]), 4);
  for (int i = 0; i < 32; ++i) mod.push_back(static_cast<char>(i * 8 - 128));
  Seed("module", "small.mod", mod);
  // The same module as a sound file: it opens as a music and plays.
  Seed("sound", "small.mod", mod);

  const fs::path game = "/usr/share/games/tecnoballz";
  for (const char* sound : {"sounds/ratom.wav", "sounds/raspire.wav"}) {
    const std::string bytes = fs::exists(game / sound) ? ReadText(game / sound) : "";
    if (!bytes.empty()) Seed("sound", fs::path(sound).filename().string(), bytes);
  }
  const std::string module =
      fs::exists(game / "musics/high-score.mod") ? ReadText(game / "musics/high-score.mod") : "";
  if (!module.empty()) Seed("module", "high-score.mod", module);
}

void DosTextSeeds() {
  Seed("dos_text", "digits", std::string("file##.txt;*.doc\nfile12.txt"));
  Seed("dos_text", "sets", std::string("[!a]*;[a-c]?;***x\nbz"));
  Seed("dos_text", "date", std::string("05-Mar-2024 14:07:09"));
  Seed("dos_text", "bad_date", std::string("32-jan-2020 00:00:00"));
  Seed("dos_text", "command_line", std::string("\"my prog\" -v \"two words\" >out.txt x"));
  Seed("dos_text", "unclosed_quote", std::string("sh -c \"echo"));
}

void DateSeeds() {
  Seed("date", "plain", std::string("01-Jan-2024 00:00:00"));
  Seed("date", "pair", std::string("29-feb-2000 23:59:59\n01-MAR-2100 00:00:00"));
  Seed("date", "date_only", std::string("05-Mar-2024\n04-Apr-2024"));
  // MakeDate's six fields (little-endian int32) and a timestamp (double).
  const std::int32_t fields[6] = {29, 2, 2000, 23, 59, 59};
  const double stamp = 86400.5;
  std::string bytes(reinterpret_cast<const char*>(fields), sizeof(fields));
  bytes.append(reinterpret_cast<const char*>(&stamp), sizeof(stamp));
  Seed("date", "fields", bytes);
}

}  // namespace

// Loader-list texts and names: a list, a zero byte, a name.
void LoaderSpecSeeds() {
  using namespace std::string_literals;
  Seed("loader_spec", "named", "beta|inbuilt\0beta"s);
  Seed("loader_spec", "plugin_token", "native|plugin\0alpha"s);
  Seed("loader_spec", "default", "DeFault\0inbuilt"s);
  Seed("loader_spec", "empty_tokens", "||xinbuilt||\0inbuilt"s);
}

// IFF ANIM files from the test encoder: each delta mode once, a HAM one
// with a mask, and an interlaced one.
void AnimSeeds() {
  using qz::animtest::AnimSpec;
  // Frames wider than any bitmap, refused when the file opens.
  Seed("anim", "wide-frames.avi",
       qz::animtest::BuildAvi(qz::animtest::Spec((1 << 20) + 1, 2, "DIB ", 24, {"xyz"})));
  auto spec = [](int operation, int interleave, bool longUnits) {
    AnimSpec a;
    a.width = 40, a.height = 6, a.planes = 3, a.operation = operation, a.interleave = interleave;
    a.longUnits = longUnits;
    for (std::uint32_t i = 0; i < 8; ++i) a.palette.push_back(i * 0x202020u);
    std::vector<std::uint8_t> f(40 * 6);
    for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<std::uint8_t>((i * 7 + i / 40) % 8);
    for (int k = 0; k < 4; ++k) {
      a.frames.push_back(f);
      for (std::size_t i = k; i < f.size(); i += 5) f[i] = static_cast<std::uint8_t>((f[i] + 3) % 8);
    }
    return a;
  };
  const struct {
    const char* name;
    int operation, interleave;
    bool longUnits;
  } modes[] = {{"mode5.anim", 5, 0, false},    {"mode5xor.anim", 5, 1, false},
               {"mode7.anim", 7, 0, true},     {"mode8.anim", 8, 0, false},
               {"mode8long.anim", 8, 0, true}, {"mode100.anim", 100, 0, false},
               {"mode101.anim", 101, 1, false}};
  for (const auto& m : modes)
    Seed("anim", m.name, qz::animtest::EncodeAnim(spec(m.operation, m.interleave, m.longUnits)));
  AnimSpec ham = spec(5, 0, false);
  ham.planes = 6, ham.camg = 0x800, ham.masking = 2, ham.transparent = 1, ham.dpan = true;
  Seed("anim", "ham.anim", qz::animtest::EncodeAnim(ham));
  AnimSpec timed = spec(5, 0, false);
  timed.frameTimes = {6, 12, 3, 0};
  Seed("anim", "delays.anim", qz::animtest::EncodeAnim(timed));
  AnimSpec laced = spec(101, 1, false);
  laced.interlaced = true;
  Seed("anim", "interlaced.anim", qz::animtest::EncodeAnim(laced));
  qz::animtest::CdxlSpec cdxl;
  cdxl.chunkSize = 200, cdxl.soundBytes = 16;
  Seed("anim", "sound.cdxl", qz::animtest::BuildCdxl(cdxl));
  cdxl.info = 1, cdxl.planes = 6, cdxl.soundBytes = 0, cdxl.chunkSize = 300;
  cdxl.palette.resize(16, 0x48C);
  Seed("anim", "ham.cdxl", qz::animtest::BuildCdxl(cdxl));

  std::string raw(8 * 4 * 3, '\0');
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>(i * 5);
  Seed("anim", "raw.avi", qz::animtest::BuildAvi(qz::animtest::Spec(8, 4, "DIB ", 24, {raw, raw})));
  // Rows of 10 x 3 bytes padded to 32.
  std::string padded(32 * 3, '\0');
  for (std::size_t i = 0; i < padded.size(); ++i) padded[i] = static_cast<char>(i * 3);
  Seed("anim", "padded.avi", qz::animtest::BuildAvi(qz::animtest::Spec(10, 3, "DIB ", 24, {padded, padded})));
  std::vector<std::uint32_t> pixels(16 * 8);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint32_t>(i * 0x030507);
  qz::JpegSaveRequest request;
  request.pixels = pixels.data();
  request.bytesPerRow = 16 * 4;
  request.width = 16, request.height = 8;
  qz::SaveJPEG(&request);
  if (request.error || !request.result) {
    Fail("AVI seed frame");
    return;
  }
  const std::string frame(reinterpret_cast<const char*>(request.result->data), request.result->size);
  qz::FreeJPEGBuffer(request.result);
  auto mjpeg = qz::animtest::Spec(16, 8, "MJPG", 24, {frame, frame, frame});
  mjpeg.audio = true;
  Seed("anim", "mjpeg.avi", qz::animtest::BuildAvi(mjpeg));
  mjpeg.idx1 = false;
  Seed("anim", "mjpeg_scan.avi", qz::animtest::BuildAvi(mjpeg));
}

// Display option tables: a flag byte, then {key, type, value bytes} records
// (keys by their place in the target's list; type 0 number, 1 text, 2 truth,
// 3 list of numbers, 4 list of filter entries). A number's last byte 3 makes
// it the small integer first byte - 2.
void DisplayOptionSeeds() {
  Seed("display_options", "rotate", Bytes{2, 5, 0, 92, 0, 0, 3, 7, 0, 1, 0, 0, 0});
  Seed("display_options", "transform", Bytes{0, 0, 3, 4, 4, 0, 0, 3, 2, 0, 0, 3, 2, 0, 0, 3, 3, 0, 0, 3});
  Seed("display_options", "shadow_border",
       Bytes{16, 14, 2, 1, 17, 0, 12, 0, 0, 3, 20, 2, 1, 22, 0, 1, 0, 0, 3, 10, 1, 0});
  Seed("display_options", "filters",
       Bytes{1, 23, 4, 2, 15, 0, 0, 0, 0, 10, 0, 0, 3, 3, 1, 4, 0, 0, 3, 9, 1, 3});
  Seed("display_options", "name_insert", Bytes{0, 24, 5, 3, 13, 0, 1, 0, 0, 3, 3, 0, 200, 0, 0, 3});
}

// Path items: a style byte, then items of a code byte and raw doubles.
void VectorPathSeeds() {
  auto items = [](std::uint8_t controls,
                  std::initializer_list<std::pair<std::uint8_t, std::vector<double>>> list) {
    Bytes out = {controls};
    for (const auto& [code, numbers] : list) {
      out.push_back(code);
      for (double d : numbers) {
        const auto* b = reinterpret_cast<const std::uint8_t*>(&d);
        out.insert(out.end(), b, b + 8);
      }
    }
    return out;
  };
  Seed("vector_path", "triangle", items(0x40, {{0, {10, 10}}, {1, {50, 10}}, {0x81, {0, 30}}, {5, {}}}));
  Seed("vector_path", "stroke",
       items(0x85, {{0, {2, 2}}, {2, {10, 0, 20, 40, 30, 5}}, {1, {60, 40}}, {4, {5, 5, 20, 10}}}));
  Seed("vector_path", "arcs",
       items(0x51, {{3, {30, 20, 15, 10, 0, 270}}, {0x83, {30, 20, 5, 5, 90, -90}}, {6, {}}}));
}

// Curves for the exact box (outline_box_fuzz): a path of a byte 0 and items
// of a code byte (0 move, 1 line, 2 cubic, 3 close) and raw doubles; an
// outline of a byte 1, a contour count, then per contour a point count and
// points of a kind byte (0 on, 1 conic, 2 cubic pair) and big-endian
// 32-bit coordinates, twice the 26.6 value.
void OutlineBoxSeeds() {
  auto path = [](std::initializer_list<std::pair<std::uint8_t, std::vector<double>>> list) {
    Bytes out = {0};
    for (const auto& [code, numbers] : list) {
      out.push_back(code);
      for (double d : numbers) {
        const auto* b = reinterpret_cast<const std::uint8_t*>(&d);
        out.insert(out.end(), b, b + 8);
      }
    }
    return out;
  };
  // The curve just beyond its ends, and the open one far from the origin.
  Seed("outline_box", "curve_beyond_ends",
       path({{0, {150.1, 50}}, {2, {50, 88, 150.0625, 150.101, 50.03125, 50}}, {3, {}}}));
  Seed("outline_box", "open_curve",
       path({{0, {0.1, -100}}, {2, {-100, -62, 0.0625, 0.101, -99.96875, -100}}}));
  Seed("outline_box", "far_triangle", path({{0, {-1e9, 5}}, {1, {1e9, 5}}, {1, {0, 1e9}}, {3, {}}}));
  auto outline = [](std::uint8_t contours,
                    std::initializer_list<std::pair<std::uint8_t, std::vector<std::int32_t>>> list) {
    Bytes out = {1, contours, static_cast<std::uint8_t>(list.size())};
    for (const auto& [kind, coordinates] : list) {
      out.push_back(kind);
      for (std::int32_t v : coordinates) {
        const auto u = static_cast<std::uint32_t>(v * 2);
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(u >> shift));
      }
    }
    return out;
  };
  Seed("outline_box", "conics",
       outline(0, {{0, {0, 0}}, {1, {640, -320}}, {1, {1280, 900}}, {0, {1920, 0}}}));
  Seed("outline_box", "cubic_pair",
       outline(0, {{0, {9606, 3200}}, {2, {3200, 5632, 9604, 9606}}, {0, {3202, 3200}}}));
}

// Library and saver tables a plug-in hands the host (plugin_tables_fuzz):
// global commands, a method table, a named table and two savers; a method
// base of 64 characters; a saver that never clears its more bit.
void PluginTableSeeds() {
  auto text = [](Bytes* out, const std::string& t) {
    out->push_back(static_cast<std::uint8_t>(t.size()));
    out->insert(out->end(), t.begin(), t.end());
  };
  auto number = [](Bytes* out, double value) {
    std::uint8_t bytes[8];
    std::memcpy(bytes, &value, sizeof bytes);
    out->insert(out->end(), bytes, bytes + 8);
  };
  Bytes libraries = {3 | (1 << 2), 255, 3};
  text(&libraries, "AddNumbers");
  libraries.push_back(0);
  text(&libraries, "Raise");
  libraries.push_back(1);
  text(&libraries, "Strings");
  libraries.insert(libraries.end(), {3, 1});
  text(&libraries, "MYCONST");
  number(&libraries, 42);
  libraries.insert(libraries.end(), {3, 'g', 'f', 'x', 1, 1});
  text(&libraries, "Describe");
  libraries.insert(libraries.end(), {2, 0, 5, 'm', 'y', 'l', 'i', 'b', 0, 1});
  text(&libraries, "Twice");
  libraries.insert(libraries.end(), {0, 0, 2});
  text(&libraries, "PPM");
  text(&libraries, "RAW");
  libraries.insert(libraries.end(), {8, 99, 0, 100, 2, 1, 7, 3});
  text(&libraries, "abc");
  libraries.insert(libraries.end(), {1, 2, 5, 0});
  Seed("plugin_tables", "libraries", libraries);
  Bytes longBase = {1, 64};
  longBase.insert(longBase.end(), 64, 'b');
  longBase.insert(longBase.end(), {1, 1});
  text(&longBase, "M");
  longBase.insert(longBase.end(), {0, 0, 0});
  Seed("plugin_tables", "long_base", longBase);
  Bytes endless = {0, 1};
  text(&endless, "LOOP");
  endless.insert(endless.end(), {8, 5});
  Seed("plugin_tables", "endless_saver", endless);
}

// Transition requests, as the target reads them: width and height bytes
// (1 + byte % 70), effect, speed and parameter (4 bytes each, big-endian),
// flags (1 realtime, 2 hiding), screen width and height bytes, x, y, the
// random seed, then seek bytes (a byte whose low 3 bits are 0 seeks to the
// frame the next byte names).
struct TransitionSeed {
  const char* name;
  std::uint8_t width, height, effect;
  std::int32_t speed, parameter;
  std::uint8_t flags, screenWidth, screenHeight;
  std::int8_t x, y;
  std::uint8_t seed;
  std::vector<std::uint8_t> seeks;
};

void TransitionRequestSeeds() {
  using qz::tools::PutBe;
  const TransitionSeed seeds[] = {
      // Stripes, a puzzle sought, an up-and-down on one pixel hidden, rectangles reversed.
      {"stripes_direct", 64, 48, 4, -1, -1, 0, 80, 64, 5, 5, 7, {}},
      {"puzzle_seek", 69, 47, 82, -1, -1, 1, 96, 64, -5, 2, 3, {0, 16, 8, 32, 0, 5}},
      {"upndown_tiny_hide", 1, 1, 110, 2147483647, 5, 3, 5, 5, -2, -2, 1, {}},
      {"rect_reverse_seek", 10, 70, 38, 7, -1, 3, 32, 80, -16, 3, 9, {0, 2, 0, 48}},
      // Flows hidden in a layer and sought; a push and a slide drawn directly and sought.
      {"flow_hide_seek", 33, 31, 70, 3, -1, 3, 48, 48, 2, 4, 1, {0, 2, 8, 0, 6}},
      {"push_direct_seek", 64, 48, 78, -2, -1, 0, 80, 64, -4, 5, 2, {0, 3, 16, 0, 9}},
      {"slide_fill", 19, 11, 101, 4, 305419896, 0, 32, 32, 1, 1, 3, {0, 7}},
      // Scrolls drawn directly and sought, one bouncing, one refused for speed 0.
      {"scroll_ne", 19, 9, 51, 7, 0, 0, 59, 39, 10, 5, 1, {0, 3, 8, 0, 1, 9, 0, 2}},
      {"scroll_bounce", 11, 8, 47, 3, 1, 0, 39, 29, 4, 4, 2, {0, 3, 8, 0, 1, 9, 0, 2}},
      {"scroll_zero", 11, 8, 48, 0, 0, 0, 39, 29, 4, 4, 2, {}},
      // Rolls, a strange push, the clock, star and sun, water and strudel, shown
      // or hidden in a layer or drawn directly, and sought.
      {"roll_hide", 29, 23, 84, 9, 0, 3, 39, 29, 3, 3, 3, {0, 3, 8, 0, 1, 9, 0, 2}},
      {"wallpaper_left", 30, 19, 87, -2, 0, 0, 39, 29, 2, 2, 3, {0, 3, 8, 0, 1, 9, 0, 2}},
      {"strange_push", 32, 20, 100, 4, 0, 1, 39, 29, 2, 2, 4, {0, 3, 8, 0, 1, 9, 0, 2}},
      {"clock", 24, 16, 97, 6, 0, 0, 39, 29, 2, 2, 5, {0, 3, 8, 0, 1, 9, 0, 2}},
      {"star_hide", 16, 24, 98, 3, 0, 3, 39, 29, -2, 2, 5, {0, 3, 8, 0, 1, 9, 0, 2}},
      {"sun", 25, 17, 114, 4, 0, 1, 29, 19, 2, -3, 6, {0, 3, 8, 0, 1, 9, 0, 2}},
      {"water_hide", 19, 13, 135, -2, 0, 3, 29, 19, 2, 2, 7, {0, 3, 8, 0, 1, 9, 0, 2}},
      {"strudel", 20, 14, 138, 100, 0, 0, 29, 19, 2, 2, 8, {0, 3, 8, 0, 1, 9, 0, 2}},
  };
  for (const TransitionSeed& s : seeds) {
    Bytes b = {s.width, s.height, s.effect};
    PutBe(&b, b.size(), static_cast<std::uint32_t>(s.speed), 4);
    PutBe(&b, b.size(), static_cast<std::uint32_t>(s.parameter), 4);
    b.insert(b.end(), {s.flags, s.screenWidth, s.screenHeight, static_cast<std::uint8_t>(s.x),
                       static_cast<std::uint8_t>(s.y), s.seed});
    b.insert(b.end(), s.seeks.begin(), s.seeks.end());
    Seed("transition_request", s.name, b);
  }
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qzseeds SOURCE_DIR OUT_DIR\n");
    return 2;
  }
  fs::path source = argv[1];
  g_out = argv[2];
  BytecodeSeeds();
  AppletSeeds(source / "tests" / "applets");
  PluginBlockSeeds();
  CatalogSeeds();
  OptionsSeeds();
  TableAndPrefsSeeds();
  InflateSeeds();
  ChunkNameSeeds();
  UriListSeeds();
  StringSeeds();
  PictureSeeds();
  GradientSeeds();
  LoaderSpecSeeds();
  SoundSeeds();
  TransferSeeds();
  DosTextSeeds();
  DateSeeds();
  FontSeeds();
  AnimSeeds();
  DisplayOptionSeeds();
  VectorPathSeeds();
  OutlineBoxSeeds();
  PluginTableSeeds();
  TransitionRequestSeeds();
  return g_failed ? 1 : 0;
}
