/*
 * Checks the big-endian loads and the ByteReader cursor on small byte blocks built by hand. Each
 * test wraps a block with Over and reads it from front to back, so the order of the reads has to
 * match the layout of the bytes. Besides the values, the tests watch the position and the `short_`
 * flag, which tells a block read exactly to its end from one that ran out.
 */
#include "base/byte_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace qz {
namespace {

using Bytes = std::vector<unsigned char>;

// The reader works on the vector's own storage and copies nothing, so the vector must outlive it;
// a temporary passed here would leave it dangling.
ByteReader Over(const Bytes& b) { return ByteReader{b.data(), b.size()}; }

TEST(ByteReader, NumbersAreReadMostSignificantByteFirst) {
  const Bytes b{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0xFF};
  EXPECT_EQ(LoadBE16(b.data()), 0x1234u);
  EXPECT_EQ(LoadBE32(b.data()), 0x12345678u);
  EXPECT_EQ(LoadBE64(b.data()), 0x123456789ABCDEF0u);
  EXPECT_EQ(LoadBE32(b.data() + 5), 0xBCDEF0FFu);  // top byte set: no sign spread

  // The reads take 1 + 2 + 4 + 2 = 9 bytes, the whole block: reaching the end exactly does not
  // make the reader short.
  ByteReader r = Over(b);
  EXPECT_EQ(r.U8(), 0x12u);
  EXPECT_EQ(r.U16(), 0x3456u);
  EXPECT_EQ(r.U32(), 0x789ABCDEu);
  EXPECT_EQ(r.U16(), 0xF0FFu);
  EXPECT_FALSE(r.short_);
  EXPECT_EQ(r.pos, b.size());
}

TEST(ByteReader, DoubleIsItsEightBytesBigEndian) {
  double d = -1234.5;
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  Bytes b;
  // Shifting the bits out from the top byte down gives big-endian order whatever the host's byte
  // order is.
  for (int i = 7; i >= 0; --i) b.push_back(static_cast<unsigned char>(bits >> (8 * i)));
  ByteReader r = Over(b);
  EXPECT_EQ(r.F64(), -1234.5);
  EXPECT_FALSE(r.short_);
}

// Every kind of read at the end of the block: the read fails as a whole (no
// partial number), gives 0 or "", and the reader stays short afterwards even
// for reads that would fit.
TEST(ByteReader, AReadPastTheEndYieldsNothingAndStaysShort) {
  struct Case {
    const char* what;
    Bytes bytes;
    // A plain function pointer is enough because the lambdas capture nothing; each gets the reader
    // as its argument.
    void (*read)(ByteReader&);
  };
  const Case cases[] = {
      {"u32 of 3 bytes", {1, 2, 3}, [](ByteReader& r) { EXPECT_EQ(r.U32(), 0u); }},
      {"u16 of 1 byte", {1}, [](ByteReader& r) { EXPECT_EQ(r.U16(), 0u); }},
      {"u8 of none", {}, [](ByteReader& r) { EXPECT_EQ(r.U8(), 0u); }},
      {"f64 of 7 bytes", {1, 2, 3, 4, 5, 6, 7}, [](ByteReader& r) { EXPECT_EQ(r.F64(), 0.0); }},
      {"text without NUL", {'a', 'b'}, [](ByteReader& r) { EXPECT_EQ(r.Text(), ""); }},
      {"complemented text without 0xFF",
       {0x9E, 0x9D},
       [](ByteReader& r) { EXPECT_EQ(r.ComplementedText(), ""); }},
      {"short text longer than the rest",
       {0, 5, 'a', 'b'},
       [](ByteReader& r) { EXPECT_EQ(r.ShortText(), ""); }},
      {"short text without its length", {0}, [](ByteReader& r) { EXPECT_EQ(r.ShortText(), ""); }},
      {"take of more than is left", {1, 2}, [](ByteReader& r) { EXPECT_EQ(r.Take(3), nullptr); }},
      {"more than 8 bytes as one number", Bytes(16, 1), [](ByteReader& r) { EXPECT_EQ(r.Get(9), 0u); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes withTail = c.bytes;
    ByteReader r = Over(withTail);
    c.read(r);
    EXPECT_TRUE(r.short_);
    // A failed read moves the position to the end and swallows what was left: Take(3) on two bytes
    // leaves it at 2. After that even Has(0) is false, though it is true for a reader that ended
    // exactly.
    EXPECT_EQ(r.pos, r.size);
    EXPECT_FALSE(r.Has(0));
    EXPECT_EQ(r.U8(), 0u);
    EXPECT_TRUE(r.short_);
  }
}

TEST(ByteReader, TextsOfTheThreeStoredForms) {
  // Complemented text stores 0xFF minus each byte: 'h' is 0x68 and becomes 0x97, and the closing
  // NUL becomes 0xFF. The short text has a two-byte length in front, so 0, 3 announces three bytes
  // and 0, 0 an empty text.
  const Bytes b{'h', 'i', 0, 0x97, 0x96, 0xFF, 0, 3, 'a', 0, 'c', 0, 0, 7};
  ByteReader r = Over(b);
  EXPECT_EQ(r.Text(), "hi");
  EXPECT_EQ(r.ComplementedText(), "hi");
  EXPECT_EQ(r.ShortText(), std::string("a\0c", 3));  // a length-counted text may hold NULs
  EXPECT_EQ(r.ShortText(), "");
  EXPECT_EQ(r.U8(), 7u);
  EXPECT_FALSE(r.short_);
  EXPECT_TRUE(r.Has(0));
  EXPECT_FALSE(r.Has(1));
}

TEST(ByteReader, TakeHandsOutTheBytesInPlace) {
  const Bytes b{1, 2, 3, 4};
  ByteReader r = Over(b);
  // Taking nothing gives the current place without moving, not nullptr, so nullptr remains the
  // sign of a failed read.
  EXPECT_EQ(r.Take(0), b.data());
  EXPECT_EQ(r.Take(3), b.data());
  EXPECT_EQ(r.Take(1), b.data() + 3);
  EXPECT_FALSE(r.short_);
}

}  // namespace
}  // namespace qz
