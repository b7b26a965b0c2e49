// UTF-8 decoding, encoding, validation, positions and the conversions to and
// from ISO-8859-1, checked against glibc's iconv where it has an opinion.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/linux/text_encoding.h"
#include "platform/linux/text_internal.h"
#include "platform/text_test_support.h"

namespace qz {
namespace {

using text_test::TextModeScope;

// Converts with iconv; false when iconv refuses the input.
bool Iconv(const char* from, const char* to, const std::string& in, std::string* out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::vector<char> buf(in.size() * 4 + 16);
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char* dst = buf.data();
  size_t dst_left = buf.size();
  const size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return false;
  out->assign(buf.data(), buf.size() - dst_left);
  return true;
}

TEST(TextUtf8, ValidateRefusesOverlongSurrogateAndOutOfRange) {
  struct Case {
    std::string bytes;
    int valid;
    size_t count;
  };
  const Case cases[] = {
      {std::string("\xC0\x80", 2), 0, 0},          // overlong NUL
      {std::string("\xC1\xBF", 2), 0, 0},          // overlong
      {std::string("\xE0\x9F\xBF", 3), 0, 0},      // overlong 3-byte
      {std::string("\xED\xA0\x80", 3), 0, 0},      // surrogate D800
      {std::string("\xF0\x8F\xBF\xBF", 4), 0, 0},  // overlong 4-byte
      {std::string("\xF4\x90\x80\x80", 4), 0, 0},  // above U+10FFFF
      {std::string("\xF5\x80\x80\x80", 4), 0, 0},  // lead above F4
      {std::string("ab\x80", 3), 0, 2},            // stray continuation
      {std::string("a\xC3", 2), 0, 1},             // truncated
      {std::string("\xE2\x82", 2), 0, 0},          // truncated 3-byte
      {std::string("\x00", 1), 1, 1},              // a zero byte is a character
      {std::string("a\x00"
                   "b",
                   3),
       1, 3},
      {std::string(""), 1, 0},
      {std::string("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 1, 3},
      {std::string("\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF"), 1, 3},
      {std::string("plain ASCII text of some length"), 1, 31},
  };
  for (const Case& c : cases) {
    size_t count = 99;
    EXPECT_EQ(Utf8Validate(c.bytes.data(), c.bytes.size(), &count), c.valid)
        << "bytes of length " << c.bytes.size();
    EXPECT_EQ(count, c.count);
  }
  EXPECT_EQ(Utf8Validate("\xC3\xA9", 2, nullptr), 1);
}

TEST(TextUtf8, ValidateAgreesWithIconvOnRandomBytes) {
  std::mt19937 rng(7);
  // Bytes drawn mostly from the interesting lead and continuation values.
  const unsigned char pool[] = {'a',  0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0,
                                0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  for (int n = 0; n < 20000; ++n) {
    std::string s;
    const int len = 1 + static_cast<int>(rng() % 6);
    for (int k = 0; k < len; ++k) s += static_cast<char>(pool[rng() % sizeof pool]);
    std::string out;
    const bool iconv_ok = Iconv("UTF-8", "UTF-32LE", s, &out);
    size_t count = 0;
    ASSERT_EQ(Utf8Validate(s.data(), s.size(), &count), iconv_ok ? 1 : 0) << testing::PrintToString(s);
    // The one-pass check of terminated text used by the collation agrees.
    ASSERT_EQ(Utf8IsValidStr(s.c_str()), iconv_ok ? 1 : 0) << testing::PrintToString(s);
    if (iconv_ok) {
      EXPECT_EQ(count, out.size() / 4);
    }
  }
}

// Long texts take the block-wise check: valid text of every sequence length
// with single faults placed anywhere, across block borders included.
TEST(TextUtf8, ValidateLongTextsAgreesWithIconv) {
  std::mt19937 rng(11);
  const uint32_t samples[] = {0x41,   0x7F,   0x80,   0xE9,    0x7FF,   0x800,   0xD7FF,
                              0xE000, 0xFFFD, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF};
  const unsigned char faults[] = {0x80, 0xBF, 0xC0, 0xC1, 0xC2, 0xE0, 0xED,
                                  0xF0, 0xF4, 0xF5, 0xFF, 0x00, 'a'};
  int invalid_seen = 0;
  for (int n = 0; n < 6000; ++n) {
    std::string s;
    const size_t target = 60 + rng() % 200;
    while (s.size() < target) {
      char buf[5];
      Utf8EncodeChar(buf, samples[rng() % std::size(samples)]);
      s += buf;
    }
    const int action = static_cast<int>(rng() % 4);
    const size_t at = rng() % s.size();
    if (action == 1) s[at] = static_cast<char>(faults[rng() % std::size(faults)]);
    if (action == 2) s.erase(at, 1);
    if (action == 3) s.insert(at, 1, static_cast<char>(faults[rng() % std::size(faults)]));
    std::string out;
    const bool iconv_ok = Iconv("UTF-8", "UTF-32LE", s, &out);
    size_t count = 0;
    ASSERT_EQ(Utf8Validate(s.data(), s.size(), &count), iconv_ok ? 1 : 0) << testing::PrintToString(s);
    if (iconv_ok) {
      ASSERT_EQ(count, out.size() / 4);
    } else {
      ++invalid_seen;
      // The count stops before the first fault: the accepted prefix is valid.
      size_t prefix = 0;
      size_t chars = 0;
      for (size_t k = 0; k < count; ++k) {
        uint32_t cp;
        prefix += static_cast<size_t>(Utf8DecodeChar(s.data() + prefix, s.data() + s.size(), &cp));
        ++chars;
      }
      size_t again = 0;
      EXPECT_EQ(Utf8Validate(s.data(), prefix, &again), 1);
      EXPECT_EQ(again, chars);
    }
  }
  EXPECT_GT(invalid_seen, 1000);
}

TEST(TextUtf8, LengthAndValidateStrReportMalformedText) {
  int invalid = 7;
  EXPECT_EQ(Utf8Length("h\xC3\xA9!", 4, &invalid), 3u);
  EXPECT_EQ(invalid, 0);
  EXPECT_EQ(Utf8Length("h\xC3", 2, &invalid), 0u);
  EXPECT_EQ(invalid, 1);
  EXPECT_EQ(Utf8ValidateStr("\xE2\x82\xAC\xE2\x82\xAC", &invalid), 2u);
  EXPECT_EQ(invalid, 0);
  EXPECT_EQ(Utf8ValidateStr("\xED\xA0\x80", &invalid), 0u);
  EXPECT_EQ(invalid, 1);
}

TEST(TextUtf8, DecodeCharIsLenient) {
  struct Case {
    std::string bytes;
    uint32_t cp;
    int len;
  };
  const Case cases[] = {
      {"A", 0x41, 1},
      {"\x80", 0x80, 1},  // stray continuation byte
      {"\xC3\xA9", 0xE9, 2},
      {"\xC3", 0xC3, 1},  // truncated: the lead byte
      {"\xC3"
       "A",
       0xC3, 1},             // not a continuation
      {"\xC0\x80", 0x0, 2},  // overlong accepted
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xED\xA0\x80", 0xD800, 3},  // surrogate accepted
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xF4\x90\x80\x80", 0x110000, 4},
      {"\xF8\x88\x80\x80\x80", 0x200000, 5},
      {"\xFC\x84\x80\x80\x80\x80", 0x4000000, 6},
      {"\xFE\x80\x80\x80\x80\x80\x80", 0xFE, 1},  // more than 5 continuations
      {"\xF0\x9F\x98", 0xF0, 1},                  // does not fit
  };
  for (const Case& c : cases) {
    uint32_t cp = 0;
    EXPECT_EQ(Utf8DecodeChar(c.bytes.data(), c.bytes.data() + c.bytes.size(), &cp), c.len);
    EXPECT_EQ(cp, c.cp) << testing::PrintToString(c.bytes);
  }
  uint32_t cp = 5;
  const char* s = "x";
  EXPECT_EQ(Utf8DecodeBounded(s + 1, s + 1, &cp), 0);
  EXPECT_EQ(cp, 0u);
  EXPECT_EQ(Utf8DecodeBounded(s, s + 1, &cp), 1);
  EXPECT_EQ(cp, static_cast<uint32_t>('x'));
}

TEST(TextUtf8, EncodeNextCharRoundTrip) {
  for (uint32_t c : {0x1u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD800u, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
    char buf[5];
    const int n = Utf8EncodeChar(buf, c);
    EXPECT_EQ(n, c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4);
    EXPECT_EQ(buf[n], 0);
    size_t index = 0;
    EXPECT_EQ(Utf8NextChar(buf, &index), c);
    EXPECT_EQ(index, static_cast<size_t>(n));
  }
  char buf[5] = {'x', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(Utf8EncodeChar(buf, 0x110000), 0);
  EXPECT_EQ(buf[0], 0);
}

TEST(TextUtf8, EncodeCharStrFollowsTextMode) {
  char buf[5];
  {
    TextModeScope mode(kTextLatin1);
    EXPECT_EQ(EncodeCharStr(buf, 0xE9), 1);
    EXPECT_STREQ(buf, "\xE9");
    // Beyond Latin-1 the character is "?", not its low byte (0x20AC would
    // be the byte 0xAC, a different character).
    for (uint32_t c : {0x20ACu, 0x430u, 0x100u}) {
      EXPECT_EQ(EncodeCharStr(buf, c), 1);
      EXPECT_STREQ(buf, "?") << c;
    }
  }
  TextModeScope mode(kTextUtf8);
  EXPECT_EQ(EncodeCharStr(buf, 0xE9), 2);
  EXPECT_STREQ(buf, "\xC3\xA9");
}

TEST(TextUtf8, CharacterPositions) {
  const char* s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  const size_t bytes = std::char_traits<char>::length(s);
  EXPECT_EQ(Utf8CharOffset(s, -3), 0u);
  EXPECT_EQ(Utf8CharOffset(s, 0), 0u);
  EXPECT_EQ(Utf8CharOffset(s, 1), 1u);
  EXPECT_EQ(Utf8CharOffset(s, 2), 3u);
  EXPECT_EQ(Utf8CharOffset(s, 3), 6u);
  EXPECT_EQ(Utf8CharOffset(s, 4), 10u);
  EXPECT_EQ(Utf8CharOffset(s, 5), 11u);
  EXPECT_EQ(Utf8CharOffset(s, 50), 11u);  // stops at the terminator
  EXPECT_EQ(Utf8CharCount(s, bytes), 5u);
  EXPECT_EQ(Utf8CharCount(s, 6), 3u);
  EXPECT_EQ(Utf8CountRange(s, s + bytes), 5u);
  EXPECT_EQ(Utf8CountRange(s, s), 0u);
  EXPECT_EQ(Utf8SkipChar(s + 1, s + bytes), s + 3);
  EXPECT_EQ(Utf8SkipChar(s + bytes, s + bytes), s + bytes);
  EXPECT_EQ(Utf8PrevChar(s, s + 10), s + 6);
  EXPECT_EQ(Utf8PrevChar(s, s + 3), s + 1);
  EXPECT_EQ(Utf8PrevChar(s, s + 1), s);
  EXPECT_EQ(Utf8PrevChar(s, s), s);
  const char* cont = "\x80\x80\x80";
  EXPECT_EQ(Utf8PrevChar(cont, cont + 3), cont);  // never before the start
}

TEST(TextConvert, Latin1ToUtf8MatchesIconvForEveryByte) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  std::string expected;
  ASSERT_TRUE(Iconv("ISO-8859-1", "UTF-8", all, &expected));
  std::vector<char> out(all.size() * 2 + 1);
  EXPECT_EQ(Latin1ToUtf8(all.c_str(), out.data()), expected.size());
  EXPECT_EQ(std::string(out.data()), expected);
  char* dup = Latin1ToUtf8Dup(all.c_str());
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(std::string(dup), expected);
  std::free(dup);
  // Byte 0 ends the text: the empty text converts to the empty text.
  char* empty = Latin1ToUtf8Dup("");
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  std::free(empty);
  EXPECT_EQ(Latin1ToUtf8Dup(nullptr), nullptr);
}

TEST(TextConvert, Utf8ToLatin1MatchesIconvAndMarksTheRest) {
  // Every code point of ISO-8859-1 round-trips like iconv's.
  for (uint32_t c = 1; c < 256; ++c) {
    char utf8[5];
    Utf8EncodeChar(utf8, c);
    std::string expected;
    ASSERT_TRUE(Iconv("UTF-8", "ISO-8859-1", utf8, &expected));
    char out[8];
    EXPECT_EQ(Utf8ToLatin1(utf8, out), 1u);
    EXPECT_EQ(std::string(out), expected) << c;
  }
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"\xE2\x82\xAC", "?"},          // € has no ISO-8859-1 byte
      {"\xC2\xA9", "\xA9"},           // ©
      {"x\xF0\x9F\x98\x80y", "x?y"},  // one ? per character
      {"\x80\x80z", "?z"},            // stray continuation bytes
      {"\xC3", "?"},                  // truncated
      {"\xFF"
       "a",
       "?a"},
  };
  for (const auto& c : cases) {
    char* dup = Utf8ToLatin1Dup(c.in);
    ASSERT_NE(dup, nullptr);
    EXPECT_STREQ(dup, c.out) << testing::PrintToString(std::string(c.in));
    std::free(dup);
  }
}

TEST(TextConvert, LengthLimitAndTrackedPosition) {
  const char* s =
      "\xE2\x82\xAC"
      "ab\xC3\xA9"
      "c";  // € a b é c
  char out[16];
  EXPECT_EQ(Utf8ToLatin1N(s, out, 4), 2u);  // € and a
  EXPECT_STREQ(out, "?a");
  // The cursor before "é" (source byte 5) lands before its byte (dest 3).
  size_t pos = 5;
  EXPECT_EQ(Utf8ToLatin1Track(s, out, 8, &pos), 5u);
  EXPECT_EQ(pos, 3u);
  EXPECT_STREQ(out,
               "?ab\xE9"
               "c");
  pos = 8;  // the end
  Utf8ToLatin1Track(s, out, 8, &pos);
  EXPECT_EQ(pos, 5u);
  // A length that cuts a sequence never reads past it.
  EXPECT_EQ(Utf8ToLatin1N("\xC3\xA9", out, 1), 1u);
  EXPECT_STREQ(out, "?");
}

TEST(TextConvert, ConvertCharsetPairs) {
  char* up = ConvertCharset("\xE9t\xE9", kTextLatin1, kTextUtf8);
  ASSERT_NE(up, nullptr);
  EXPECT_STREQ(up, "\xC3\xA9t\xC3\xA9");
  char* down = ConvertCharset(up, kTextUtf8, kTextLatin1);
  ASSERT_NE(down, nullptr);
  EXPECT_STREQ(down, "\xE9t\xE9");
  std::free(up);
  std::free(down);
  EXPECT_EQ(ConvertCharset("x", kTextUtf8, kTextUtf8), nullptr);
  EXPECT_EQ(ConvertCharset("x", kTextLatin1, kTextLatin1), nullptr);
  EXPECT_EQ(ConvertCharset("x", 2, kTextUtf8), nullptr);
}

}  // namespace
}  // namespace qz
