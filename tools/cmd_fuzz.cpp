#include "cmd_fuzz.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/random.h"
#include "player_parts.h"
#include "qz_applet.h"
#include "runtime/runtime_lists.h"
#include "runtime/startup_run.h"

#if defined(QZ_SANITIZE)
// The sanitizer runtime's count of the bytes the program holds.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace qz::cmdfuzz {

// ---- What is never called ----------------------------------------------------

const std::vector<Exclusion>& Exclusions() {
  static const std::vector<Exclusion> kList = {
      {"End", "ends the player"},
      {"Wait", "sleeps"},
      {"VWait", "sleeps until the next frame"},
      {"WaitEvent", "waits for an event"},
      {"WaitKeyDown", "waits for a key"},
      {"WaitLeftMouse", "waits for a mouse button"},
      {"WaitMidMouse", "waits for a mouse button"},
      {"WaitRightMouse", "waits for a mouse button"},
      {"WaitSampleEnd", "waits for a sample to end"},
      {"WaitSongPosition", "waits for a song position"},
      {"WaitPatternPosition", "waits for a pattern position"},
      {"WaitTimer", "sleeps until a timer reaches its time"},
      {"WhileKeyDown", "waits while a key is held"},
      {"WhileMouseDown", "waits while a mouse button is held"},
      {"WhileRightMouseDown", "waits while a mouse button is held"},
      {"WhileMouseOn", "waits while the pointer is over a button"},
      {"InKeyStr", "waits for typed keys"},
      {"DebugPrompt", "reads standard input"},
      {"Execute", "runs a program"},
      {"Run", "runs a program"},
      {"OpenURL", "starts a browser"},
      {"FileRequest", "opens a requester"},
      {"PathRequest", "opens a requester"},
      {"FontRequest", "opens a requester"},
      {"ColorRequest", "opens a requester"},
      {"ListRequest", "opens a requester"},
      {"StringRequest", "opens a requester"},
      {"SystemRequest", "opens a requester"},
      {"OpenConnection", "connects to any host it is given"},
      {"DownloadFile", "connects to any host it is given"},
      {"UploadFile", "connects to any host it is given"},
      {"IsOnline", "connects to an outside host"},
      {"ToIP", "asks the name resolver"},
      {"ToHostName", "asks the name resolver"},
      {"CreateServer", "listens on every interface"},
      {"CreateUDPObject", "binds a port on every interface and sends to any host"},
      {"SendUDPData", "sends to any host it is given"},
  };
  return kList;
}

const std::vector<SlowCommand>& SlowCommands() {
  // Sharpen's sigma is fixed at 1, so from radius 39 on its kernel has the
  // same ~4,700 non-zero weights (the rest underflow to 0); at radius 32 it
  // has 3,989. The largest brush one call makes and the calls keep is
  // 9999 x 1004 (larger ones pass the memory room and a fresh player takes
  // over): at radius 32 it took 31 s of processor time in the release build
  // and about 320 s in the sanitizer tree (its effects.cpp built with -O1)
  // on a loaded machine; ~4,700 weights make that some 380 s. A brush that a
  // second call grows to the memory room (a rotation by 32 degrees gives
  // ~55 million pixels) would take over five times as long.
  static const std::vector<SlowCommand> kList = {
      {"MoveBrush", 0, "moves one step per frame over any distance it is given"},
      {"MoveAnim", 0, "moves one step per frame over any distance it is given"},
      {"MoveTextObject", 0, "moves one step per frame over any distance it is given"},
      {"MoveLayer", 0, "moves one step per frame over any distance it is given"},
      {"MoveSprite", 0, "moves one step per frame over any distance it is given"},
      {"DoMove", 0, "moves one step per frame over any distance it is given"},
      {"PlayAnim", 0, "waits each frame's delay, as many times as it is asked"},
      {"PlayAnimDisk", 0, "waits each frame's delay, as many times as it is asked"},
      {"GetClipboard", 0, "waits up to 5 s for the clipboard's owner to answer"},
      {"PeekClipboard", 0, "waits up to 5 s for the clipboard's owner to answer"},
      {"SharpenBrush", 12, "a sharpen kernel of up to ~4,700 weights over every pixel"},
  };
  return kList;
}

const SlowCommand* FindSlow(const std::string& name) {
  for (const SlowCommand& s : SlowCommands())
    if (strcasecmp(s.name, name.c_str()) == 0) return &s;
  return nullptr;
}

double CallLimitOf(const std::string& name, double limit) {
  const SlowCommand* s = FindSlow(name);
  return s != nullptr && s->factor > 0 ? limit * s->factor : limit;
}

namespace {

using tools::BuildApplet;
using tools::Bytes;
using tools::WriteFileBytes;

// ---- Small helpers -------------------------------------------------------------

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::int64_t LimitNs(double seconds) { return static_cast<std::int64_t>(seconds * 1e9); }

// How a time-out is named in a finding: the limits it passed.
std::string TimeOutText(double limit) {
  char text[96];
  std::snprintf(text, sizeof text, "time-out (over %.2f s of processor time, or %.2f s on the clock)", limit,
                4 * limit);
  return text;
}

// The processor time a child has used so far (all its threads, user and
// system), in nanoseconds; -1 when it cannot be read.
std::int64_t ChildCpuNs(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE* f = std::fopen(path, "r");
  if (f == nullptr) return -1;
  char line[1024];
  const bool got = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  if (!got) return -1;
  // The name in parentheses may hold spaces: the fields follow its last ')'.
  const char* p = std::strrchr(line, ')');
  if (p == nullptr) return -1;
  unsigned long long utime = 0, stime = 0;
  // state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime
  if (std::sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
    return -1;
  static const long ticks = sysconf(_SC_CLK_TCK);
  return static_cast<std::int64_t>((utime + stime) *
                                   (1000000000ULL / static_cast<unsigned long long>(ticks)));
}

std::uint64_t SplitMix(std::uint64_t* state) {
  std::uint64_t z = (*state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

std::uint64_t HashText(const std::string& text) {
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ULL;
  return h;
}

bool WriteAll(int fd, const void* bytes, std::size_t size) {
  const char* p = static_cast<const char*>(bytes);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// ---- The commands --------------------------------------------------------------

struct Command {
  std::string name;
  std::string library;
};

// The library name of the job-then-free sequences (below), and their list.
constexpr const char* kSequenceLibrary = "sequence";
std::vector<Command> SequenceCommands();

// Every command the player's libraries registered (their tables are
// complete once they are open) and the extra ones, in list order.
std::vector<Command> RegisteredCommands(const VmCommandEntry* extra) {
  std::vector<Command> all;
  std::set<std::string> seen;
  auto add = [&](const char* name, const char* library) {
    if (seen.insert(Lower(name)).second) all.push_back({name, library});
  };
  for (const LibraryModule* m : PlayerLibraries())
    for (const VmCommandEntry* r = m->commands; r && r->name; r++)
      if (r->handler) add(r->name, LibraryNameText(m->name));
  for (const VmCommandEntry* r = extra; r && r->name; r++) add(r->name, "test");
  // The sequences, when the player has the commands they start with.
  if (seen.count("movebrush") && seen.count("asyncdrawframe"))
    for (const Command& c : SequenceCommands()) add(c.name.c_str(), kSequenceLibrary);
  return all;
}

// The commands less the exclusions; with `only` just the ones named there.
std::vector<Command> ChooseCommands(const std::vector<Command>& all, const std::vector<std::string>& only,
                                    std::string* error) {
  std::set<std::string> excluded;
  for (const Exclusion& e : Exclusions()) excluded.insert(Lower(e.name));
  std::vector<Command> kept;
  for (const Command& c : all)
    if (!excluded.count(Lower(c.name))) kept.push_back(c);
  if (only.empty()) return kept;
  std::vector<Command> chosen;
  for (const std::string& want : only) {
    auto it = std::find_if(kept.begin(), kept.end(),
                           [&](const Command& c) { return Lower(c.name) == Lower(want); });
    if (it != kept.end()) {
      chosen.push_back(*it);
      continue;
    }
    for (const Exclusion& e : Exclusions())
      if (Lower(e.name) == Lower(want)) {
        *error = want + " is excluded: " + e.reason;
        return {};
      }
    *error = "no command " + want;
    return {};
  }
  return chosen;
}

bool WriteCommands(const std::string& path, const std::vector<Command>& commands) {
  std::string text;
  for (const Command& c : commands) text += c.library + " " + c.name + "\n";
  return WriteFileBytes(path, Bytes(text.begin(), text.end()), false);
}

bool ReadCommands(const std::string& path, std::vector<Command>* commands) {
  Bytes bytes;
  if (!tools::ReadFileBytes(path, &bytes)) return false;
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  Command c;
  while (in >> c.library >> c.name) commands->push_back(c);
  return true;
}

// ---- Arguments -----------------------------------------------------------------

enum class Kind { kNil, kNumber, kText, kTable, kFieldTable, kFunction };

struct Arg {
  Kind kind = Kind::kNil;
  double number = 0;
  std::string text;
};

Arg Num(double n) { return {Kind::kNumber, n, {}}; }
Arg Text(std::string t) { return {Kind::kText, 0, std::move(t)}; }

const std::size_t kHugeText = 100 * 1024;

// The odd values, each tried first in the first place and then elsewhere.
const std::vector<Arg>& OddValues() {
  static const std::vector<Arg> kOdd = {
      Arg{},
      Num(0),
      Num(-1),
      Num(2147483648.0),
      Num(-2147483648.0),
      Num(9007199254740992.0),
      Num(1e308),
      Num(-1e308),
      Num(std::numeric_limits<double>::quiet_NaN()),
      Num(std::numeric_limits<double>::infinity()),
      Num(-std::numeric_limits<double>::infinity()),
      Num(0.5),
      Num(9999),  // large but plausible: a radius, a size, a count
      Text(""),
      Text(std::string(kHugeText, 'x')),
      Text("\xff\xfe\xc3(\xed\xa0\x80\xf8\x88\x80\x80\x80"),
      Arg{Kind::kTable, 0, {}},
      Arg{Kind::kFieldTable, 0, {}},
      Arg{Kind::kFunction, 0, {}},
      Num(77777),  // an id no object has
  };
  return kOdd;
}

// Values a command would be given in an applet: small counts and sizes,
// the ids the set-up gives its objects (1 and 2), a byte, a file name in
// the scratch folder, a word and an open mode. (Sizes from colours such as
// $FF8040 made objects so large that any later call on them ran past the
// time limit; the odd values still bring large numbers.)
const std::vector<Arg>& PlausibleValues() {
  static const std::vector<Arg> kPlausible = {
      Num(1),  Num(1),   Num(1),   Num(2),           Num(3),       Num(10),
      Num(32), Num(100), Num(255), Text("fuzz.txt"), Text("test"), Num(1004),
  };
  return kPlausible;
}

// The arguments of one call: a function of the seed, the command's name and
// the round only, so any call can be made again alone (--only, --round).
// Round 0 passes nothing; the next rounds put each odd value first with
// plausible ones behind it, then each odd value at a later place, then two
// odd values, then a mix.
std::vector<Arg> MakeArgs(std::uint64_t seed, const std::string& name, long round) {
  std::uint64_t rng =
      seed ^ HashText(Lower(name)) ^ (static_cast<std::uint64_t>(round) * 0xD1B54A32D192ED03ULL);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(SplitMix(&rng) % n); };
  const std::vector<Arg>& odd = OddValues();
  const std::vector<Arg>& plausible = PlausibleValues();
  auto some = [&] { return plausible[pick(plausible.size())]; };
  std::vector<Arg> args;
  const long n = static_cast<long>(odd.size());
  if (round == 0) return args;
  if (round <= n) {
    args.push_back(odd[round - 1]);
    for (std::size_t i = pick(6); i > 0; i--) args.push_back(some());
    return args;
  }
  if (round <= 2 * n) {
    std::size_t place = 1 + pick(4);
    for (std::size_t i = 0; i < place; i++) args.push_back(some());
    args.push_back(odd[round - n - 1]);
    for (std::size_t i = pick(3); i > 0; i--) args.push_back(some());
    return args;
  }
  if (round <= 4 * n) {
    std::size_t count = 2 + pick(5);
    for (std::size_t i = 0; i < count; i++) args.push_back(some());
    std::size_t a = pick(count), b = pick(count);
    if (a == b) b = (a + 1) % count;
    args[a] = odd[pick(odd.size())];
    args[b] = odd[pick(odd.size())];
    return args;
  }
  std::size_t count = pick(9);
  for (std::size_t i = 0; i < count; i++) args.push_back(pick(3) == 0 ? odd[pick(odd.size())] : some());
  return args;
}

std::string Describe(const Arg& a) {
  char buffer[64];
  switch (a.kind) {
    case Kind::kNil: return "Nil";
    case Kind::kNumber:
      if (std::isnan(a.number)) return "NaN";
      if (std::isinf(a.number)) return a.number > 0 ? "Inf" : "-Inf";
      std::snprintf(buffer, sizeof(buffer), "%.17g", a.number);
      return buffer;
    case Kind::kText: {
      if (a.text.size() == kHugeText) return "RepeatStr(\"x\", " + std::to_string(kHugeText) + ")";
      std::string out = "\"";
      for (unsigned char c : a.text) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
          out += static_cast<char>(c);
        } else {
          std::snprintf(buffer, sizeof(buffer), "\\x%02X", c);
          out += buffer;
        }
      }
      return out + "\"";
    }
    case Kind::kTable: return "{}";
    case Kind::kFieldTable: return "{1, \"a\", x = 2, id = 1}";
    case Kind::kFunction: return "Function() EndFunction";
  }
  return "?";
}

std::string DescribeCall(const std::string& name, const std::vector<Arg>& args) {
  std::string out = name + "(";
  for (std::size_t i = 0; i < args.size(); i++) out += (i ? ", " : "") + Describe(args[i]);
  return out + ")";
}

// ---- Sequences: an async draw job, then what frees what it draws on ---------------

// A sequence is an entry of the command list (library "sequence", named
// "Starter+Freer"): it makes the objects' state ready, starts an async
// draw job of one kind, calls a command that frees or rebuilds what the
// job draws on (its layer, the picture, the display), steps and seeks the
// job, and finishes it, cancels it or leaves it to the end of the applet.
// The round picks the variant: layers on, layers off, or the job on a
// picture whose free waits until it is no longer shown; and how it ends.

// An argument of a sequence's call: a number, a text, the job's handle or
// a table of number fields ({async = 1, type = 4}).
struct SeqArg {
  enum class Kind { kNumber, kText, kJob, kOptions } kind = Kind::kNumber;
  double number = 0;
  std::string text;
  std::vector<std::pair<std::string, double>> fields;
};
struct SeqCall {
  std::string name;
  std::vector<SeqArg> args;
  bool keepsJob = false;  // its first result is the job's handle
};

SeqArg N(double n) { return {SeqArg::Kind::kNumber, n, {}, {}}; }
SeqArg Job() { return {SeqArg::Kind::kJob, 0, {}, {}}; }
SeqArg Options(std::vector<std::pair<std::string, double>> fields) {
  return {SeqArg::Kind::kOptions, 0, {}, std::move(fields)};
}
SeqCall C(std::string name, std::vector<SeqArg> args = {}) {
  return {std::move(name), std::move(args), false};
}

// What the set-up made: brush 2 (16 x 16), text object 1, anim 1, sprite
// 1, picture 2; the display is 96 x 64.
struct JobStarter {
  const char* name;
  bool layers;    // needs layers on
  bool noLayers;  // needs layers off
  std::vector<SeqCall> (*calls)(double effect);
};

std::vector<SeqArg> MoveArgs(double id) {
  return {N(id), N(0), N(0), N(70), N(50), Options({{"async", 1}, {"speed", 3}})};
}
SeqArg FxOptions(double effect) { return Options({{"type", effect}, {"async", 1}, {"speed", 2}}); }
SeqCall Starting(SeqCall c) {
  c.keepsJob = true;
  return c;
}

const std::vector<JobStarter>& JobStarters() {
  static const std::vector<JobStarter> kList = {
      {"MoveBrush", false, false, [](double) { return std::vector{Starting(C("MoveBrush", MoveArgs(2)))}; }},
      {"MoveLayer", true, false,
       [](double) {
         return std::vector{C("DisplayBrush", {N(2), N(4), N(4)}), Starting(C("MoveLayer", MoveArgs(1)))};
       }},
      {"MoveTextObject", false, false,
       [](double) { return std::vector{Starting(C("MoveTextObject", MoveArgs(1)))}; }},
      {"MoveAnim", false, false, [](double) { return std::vector{Starting(C("MoveAnim", MoveArgs(1)))}; }},
      {"MoveSprite", false, true, [](double) { return std::vector{Starting(C("MoveSprite", MoveArgs(1)))}; }},
      {"DisplayBrushFX", false, false,
       [](double e) {
         return std::vector{Starting(C("DisplayBrushFX", {N(2), N(8), N(8), FxOptions(e)}))};
       }},
      {"DisplayTextObjectFX", false, false,
       [](double e) {
         return std::vector{Starting(C("DisplayTextObjectFX", {N(1), N(8), N(8), FxOptions(e)}))};
       }},
      {"DisplayBGPicPartFX", false, false,
       [](double e) {
         return std::vector{
             Starting(C("DisplayBGPicPartFX", {N(2), N(0), N(0), N(32), N(24), FxOptions(e)}))};
       }},
      {"ShowLayerFX", true, false,
       [](double e) {
         return std::vector{C("DisplayBrush", {N(2), N(4), N(4)}), C("HideLayer", {N(1)}),
                            Starting(C("ShowLayerFX", {N(1), FxOptions(e)}))};
       }},
      {"RemoveLayerFX", true, false,
       [](double e) {
         return std::vector{C("DisplayBrush", {N(2), N(4), N(4)}),
                            Starting(C("RemoveLayerFX", {N(1), FxOptions(e)}))};
       }},
      {"DisplayTransitionFX", false, false,
       [](double e) {
         return std::vector{Starting(C("DisplayTransitionFX", {N(2), FxOptions(e)}))};
       }},
      {"PlayAnim", false, false,
       [](double) {
         return std::vector{
             Starting(C("PlayAnim", {N(1), N(8), N(8), Options({{"async", 1}, {"times", 0}})}))};
       }},
  };
  return kList;
}

struct JobFreer {
  const char* name;
  std::vector<SeqCall> calls;
};

// Commands that free or rebuild what a job draws on.
const std::vector<JobFreer>& JobFreers() {
  static const std::vector<JobFreer> kList = {
      {"ChangeDisplaySize", {C("ChangeDisplaySize", {N(48), N(40)})}},
      {"SetDisplayAttributes", {C("SetDisplayAttributes", {Options({{"width", 80}, {"height", 60}})})}},
      {"DisplayBGPic", {C("DisplayBGPic", {N(2)})}},
      {"FreeBGPic", {C("FreeBGPic", {N(2)})}},
      {"CreateBGPic", {C("CreateBGPic", {N(2), N(64), N(48), N(0x203040)})}},
      // A picture switch: the one shown before goes when its free waited.
      {"SwitchBGPic", {C("CreateBGPic", {N(3), N(64), N(48), N(0x304050)}), C("DisplayBGPic", {N(3)})}},
      {"FreeLayers", {C("FreeLayers")}},
      {"FreeLayersAway", {C("FreeLayers", {N(0)})}},
      {"RemoveLayer", {C("RemoveLayer", {N(1)})}},
      {"Undo", {C("Undo", {N(3), N(2)})}},
      {"Cls", {C("Cls")}},
      {"ClearScreen", {C("ClearScreen", {N(24), N(0), N(2)})}},
      {"DisableLayers", {C("DisableLayers")}},
      {"SetLayerStyle", {C("SetLayerStyle", {N(1), Options({{"x", 3}, {"width", 30}})})}},
      {"FreeBrush", {C("FreeBrush", {N(2)})}},
      {"FreeTextObject", {C("FreeTextObject", {N(1)})}},
      {"FreeAnim", {C("FreeAnim", {N(1)})}},
      {"FreeSprite", {C("FreeSprite", {N(1)})}},
      {"CloseDisplay", {C("CloseDisplay", {N(1)}), C("OpenDisplay", {N(1)})}},
      {"FreeDisplay", {C("SelectDisplay", {N(2)}), C("FreeDisplay", {N(1)}), C("SelectDisplay", {N(1)})}},
  };
  return kList;
}

std::vector<Command> SequenceCommands() {
  std::vector<Command> all;
  for (const JobStarter& s : JobStarters())
    for (const JobFreer& f : JobFreers())
      all.push_back({std::string(s.name) + "+" + f.name, kSequenceLibrary});
  return all;
}

// The calls of one sequence for a round, or none when the name is no
// sequence.
std::vector<SeqCall> SequenceCalls(const std::string& name, long round) {
  const std::size_t plus = name.find('+');
  if (plus == std::string::npos) return {};
  const JobStarter* starter = nullptr;
  const JobFreer* freer = nullptr;
  for (const JobStarter& s : JobStarters())
    if (Lower(s.name) == Lower(name.substr(0, plus))) starter = &s;
  for (const JobFreer& f : JobFreers())
    if (Lower(f.name) == Lower(name.substr(plus + 1))) freer = &f;
  if (starter == nullptr || freer == nullptr) return {};
  // Layers on, layers off, or (with layers) on picture 2 after its free,
  // which waits while it is shown.
  int place = static_cast<int>(round % 3);
  if (starter->layers && place == 1) place = 0;
  if (starter->noLayers) place = 1;
  const int ending = static_cast<int>((round / 3) % 3);
  static const double kEffects[] = {4, 24, 30, 47, 56, 115, 82, 38};
  const double effect = kEffects[static_cast<std::size_t>(round / 9) % std::size(kEffects)];
  std::vector<SeqCall> calls;
  // What the sequence before may have left: a display of another size, a
  // job, the layers. Each call may fail; the sequence goes on.
  calls.push_back(C("ChangeDisplaySize", {N(96), N(64)}));
  calls.push_back(C("FreeLayers", {N(0)}));
  if (place == 1) {
    calls.push_back(C("DisableLayers"));
  } else {
    calls.push_back(C("EnableLayers"));
    if (place == 2) {
      calls.push_back(C("CreateBGPic", {N(2), N(64), N(48), N(0x203040)}));
      calls.push_back(C("DisplayBGPic", {N(2)}));
      calls.push_back(C("FreeBGPic", {N(2)}));
    }
  }
  for (SeqCall& c : starter->calls(effect)) calls.push_back(std::move(c));
  calls.push_back(C("AsyncDrawFrame", {Job()}));
  for (const SeqCall& c : freer->calls) calls.push_back(c);
  calls.push_back(C("AsyncDrawFrame", {Job()}));
  calls.push_back(C("AsyncDrawFrame", {Job(), N(3)}));
  calls.push_back(C("AsyncDrawFrame", {Job()}));
  if (ending == 0) calls.push_back(C("FinishAsyncDraw", {Job()}));
  if (ending == 1) calls.push_back(C("CancelAsyncDraw", {Job()}));
  // Else the job is left running: the end of the applet ends it.
  return calls;
}

std::string DescribeSeqArg(const SeqArg& a) {
  char buffer[64];
  switch (a.kind) {
    case SeqArg::Kind::kNumber: std::snprintf(buffer, sizeof buffer, "%.17g", a.number); return buffer;
    case SeqArg::Kind::kText: return "\"" + a.text + "\"";
    case SeqArg::Kind::kJob: return "job";
    case SeqArg::Kind::kOptions: {
      std::string out = "{";
      for (std::size_t i = 0; i < a.fields.size(); i++) {
        std::snprintf(buffer, sizeof buffer, "%s%s = %.17g", i ? ", " : "", a.fields[i].first.c_str(),
                      a.fields[i].second);
        out += buffer;
      }
      return out + "}";
    }
  }
  return "?";
}

std::string DescribeSequence(const std::vector<SeqCall>& calls) {
  std::string out;
  for (const SeqCall& c : calls) {
    if (!out.empty()) out += "; ";
    out += c.keepsJob ? "job = " + c.name + "(" : c.name + "(";
    for (std::size_t i = 0; i < c.args.size(); i++) out += (i ? ", " : "") + DescribeSeqArg(c.args[i]);
    out += ")";
  }
  return out;
}

// ---- The child: the player with the driver command ---------------------------------

// Progress records the child writes to the supervisor before each step.
struct Progress {
  std::int64_t position;
  std::int32_t what;  // one of the values below
  std::int32_t pad;
};
constexpr std::int32_t kStepCall = 0;
constexpr std::int32_t kStepSetup = 1;
constexpr std::int32_t kStepDone = 2;

// Objects are made again this often, since the calls free them.
constexpr long kSetupEvery = 100;

// The largest file a child may write.
constexpr rlim_t kFileSizeLimit = rlim_t{64} << 20;

// Memory the calls may hold beyond what the player held at the first call.
constexpr std::size_t kMemoryRoom = std::size_t{256} << 20;

std::size_t AllocatedBytes() {
#if defined(QZ_SANITIZE)
  return __sanitizer_get_current_allocated_bytes();
#else
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

struct ChildConfig {
  std::string mode;  // "list": write the registered commands and end; "run"
  std::string commandFile;
  std::uint64_t seed = 1;
  long start = 0;
  long end = 0;
  std::int64_t deadlineNs = 0;
  int progressFd = -1;
  std::set<std::string> skip;  // lower-case names
  std::vector<Command> commands;
};
ChildConfig g_child;
const VmCommandEntry* g_extra = nullptr;
LibraryOpenFunction g_wrappedOpen = nullptr;

int FuzzFunction(VmState*) { return 0; }

void PushArg(VmState* state, const Arg& a) {
  switch (a.kind) {
    case Kind::kNil: VmPushNil(state); break;
    case Kind::kNumber: VmPushNumber(state, a.number); break;
    case Kind::kText: VmPushLString(state, a.text.data(), a.text.size()); break;
    case Kind::kTable: VmNewTable(state); break;
    case Kind::kFieldTable:
      // {1, "a", x = 2, id = 1}: list items from index 0, then two fields.
      VmNewTable(state);
      VmPushNumber(state, 1);
      VmRawSetI(state, -2, 0);
      VmPushString(state, "a");
      VmRawSetI(state, -2, 1);
      for (const char* key : {"x", "id"}) {
        VmPushString(state, key);
        VmPushNumber(state, key[0] == 'x' ? 2 : 1);
        VmRawSet(state, -3);
      }
      break;
    case Kind::kFunction: VmPushCClosure(state, FuzzFunction, 0); break;
  }
}

void PushSeqArg(VmState* state, const SeqArg& a, int job) {
  switch (a.kind) {
    case SeqArg::Kind::kNumber: VmPushNumber(state, a.number); break;
    case SeqArg::Kind::kText: VmPushString(state, a.text.c_str()); break;
    case SeqArg::Kind::kJob: VmPushValue(state, job); break;
    case SeqArg::Kind::kOptions:
      VmNewTable(state);
      for (const auto& [key, value] : a.fields) {
        VmPushString(state, key.c_str());
        VmPushNumber(state, value);
        VmRawSet(state, -3);
      }
      break;
  }
}

// Makes a sequence's calls, each in a protected call (a failure is a normal
// result), the job's handle kept in a stack slot (nil until a starter
// returned one).
void RunSequence(VmState* state, const std::vector<SeqCall>& calls) {
  const int base = VmGetTop(state);
  VmPushNil(state);
  const int job = base + 1;
  for (const SeqCall& c : calls) {
    VmPushString(state, Lower(c.name).c_str());
    VmGetTable(state, VM_GLOBALSINDEX);
    if (VmType(state, -1) != VM_TFUNCTION) {
      VmSetTop(state, job);
      continue;
    }
    for (const SeqArg& a : c.args) PushSeqArg(state, a, job);
    const int failed = VmPCall(state, static_cast<int>(c.args.size()), 1, 0);
    if (c.keepsJob && failed == 0) VmReplace(state, job);
    VmSetTop(state, job);
    GetRuntimeAttributes().quit.store(0);
  }
  VmSetTop(state, base);
}

void Report(std::int64_t position, std::int32_t what) {
  Progress p{position, what, 0};
  if (!WriteAll(g_child.progressFd, &p, sizeof(p))) _exit(3);
}

// Every call runs in a protected call: an error is a normal result. Run
// with the script's set-up function as the first argument, which it calls
// again every few calls.
int CmdFuzzRun(VmState* state) {
  if (g_child.mode == "list") {
    bool written = WriteCommands(g_child.commandFile, RegisteredCommands(g_extra));
    Report(0, written ? kStepDone : kStepCall);
    return 0;
  }
  if (!ReadCommands(g_child.commandFile, &g_child.commands) || g_child.commands.empty()) {
    std::fprintf(stderr, "qzcmdfuzz: cannot read %s\n", g_child.commandFile.c_str());
    return 0;
  }
  const int base = VmGetTop(state);
  const long count = static_cast<long>(g_child.commands.size());
  const std::size_t baseline = AllocatedBytes();
  long position = g_child.start;
  for (; position < g_child.end; position++) {
    if (NowNs() >= g_child.deadlineNs) break;
    // Calls that made huge objects would make every later call on them
    // slow: a fresh player goes on instead.
    if (position > g_child.start && AllocatedBytes() > baseline + kMemoryRoom) break;
    const Command& command = g_child.commands[static_cast<std::size_t>(position % count)];
    if (g_child.skip.count(Lower(command.name))) continue;
    if (position == g_child.start || position % kSetupEvery == 0) {
      Report(position, kStepSetup);
      if (VmType(state, 1) == VM_TFUNCTION) {
        VmPushValue(state, 1);
        VmPCall(state, 0, 0, 0);
      }
      VmSetTop(state, base);
      GetRuntimeAttributes().quit.store(0);
    }
    // Random effects and colours repeat when the call is made again alone.
    SeedRandom(static_cast<std::int64_t>(g_child.seed ^ HashText(Lower(command.name)) ^
                                         static_cast<std::uint64_t>(position / count)));
    if (command.library == kSequenceLibrary) {
      Report(position, kStepCall);
      RunSequence(state, SequenceCalls(command.name, position / count));
      VmSetTop(state, base);
      continue;
    }
    std::vector<Arg> args = MakeArgs(g_child.seed, command.name, position / count);
    Report(position, kStepCall);
    VmPushString(state, Lower(command.name).c_str());
    VmGetTable(state, VM_GLOBALSINDEX);
    if (VmType(state, -1) != VM_TFUNCTION) {
      VmSetTop(state, base);
      continue;
    }
    for (const Arg& a : args) PushArg(state, a);
    VmPCall(state, static_cast<int>(args.size()), 0, 0);
    VmSetTop(state, base);
    // A failed command at the top level asks the player to quit; here the
    // next call goes on.
    GetRuntimeAttributes().quit.store(0);
  }
  Report(position, kStepDone);
  return 0;
}

// The last library's open also registers the driver and the extra commands.
int OpenWithDriver(VmState* state) {
  if (g_wrappedOpen != nullptr)
    if (int code = g_wrappedOpen(state)) return code;
  auto global = [state](const char* name, VmCFunction handler) {
    VmPushString(state, Lower(name).c_str());
    VmPushCClosure(state, handler, 0);
    VmSetTable(state, VM_GLOBALSINDEX);
  };
  global("CmdFuzzRun", CmdFuzzRun);
  for (const VmCommandEntry* r = g_extra; r && r->name; r++) global(r->name, r->handler);
  return 0;
}

bool ParseChildConfig(const char* text, ChildConfig* c) {
  // "mode commandfile seed start end deadlineNs fd skip1,skip2,..."
  std::istringstream in(text);
  std::string skip;
  in >> c->mode >> c->commandFile >> c->seed >> c->start >> c->end >> c->deadlineNs >> c->progressFd >> skip;
  if (!in && !in.eof()) return false;
  std::size_t at = 0;
  while (at < skip.size()) {
    std::size_t comma = skip.find(',', at);
    if (comma == std::string::npos) comma = skip.size();
    if (comma > at && skip.substr(at, comma - at) != "-") c->skip.insert(skip.substr(at, comma - at));
    at = comma + 1;
  }
  return c->progressFd >= 0;
}

int RunChild(int argc, char** argv, const char* config) {
  if (!ParseChildConfig(config, &g_child)) {
    std::fprintf(stderr, "qzcmdfuzz: bad child configuration\n");
    return 2;
  }
  fcntl(g_child.progressFd, F_SETFD, FD_CLOEXEC);
  unsetenv("QZCMDFUZZ_CHILD");
  std::span<const LibraryModule* const> player = PlayerLibraries();
  std::vector<const LibraryModule*> libraries(player.begin(), player.end());
  static LibraryModule last;
  last = *libraries.back();
  g_wrappedOpen = last.open;
  last.open = OpenWithDriver;
  libraries.back() = &last;
  InstallPlayerParts(libraries);
  return RunPlayer(argc, argv);
}

// ---- The supervisor ---------------------------------------------------------------

const char kSetupScript[] = R"(-- Objects for the calls to find: ids 1 (and 2), made again now and then.
function Setup()
  -- Frames do not wait for the display's rate: transitions and moves at
  -- their slowest speed still end within the time limit.
  ?SetFPSLimit(2000000000)
  ?CreateBrush(1, 64, 64, $FF8040)
  ?CreateBrush(2, 16, 16, $102030)
  ?CreateBGPic(2, 64, 48, $203040)
  ?CreateTextObject(1, "Fuzz")
  ?CreateAnim(1, 1, 32, 32, 2, 2)
  ?CreateSprite(1, 3, 1)
  ?OpenFile(1, "fuzz.dat", 1004)
  ?OpenFile(2, "fuzz.txt")
  ?OpenDirectory(1, ".")
  ?AllocMem(1, 256)
  ?CreateSample(1, {1000, -1000, 32767, -32768, 0, 5}, 8000, 3)
  ?CreateMusic(1, 8000, 3)
  ?StartPath(1)
  ?MoveTo(1, 0, 0)
  ?LineTo(1, 10, 10)
  ?CreateClipRegion(1, 14, 0, 0, 32, 32)
  ?StartTimer(1)
  ?CreateButton(1, 0, 0, 20, 20)
  ?OpenFont(1, ":::default_bitmap", 8)
  ?CreateDisplay(2, {width = 64, height = 48})
  ?CreateMenu(1, {{"File", {{"Item", id = "item"}}}})
  ?EnableLayers()
  code, found = ?LayerExists("fuzz")
  if code == 0 and found == 0 then
    ?DisplayBrush(1, 0, 0)
    ?SetLayerName(1, "fuzz")
  end
end
CmdFuzzRun(Setup)
)";

struct Finding {
  std::string what;    // "crash (signal 11)", "time-out", ...
  std::string call;    // the call, or the step
  std::string report;  // the sanitizer's main lines
};

struct Supervisor {
  std::string self;
  std::string scratch;
  std::string applet;
  std::string commandFile;
  std::uint64_t seed = 1;
  double timeout = 2.0;
  std::vector<Command> commands;
  std::set<std::string> skip;
  std::map<std::string, int> findingsOf;  // per command (lower case)
  int perCommand = 1;
  std::vector<Finding> findings;
  std::vector<std::string> notes;  // time-outs of long-running commands
  long calls = 0;
  int children = 0;
};

bool MakeScratch(Supervisor* s, std::string* error) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qzcmdfuzz-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    *error = "cannot make a scratch folder: " + std::string(std::strerror(errno));
    return false;
  }
  s->scratch = buffer.data();
  mkdir((s->scratch + "/tmp").c_str(), 0700);
  mkdir((s->scratch + "/work").c_str(), 0700);
  Bytes text(std::begin("fuzz\nline two\n"), std::end("fuzz\nline two\n") - 1);
  WriteFileBytes(s->scratch + "/work/fuzz.txt", text, false);
  WriteFileBytes(s->scratch + "/fuzz.qzl", Bytes(std::begin(kSetupScript), std::end(kSetupScript) - 1),
                 false);
  Bytes container;
  // A small display keeps every full-display transition short.
  std::string spec =
      "version 7 1\ntitle \"cmdfuzz\"\ndecl display id=1 width=96 height=64 title=\"cmdfuzz\"\n"
      "chunk \"fuzz.qzl\"\n";
  if (!BuildApplet(spec, s->scratch, &container, error)) return false;
  s->applet = s->scratch + "/cmdfuzz.qza";
  if (!WriteFileBytes(s->applet, container, false)) {
    *error = "cannot write " + s->applet;
    return false;
  }
  return true;
}

void RemoveTree(const std::string& path) {
  pid_t pid = fork();
  if (pid == 0) {
    execlp("rm", "rm", "-rf", path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid > 0) waitpid(pid, nullptr, 0);
}

// The lines of a sanitizer report worth keeping in the summary.
std::string KeepReport(const std::string& output) {
  std::string kept;
  std::size_t at = 0;
  int frames = 0;
  bool inReport = false;
  while (at < output.size()) {
    std::size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(at, end - at);
    at = end + 1;
    bool head = line.find("ERROR: AddressSanitizer") != std::string::npos ||
                line.find("ERROR: LeakSanitizer") != std::string::npos ||
                line.find("runtime error:") != std::string::npos ||
                line.find("AddressSanitizer:DEADLYSIGNAL") != std::string::npos;
    if (head) {
      inReport = true;
      frames = 0;
      kept += "    " + line + "\n";
      continue;
    }
    if (!inReport) continue;
    std::size_t hash = line.find_first_not_of(' ');
    if (hash != std::string::npos && line[hash] == '#' && frames < 8) {
      kept += "    " + line + "\n";
      frames++;
    } else if (line.rfind("SUMMARY:", 0) == 0) {
      kept += "    " + line + "\n";
      inReport = false;
    }
  }
  if (kept.size() > 6000) kept.resize(6000);
  return kept;
}

enum class ChildEnd { kDone, kDied, kTimedOut, kNoStart };

struct ChildResult {
  ChildEnd end = ChildEnd::kDied;
  long lastPosition = -1;
  long nextPosition = -1;  // where a child that ended early wants the next one to go on
  std::int32_t lastStep = kStepCall;
  int status = 0;
  std::string output;
};

ChildResult RunOneChild(Supervisor* s, const char* mode, long start, long end, std::int64_t deadlineNs) {
  ChildResult result;
  int progress[2], errors[2];
  if (pipe(progress) != 0 || pipe(errors) != 0) {
    result.end = ChildEnd::kNoStart;
    result.output = "pipe: " + std::string(std::strerror(errno));
    return result;
  }
  std::string skip;
  for (const std::string& name : s->skip) skip += (skip.empty() ? "" : ",") + name;
  if (skip.empty()) skip = "-";
  char config[256];
  std::snprintf(config, sizeof(config), " %llu %ld %ld %lld %d ", static_cast<unsigned long long>(s->seed),
                start, end, static_cast<long long>(deadlineNs), progress[1]);
  std::string configText = mode + (" " + s->commandFile) + config + skip;
  std::string work = s->scratch + "/work";
  std::string tmp = s->scratch + "/tmp";
  std::string outFile = s->scratch + "/player-out.txt";
  pid_t pid = fork();
  if (pid < 0) {
    result.end = ChildEnd::kNoStart;
    result.output = "fork: " + std::string(std::strerror(errno));
    return result;
  }
  if (pid == 0) {
    close(progress[0]);
    close(errors[0]);
    int null = open("/dev/null", O_RDWR);
    int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(null, 0);
    dup2(out >= 0 ? out : null, 1);
    dup2(errors[1], 2);
    if (chdir(work.c_str()) != 0) _exit(126);
    // Files stay small: a far Seek and a write would make a sparse file of
    // gigabytes that every later whole-file read takes seconds over. A
    // write past the limit fails (EFBIG) instead of raising SIGXFSZ.
    rlimit files{kFileSizeLimit, kFileSizeLimit};
    setrlimit(RLIMIT_FSIZE, &files);
    signal(SIGXFSZ, SIG_IGN);
    setenv("QZCMDFUZZ_CHILD", configText.c_str(), 1);
    setenv("LANG", "C", 1);
    setenv("HOME", work.c_str(), 1);
    setenv("QZ_NO_REALTIME", "1", 1);
    // A time-out is ended with SIGABRT to the main thread: the sanitizer
    // then prints where it was.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string options = std::string(asan ? asan : "") + ":handle_abort=1:detect_leaks=0";
    setenv("ASAN_OPTIONS", options.c_str(), 1);
    const char* ubsan = std::getenv("UBSAN_OPTIONS");
    setenv("UBSAN_OPTIONS", (std::string(ubsan ? ubsan : "") + ":print_stacktrace=1").c_str(), 1);
    execl(s->self.c_str(), s->self.c_str(), "-DEBUGDEVICE", "stdout", "-QUIET", "-TEMPDIR", tmp.c_str(),
          s->applet.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(progress[1]);
  close(errors[1]);
  if (std::strcmp(mode, "run") == 0) s->children++;
  bool started = false;
  bool done = false;
  bool timedOut = false;
  bool progressOpen = true, errorsOpen = true;
  std::int64_t lastNs = NowNs();
  std::int64_t lastCpuNs = 0;
  // A call is over its limit when it has used that much processor time, so
  // that a machine busy with other work does not turn a slow call into a
  // finding; one that waits without using the processor (a hang) is over
  // it after four times that long on the clock.
  const std::int64_t callLimit = LimitNs(s->timeout);
  const std::int64_t startLimit = 60LL * 1000000000;  // a sanitizer build on a busy machine
  std::int64_t killAt = 0;
  std::int64_t giveUpAt = 0;
  while (progressOpen || errorsOpen) {
    pollfd fds[2];
    int n = 0;
    if (progressOpen) fds[n++] = {progress[0], POLLIN, 0};
    if (errorsOpen) fds[n++] = {errors[0], POLLIN, 0};
    int ready = poll(fds, n, 100);
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < n && ready > 0; i++) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (fds[i].fd == progress[0]) {
        Progress p{};
        ssize_t got = read(progress[0], &p, sizeof(p));
        if (got == static_cast<ssize_t>(sizeof(p))) {
          lastNs = NowNs();
          lastCpuNs = ChildCpuNs(pid);
          started = true;
          if (p.what == kStepDone) {
            done = true;
            result.nextPosition = p.position;
          } else {
            if (p.what == kStepCall && (result.lastPosition != p.position || result.lastStep != kStepCall))
              s->calls++;
            result.lastPosition = p.position;
            result.lastStep = p.what;
          }
        } else if (got == 0 || (got < 0 && errno != EINTR)) {
          progressOpen = false;
        }
      } else {
        char buffer[4096];
        ssize_t got = read(errors[0], buffer, sizeof(buffer));
        if (got > 0) {
          fwrite(buffer, 1, static_cast<std::size_t>(got), stderr);
          result.output.append(buffer, static_cast<std::size_t>(got));
          if (result.output.size() > (1u << 20)) result.output.erase(0, result.output.size() - (1u << 19));
        } else if (got == 0 || errno != EINTR) {
          errorsOpen = false;
        }
      }
    }
    std::int64_t now = NowNs();
    // Start-up and the object set-up make many calls: they get the start-up's room.
    const bool setUp = !started || result.lastStep == kStepSetup;
    bool overLimit = false;
    if (!done && !timedOut) {
      if (setUp) {
        overLimit = now - lastNs > startLimit;
      } else {
        // The call under way is the command at the last position reported.
        const Command& c = s->commands[static_cast<std::size_t>(result.lastPosition) % s->commands.size()];
        const std::int64_t limit =
            result.lastStep == kStepCall ? LimitNs(CallLimitOf(c.name, s->timeout)) : callLimit;
        if (now - lastNs > limit) {
          const std::int64_t cpu = ChildCpuNs(pid);
          overLimit = now - lastNs > 4 * limit || cpu < 0 || lastCpuNs < 0 || cpu - lastCpuNs > limit;
        }
      }
    }
    if (overLimit) {
      timedOut = true;
      syscall(SYS_tgkill, pid, pid, SIGABRT);
      killAt = now + 10LL * 1000000000;
    }
    // A shutdown that does not end is ended the same way; its status tells.
    if (done && killAt == 0 && !timedOut && now - lastNs > startLimit) {
      syscall(SYS_tgkill, pid, pid, SIGABRT);
      killAt = now + 10LL * 1000000000;
      lastNs = killAt;
    }
    if (killAt != 0 && now > killAt) {
      kill(pid, SIGKILL);
      killAt = 0;
      giveUpAt = now + 5LL * 1000000000;
    }
    // Anything the player started may still hold the pipes.
    if (giveUpAt != 0 && now > giveUpAt) break;
  }
  close(progress[0]);
  close(errors[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  result.status = status;
  if (timedOut)
    result.end = ChildEnd::kTimedOut;
  else if (!started)
    result.end = ChildEnd::kNoStart;
  else if (done)
    result.end = ChildEnd::kDone;
  else
    result.end = ChildEnd::kDied;
  return result;
}

bool IsLongRunning(const std::string& name) {
  const SlowCommand* s = FindSlow(name);
  return s != nullptr && s->factor == 0;
}

std::string DescribeStatus(int status) {
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "exit status " + std::to_string(WEXITSTATUS(status));
}

// Where a crash happened: the sanitizer's summary line without its report
// number, or the source place of a UBSan report; empty for a time-out.
std::string CrashPlace(const Finding& f) {
  if (f.what.rfind("time-out", 0) == 0) return "";
  std::size_t at = f.report.find("SUMMARY: ");
  if (at != std::string::npos && f.report.compare(at, 30, "SUMMARY: AddressSanitizer: ABRT") != 0)
    return f.report.substr(at, f.report.find('\n', at) - at);
  at = f.report.find(": runtime error:");
  if (at != std::string::npos) {
    std::size_t start = f.report.rfind('\n', at);
    return f.report.substr(start == std::string::npos ? 0 : start + 1,
                           at - (start == std::string::npos ? 0 : start + 1));
  }
  return "";
}

std::string DescribePosition(const Supervisor& s, long position, std::int32_t step) {
  const long count = static_cast<long>(s.commands.size());
  const Command& c = s.commands[static_cast<std::size_t>(position % count)];
  if (step == kStepSetup)
    return "the object set-up before " + c.name + " (round " + std::to_string(position / count) + ")";
  if (c.library == kSequenceLibrary)
    return "the sequence " + DescribeSequence(SequenceCalls(c.name, position / count)) + "  [" + c.name +
           ", round " + std::to_string(position / count) + "; reproduce: --seed " + std::to_string(s.seed) +
           " --only " + c.name + " --round " + std::to_string(position / count) + "]";
  return DescribeCall(c.name, MakeArgs(s.seed, c.name, position / count)) + "  [" + c.library + ", round " +
         std::to_string(position / count) + "; reproduce: --seed " + std::to_string(s.seed) + " --only " +
         c.name + " --round " + std::to_string(position / count) + "]";
}

int Supervise(Supervisor* s, double seconds, long round, long rounds) {
  const long count = static_cast<long>(s->commands.size());
  long position = round >= 0 ? round * count : 0;
  const long end = round >= 0   ? (round + 1) * count
                   : rounds > 0 ? rounds * count
                                : std::numeric_limits<long>::max();
  const std::int64_t deadline = NowNs() + static_cast<std::int64_t>(seconds * 1e9);
  bool failedStart = false;
  long lastSetupFailure = -1;
  while (position < end && NowNs() < deadline) {
    ChildResult r = RunOneChild(s, "run", position, end, deadline);
    if (r.end == ChildEnd::kDone) {
      if (r.status != 0)
        s->findings.push_back({"the player failed at its end (" + DescribeStatus(r.status) + ")",
                               "shutdown after the calls", KeepReport(r.output)});
      // A child that stopped for memory hands over to a fresh one.
      if (r.status != 0 || r.nextPosition <= position) break;
      position = r.nextPosition;
      continue;
    }
    if (r.end == ChildEnd::kNoStart) {
      std::fprintf(
          stderr, "qzcmdfuzz: the player did not start (%s)\n%s", DescribeStatus(r.status).c_str(),
          r.output.size() > 2000 ? r.output.substr(r.output.size() - 2000).c_str() : r.output.c_str());
      failedStart = true;
      break;
    }
    const Command& c = s->commands[static_cast<std::size_t>(r.lastPosition % count)];
    const std::string what =
        r.end == ChildEnd::kTimedOut
            ? TimeOutText(r.lastStep == kStepCall ? CallLimitOf(c.name, s->timeout) : s->timeout)
            : "crash (" + DescribeStatus(r.status) + ")";
    if (r.end == ChildEnd::kTimedOut && r.lastStep == kStepCall && IsLongRunning(c.name)) {
      // Not a finding: the call did what it was asked for, slowly. After a
      // few the command is left out, since each costs a player run.
      s->notes.push_back(DescribePosition(*s, r.lastPosition, r.lastStep));
      std::fprintf(stderr, "\nqzcmdfuzz: note: %s ran past the time limit (it runs long by design)\n",
                   s->notes.back().c_str());
      if (++s->findingsOf[Lower(c.name)] >= 3) s->skip.insert(Lower(c.name));
      position = r.lastPosition + 1;
      if (s->skip.size() >= s->commands.size()) break;
      continue;
    }
    Finding f{what, DescribePosition(*s, r.lastPosition, r.lastStep), KeepReport(r.output)};
    std::fprintf(stderr, "\nqzcmdfuzz: FINDING: %s in %s\n", f.what.c_str(), f.call.c_str());
    s->findings.push_back(f);
    // A command is left out after its findings (one by default); the run
    // goes on behind it.
    if (++s->findingsOf[Lower(c.name)] >= s->perCommand) s->skip.insert(Lower(c.name));
    if (r.lastStep == kStepSetup) {
      // A set-up that fails again from a fresh start would fail forever.
      if (r.lastPosition == lastSetupFailure) break;
      lastSetupFailure = r.lastPosition;
      position = r.lastPosition;
    } else {
      position = r.lastPosition + 1;
    }
    if (s->skip.size() >= s->commands.size()) break;
  }
  std::printf("qzcmdfuzz: seed %llu, %zu commands, %ld calls, %d player runs\n",
              static_cast<unsigned long long>(s->seed), s->commands.size(), s->calls, s->children);
  for (const std::string& n : s->notes)
    std::printf("note: ran past the time limit by design: %s\n", n.c_str());
  // Crashes at one place (one sanitizer summary or one UBSan location) are
  // one fault met by different calls: the first is shown, the others named.
  std::map<std::string, std::vector<const Finding*>> byPlace;
  std::vector<std::vector<const Finding*>*> order;
  for (const Finding& f : s->findings) {
    std::string place = CrashPlace(f);
    if (place.empty()) place = "#" + std::to_string(order.size());
    auto& group = byPlace[place];
    if (group.empty()) order.push_back(&group);
    group.push_back(&f);
  }
  for (const auto* group : order) {
    const Finding& f = *group->front();
    std::printf("FINDING: %s in %s\n%s", f.what.c_str(), f.call.c_str(), f.report.c_str());
    if (group->size() > 1)
      std::printf("    the same place was met by %zu more call(s):\n", group->size() - 1);
    for (std::size_t i = 1; i < group->size() && i <= 8; i++)
      std::printf("      %s\n", (*group)[i]->call.c_str());
  }
  if (failedStart) return 2;
  std::printf("qzcmdfuzz: %zu finding(s) at %zu place(s)\n", s->findings.size(), order.size());
  return s->findings.empty() ? 0 : 1;
}

std::vector<std::string> SplitNames(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t comma = text.find(',', at);
    if (comma == std::string::npos) comma = text.size();
    if (comma > at) out.push_back(text.substr(at, comma - at));
    at = comma + 1;
  }
  return out;
}

// Asks a player for its registered commands and keeps the ones this run
// calls in the command file the children read. 0, or 2 with `error`.
int Prepare(Supervisor* s, const std::string& only, bool list, std::string* error) {
  s->commandFile = s->scratch + "/commands.txt";
  ChildResult r = RunOneChild(s, "list", 0, 0, NowNs() + 120LL * 1000000000);
  std::vector<Command> all;
  if (r.end != ChildEnd::kDone || !ReadCommands(s->commandFile, &all) || all.empty()) {
    Bytes out;
    tools::ReadFileBytes(s->scratch + "/player-out.txt", &out);
    if (out.size() > 2000) out.erase(out.begin(), out.end() - 2000);
    *error = "the player did not list its commands (" + DescribeStatus(r.status) + "):\n" +
             std::string(out.begin(), out.end());
    return 2;
  }
  if (list) {
    for (const Command& c : all) std::printf("%s %s\n", c.library.c_str(), c.name.c_str());
    return 0;
  }
  s->commands = ChooseCommands(all, SplitNames(only), error);
  if (s->commands.empty()) {
    if (error->empty()) *error = "no commands";
    return 2;
  }
  if (!WriteCommands(s->commandFile, s->commands)) {
    *error = "cannot write " + s->commandFile;
    return 2;
  }
  return 0;
}

void Usage() {
  std::fprintf(stderr,
               "usage: qzcmdfuzz [--seed N] [--seconds S] [--only NAME[,NAME...]] [--round R] [--timeout S]\n"
               "                 [--per-command N] [--rounds N] [--list] [--exclusions]\n");
}

}  // namespace

int Main(int argc, char** argv, const VmCommandEntry* extra) {
  g_extra = extra;
  std::string error;
  if (const char* config = std::getenv("QZCMDFUZZ_CHILD")) return RunChild(argc, argv, config);

  Supervisor s;
  double seconds = 60;
  long round = -1;
  long rounds = 0;
  std::string only;
  bool list = false, exclusions = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) return nullptr;
      return argv[++i];
    };
    const char* v = nullptr;
    if (a == "--list") {
      list = true;
    } else if (a == "--exclusions") {
      exclusions = true;
    } else if ((a == "--seed" || a == "--seconds" || a == "--only" || a == "--round" || a == "--timeout" ||
                a == "--per-command" || a == "--rounds") &&
               (v = value()) != nullptr) {
      char* endp = nullptr;
      if (a == "--only") {
        only = v;
        continue;
      }
      double d = std::strtod(v, &endp);
      if (endp == v || *endp != '\0' || !(d >= 0)) {
        Usage();
        return 2;
      }
      if (a == "--seed") s.seed = std::strtoull(v, nullptr, 10);
      if (a == "--seconds") seconds = d;
      if (a == "--round") round = static_cast<long>(d);
      if (a == "--rounds") rounds = static_cast<long>(std::min(d, 1e12));
      if (a == "--timeout") s.timeout = d;
      if (a == "--per-command") s.perCommand = std::max(1, static_cast<int>(d));
    } else {
      Usage();
      return 2;
    }
  }
  if (exclusions) {
    for (const Exclusion& e : Exclusions()) std::printf("%-22s %s\n", e.name, e.reason);
    std::printf("\nCalled, but a time-out is not a finding:\n");
    for (const SlowCommand& s : SlowCommands())
      if (s.factor == 0) std::printf("%-22s %s\n", s.name, s.reason);
    std::printf("\nCalled with a longer time limit:\n");
    for (const SlowCommand& s : SlowCommands())
      if (s.factor > 0) std::printf("%-22s %d times: %s\n", s.name, s.factor, s.reason);
    return 0;
  }
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "qzcmdfuzz: no X display (run it under qzxvfb)\n");
    return 2;
  }
  char own[4096];
  ssize_t n = readlink("/proc/self/exe", own, sizeof(own) - 1);
  if (n <= 0) {
    std::fprintf(stderr, "qzcmdfuzz: cannot find its own program\n");
    return 2;
  }
  own[n] = '\0';
  s.self = own;
  signal(SIGPIPE, SIG_IGN);
  int status = MakeScratch(&s, &error) ? Prepare(&s, only, list, &error) : 2;
  if (status == 2 && !error.empty()) std::fprintf(stderr, "qzcmdfuzz: %s\n", error.c_str());
  if (status == 0 && !list) status = Supervise(&s, seconds, round, rounds);
  if (!s.scratch.empty()) RemoveTree(s.scratch);
  return status;
}

}  // namespace qz::cmdfuzz
