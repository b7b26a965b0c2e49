/*
 * Turns a line-based description into the bytes of an applet container, and compresses such bytes,
 * packs plug-ins or links a payload to a player. BuildApplet splits each line into tokens and
 * appends the record it asks for straight to the output, so the order of the lines is the order in
 * the container. A version line changes the layout of the declarations after it, and icons come
 * after the chunk. Declarations pass through PutDeclaration, which walks the layout table of their
 * type and lets PutField write the fields present in that version. Numbers go out big-endian,
 * whatever the host.
 */
#include "qz_applet.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "base/applet_body_tags.h"
#include "qz_asm.h"
#include "qz_calls.h"
#include "runtime/applet_container.h"
#include "runtime/applet_decl_layout.h"

namespace qz::tools {

// Keeps only the low eight bits, so PutU16 can pass its value whole for the second byte: 0x1234
// gives 0x12, then 0x34.
void PutU8(Bytes* out, std::uint32_t v) { out->push_back(static_cast<std::uint8_t>(v)); }
void PutU16(Bytes* out, std::uint32_t v) {
  PutU8(out, v >> 8);
  PutU8(out, v);
}
void PutU32(Bytes* out, std::uint32_t v) {
  PutU16(out, v >> 16);
  PutU16(out, v & 0xFFFF);
}
// The bits are copied as they are, so infinities, NaN and -0 keep their form. The high word goes
// first: 1.0 becomes 3F F0 and six zero bytes.
void PutF64(Bytes* out, double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  PutU32(out, static_cast<std::uint32_t>(bits >> 32));
  PutU32(out, static_cast<std::uint32_t>(bits));
}
// The NUL is the only end mark, so a text with a NUL inside would read back as ending there.
void PutText(Bytes* out, const std::string& text) {
  out->insert(out->end(), text.begin(), text.end());
  out->push_back(0);
}
// The length has 16 bits, so the text must not be longer than 65535 bytes. An empty text is two
// zero bytes.
void PutShort(Bytes* out, const std::string& text) {
  PutU16(out, static_cast<std::uint32_t>(text.size()));
  out->insert(out->end(), text.begin(), text.end());
}

namespace {

// The first entry with the name wins when a key was given twice. A missing one counts as 0, so a
// decl line may leave out fields.
double Number(const DeclSpec& d, const std::string& name) {
  for (const auto& [k, v] : d.numbers) {
    if (k == name) return v;
  }
  return 0;
}
// As with Number, the first match wins; a missing name gives an empty text.
std::string Text(const DeclSpec& d, const std::string& name) {
  for (const auto& [k, v] : d.texts) {
    if (k == name) return v;
  }
  return {};
}

// Writes one field in the form its kind asks for, with values looked up under the field's name.
// How many bytes come out can depend on the value and on the version, so a reader has to take the
// same branches to stay in step.
void PutField(Bytes* out, const DeclField& f, const DeclSpec& d, int major, int minor) {
  double n = Number(d, f.name);
  // The step through a signed 64-bit integer makes negative numbers wrap: -1 becomes 0xFFFFFFFF.
  // Converting a negative double straight to an unsigned type is undefined in C++.
  auto u32 = [&](double v) { PutU32(out, static_cast<std::uint32_t>(static_cast<std::int64_t>(v))); };
  switch (f.kind) {
    case kFieldU8: PutU8(out, static_cast<std::uint32_t>(static_cast<std::int64_t>(n))); break;
    case kFieldU16: PutU16(out, static_cast<std::uint32_t>(static_cast<std::int64_t>(n))); break;
    case kFieldU32: u32(n); break;
    case kFieldShortText: PutShort(out, Text(d, f.name)); break;
    case kFieldGradient:
      PutU8(out, static_cast<std::uint32_t>(n));
      // These four are stored as whole millionths, so a gradientangle of 0.5 is written as 500000.
      for (const char* k : {"gradientx", "gradienty", "gradientangle", "gradientbalance"})
        u32(Number(d, k) * 1000000);
      PutU8(out, 0);
      break;
    case kFieldBackfill: {
      int type = static_cast<int>(n);
      PutU8(out, static_cast<std::uint32_t>(type));
      // The type decides how many 32-bit words follow. Their keys are the field's own name with 1,
      // 2 and so on added, so type 2 reads the two keys ending in 1 and 2, and type 4 reads five.
      int words = type == 1 ? 1 : type == 2 ? 2 : type == 3 ? 1 : type == 4 ? 5 : 0;
      for (int i = 0; i < words; ++i) u32(Number(d, std::string(f.name) + std::to_string(i + 1)));
      if (type == 4) {
        // Each of these bytes exists only in versions that have the feature; a byte too many or
        // too few would shift all that follows.
        if (BackfillHasScalePicture(major, minor)) PutU8(out, 0);
        if (BackfillHasSmoothScale(major, minor)) PutU8(out, 0);
      }
      break;
    }
    case kFieldRegions: PutU32(out, 0); break;
    case kFieldMenuRef:
      // 0 and -1 both give a single zero byte. Another number gives a one and then the number
      // itself, five bytes in all.
      if (n != 0 && n != -1) {
        PutU8(out, 1);
        u32(n);
      } else {
        PutU8(out, 0);
      }
      break;
    case kFieldPluginTags: PutU32(out, 0); break;
    case kFieldMenuTree:
      // Only the label comes from the spec and the other parts are written empty, so a
      // three-letter label takes 5 + 2 + 2 + 4 + 1 = 14 bytes.
      PutShort(out, Text(d, "label"));
      PutShort(out, "");
      PutShort(out, "");
      PutU32(out, 0);
      PutU8(out, 0);
      break;
  }
}

struct Token {
  std::string text;
  bool quoted = false;
};

// Splits a line at blanks, counting a carriage return as one, so CRLF text works. Quotes may open
// in the middle of a token: file="a b.png" is the one token file=a b.png. An empty pair of quotes
// still yields a token. A # starts a comment only where a token would begin; inside one it is an
// ordinary character.
bool Tokenize(const std::string& line, std::vector<Token>* out, std::string* error) {
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    if (i >= line.size() || line[i] == '#') break;
    Token t;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
      if (line[i] == '"') {
        t.quoted = true;
        ++i;
        while (i < line.size() && line[i] != '"') {
          char c = line[i++];
          // An escape other than n and x stands for the character itself, which is how a quote or
          // a backslash gets into a string.
          if (c == '\\' && i < line.size()) {
            char e = line[i++];
            if (e == 'n')
              c = '\n';
            else if (e == 'x' && i + 1 < line.size()) {
              c = static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
              i += 2;
            } else
              c = e;
          }
          t.text += c;
        }
        if (i >= line.size()) {
          *error = "unterminated string";
          return false;
        }
        ++i;
      } else {
        t.text += line[i++];
      }
    }
    out->push_back(std::move(t));
  }
  return true;
}

// Accepts the text only when all of it is a number: 12 and 0x1F pass, 12px does not. The value may
// be written even when the answer is false, so callers must look at the result. A double holds
// whole numbers up to 2^53 exactly, so 32-bit values survive.
bool ToNumber(const std::string& s, double* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
    *v = static_cast<double>(std::strtoull(s.c_str(), &end, 16));
  else
    *v = std::strtod(s.c_str(), &end);
  return end != nullptr && *end == '\0';
}

// The result points into kDeclLayouts, so the caller must not free it. Null means that no type has
// this name.
const DeclLayout* LayoutByName(const std::string& name) {
  for (const DeclLayout& l : kDeclLayouts) {
    if (name == l.name) return &l;
  }
  return nullptr;
}

}  // namespace

// containerStart is the index in body where the container begins; the stored name offset counts
// from there. Without a file name no skipped record is written, and offset and length are both 0.
void PutDeclaration(Bytes* body, std::size_t containerStart, const DeclSpec& decl, int major, int minor) {
  std::uint32_t nameOffset = 0, nameLength = 0;
  if (!decl.file.empty()) {
    PutU8(body, kBodySkip);
    PutU32(body, static_cast<std::uint32_t>(decl.file.size() + 1));
    // Taken after the tag and the length, so it points at the name itself. With containerStart 0
    // and a body of 4 bytes, the file a.png puts the tag at 4, the length (6, with the NUL) at 5
    // and the name at 9.
    nameOffset = static_cast<std::uint32_t>(body->size() - containerStart);
    nameLength = static_cast<std::uint32_t>(decl.file.size() + 1);
    PutText(body, decl.file);
  }
  PutU8(body, kBodyDeclarations);
  // The number of declarations in this record; a further call writes a further record.
  PutU32(body, 1);
  PutU8(body, static_cast<std::uint32_t>(decl.type));
  PutU32(body, static_cast<std::uint32_t>(decl.id));
  PutU32(body, nameOffset);
  PutU32(body, nameLength);
  PutU32(body, decl.dataOffset);
  PutU32(body, decl.dataSize);
  PutU32(body, static_cast<std::uint32_t>(decl.transColor));
  PutU32(body, decl.loadFlags);
  PutU32(body, decl.loadMode);
  // These texts are there only in versions that have them; written in another version, they would
  // shift the fields behind them.
  if (DeclHasLoaderNames(major, minor)) {
    PutShort(body, decl.loader);
    PutShort(body, decl.adapter);
  }
  const DeclLayout* layout = FindDeclLayout(decl.type);
  // A type with no layout ends after the common part.
  if (layout == nullptr) return;
  for (std::size_t i = 0; i < layout->count; ++i) {
    if (layout->fields[i].present(major, minor)) PutField(body, layout->fields[i], decl, major, minor);
  }
}

// Stops at the first bad line. The container then holds what was written up to that point, so use
// it only after a true result. Earlier contents of the container are replaced.
bool BuildApplet(const std::string& text, const std::string& baseDir, Bytes* container, std::string* error,
                 const std::string& appletPath) {
  Bytes& out = *container;
  out = {'Q', 'Z', 'A', 0};
  // The version that decl lines are laid out for until a version line changes it. The defaults
  // alone put no version record into the container.
  int major = 7, minor = 1;
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  bool chunkDone = false;
  auto fail = [&](const std::string& why) {
    *error = "line " + std::to_string(lineNo) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    ++lineNo;
    std::vector<Token> t;
    std::string terr;
    if (!Tokenize(line, &t, &terr)) return fail(terr);
    if (t.empty()) continue;
    const std::string& head = t[0].text;
    double a = 0, b = 0;
    // Also false when the token is missing, so one test covers both the count and the form of the
    // arguments.
    auto num = [&](std::size_t i, double* v) { return i < t.size() && ToNumber(t[i].text, v); };
    static const std::pair<const char*, int> kTexts[] = {
        {"title", kBodyTitle},   {"versiontext", kBodyVersionText}, {"copyright", kBodyCopyright},
        {"author", kBodyAuthor}, {"description", kBodyDescription}, {"identifier", kBodyIdentifier}};
    // A continue inside the inner loop would only move on to the next name, so this flag carries
    // the match out to the loop over lines.
    bool handled = false;
    for (const auto& [name, tag] : kTexts) {
      if (head == name) {
        if (t.size() != 2) return fail(head + " needs one text");
        PutU8(&out, static_cast<std::uint32_t>(tag));
        PutText(&out, t[1].text);
        handled = true;
      }
    }
    if (handled) continue;
    if (head == "version") {
      if (!num(1, &a) || !num(2, &b)) return fail("version needs major minor");
      // Applies to the decl lines below this one; those above have already been written for the
      // earlier version.
      major = static_cast<int>(a);
      minor = static_cast<int>(b);
      PutU8(&out, kBodyVersion);
      PutU8(&out, static_cast<std::uint32_t>(major));
      PutU8(&out, static_cast<std::uint32_t>(minor));
    } else if (head == "utf8") {
      if (!num(1, &a)) return fail("utf8 needs 0 or 1");
      PutU8(&out, kBodyUtf8);
      PutU8(&out, static_cast<std::uint32_t>(a));
    } else if (head == "bytes") {
      for (std::size_t i = 1; i < t.size(); ++i) {
        char* end = nullptr;
        // Read as hex with or without a prefix: 1F and 0x1F are both 31. Values above 255 are
        // refused, not cut to a byte.
        unsigned long v = std::strtoul(t[i].text.c_str(), &end, 16);
        if (*end != '\0' || v > 255) return fail("bad byte " + t[i].text);
        PutU8(&out, static_cast<std::uint32_t>(v));
      }
    } else if (head == "record") {
      if (!num(1, &a)) return fail("record needs a tag");
      PutU8(&out, static_cast<std::uint32_t>(a));
      for (std::size_t i = 2; i < t.size(); i += 2) {
        if (i + 1 >= t.size()) return fail("item without value");
        const std::string& kind = t[i].text;
        const std::string& value = t[i + 1].text;
        double v = 0;
        // The text kinds are settled before the number check, so their values can be any text. For
        // the rest the value must parse before the kind is looked at, so an unknown kind with a
        // non-number reports the number.
        if (kind == "text")
          PutText(&out, value);
        else if (kind == "short")
          PutShort(&out, value);
        else if (kind == "xtext") {
          // Bytes are stored inverted, and so is the closing NUL: A (0x41) becomes 0xBE, and the
          // text ends with 0xFF.
          for (char c : value) PutU8(&out, static_cast<std::uint8_t>(~static_cast<std::uint8_t>(c)));
          PutU8(&out, 0xFF);
        } else if (!ToNumber(value, &v))
          return fail("bad number " + value);
        else if (kind == "u8")
          PutU8(&out, static_cast<std::uint32_t>(static_cast<std::int64_t>(v)));
        else if (kind == "u16")
          PutU16(&out, static_cast<std::uint32_t>(static_cast<std::int64_t>(v)));
        else if (kind == "u32")
          PutU32(&out, static_cast<std::uint32_t>(static_cast<std::int64_t>(v)));
        else if (kind == "f64")
          PutF64(&out, v);
        else
          return fail("unknown item " + kind);
      }
    } else if (head == "sourcemap") {
      double first = 0, last = 0, src = 0;
      if (t.size() != 5 || !num(2, &first) || !num(3, &last) || !num(4, &src))
        return fail("sourcemap needs \"file\" first last sourcefirst");
      PutU8(&out, kBodySourceMap2);
      // One entry follows: three numbers, then two texts that both get the same file name.
      PutU32(&out, 1);
      PutU32(&out, static_cast<std::uint32_t>(first));
      PutU32(&out, static_cast<std::uint32_t>(last));
      PutU32(&out, static_cast<std::uint32_t>(src));
      PutText(&out, t[1].text);
      PutText(&out, t[1].text);
    } else if (head == "decl") {
      if (t.size() < 2) return fail("decl needs a type");
      const DeclLayout* layout = LayoutByName(t[1].text);
      if (layout == nullptr) return fail("unknown declaration type " + t[1].text);
      DeclSpec d;
      d.type = layout->type;
      for (std::size_t i = 2; i < t.size(); ++i) {
        // Only the first = splits, so a value may hold more of them.
        std::size_t eq = t[i].text.find('=');
        if (eq == std::string::npos) return fail("expected key=value: " + t[i].text);
        std::string key = t[i].text.substr(0, eq), value = t[i].text.substr(eq + 1);
        double v = 0;
        bool isNumber = ToNumber(value, &v);
        // These three stay text even when the value looks like a number. Keys outside the common
        // part are gathered by name, for PutField to look up.
        if (key == "file")
          d.file = value;
        else if (key == "loader")
          d.loader = value;
        else if (key == "adapter")
          d.adapter = value;
        else if (!isNumber)
          d.texts.emplace_back(key, value);
        else if (key == "id")
          d.id = static_cast<std::int32_t>(v);
        else if (key == "dataoffset")
          d.dataOffset = static_cast<std::uint32_t>(v);
        else if (key == "datasize")
          d.dataSize = static_cast<std::uint32_t>(v);
        else if (key == "trans")
          d.transColor = static_cast<std::int32_t>(v);
        else if (key == "loadflags")
          d.loadFlags = static_cast<std::uint32_t>(v);
        else if (key == "loadmode")
          d.loadMode = static_cast<std::uint32_t>(v);
        else
          d.numbers.emplace_back(key, v);
      }
      // The output is the container itself and begins at index 0, so name offsets are plain
      // indexes into it.
      PutDeclaration(&out, 0, d, major, minor);
    } else if (head == "chunk") {
      const bool appletSource = t.size() == 3 && t[2].text == "appletsource";
      if (t.size() != 2 && !appletSource) return fail("chunk needs a file (and optionally appletsource)");
      std::string path = t[1].text;
      if (!path.empty() && path[0] != '/') path = baseDir + "/" + path;
      std::ifstream src(path);
      if (!src) return fail("cannot read " + path);
      std::stringstream ss;
      ss << src.rdbuf();
      std::string source = ss.str();
      std::vector<std::uint8_t> chunk;
      std::string aerr;
      const std::string& given = t[1].text;
      // A .qzl file is first turned into assembler text by CompileCalls; another file is taken to
      // be assembler text already.
      if (given.size() > 4 && given.compare(given.size() - 4, 4, ".qzl") == 0) {
        std::string asmText;
        // By default the source name is the file name without its folders: src/a.qzl gives a.qzl.
        std::size_t slash = given.rfind('/');
        std::string name = slash == std::string::npos ? given : given.substr(slash + 1);
        if (appletSource) {
          // The absolute path the player will know the applet by (it
          // resolves the folder's links too).
          if (appletPath.empty()) return fail("appletsource needs the applet's path");
          // Only the folder is resolved, because realpath fails on a path that does not exist and
          // the applet may not be written yet. For /demo.qza the folder is / and the base
          // demo.qza; the test for / below keeps the slash from being doubled.
          std::size_t cut = appletPath.rfind('/');
          std::string dir = cut == std::string::npos ? "." : (cut == 0 ? "/" : appletPath.substr(0, cut));
          char resolved[PATH_MAX];
          if (realpath(dir.c_str(), resolved) == nullptr) return fail("cannot resolve " + dir);
          std::string base = cut == std::string::npos ? appletPath : appletPath.substr(cut + 1);
          name = std::string(resolved) + (std::strcmp(resolved, "/") == 0 ? "" : "/") + base;
        }
        if (!CompileCalls(source, name, &asmText, &aerr)) return fail(aerr);
        source = asmText;
      } else if (appletSource) {
        return fail("appletsource needs a .qzl chunk");
      }
      if (!Assemble(source, &chunk, &aerr)) return fail(path + ": " + aerr);
      PutU8(&out, kBodyMainChunk);
      PutU32(&out, static_cast<std::uint32_t>(chunk.size()));
      out.insert(out.end(), chunk.begin(), chunk.end());
      // Icon headers carry no tag of their own and are placed by position, so icon lines are
      // refused until this is set.
      chunkDone = true;
    } else if (head == "icon") {
      double w = 0, h = 0, flags = 0, size = 0;
      if (!chunkDone || !num(1, &w) || !num(2, &h) || !num(3, &flags) || !num(4, &size))
        return fail("icon needs width height flags size, after the chunk");
      PutU16(&out, static_cast<std::uint32_t>(w));
      PutU16(&out, static_cast<std::uint32_t>(h));
      PutU8(&out, static_cast<std::uint32_t>(flags));
      PutU32(&out, static_cast<std::uint32_t>(size));
      // The image is filler of exactly the size just written.
      out.insert(out.end(), static_cast<std::size_t>(size), 0xAB);
    } else if (head == "iconfile") {
      double w = 0, h = 0, flags = 0;
      if (!chunkDone || t.size() != 5 || !num(1, &w) || !num(2, &h) || !num(3, &flags))
        return fail("iconfile needs width height flags file, after the chunk");
      std::string path = t[4].text;
      if (!path.empty() && path[0] != '/') path = baseDir + "/" + path;
      std::ifstream src(path, std::ios::binary);
      if (!src) return fail("cannot read " + path);
      // Read whole and in binary, so that the length written below is the true size of the data.
      std::vector<std::uint8_t> image((std::istreambuf_iterator<char>(src)),
                                      std::istreambuf_iterator<char>());
      PutU16(&out, static_cast<std::uint32_t>(w));
      PutU16(&out, static_cast<std::uint32_t>(h));
      PutU8(&out, static_cast<std::uint32_t>(flags));
      PutU32(&out, static_cast<std::uint32_t>(image.size()));
      out.insert(out.end(), image.begin(), image.end());
    } else if (head == "icons") {
      if (!chunkDone) return fail("icons after the chunk");
      PutU8(&out, kBodyIconListMarker);
      PutU16(&out, 0);
    } else if (head == "iconsend") {
      // A zero in the place where a further icon would have its width.
      PutU16(&out, 0);
    } else {
      return fail("unknown line: " + head);
    }
  }
  return true;
}

Bytes CompressContainer(const Bytes& plain) {
  Bytes out = {'Q', 'Z', 'Z', 0};
  PutU32(&out, static_cast<std::uint32_t>(plain.size()));
  // compressBound gives the most the packed data can take. The size goes in as the room available
  // and comes back as the bytes used, and only those are appended.
  uLongf size = compressBound(static_cast<uLong>(plain.size()));
  Bytes packed(size);
  compress2(packed.data(), &size, plain.data(), static_cast<uLong>(plain.size()), 6);
  out.insert(out.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(size));
  return out;
}

// A member is a name, a 32-bit size and the stored bytes. Member names must not be empty, since an
// empty name ends the list.
Bytes MakePluginBlock(const std::vector<PluginMember>& members, bool compressed) {
  Bytes out = {'Q', 'Z', 'P', '!'};
  PutU32(&out, compressed ? 1 : 0);
  for (const PluginMember& m : members) {
    PutText(&out, m.name);
    Bytes stored = m.data;
    if (compressed) {
      // A packed member starts with its own mark and its plain size. The size written before the
      // stored bytes counts these eight bytes too.
      stored = {'P', 'L', 'P', 'K'};
      PutU32(&stored, static_cast<std::uint32_t>(m.data.size()));
      uLongf size = compressBound(static_cast<uLong>(m.data.size()));
      Bytes packed(size);
      compress2(packed.data(), &size, m.data.data(), static_cast<uLong>(m.data.size()), 6);
      stored.insert(stored.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(size));
    }
    PutU32(&out, static_cast<std::uint32_t>(stored.size()));
    out.insert(out.end(), stored.begin(), stored.end());
  }
  PutU8(&out, 0);
  return out;
}

// The payload begins right where the player ends, so the player's size is the offset to patch in.
// The player passed in stays as it was.
bool LinkPlayer(const Bytes& player, const Bytes& payload, Bytes* out, std::string* error) {
  const std::uint8_t unpatched[4] = {0xDE, 0xAD, 0xC0, 0xDE};
  std::size_t found = std::string::npos;
  // Matches the marker, two zero bytes and the unpatched value together. A copy of the marker
  // without that value is passed over, and so is a record already patched with an offset. Adding
  // to i, not subtracting from the size, keeps the test right for a player smaller than the
  // record.
  for (std::size_t i = 0; i + sizeof(PayloadLocator) <= player.size(); ++i) {
    if (std::memcmp(player.data() + i, kPayloadMarker, 30) == 0 && player[i + 30] == 0 &&
        player[i + 31] == 0 && std::memcmp(player.data() + i + 32, unpatched, 4) == 0) {
      found = i;
      break;
    }
  }
  if (found == std::string::npos) {
    *error = "payload record not found in the player";
    return false;
  }
  *out = player;
  std::uint32_t offset = static_cast<std::uint32_t>(player.size());
  // Big-endian: an offset of 0x00012345 is stored as 00 01 23 45.
  for (int k = 0; k < 4; ++k) (*out)[found + 32 + k] = static_cast<std::uint8_t>(offset >> (24 - 8 * k));
  out->insert(out->end(), payload.begin(), payload.end());
  return true;
}

// An empty file is a success with no bytes; when the file cannot be opened, out keeps its
// contents.
bool ReadFileBytes(const std::string& path, Bytes* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool WriteFileBytes(const std::string& path, const Bytes& bytes, bool executable) {
  {
    // The inner block closes the stream, and so hands over its buffered bytes, before the mode is
    // changed.
    std::ofstream o(path, std::ios::binary | std::ios::trunc);
    if (!o) return false;
    o.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!o) return false;
  }
  if (executable) chmod(path.c_str(), 0755);
  return true;
}

}  // namespace qz::tools
