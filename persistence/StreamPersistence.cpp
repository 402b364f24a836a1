/*
 * Lays values end to end at the stream's current position and reads them back from there. Since
 * each call moves that position, a load must ask for the same kinds and sizes in the order of the
 * save. Text is written in the counted UTF-16 form alone, though both counted forms are read.
 * Reads gather their bytes in local buffers first and touch the caller's memory once the whole
 * value has arrived.
 */
#include "persistence/StreamPersistence.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/com/TextConversion.h"

namespace {

constexpr ULONG kChunk = 4096;

int32_t GetI32(const BYTE* at) {
  // The bytes are widened to unsigned first, as a top byte of 0x80 or more would overflow a signed
  // shift. FF FF FF FF gives -1.
  return static_cast<int32_t>(static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
                              static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24);
}

void PutI32(BYTE* at, int32_t value) {
  const uint32_t bits = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) at[i] = static_cast<BYTE>(bits >> (8 * i));
}

// Cuts UTF-8 text to at most limit bytes without splitting a character.
size_t CutAtCharacter(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text.size();
  // text[cut] is the first byte dropped; while it continues a character, the cut moves back to
  // that character's lead byte. For 61 C3 A9 and limit 2, A9 moves the cut to 1, leaving "a".
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

}  // namespace

HRESULT CVXStreamPersistence::ReadExactly(void* data, ULONG size) {
  auto* out = static_cast<BYTE*>(data);
  ULONG done = 0;
  while (done < size) {
    ULONG read = 0;
    const HRESULT hr = m_pStream->Read(out + done, size - done, &read);
    if (FAILED(hr)) return hr;
    // A stream may return less than asked, so only a read of nothing counts as the end. Bytes
    // already taken are not put back.
    if (read == 0) return S_FALSE;
    done += read;
  }
  return S_OK;
}

HRESULT CVXStreamPersistence::Skip(uint64_t count) {
  BYTE scratch[kChunk];
  while (count > 0) {
    // Reading in chunks, rather than seeking, needs no seekable stream and notices when the data
    // ends early.
    const ULONG want = static_cast<ULONG>(std::min<uint64_t>(count, kChunk));
    ULONG read = 0;
    const HRESULT hr = m_pStream->Read(scratch, want, &read);
    if (FAILED(hr)) return hr;
    if (read == 0) return S_FALSE;
    count -= read;
  }
  return S_OK;
}

HRESULT CVXStreamPersistence::WriteAll(const void* data, ULONG size) {
  ULONG written = 0;
  const HRESULT hr = m_pStream->Write(data, size, &written);
  if (FAILED(hr)) return hr;
  return written == size ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT CVXStreamPersistence::ReadValue(void* data, uint32_t size, const char* /*name*/, int32_t kind, VARTYPE /*vt*/) {
  if (!m_pStream) return E_POINTER;
  if (data == nullptr && size != 0) return E_POINTER;
  if (kind != String) {
    // Into a scratch first, so a value cut by the stream's end leaves the variable alone.
    BYTE small[64];
    std::vector<BYTE> large;
    BYTE* scratch = small;
    if (size > sizeof small) {
      large.resize(size);
      scratch = large.data();
    }
    const HRESULT hr = ReadExactly(scratch, size);
    if (hr == S_OK) std::memcpy(data, scratch, size);
    return hr;
  }

  BYTE countBytes[4];
  HRESULT hr = ReadExactly(countBytes, sizeof countBytes);
  if (hr != S_OK) return hr;
  const int32_t count = GetI32(countBytes);
  if (count < -1) return E_FAIL;
  const size_t room = size > 0 ? size - 1 : 0;  // bytes of text beside the zero
  std::string text;
  if (count >= 0) {
    // Only what fits is kept; the rest is read past.
    const size_t keep = std::min<size_t>(static_cast<size_t>(count), room);
    text.resize(keep);
    hr = ReadExactly(text.data(), static_cast<ULONG>(keep));
    if (hr != S_OK) return hr;
    // Leaves the stream at the next value. With count 300 and size 10, 9 bytes are kept and 291
    // skipped.
    hr = Skip(static_cast<uint64_t>(count) - keep);
    if (hr != S_OK) return hr;
  } else {
    hr = ReadExactly(countBytes, sizeof countBytes);
    if (hr != S_OK) return hr;
    const int32_t units = GetI32(countBytes);
    if (units < 0 || units > kMaxStringUnits) return E_FAIL;
    // A code unit gives at least one byte of text, so more than room units never fit.
    const size_t keep = std::min<size_t>(static_cast<size_t>(units), room);
    std::u16string wide(keep, u'\0');
    hr = ReadExactly(wide.data(), static_cast<ULONG>(keep * sizeof(char16_t)));
    if (hr != S_OK) return hr;
    hr = Skip((static_cast<uint64_t>(units) - keep) * sizeof(char16_t));
    if (hr != S_OK) return hr;
    for (char16_t& unit : wide) {  // the stream is little-endian
      const auto* b = reinterpret_cast<const BYTE*>(&unit);
      // Both bytes are read before the unit is overwritten; on a little-endian machine the value
      // is unchanged.
      unit = static_cast<char16_t>(b[0] | (b[1] << 8));
    }
    text = Utf16ToUtf8(wide);
  }
  // The text has been consumed, but there is no room even for the zero.
  if (size == 0) return S_OK;
  // Units were limited, not bytes, so the UTF-8 may still be too long: with room 7, seven two-byte
  // characters make 14 bytes and are cut to 6.
  const size_t length = CutAtCharacter(text, room);
  std::memcpy(data, text.data(), length);
  static_cast<char*>(data)[length] = '\0';
  return S_OK;
}

HRESULT CVXStreamPersistence::WriteValue(const void* data, uint32_t size, const char* /*name*/, int32_t kind,
                                         VARTYPE /*vt*/) {
  if (!m_pStream) return E_POINTER;
  if (kind != String) {
    if (data == nullptr && size != 0) return E_POINTER;
    return WriteAll(data, size);
  }
  std::u16string wide;
  if (data != nullptr) wide = Utf8ToUtf16(static_cast<const char*>(data));
  // At the limit the units take 0x7FFFFFFE bytes, and 8 more still fit a ULONG.
  if (wide.size() > static_cast<size_t>(kMaxStringUnits)) return E_FAIL;
  // The 8 bytes hold the marker and the count, so "ab" takes 12. One buffer lets the value go out
  // in a single write.
  std::vector<BYTE> bytes(8 + wide.size() * 2);
  PutI32(bytes.data(), -1);
  PutI32(bytes.data() + 4, static_cast<int32_t>(wide.size()));
  for (size_t i = 0; i < wide.size(); ++i) {
    bytes[8 + 2 * i] = static_cast<BYTE>(wide[i]);
    bytes[9 + 2 * i] = static_cast<BYTE>(wide[i] >> 8);
  }
  return WriteAll(bytes.data(), static_cast<ULONG>(bytes.size()));
}
