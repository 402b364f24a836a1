/*
 * Checks a Base64 codec against a slow reference encoder and against fixed texts with known bytes.
 * The helpers use a new codec for each call, take the buffer size from the codec's own length
 * functions and trim to the count it returns, so a wrong size shows up as a wrong result.
 * Generated bytes are repeatable, which keeps failures reproducible. The tests that call the codec
 * directly cover what the helpers hide: short buffers, guard bytes behind the output, line break
 * flags and the codec's own buffer.
 */
#include "persistence/Base64Encoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The rule written out plainly: groups of three, a LF after every 18th group of four.
std::string NaiveEncode(const std::vector<BYTE>& in) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  int groups = 0;
  for (size_t i = 0; i < in.size(); i += 3) {
    const size_t n = std::min<size_t>(3, in.size() - i);
    uint32_t v = 0;
    // Bytes missing from the last group count as zero, and n bytes give n + 1 characters before
    // the padding. A single 0xFF becomes 0xFF0000, whose top two sixes of bits are 63 and 48,
    // hence "/w==".
    for (size_t k = 0; k < 3; ++k) v = (v << 8) | (k < n ? in[i + k] : 0);
    for (size_t k = 0; k < 4; ++k) text += k <= n ? alphabet[(v >> (18 - 6 * k)) & 0x3F] : '=';
    // Only full groups count towards a line, so a padded last group is never followed by a break.
    if (n == 3 && ++groups == 18) {
      text += '\n';
      groups = 0;
    }
  }
  return text;
}

// A linear congruential generator with unsigned wraparound, so equal arguments give equal bytes.
// The byte is taken from bit 16 up because the low bits of such a generator repeat after short
// periods.
std::vector<BYTE> Pattern(size_t n, uint32_t seed = 7) {
  std::vector<BYTE> bytes(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes[i] = static_cast<BYTE>(seed >> 16);
  }
  return bytes;
}

std::string Encode(const std::vector<BYTE>& in) {
  CVXBase64Encoder codec;
  std::string out(codec.EncodedLength(in.size()), '\0');
  out.resize(codec.Encode(in.data(), in.size(), out.data(), out.size()));
  return out;
}

std::vector<BYTE> Decode(const std::string& text, size_t capacity) {
  CVXBase64Encoder codec;
  // The extra byte gives data() real storage even for a capacity of zero; the codec is told only
  // the capacity.
  std::vector<BYTE> out(capacity + 1);
  const size_t n = codec.Decode(text.data(), text.size(), out.data(), capacity);
  out.resize(n);
  return out;
}

std::vector<BYTE> Decode(const std::string& text) { return Decode(text, CVXBase64Encoder::DecodedSize(text.size())); }

TEST(Base64Encoder, LengthsOfTheLineRule) {
  struct Case {
    size_t bytes;
    size_t characters;
    bool endsWithBreak;
  };
  // 54 bytes are 18 full groups, so 72 characters and a break make 73. 64 bytes need 22 groups, 88
  // characters, plus the one break after the first line: 89.
  for (const Case& c : {Case{0, 0, false}, Case{1, 4, false}, Case{54, 73, true}, Case{64, 89, false},
                        Case{108, 146, true}, Case{55, 77, false}}) {
    const std::string text = Encode(Pattern(c.bytes));
    EXPECT_EQ(text.size(), c.characters) << c.bytes;
    EXPECT_EQ(!text.empty() && text.back() == '\n', c.endsWithBreak) << c.bytes;
  }
  const std::string one = Encode({0xFF});
  EXPECT_EQ(one, "/w==");
  const std::string sixtyFour = Encode(Pattern(64));
  EXPECT_EQ(sixtyFour.find('\n'), 72u);
  EXPECT_EQ(sixtyFour.substr(sixtyFour.size() - 2), "==");
}

TEST(Base64Encoder, RoundTripsAgainstTheNaiveEncoderForEveryLength) {
  // Up to 300 bytes covers each remainder of three many times and texts with up to five line
  // breaks.
  for (size_t n = 0; n <= 300; ++n) {
    const std::vector<BYTE> bytes = Pattern(n, static_cast<uint32_t>(n));
    const std::string text = Encode(bytes);
    ASSERT_EQ(text, NaiveEncode(bytes)) << n;
    ASSERT_EQ(Decode(text), bytes) << n;
    ASSERT_EQ(CVXBase64Encoder::DecodedLength(text.data(), text.size()), n) << n;
  }
}

TEST(Base64Encoder, AShortOutputGetsAPrefixAndNothingPastIt) {
  const std::vector<BYTE> bytes = Pattern(120);
  const std::string full = Encode(bytes);
  // Cuts the output at each possible place, also inside a group and right at a break. The eight
  // '#' behind the capacity are outside the alphabet, so an overrun would be seen.
  for (size_t capacity = 0; capacity < full.size(); ++capacity) {
    CVXBase64Encoder codec;
    std::string out(capacity + 8, '#');
    const size_t n = codec.Encode(bytes.data(), bytes.size(), out.data(), capacity);
    ASSERT_EQ(n, capacity);
    ASSERT_EQ(out.substr(0, n), full.substr(0, n));
    ASSERT_EQ(out.substr(capacity), std::string(8, '#'));
  }
}

TEST(Base64Encoder, CrLfAndFinalBreakFlags) {
  CVXBase64Encoder codec;
  codec.m_bCrLf = true;
  codec.m_bFinalBreak = true;
  const std::vector<BYTE> bytes = Pattern(64);
  std::string out(codec.EncodedLength(bytes.size()), '\0');
  ASSERT_EQ(codec.Encode(bytes.data(), bytes.size(), out.data(), out.size()), out.size());
  // 64 bytes give 88 characters: a line of 72, its break, the remaining 16 and the final break, 92
  // in all.
  EXPECT_EQ(out.size(), 72u + 2 + 16 + 2);
  EXPECT_EQ(out.substr(72, 2), "\r\n");
  EXPECT_EQ(out.substr(out.size() - 2), "\r\n");
  // The state machine (a capacity one short) writes the same characters.
  std::string cut(out.size(), '\0');
  // One character short cuts the final break in half: the '\r' is written and the '\n' is not.
  EXPECT_EQ(codec.Encode(bytes.data(), bytes.size(), cut.data(), out.size() - 1), out.size() - 1);
  EXPECT_EQ(cut.substr(0, out.size() - 1), out.substr(0, out.size() - 1));
}

TEST(Base64Encoder, TolerantDecoding) {
  const std::vector<BYTE> four = {1, 2, 3, 4};
  const std::string text = Encode(four);
  ASSERT_EQ(text, "AQIDBA==");
  struct Case {
    const char* text;
    std::vector<BYTE> bytes;
  };
  // In the last case the literal is split after \x80 because the D, B and A that follow are hex
  // digits and would be read as part of the escape.
  const Case cases[] = {
      {"AQ\r\nID BA==", four},  // breaks and spaces anywhere
      {"\tAQIDBA\t==", four},   // tabs
      {"AQIDBA", four},         // no padding
      {"AQ", {1}},              // two characters without "="
      {"AQ*DBA==", {1}},        // a character outside the alphabet stops at once
      {"AQ\vIDBA==", {1}},      // vertical tab is not white space
      {"AQ==AQID", {1}},        // nothing after "=" is read
      {"A", {}},                // bits of an incomplete group are dropped
      {"AQI\x80"
       "DBA==",
       {1, 2}},  // bytes from 128 up are errors
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decode(c.text), c.bytes) << c.text;
    // What the decoder gives is known before decoding.
    EXPECT_EQ(CVXBase64Encoder::DecodedLength(c.text, std::strlen(c.text)), c.bytes.size()) << c.text;
  }
}

TEST(Base64Encoder, DecodeRefusesASmallCapacityAndStaysInside) {
  const std::vector<BYTE> bytes = Pattern(100);
  const std::string text = Encode(bytes);
  const size_t needed = CVXBase64Encoder::DecodedSize(text.size());
  // Unlike Encode, Decode does not deliver a prefix: a capacity below DecodedSize yields no bytes.
  EXPECT_TRUE(Decode(text, needed - 1).empty());
  // Guard bytes after the capacity stay untouched, also when the text is all padding-free groups.
  for (const std::string& t : {text, std::string("QUJD"), std::string("QUJDRA")}) {
    const size_t capacity = CVXBase64Encoder::DecodedSize(t.size());
    std::vector<BYTE> out(capacity + 16, 0xA5);
    CVXBase64Encoder codec;
    const size_t n = codec.Decode(t.data(), t.size(), out.data(), capacity);
    EXPECT_LE(n, capacity);
    for (size_t i = capacity; i < out.size(); ++i) ASSERT_EQ(out[i], 0xA5) << t;
  }
}

TEST(Base64Encoder, TakeOutputCodesIntoItsOwnBuffer) {
  const std::vector<BYTE> bytes = Pattern(200);
  CVXBase64Encoder encoder;
  // Both codecs are set up alike; the argument's type picks the direction, with bytes being
  // encoded and characters decoded.
  ASSERT_EQ(encoder.TakeOutput(bytes.data(), bytes.size()), S_OK);
  const std::string text(reinterpret_cast<const char*>(encoder.Data()), static_cast<size_t>(encoder.Length()));
  EXPECT_EQ(text, NaiveEncode(bytes));
  CVXBase64Encoder decoder;
  ASSERT_EQ(decoder.TakeOutput(text.data(), text.size()), S_OK);
  EXPECT_EQ(std::vector<BYTE>(decoder.Data(), decoder.Data() + decoder.Length()), bytes);
}

}  // namespace
