// Values: number/string conversion, truth, interning and tables.
#include <climits>
#include <cmath>
#include <iterator>
#include <map>
#include <string>

#include "engine/vm_object.h"
#include "engine_fixture.h"

namespace qz::test {
namespace {

using ValuesTest = EngineTest;

TEST_F(ValuesTest, StringToNumber) {
  struct Case {
    const char* text;
    // The length is passed on its own, so a NUL inside it counts as text: "1\0" with length 2 is
    // refused, though a C string reader would stop after the 1.
    std::size_t len;
    bool ok;
    double value;
  } cases[] = {
      {"0x1F", 4, true, 31},
      {"$1F", 3, true, 31},
      {"$", 1, false, 0},
      {"0x", 2, false, 0},
      {"12  ", 4, true, 12},
      {"12a", 3, false, 0},
      {"", 0, false, 0},
      {"  -2.5e2 ", 9, true, -250},
      {"inf", 3, false, 0},
      {"nan", 3, false, 0},
      {"0x1p3", 5, false, 0},
      {"1e", 2, false, 0},
      {"$ff\t", 4, true, 255},
      {"0x10 z", 6, false, 0},
      {".5", 2, true, 0.5},
      {"+7", 2, true, 7},
      {"$FFFFFFFFFF", 11, true, 4294967295.0},
      {"1\0", 2, false, 0},
  };
  for (const Case& c : cases) {
    // The -1 is only a starting value. The output is compared on success alone, so the cases say
    // nothing about what a refused text leaves in d. "$FFFFFFFFFF" has more digits than 32 bits
    // hold and is expected to stop at 4294967295.
    double d = -1;
    int ok = VmStringToNumber(c.text, c.len, &d);
    EXPECT_EQ(ok != 0, c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(d, c.value) << c.text;
    }
  }
}

TEST_F(ValuesTest, NumberToStringUsesFourteenDigitsInTheCLocale) {
  struct Case {
    double n;
    const char* text;
  } cases[] = {{0.1, "0.1"},    {1.0 / 3, "0.33333333333333"},
               {1e15, "1e+15"}, {100, "100"},
               {-0.5, "-0.5"},  {123456789012345678.0, "1.2345678901235e+17"}};
  // Fourteen significant digits round the last case up: 12345678901234|5678 becomes
  // 1.2345678901235e+17. VmToString rewrites the stack slot itself, so each number needs a fresh
  // push and the stack is emptied after it.
  for (const Case& c : cases) {
    VmPushNumber(L, c.n);
    EXPECT_STREQ(VmToString(L, -1), c.text);
    EXPECT_EQ(VmType(L, -1), VM_TSTRING);  // converted in place
    VmSetTop(L, 0);
  }
}

TEST_F(ValuesTest, TruthOfConditionsAndOfToBoolean) {
  // NOT yields 1 for the values the interpreter counts as false.
  int rc = Run(R"(
.function
.registers 8
.const ""
  LOADNIL 0 1 0
  NOT 2 0 0      ; nil
  LOADK 1 k0
  NOT 3 1 0      ; ""
  LOADBOOL 1 0 0
  NOT 4 1 0      ; 0
  NEWTABLE 1 0 0
  NOT 5 1 0      ; table
  RETURN 2 5 0
.end)");
  // RETURN hands back registers 2 to 5, so the NOT results for nil, "", 0 and the table sit at
  // stack indices 1 to 4.
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(VmToNumber(L, 1), 1);
  EXPECT_EQ(VmToNumber(L, 2), 1);
  EXPECT_EQ(VmToNumber(L, 3), 1);
  EXPECT_EQ(VmToNumber(L, 4), 0);
  // Clearing the four results makes indices 1 to 4 name the values pushed next. VmToBoolean
  // follows another rule than NOT: the number 0 and the empty string are true for it, and only nil
  // and false are false.
  VmSetTop(L, 0);
  VmPushNumber(L, 0);
  VmPushString(L, "");
  VmPushNil(L);
  VmPushBoolean(L, 0);
  EXPECT_EQ(VmToBoolean(L, 1), 1);
  EXPECT_EQ(VmToBoolean(L, 2), 1);
  EXPECT_EQ(VmToBoolean(L, 3), 0);
  EXPECT_EQ(VmToBoolean(L, 4), 0);
}

TEST_F(ValuesTest, InterningAndEmbeddedNul) {
  VmString* a = VmNewString(L, "hello", 5);
  // The second "hello" lies in a buffer of its own, so equal pointers can only come from a look-up
  // by content.
  std::string copy = "hello";
  EXPECT_EQ(a, VmNewString(L, copy.data(), copy.size()));
  VmPushLString(L, "a\0b", 3);
  EXPECT_EQ(VmStrLen(L, -1), 3u);
  EXPECT_NE(VmNewString(L, "a\0b", 3), VmNewString(L, "a", 1));
  // An empty string may come without any bytes behind it (a plug-in's
  // failed string read hands on a null pointer).
  EXPECT_EQ(VmNewString(L, nullptr, 0), VmNewString(L, "", 0));
}

TEST_F(ValuesTest, StringTableGrowsWhenCountPassesSize) {
  VmGlobalState* g = L->g;
  // Nothing refers to the strings made below. The raised threshold keeps a collection from freeing
  // them and lowering nuse while the loop counts up to 32.
  VmSetGcThreshold(L, 4194304);
  int i = 0;
  char buf[32];
  while (g->strt.nuse < 32) {
    std::snprintf(buf, sizeof buf, "grow%d", i++);
    VmNewString(L, buf, std::strlen(buf));
  }
  // With 32 strings in 32 slots the table has not grown yet. The next new string makes the count
  // 33, which passes the size and doubles it to 64.
  int sizeBefore = g->strt.size;
  std::snprintf(buf, sizeof buf, "grow%d", i++);
  VmNewString(L, buf, std::strlen(buf));
  EXPECT_EQ(sizeBefore, 32);
  EXPECT_EQ(g->strt.size, 64);
}

TEST_F(ValuesTest, NilKeyIsZeroAndNanKeyFails) {
  VmNewTable(L);
  VmPushNil(L);
  VmPushNumber(L, 5);
  VmRawSet(L, 1);
  VmRawGetI(L, 1, 0);
  EXPECT_EQ(VmToNumber(L, -1), 5);
  VmSetTop(L, 1);
  // The failing store sits in a C function so that VmPCall can catch the error and return its
  // code; raised directly from the test body it would have no protected call around it.
  auto nanStore = [](VmState* s) -> int {
    VmNewTable(s);
    VmPushNumber(s, NAN);
    VmPushNumber(s, 1);
    VmRawSet(s, -3);
    return 0;
  };
  VmPushCClosure(L, nanStore, 0);
  EXPECT_EQ(VmPCall(L, 0, 0, 0), ERR_TABLEINDEX);
}

TEST_F(ValuesTest, NumberKeysOutsideTheIntRangeAreHashKeys) {
  // Keys at and beyond the int range, and infinities: each keeps its own
  // slot and none aliases the int key its conversion would give.
  const double keys[] = {1e300,         -1e300,           2147483647.0, -2147483648.0, 2147483648.0,
                         -2147483649.0, 4294967296.0 + 1, 2147483647.5, INFINITY,      -INFINITY};
  VmNewTable(L);
  // All stores come before the first read, so a key that took over another's slot shows up as a
  // wrong number in the second loop.
  for (std::size_t i = 0; i < std::size(keys); i++) {
    VmPushNumber(L, keys[i]);
    VmPushNumber(L, static_cast<double>(i + 1));
    VmRawSet(L, 1);
  }
  for (std::size_t i = 0; i < std::size(keys); i++) {
    VmPushNumber(L, keys[i]);
    VmRawGet(L, 1);
    EXPECT_EQ(VmToNumber(L, -1), static_cast<double>(i + 1)) << keys[i];
    VmSetTop(L, 1);
  }
  // These int keys were not stored and must read as nil. 4294967297, for example, is 1 when cut to
  // 32 bits, so a careless conversion would make key 1 appear.
  for (int k : {0, 1, -1, INT_MIN + 1}) {
    VmRawGetI(L, 1, k);
    EXPECT_EQ(VmType(L, -1), VM_TNIL) << k;
    VmSetTop(L, 1);
  }
}

TEST_F(ValuesTest, ArrayPartReadsAgreeWithTheGeneralLookUp) {
  // The interpreter's inline read of the array part must find the slot the
  // general look-up finds for every key: integral keys inside the array,
  // and around it fractions, zeros of both signs, NaN, keys beyond int and
  // keys that only the hash part holds.
  VmNewTableSized(L, 8, 2);
  for (int k = 1; k <= 8; k++) {
    VmPushNumber(L, k);
    VmPushNumber(L, k * 10);
    VmRawSet(L, 1);
  }
  // These five keys lie outside 1..8, more than the four nodes a hash size of 2 gives (the size is
  // a power of two exponent). The table therefore has to rehash while they go in.
  for (double k : {0.0, 1.5, 9.0, -1.0, 2147483648.0}) {
    VmPushNumber(L, k);
    VmPushNumber(L, k + 0.25);
    VmRawSet(L, 1);
  }
  VmTable* t = hvalue(L->base);
  ASSERT_GE(t->sizearray, 8);
  // Read back and not taken as 8, because the rehash may have enlarged the array. The keys size
  // and size + 1 then test both sides of its real end.
  const double size = t->sizearray;
  const double keys[] = {
      1,        8,   4,    0,        -0.0,      0.5,          1.5,           8.5,          9,    -1, size,
      size + 1, NAN, -NAN, INFINITY, -INFINITY, 2147483648.0, -2147483648.0, 4294967297.0, 1e300};
  for (double k : keys) {
    VmValue key;
    setnvalue(&key, k);
    EXPECT_EQ(VmTableGetFast(t, &key), VmTableGet(t, &key)) << k;
  }
  // The string "1" is a different key from the number 1, so the fast read must look at the type
  // before it uses the key as an index.
  VmValue text;
  setsvalue(&text, VmNewString(L, "1", 1));
  EXPECT_EQ(VmTableGetFast(t, &text), VmTableGet(t, &text));
}

TEST_F(ValuesTest, NextWithUnknownKeyFails) {
  auto badNext = [](VmState* s) -> int {
    VmNewTable(s);
    VmPushString(s, "absent");
    VmNext(s, -2);
    return 0;
  };
  VmPushCClosure(L, badNext, 0);
  EXPECT_EQ(VmPCall(L, 0, 0, 0), ERR_INVNEXTKEY);
}

// An independent model of the hash part: main positions by the string hash,
// a colliding key outside its main position moves out, free nodes taken from
// the top down.
struct HashModel {
  struct Node {
    std::string key;
    bool used = false;
    int next = -1;
  };
  std::vector<Node> nodes;
  int lastfree;
  explicit HashModel(int size) : nodes(static_cast<std::size_t>(size)), lastfree(size) {}
  // Starts from the length and mixes bytes from the last to the first, skipping some once a string
  // has 32 or more. For "a": 1 ^ (32 + 0 + 97) = 128, which in 16 nodes gives main position 0.
  static std::uint32_t Hash(const std::string& s) {
    std::uint32_t h = static_cast<std::uint32_t>(s.size());
    std::size_t step = (s.size() >> 5) + 1;
    for (std::size_t l = s.size(); l >= step; l -= step)
      h ^= (h << 5) + (h >> 2) + static_cast<unsigned char>(s[l - 1]);
    return h;
  }
  // The mask works as a remainder only while the number of nodes is a power of two.
  int Main(const std::string& k) { return static_cast<int>(Hash(k) & (nodes.size() - 1)); }
  // Expects a key that is not in the model yet and at least one free node: there is no search for
  // duplicates and no growth. lastfree only moves down, across calls too, so the first collision
  // in 16 nodes takes node 15.
  void Insert(const std::string& k) {
    int mp = Main(k);
    if (nodes[mp].used) {
      int f;
      do f = --lastfree;
      while (nodes[f].used);
      int other = Main(nodes[mp].key);
      // The occupant is a guest from another chain. Its predecessor is found by walking from its
      // own main position and pointed at the free node, the occupant moves there with its next
      // link, and the new key gets its rightful place.
      if (other != mp) {
        while (nodes[other].next != mp) other = nodes[other].next;
        nodes[other].next = f;
        nodes[f] = nodes[mp];
        nodes[mp] = Node{k, true, -1};
        return;
      }
      // The occupant is at home, so the new key goes to the free node and is linked in directly
      // behind it, ahead of the older members of the chain.
      nodes[f] = Node{k, true, nodes[mp].next};
      nodes[mp].next = f;
      return;
    }
    nodes[mp] = Node{k, true, -1};
  }
};

TEST_F(ValuesTest, IterationOrderMatchesModel) {
  for (int round = 0; round < 20; round++) {
    VmSetTop(L, 0);
    VmNewTableSized(L, 4, 4);  // array 1..4, 16 nodes
    HashModel model(16);
    std::vector<std::string> keys;
    // Sixteen distinct keys fill the 16 nodes exactly, so the real table has no cause to rehash,
    // which the model could not follow.
    for (int i = 0; i < 16; i++) keys.push_back("k" + std::to_string(round * 37 + i * 11));
    for (int i = 1; i <= 4; i++) {
      VmPushNumber(L, 100 + i);
      VmRawSetI(L, 1, i);
    }
    for (const std::string& k : keys) {
      VmPushString(L, k.c_str());
      VmPushNumber(L, 1);
      VmRawSet(L, 1);
      model.Insert(k);
    }
    std::vector<std::string> got;
    VmPushNil(L);
    while (VmNext(L, 1)) {
      // VmToString converts in place. Working on a copy leaves the number keys 1 to 4 as numbers,
      // which VmNext needs to find its place; dropping two slots then leaves the original key on
      // top.
      VmPushValue(L, -2);
      got.push_back(VmToString(L, -1));
      VmSetTop(L, -3);
    }
    std::vector<std::string> want = {"1", "2", "3", "4"};
    for (const auto& n : model.nodes)
      if (n.used) want.push_back(n.key);
    EXPECT_EQ(got, want) << "round " << round;
  }
}

TEST_F(ValuesTest, TablesRehashIntoArrayAndHash) {
  // Keys 1..100 end up in the array part; lookups keep working across growth.
  VmNewTable(L);
  for (int i = 0; i <= 100; i++) {
    VmPushNumber(L, i * 2);
    VmRawSetI(L, 1, i);
  }
  for (int i = 0; i < 50; i++) {
    VmPushString(L, ("s" + std::to_string(i)).c_str());
    VmPushNumber(L, i);
    VmRawSet(L, 1);
  }
  VmTable* t = hvalue(L->base);
  // Only 64 is demanded, so some of the keys up to 100 may still lie in the hash. Key 0 is outside
  // the array in any case, and VmRawGetI has to find keys in both parts.
  EXPECT_GE(t->sizearray, 64);
  for (int i = 0; i <= 100; i++) {
    VmRawGetI(L, 1, i);
    EXPECT_EQ(VmToNumber(L, -1), i * 2);
    VmSetTop(L, 1);
  }
  int count = 0;
  VmPushNil(L);
  while (VmNext(L, 1)) {
    count++;
    VmSetTop(L, -2);
  }
  // 101 integer keys from 0 to 100 and 50 string keys.
  EXPECT_EQ(count, 151);
}

}  // namespace
}  // namespace qz::test
