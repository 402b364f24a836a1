#include "persistence/Base64Encoder.h"

#include <array>
#include <cstring>
#include <limits>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr LONG kBase64LineLength = 72;

// What a text byte is to the decoder: its value 0..63, or one of these (all with bit 6 set,
// so one test over four looked-up values finds a group that is not plain alphabet).
constexpr BYTE kSkip = 0x40;   // space, tab, LF, CR, form feed
constexpr BYTE kEnd = 0x41;    // "=": the text ends
constexpr BYTE kError = 0x42;  // anything else: decoding stops

constexpr std::array<BYTE, 256> MakeDecodeTable() {
  std::array<BYTE, 256> table{};
  // Everything starts as an error, and the lines below then open up the accepted characters.
  for (BYTE& entry : table) entry = kError;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<BYTE>(i);
  for (unsigned char c : {' ', '\t', '\n', '\r', '\f'}) table[c] = kSkip;
  table['='] = kEnd;
  return table;
}
constexpr std::array<BYTE, 256> kDecode = MakeDecodeTable();

// Stands for a length that is too large to compute.
constexpr size_t kNoSize = std::numeric_limits<size_t>::max();

// Two characters for each 12-bit half of a group, so a group costs two look-ups.
struct PairTable {
  char pairs[4096][2];
};
constexpr PairTable MakePairTable() {
  PairTable table{};
  for (int i = 0; i < 4096; ++i) {
    // The upper six bits give the first character and the lower six the second.
    table.pairs[i][0] = kAlphabet[i >> 6];
    table.pairs[i][1] = kAlphabet[i & 0x3F];
  }
  return table;
}
constexpr PairTable kPairs = MakePairTable();

// Example: the bytes of "Man" make 0x4D616E. The upper half 0x4D6 gives values 19 and 22, "TW";
// the lower half 0x16E gives 5 and 46, "Fu".
inline void EncodeGroup(const BYTE* in, char* out) {
  const uint32_t v = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
  std::memcpy(out, kPairs.pairs[v >> 12], 2);
  std::memcpy(out + 2, kPairs.pairs[v & 0xFFF], 2);
}

}  // namespace

// ---- the encoder state --------------------------------------------------------------------

size_t CVXEncBase::EncodedLength(size_t inputLength) const {
  if (inputLength > kNoSize / 2) return kNoSize;
  const size_t groups = inputLength / 3;
  const size_t characters = groups * 4 + (inputLength % 3 != 0 ? 4 : 0);
  // A line holds the groups that bring its count to the line length.
  const size_t groupsPerLine = m_lLineLength > 4 ? (static_cast<size_t>(m_lLineLength) + 3) / 4 : 1;
  // Example with a line length of 72: a line holds 18 groups, or 54 bytes. 100 bytes make 33 whole
  // groups and a padded one, so 136 characters and one break, or two with the final break. A
  // padded group never completes a line here, and Encode counts the same way.
  size_t breaks = groups / groupsPerLine;
  // For 54 bytes the full line has already ended with a break, so the final one must not be
  // counted again.
  const bool endsWithBreak = inputLength % 3 == 0 && groups % groupsPerLine == 0;
  if (m_bFinalBreak && inputLength != 0 && !endsWithBreak) ++breaks;
  return characters + breaks * (m_bCrLf ? 2 : 1);
}

HRESULT CVXEncBase::TakeOutput(const BYTE* input, size_t inputLength) {
  if (input == nullptr && inputLength != 0) return E_POINTER;
  const size_t length = EncodedLength(inputLength);
  if (length > kMaxSize || !Reserve(length)) return E_OUTOFMEMORY;
  // The capacity is exactly the computed length, so that figure and what Encode writes must stay
  // in step.
  m_lLength = static_cast<LONG>(Encode(input, inputLength, reinterpret_cast<char*>(m_pData), length));
  return S_OK;
}

HRESULT CVXEncBase::TakeOutput(const char* text, size_t textLength) {
  if (text == nullptr && textLength != 0) return E_POINTER;
  // An upper bound, as skipped characters and padding yield no bytes: "TWFu" with a line feed
  // reserves 6 and decodes to 3.
  const size_t length = CVXBase64Encoder::DecodedSize(textLength);
  if (length > kMaxSize || !Reserve(length)) return E_OUTOFMEMORY;
  m_lLength = static_cast<LONG>(Decode(text, textLength, m_pData, length));
  return S_OK;
}

// ---- base64 -------------------------------------------------------------------------------

CVXBase64Encoder::CVXBase64Encoder() { m_lLineLength = kBase64LineLength; }

// Counts characters and padding only; EncodedLength is the one that adds line breaks.
size_t CVXBase64Encoder::EncodedSize(size_t n) {
  if (n / 3 > kNoSize / 4 - 1) return kNoSize;
  return n / 3 * 4 + (n % 3 != 0 ? 4 : 0);
}

size_t CVXBase64Encoder::DecodedSize(size_t n) { return n / 4 * 3 + (n % 4 != 0 ? 3 : 0); }

size_t CVXBase64Encoder::DecodedLength(const char* text, size_t textLength) {
  if (text == nullptr) return 0;
  size_t characters = 0;
  for (size_t i = 0; i < textLength; ++i) {
    const BYTE v = kDecode[static_cast<unsigned char>(text[i])];
    if (v == kSkip) continue;
    if (v == kEnd || v == kError) break;
    ++characters;
  }
  // A partial group of two or three characters gives one or two bytes; a lone one none.
  return characters / 4 * 3 + (characters % 4) * 6 / 8;
}

void CVXBase64Encoder::Reset() {
  m_dwState = 0;
  m_lInputPosition = 0;
  m_lOutputPosition = 0;
  m_lLineCount = 0;
  m_bCarried = 0;
}

size_t CVXBase64Encoder::Encode(const BYTE* input, size_t inputLength, char* out, size_t outCapacity) {
  Reset();
  if (input == nullptr || out == nullptr) return 0;
  // Too little room is not an error: the text is written as far as it fits.
  if (outCapacity < EncodedLength(inputLength)) return EncodeWithStates(input, inputLength, out, outCapacity);

  // Room for the whole text: group by group, a break after each full line.
  const size_t groupsPerLine = m_lLineLength > 4 ? (static_cast<size_t>(m_lLineLength) + 3) / 4 : 1;
  const size_t groups = inputLength / 3;
  size_t o = 0;
  bool lastWasBreak = false;
  const BYTE* in = input;
  // Line by line: whole lines end with a break, the last line may be short.
  for (size_t g = 0; g < groups;) {
    const size_t line = groups - g < groupsPerLine ? groups - g : groupsPerLine;
    for (size_t k = 0; k < line; ++k, in += 3, o += 4) EncodeGroup(in, out + o);
    g += line;
    lastWasBreak = false;
    // A full line gets its break even when no input follows; lastWasBreak then keeps the final
    // break from doubling it.
    if (line == groupsPerLine) {
      if (m_bCrLf) out[o++] = '\r';
      out[o++] = '\n';
      lastWasBreak = true;
    }
  }
  const size_t rest = inputLength % 3;
  if (rest != 0) {
    // in[1] is read only when two bytes are left. One byte "M" gives 0x4D0000 and so "TQ=="; "Ma"
    // gives "TWE=".
    const uint32_t v = (uint32_t{in[0]} << 16) | (rest == 2 ? uint32_t{in[1]} << 8 : 0);
    out[o] = kAlphabet[v >> 18];
    out[o + 1] = kAlphabet[(v >> 12) & 0x3F];
    out[o + 2] = rest == 2 ? kAlphabet[(v >> 6) & 0x3F] : '=';
    out[o + 3] = '=';
    o += 4;
    lastWasBreak = false;
  }
  if (m_bFinalBreak && inputLength != 0 && !lastWasBreak) {
    if (m_bCrLf) out[o++] = '\r';
    out[o++] = '\n';
  }
  Reset();
  return o;
}

// One character at a time, stopping where the capacity ends: states 0 to 2 take an input
// byte and write a character, 3 writes the carried byte's low six bits and may start a
// break, 4 and 5 write CR and LF.
size_t CVXBase64Encoder::EncodeWithStates(const BYTE* input, size_t inputLength, char* out, size_t outCapacity) {
  size_t in = 0;
  size_t o = 0;
  bool lastWasBreak = false;
  for (;;) {
    // States 0 to 2 need another byte, but 3 to 5 still owe output, so they run on after the input
    // has ended.
    if (m_dwState <= 2 && in == inputLength) break;
    // Tested before each step, since every state writes exactly one character.
    if (o == outCapacity) {
      Reset();
      return o;
    }
    switch (m_dwState) {
      case 0: {
        const BYTE b = input[in++];
        out[o++] = kAlphabet[b >> 2];
        m_bCarried = b;
        m_dwState = 1;
        break;
      }
      case 1: {
        const BYTE b = input[in++];
        out[o++] = kAlphabet[((m_bCarried & 0x03) << 4) | (b >> 4)];
        m_bCarried = b;
        m_dwState = 2;
        break;
      }
      case 2: {
        const BYTE b = input[in++];
        out[o++] = kAlphabet[((m_bCarried & 0x0F) << 2) | (b >> 6)];
        m_bCarried = b;
        m_dwState = 3;
        break;
      }
      case 3:
        out[o++] = kAlphabet[m_bCarried & 0x3F];
        // Counted by whole groups, so a break never splits one and falls where the group-by-group
        // path puts it.
        m_lLineCount += 4;
        m_dwState = 0;
        if (m_lLineCount >= m_lLineLength) {
          m_lLineCount = 0;
          m_dwState = m_bCrLf ? 4 : 5;
        }
        break;
      case 4:
        out[o++] = '\r';
        m_dwState = 5;
        break;
      default:
        out[o++] = '\n';
        m_dwState = 0;
        break;
    }
    lastWasBreak = m_dwState == 0 && out[o - 1] == '\n';
  }
  m_lInputPosition = static_cast<LONG>(in > kMaxSize ? kMaxSize : in);
  const size_t before = o;
  o = Finish(out, outCapacity, o);
  // Padding written after a break starts a new line, which may need its own final break.
  if (o != before) lastWasBreak = false;
  if (m_bFinalBreak && inputLength != 0 && !lastWasBreak) {
    if (m_bCrLf && o < outCapacity) out[o++] = '\r';
    if (o < outCapacity) out[o++] = '\n';
  }
  Reset();
  return o;
}

// Completes a group left open by the state machine, whose earlier characters are already out.
// State 1 still holds two bits and state 2 four: after "M" the "T" is written, and the low bits 01
// shifted by 4 give 16, "Q", then "==". In state 0 nothing is added.
size_t CVXBase64Encoder::Finish(char* out, size_t outCapacity, size_t outPosition) {
  size_t o = outPosition;
  char tail[4] = {};
  size_t count = 0;
  if (m_dwState == 1) {
    tail[0] = kAlphabet[(m_bCarried & 0x03) << 4];
    tail[1] = tail[2] = '=';
    count = 3;
  } else if (m_dwState == 2) {
    tail[0] = kAlphabet[(m_bCarried & 0x0F) << 2];
    tail[1] = '=';
    count = 2;
  }
  for (size_t i = 0; i < count && o < outCapacity; ++i) out[o++] = tail[i];
  m_dwState = 0;
  return o;
}

size_t CVXBase64Encoder::Decode(const char* text, size_t textLength, BYTE* out, size_t outCapacity) {
  Reset();
  // The room is checked against the upper bound first; with less, nothing is decoded, even if the
  // real result would fit.
  if (text == nullptr || out == nullptr || outCapacity < DecodedSize(textLength)) return 0;
  const auto* t = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  size_t o = 0;
  for (;;) {
    // Whole groups of four alphabet characters between the edges.
    if (m_dwState == 0) {
      // Runs only on a group boundary; after a space or line break the single-character steps
      // below return here once m_dwState is 0 again.
      while (i + 4 <= textLength && o + 3 <= outCapacity) {
        const BYTE a = kDecode[t[i]], b = kDecode[t[i + 1]], c = kDecode[t[i + 2]], d = kDecode[t[i + 3]];
        // Nothing of this group has been used yet, so the steps below can take it character by
        // character.
        if (((a | b | c | d) & 0xC0) != 0) break;
        // The casts drop the bits already used: 19, 22, 5, 46 ("TWFu") give 77, 97, 110, which is
        // "Man".
        out[o] = static_cast<BYTE>((a << 2) | (b >> 4));
        out[o + 1] = static_cast<BYTE>((b << 4) | (c >> 2));
        out[o + 2] = static_cast<BYTE>((c << 6) | d);
        i += 4;
        o += 3;
      }
    }
    if (i >= textLength) break;
    const BYTE v = kDecode[t[i++]];
    // Leaves the state and m_bCarried alone, so white space may stand inside a group.
    if (v == kSkip) continue;
    // Ends the text without an error; the bytes decoded so far are the result.
    if (v == kEnd || v == kError) break;
    // State 0 writes no byte, so it needs no room.
    if (m_dwState != 0 && o == outCapacity) break;
    switch (m_dwState) {
      // The first character has only six bits, too few for a byte, so it is just carried. "TQ=="
      // thus gives one byte, 77, before the "=" stops it.
      case 0: m_dwState = 1; break;
      case 1:
        out[o++] = static_cast<BYTE>((m_bCarried << 2) | (v >> 4));
        m_dwState = 2;
        break;
      case 2:
        out[o++] = static_cast<BYTE>((m_bCarried << 4) | (v >> 2));
        m_dwState = 3;
        break;
      default:
        out[o++] = static_cast<BYTE>((m_bCarried << 6) | v);
        m_dwState = 0;
        break;
    }
    // Must follow the switch, which still needs the previous character's value.
    m_bCarried = v;
  }
  Reset();
  return o;
}
