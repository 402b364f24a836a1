/*
 * Saves and loads an object's state as a version number in text followed by whatever the derived
 * class writes. Save and Load fix that order and call the virtual WriteToStream and ReadFromStream
 * for the data, so the two overrides must mirror each other. WriteInt and ReadInt handle the text
 * form of the number.
 */
#include "platform/dshow/PersistStream.h"

#include <cstdio>
#include <limits>

namespace {

// The longest int, -2147483648, takes 11 characters, and the separating space makes 12.
constexpr ULONG kVersionChars = 12;  // "%011d " without its terminator

}  // namespace

CPersistStream::CPersistStream(IUnknown* /*punk*/, HRESULT* /*phr*/) {}

CPersistStream::~CPersistStream() = default;

HRESULT CPersistStream::IsDirty() { return mPS_fDirty ? S_OK : S_FALSE; }

HRESULT CPersistStream::SetDirty(BOOL fDirty) {
  mPS_fDirty = fDirty;
  return S_OK;
}

HRESULT CPersistStream::Load(IStream* pStm) {
  if (!pStm) return E_POINTER;
  HRESULT hr = S_OK;
  const int version = ReadInt(pStm, hr);
  if (FAILED(hr)) return hr;
  // Stored before ReadFromStream runs, so an override can choose its layout by version. A version
  // above the int range survives the round trip as a negative number.
  mPS_dwFileVersion = static_cast<DWORD>(version);
  return ReadFromStream(pStm);
}

HRESULT CPersistStream::Save(IStream* pStm, BOOL fClearDirty) {
  if (!pStm) return E_POINTER;
  HRESULT hr = WriteInt(pStm, static_cast<int>(GetSoftwareVersion()));
  if (FAILED(hr)) return hr;
  hr = WriteToStream(pStm);
  if (FAILED(hr)) return hr;
  // Reached only after both writes succeed, so a failed save leaves the dirty state alone.
  mPS_fDirty = !fClearDirty;
  return hr;
}

HRESULT CPersistStream::GetSizeMax(ULARGE_INTEGER* pcbSize) {
  if (!pcbSize) return E_POINTER;
  const int data = SizeMax();
  // With 2-byte characters the version takes 24 bytes, so a SizeMax of 100 reports 124. A negative
  // SizeMax counts as 0.
  pcbSize->QuadPart = kVersionChars * sizeof(WCHAR) + static_cast<ULONGLONG>(data > 0 ? data : 0);
  return S_OK;
}

DWORD CPersistStream::GetSoftwareVersion() { return 0; }
int CPersistStream::SizeMax() { return 0; }
HRESULT CPersistStream::WriteToStream(IStream* /*pStream*/) { return S_OK; }
HRESULT CPersistStream::ReadFromStream(IStream* /*pStream*/) { return S_OK; }

HRESULT WriteInt(IStream* pIStream, int n) {
  if (!pIStream) return E_POINTER;
  char text[16];
  // Zero padding keeps the width fixed: 5 becomes "00000000005 " and -5 becomes "-0000000005 ".
  std::snprintf(text, sizeof(text), "%011d ", n);
  WCHAR wide[kVersionChars];
  for (ULONG i = 0; i < kVersionChars; ++i) wide[i] = static_cast<WCHAR>(static_cast<unsigned char>(text[i]));
  ULONG written = 0;
  HRESULT hr = pIStream->Write(wide, sizeof(wide), &written);
  if (FAILED(hr)) return hr;
  // A stream can report success after a short write, so the count is checked too.
  return written == sizeof(wide) ? S_OK : STG_E_MEDIUMFULL;
}

// Reads one character at a time to stop right after the terminator, leaving the stream at the data
// that follows.
int ReadInt(IStream* pIStream, HRESULT& hr) {
  if (!pIStream) {
    hr = E_POINTER;
    return 0;
  }
  bool negative = false;
  bool first = true;
  int64_t value = 0;
  for (;;) {
    WCHAR c = 0;
    ULONG read = 0;
    hr = pIStream->Read(&c, sizeof(c), &read);
    if (FAILED(hr)) return 0;
    if (read != sizeof(c)) {
      hr = VFW_E_INVALID_FILE_FORMAT;  // the text ended before its terminator
      return 0;
    }
    if (c == u'-' && first) {
      negative = true;
    } else if (c >= u'0' && c <= u'9') {
      value = value * 10 + (c - u'0');
      // The extra 1 admits 2147483648, which is valid only after a minus sign; the range check
      // after the loop refuses it otherwise. Stopping here also keeps long digit runs from
      // overflowing value.
      if (value > static_cast<int64_t>(std::numeric_limits<int>::max()) + 1) {
        hr = VFW_E_INVALID_FILE_FORMAT;
        return 0;
      }
    } else if (c == 0 || c == u'\t' || c == u'\n' || c == u'\r' || c == u' ') {
      break;
    } else {
      hr = VFW_E_INVALID_FILE_FORMAT;
      return 0;
    }
    first = false;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min()) {
    hr = VFW_E_INVALID_FILE_FORMAT;
    return 0;
  }
  hr = S_OK;
  return static_cast<int>(value);
}
