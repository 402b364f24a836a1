#pragma once
// Base64 text for byte blocks: RFC 4648's alphabet and padding, a line break after every 72nd
// data character (only ever after a complete group of four), and a tolerant decoder that
// skips white space, stops at "=" or at the first character outside the alphabet, and never
// writes past its output.
//
// Whole groups are coded in a plain loop; the state machine below takes over at the edges (a
// short output, a partial group, white space or padding in the text), so the work per
// character stays a table look-up.
#include <cstddef>
#include <cstdint>

#include "persistence/Buffers.h"

// The state of an incremental text encoder.
class CVXEncBase : public CBuffer {
 public:
  // Completes a partial group of the current encoding into out (at most outCapacity
  // characters from outPosition); returns the new output position.
  virtual size_t Finish(char* out, size_t outCapacity, size_t outPosition) = 0;
  virtual void Idle() = 0;
  // State, positions, line count and carried value to 0.
  virtual void Reset() = 0;
  // The whole input as one complete text, padding and breaks included, cut where the
  // capacity ends; returns the characters written. The object is then ready for the next.
  virtual size_t Encode(const BYTE* input, size_t inputLength, char* out, size_t outCapacity) = 0;
  // The text encoded into this object's own buffer (Data(), Length() characters, no zero).
  virtual HRESULT TakeOutput(const BYTE* input, size_t inputLength);
  // The bytes of text, at most outCapacity of them; 0 when outCapacity is below
  // DecodedSize(textLength). Returns the bytes written.
  virtual size_t Decode(const char* text, size_t textLength, BYTE* out, size_t outCapacity) = 0;
  // The text decoded into this object's own buffer (Data(), Length() bytes).
  virtual HRESULT TakeOutput(const char* text, size_t textLength);

  // Characters of the text for inputLength bytes, breaks included, with this object's flags.
  size_t EncodedLength(size_t inputLength) const;

  LONG m_lLineLength = 0;      // data characters per line
  bool m_bCrLf = false;        // a break is CR LF rather than LF
  bool m_bFinalBreak = false;  // every text ends with a break
  uint32_t m_dwState = 0;      // position in the coding state machine
  LONG m_lInputPosition = 0;   // input consumed in the current call
  LONG m_lOutputPosition = 0;  // output written in the current call
  LONG m_lLineCount = 0;       // data characters on the current line

 protected:
  CVXEncBase() = default;
};

class CVXBase64Encoder : public CVXEncBase {
 public:
  CVXBase64Encoder();

  // Characters for n bytes without breaks: (n + 2) / 3 * 4.
  static size_t EncodedSize(size_t n);
  // Bytes that n characters give at most: (n + 3) / 4 * 3.
  static size_t DecodedSize(size_t n);
  // Bytes that Decode gives for the text, with room for them: those of its alphabet
  // characters before "=" or the first character outside the alphabet, white space skipped.
  static size_t DecodedLength(const char* text, size_t textLength);

  size_t Finish(char* out, size_t outCapacity, size_t outPosition) override;
  void Idle() override {}
  void Reset() override;
  size_t Encode(const BYTE* input, size_t inputLength, char* out, size_t outCapacity) override;
  size_t Decode(const char* text, size_t textLength, BYTE* out, size_t outCapacity) override;
  using CVXEncBase::TakeOutput;

 private:
  size_t EncodeWithStates(const BYTE* input, size_t inputLength, char* out, size_t outCapacity);

  BYTE m_bCarried = 0;  // the previous input byte (encoding) or 6-bit value (decoding)
};
