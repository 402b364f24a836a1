#pragma once
// Owner of an AM_MEDIA_TYPE: deep-copies and frees the format block (task memory)
// and holds a reference on pUnk.
#include <cstddef>

#include "platform/dshow/MediaTypes.h"

// Releases what the structure owns and leaves it with no format block.
void FreeMediaType(AM_MEDIA_TYPE& mt);
// Deep copy into an uninitialised target; E_OUTOFMEMORY leaves the target without a format.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);
// A task-memory copy of a media type, for handing to a caller; nullptr when out of memory.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source);
// Frees a type made by CreateMediaType.
void DeleteMediaType(AM_MEDIA_TYPE* mt);

class CMediaType : public AM_MEDIA_TYPE {
 public:
  CMediaType();
  explicit CMediaType(const GUID& major);
  CMediaType(const AM_MEDIA_TYPE& other);  // deep copy; on failure the copy has no format
  CMediaType(const CMediaType& other);
  CMediaType(CMediaType&& other) noexcept;
  ~CMediaType();

  CMediaType& operator=(const AM_MEDIA_TYPE& other);
  CMediaType& operator=(const CMediaType& other);
  CMediaType& operator=(CMediaType&& other) noexcept;

  // Same major type, subtype, format type and format bytes.
  bool operator==(const CMediaType& other) const;
  bool operator!=(const CMediaType& other) const { return !(*this == other); }

  HRESULT Set(const AM_MEDIA_TYPE& other);
  bool IsValid() const { return majortype != GUID_NULL; }

  const GUID* Type() const { return &majortype; }
  const GUID* Subtype() const { return &subtype; }
  const GUID* FormatType() const { return &formattype; }
  void SetType(const GUID& t) { majortype = t; }
  void SetSubtype(const GUID& t) { subtype = t; }
  void SetFormatType(const GUID& t) { formattype = t; }
  void SetSampleSize(ULONG size);
  void SetTemporalCompression(BOOL compressed) { bTemporalCompression = compressed; }

  ULONG FormatLength() const { return cbFormat; }
  BYTE* Format() const { return pbFormat; }
  // Replaces the format block with a zero-filled one of the given length; nullptr when out of memory.
  BYTE* AllocFormatBuffer(ULONG length);
  // Replaces the format block with a copy of the given bytes.
  bool SetFormat(const BYTE* format, ULONG length);
  void ResetFormatBuffer();
  void InitMediaType();

 private:
  void Clear();
};
