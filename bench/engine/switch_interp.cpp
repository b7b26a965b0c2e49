/*
 * Executes a small register program held as 32-bit instruction words. RunSwitch copies the
 * constants into tagged values, sets up a nil-filled register array and loops over fetch, decode
 * and switch until a RETURN or a failure. The Op helpers cut the fields out of each word, and
 * SlotOf backs table reads and writes alike. An unlisted opcode or a failed operand check ends the
 * run with -1. The program must reach a RETURN, as nothing else bounds pc.
 */
#include "switch_interp.h"

#include <cstring>
#include <memory>

namespace qz::bench {

namespace {

enum Tag : std::int32_t { kNil = 0, kNumber = 3, kTable = 5 };

struct Table;

// The tag tells which union member is valid; t is a borrowed pointer.
struct Value {
  std::int32_t tag;
  union {
    double n;
    Table* t;
  };
};

struct Table {
  std::vector<Value> array;  // keys 1..n
};

// Opcodes shared with the engine's encoding.
enum {
  MOVE = 0,
  LOADK = 1,
  GETTABLE = 6,
  SETTABLE = 9,
  NEWTABLE = 10,
  ADD = 11,
  SUB = 12,
  MUL = 13,
  MOD = 16,
  JMP = 27,
  LT = 29,
  RETURN = 34,
  FORLOOP = 35
};

// B and C operands below this name registers, the rest constants: 252 is constant 2.
constexpr int kRkBase = 250;

inline int OpA(std::uint32_t i) { return static_cast<int>(i >> 24); }
inline int OpB(std::uint32_t i) { return static_cast<int>((i >> 15) & 0x1FF); }
inline int OpC(std::uint32_t i) { return static_cast<int>((i >> 6) & 0x1FF); }
inline int OpBx(std::uint32_t i) { return static_cast<int>((i >> 6) & 0x3FFFF); }
// The field is unsigned with a bias, so a stored 131068 means -3.
inline int OpSBx(std::uint32_t i) { return OpBx(i) - 131071; }
inline int OpJ(std::uint32_t i) { return static_cast<int>((i >> 6) & 0xFFFFFF) - 8388607; }

// Grows the array with nils up to the key, on reads too: key 3 on an empty table makes three
// slots. The pointer holds only until the next growth.
Value* SlotOf(Table* t, double key) {
  auto k = static_cast<std::size_t>(key);
  if (k < 1) k = 1;
  if (t->array.size() < k) t->array.resize(k, Value{kNil, {0}});
  return &t->array[k - 1];
}

}  // namespace

double RunSwitch(const SwitchProgram& p) {
  std::vector<Value> k(p.constants.size());
  for (std::size_t i = 0; i < k.size(); i++) {
    k[i].tag = kNumber;
    k[i].n = p.constants[i];
  }
  std::vector<Value> regs(static_cast<std::size_t>(p.registers) + 1, Value{kNil, {0}});
  // Owns every table until the run ends; registers keep raw pointers, which stay valid when this
  // vector grows.
  std::vector<std::unique_ptr<Table>> tables;
  Value* base = regs.data();
  const std::uint32_t* pc = p.code.data();
  auto rk = [&](int x) -> Value* {
    return x < kRkBase ? base + x : &k[static_cast<std::size_t>(x - kRkBase)];
  };
  for (;;) {
    const std::uint32_t i = *pc++;
    Value* ra = base + OpA(i);
    switch (i & 0x3F) {
      case MOVE: *ra = base[OpB(i)]; break;
      case LOADK: *ra = k[static_cast<std::size_t>(OpBx(i))]; break;
      case NEWTABLE:
        tables.push_back(std::make_unique<Table>());
        ra->tag = kTable;
        ra->t = tables.back().get();
        break;
      case GETTABLE: {
        Value* rb = base + OpB(i);
        Value* rc = rk(OpC(i));
        if (rb->tag != kTable || rc->tag != kNumber) return -1;
        *ra = *SlotOf(rb->t, rc->n);
        break;
      }
      case SETTABLE: {
        Value* rb = rk(OpB(i));
        Value* rc = rk(OpC(i));
        if (ra->tag != kTable || rb->tag != kNumber) return -1;
        *SlotOf(ra->t, rb->n) = *rc;
        break;
      }
      case ADD:
      case SUB:
      case MUL: {
        Value* rb = rk(OpB(i));
        Value* rc = rk(OpC(i));
        if (rb->tag != kNumber || rc->tag != kNumber) return -1;
        double r = (i & 0x3F) == ADD ? rb->n + rc->n : (i & 0x3F) == SUB ? rb->n - rc->n : rb->n * rc->n;
        ra->tag = kNumber;
        ra->n = r;
        break;
      }
      case MOD: {
        // Operands that fit 32 bits only: enough for the benchmark loops.
        Value* rb = rk(OpB(i));
        Value* rc = rk(OpC(i));
        if (rb->tag != kNumber || rc->tag != kNumber) return -1;
        // Written as a negated range test so that NaN is refused too. Fractions are then cut off:
        // 7.9 % 3 gives 1.
        if (!(rb->n > -2147483648.0 && rb->n < 2147483648.0 && rc->n > -2147483648.0 && rc->n < 2147483648.0))
          return -1;
        auto b = static_cast<std::int32_t>(rb->n), c = static_cast<std::int32_t>(rc->n);
        if (c == 0 || c == -1) return -1;
        ra->tag = kNumber;
        ra->n = b % c;
        break;
      }
      case JMP: pc += OpJ(i); break;
      case LT: {
        // The next instruction is the jump taken when the result is A.
        Value* rb = rk(OpB(i));
        Value* rc = rk(OpC(i));
        if (rb->tag != kNumber || rc->tag != kNumber) return -1;
        // pc is already at the jump, so a mismatch steps over it, and a match applies its offset
        // here without dispatching it.
        if ((rb->n < rc->n) != (OpA(i) != 0))
          pc++;
        else
          pc += OpJ(*pc) + 1;
        break;
      }
      // ra holds the index, ra[1] the limit and ra[2] the step. With index 3, limit 3 and step 1,
      // 4 fails the test, and the index stays 3.
      case FORLOOP: {
        double step = ra[2].n;
        double idx = ra->n + step;
        if (step > 0 ? idx <= ra[1].n : idx >= ra[1].n) {
          pc += OpSBx(i);
          ra->n = idx;
        }
        break;
      }
      case RETURN: return ra->tag == kNumber ? ra->n : 0;
      default: return -1;
    }
  }
}

}  // namespace qz::bench
