#pragma once
// The stream storage: each value's bytes one after another in a byte stream, with no names,
// type tags or padding. It carries the filter's data in a saved graph, the memory image and
// the binary file.
//
// A value the stream does not hold whole (its data ends inside it) is not read at all: the
// variable keeps what it held and the result is S_FALSE, so a cut stream never mixes new
// bytes into an old value.
#include "persistence/Persistence.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Stream.h"

class CVXStreamPersistence final : public CRefCountImpl {
 public:
  // The longest text a String value may carry, in UTF-16 code units.
  static constexpr int32_t kMaxStringUnits = 0x40000000 - 1;

  explicit CVXStreamPersistence(IStream* stream) : m_pStream(stream) {}

  // String: a 32-bit count c, then c ANSI bytes; or -1, a 32-bit count n of UTF-16 code units
  // and the units. The text is cut to fit size bytes with its zero, and the rest is skipped up
  // to the stream's end; nothing is allocated from a count in the data. A count below -1, or n
  // beyond kMaxStringUnits, is E_FAIL. Any other kind: size bytes.
  HRESULT ReadValue(void* data, uint32_t size, const char* name, int32_t kind, VARTYPE vt) override;
  // String: -1, the count of UTF-16 code units, the units (a null text as -1, 0); E_FAIL,
  // nothing written, for a longer text than kMaxStringUnits. Any other kind: size bytes. A
  // stream that takes fewer bytes than given fails with STG_E_MEDIUMFULL.
  HRESULT WriteValue(const void* data, uint32_t size, const char* name, int32_t kind, VARTYPE vt) override;

 private:
  // Reads exactly size bytes: S_OK, S_FALSE when the stream ends first, or the read's failure.
  HRESULT ReadExactly(void* data, ULONG size);
  // Reads and drops up to count bytes, stopping at the stream's end.
  HRESULT Skip(uint64_t count);
  HRESULT WriteAll(const void* data, ULONG size);

  ComPtr<IStream> m_pStream;
};
