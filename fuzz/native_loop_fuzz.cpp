// The native FOR-loop bodies against the interpreter: a random loop whose
// body is up to nine arithmetic instructions (ADD, SUB, MUL, DIV, MOD on
// registers and number constants, NaNs of either sign and with payloads,
// infinities, zeros of either sign, values near 2^31, now and then a
// numeric string) runs three ways: in the fast loop, where the FORLOOP goes
// round the body natively; with a count hook that never fires, so that
// every instruction is interpreted; and under an idle gated line hook with
// a short stride, so that the native loop meets the interpreter's periodic
// look and hands rounds over. The error code and every register must come
// out the same, numbers bit for bit.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/vm.h"
#include "engine/vm_host.h"
#include "qz_asm.h"

namespace {

constexpr int kRegisters = 8;  // 0-2 the loop's, 3-7 the body's

struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::uint8_t Byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
};

double Bits(std::uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// Values for the body's registers and constants.
double Interesting(std::uint8_t b) {
  static const double kValues[] = {
      0.0,
      -0.0,
      1.0,
      -1.0,
      0.5,
      -2.5,
      3.0,
      7.0,
      -7.0,
      10.0,
      1e300,
      -1e300,
      5e-324,
      2147483647.0,
      -2147483648.0,
      2147483648.0,
      65536.5,
      std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(),
      Bits(0x7FF8000000000000ull),  // NaN
      Bits(0xFFF8000000000000ull),  // -NaN
      Bits(0x7FF8000000000123ull),  // NaN with a payload
      Bits(0xFFFC0000000ABCDEull),  // -NaN with a payload
      Bits(0x7FF0000000000001ull),  // signalling NaN
  };
  constexpr std::size_t n = sizeof kValues / sizeof kValues[0];
  return kValues[b % n];
}

// The constant's text for the assembler (strtod reads "nan", "-nan", "inf").
std::string ConstantText(double d) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  return buf;
}

struct Case {
  std::string text;  // the function, taking the eight registers as parameters
  double args[kRegisters];
  int stringArg = -1;  // a register passed as this numeric string
  std::string stringValue;
};

Case Build(Input& in) {
  Case c;
  // The loop: a finite start, a step that cannot stall it, a limit some
  // rounds away (or NaN).
  static const double kFrom[] = {0, 1, -3, 0.5, 2147483000.0, -2147483000.0, 1e15};
  static const double kStep[] = {1, -1, 0.5, -0.25, 3, -7, 1000, std::nan(""), -std::nan("")};
  double from = kFrom[in.Byte() % (sizeof kFrom / sizeof kFrom[0])];
  double step = kStep[in.Byte() % (sizeof kStep / sizeof kStep[0])];
  int rounds = in.Byte() % 48;
  double limit = from + step * rounds;
  if (in.Byte() % 16 == 0) limit = std::nan("");
  c.args[0] = from;
  c.args[1] = limit;
  c.args[2] = step;
  for (int r = 3; r < kRegisters; r++) c.args[r] = Interesting(in.Byte());
  if (std::uint8_t s = in.Byte(); s % 8 == 0) {
    // A register that holds a numeric string until the body writes it.
    c.stringArg = 3 + s / 8 % 5;
    c.stringValue = s & 0x80 ? "8" : " -2.5 ";
  }
  // Constants: k0 the neutral 0 the prologue uses, then a few others.
  std::vector<double> konst{0};
  int nk = 1 + in.Byte() % 4;
  for (int k = 0; k < nk; k++) konst.push_back(Interesting(in.Byte()));
  // The body.
  static const char* const kOps[] = {"ADD", "SUB", "MUL", "DIV", "MOD"};
  int n = 1 + in.Byte() % 9;
  std::string body;
  for (int k = 0; k < n; k++) {
    std::uint8_t op = in.Byte();
    std::uint8_t a = in.Byte();
    std::uint8_t b = in.Byte();
    std::uint8_t cc = in.Byte();
    auto operand = [&](std::uint8_t x) {
      // Mostly registers; a constant a quarter of the time.
      if (x % 4 == 0) return "k" + std::to_string(x / 4 % konst.size());
      return std::to_string(x % kRegisters);
    };
    std::string bo = operand(b), co = operand(cc);
    if (bo[0] == 'k' && co[0] == 'k') co = std::to_string(cc % kRegisters);
    // DIV and MOD run natively only by a constant: give them one mostly.
    int o = op % 5;
    if (o >= 3 && (op & 0x80) && co[0] != 'k') co = "k" + std::to_string(1 + cc % nk);
    body += "  " + std::string(kOps[o]) + " " + std::to_string(3 + a % 5) + " " + bo + " " + co + "\n";
  }
  std::string text = ".function\n.params 8\n.registers 8\n";
  for (double k : konst) text += ".const " + ConstantText(k) + "\n";
  text +=
      ".line 1\n  SUB 0 0 2\n  JMP test\nbody:\n" + body + "test:\n  FORLOOP 0 body\n  RETURN 0 9 0\n.end\n";
  c.text = std::move(text);
  return c;
}

struct Outcome {
  int code = 0;
  int types[kRegisters] = {};
  std::uint64_t bits[kRegisters] = {};
  std::string strings[kRegisters];
};

const std::atomic<int> g_nothingPending{0};
void IdleHook(qz::VmState*, qz::VmDebugInfo*, int*, int) {}

enum class Way { kNative, kInterpreted, kLooked };

Outcome RunOnce(qz::VmState* L, const Case& c, Way way) {
  using namespace qz;
  Outcome out;
  // The function is at index 1.
  VmSetTop(L, 1);
  VmPushValue(L, 1);
  for (int r = 0; r < kRegisters; r++) {
    if (r == c.stringArg)
      VmPushString(L, c.stringValue.c_str());
    else
      VmPushNumber(L, c.args[r]);
  }
  if (way == Way::kInterpreted) {
    VmSetHook(L, IdleHook, VM_MASKCOUNT, 1 << 30);
  } else if (way == Way::kLooked) {
    VmSetLineHookGate(IdleHook, &g_nothingPending, 3);
    VmSetHook(L, IdleHook, VM_MASKLINE, 0);
  }
  out.code = VmPCall(L, kRegisters, kRegisters, 0);
  VmSetHook(L, nullptr, 0, 0);
  VmSetLineHookGate(nullptr, nullptr, 0);
  if (out.code != 0) return out;
  for (int r = 0; r < kRegisters; r++) {
    int idx = 2 + r;
    out.types[r] = VmType(L, idx);
    if (out.types[r] == VM_TNUMBER) {
      double d = VmToNumber(L, idx);
      std::memcpy(&out.bits[r], &d, sizeof d);
    } else if (out.types[r] == VM_TSTRING) {
      out.strings[r] = VmToString(L, idx);
    }
  }
  return out;
}

[[noreturn]] void Report(const Case& c, const char* ways, const Outcome& a, const Outcome& b, int r) {
  std::fprintf(stderr, "%s differ", ways);
  if (r < 0) {
    std::fprintf(stderr, ": error %d against %d\n", a.code, b.code);
  } else {
    std::fprintf(stderr, " in register %d: type %d bits %016llx against type %d bits %016llx\n", r,
                 a.types[r], static_cast<unsigned long long>(a.bits[r]), b.types[r],
                 static_cast<unsigned long long>(b.bits[r]));
  }
  std::fprintf(stderr, "registers in:");
  for (double d : c.args) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    std::fprintf(stderr, " %016llx", static_cast<unsigned long long>(bits));
  }
  std::fprintf(stderr, "\n%s", c.text.c_str());
  std::abort();
}

void Compare(const Case& c, const char* ways, const Outcome& a, const Outcome& b) {
  if (a.code != b.code) Report(c, ways, a, b, -1);
  if (a.code != 0) return;
  for (int r = 0; r < kRegisters; r++)
    if (a.types[r] != b.types[r] || a.bits[r] != b.bits[r] || a.strings[r] != b.strings[r])
      Report(c, ways, a, b, r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static qz::VmState* L = qz::VmOpen();
  Input in{data, size};
  Case c = Build(in);
  std::vector<std::uint8_t> chunk;
  std::string error;
  if (!qz::tools::Assemble(c.text, &chunk, &error)) {
    std::fprintf(stderr, "the generated loop does not assemble: %s\n%s", error.c_str(), c.text.c_str());
    std::abort();
  }
  struct Reader {
    const std::vector<std::uint8_t>* bytes;
    bool done;
  } reader{&chunk, false};
  auto read = [](qz::VmState*, void* ud, std::size_t* n) -> const char* {
    auto* r = static_cast<Reader*>(ud);
    if (r->done) return nullptr;
    r->done = true;
    *n = r->bytes->size();
    return reinterpret_cast<const char*>(r->bytes->data());
  };
  qz::VmSetTop(L, 0);
  if (int code = qz::VmLoad(L, read, &reader, "=loop")) {
    std::fprintf(stderr, "the generated loop does not load (%d)\n%s", code, c.text.c_str());
    std::abort();
  }
  Outcome native = RunOnce(L, c, Way::kNative);
  Outcome interpreted = RunOnce(L, c, Way::kInterpreted);
  Outcome looked = RunOnce(L, c, Way::kLooked);
  Compare(c, "native and interpreted runs", native, interpreted);
  Compare(c, "looked-at and interpreted runs", looked, interpreted);
  qz::VmSetTop(L, 0);
  return 0;
}
