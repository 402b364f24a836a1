/*
 * Copies, moves, compares and frees AM_MEDIA_TYPE structures whose format block lives in task
 * memory and whose pUnk is a counted reference. The free functions handle plain structures, and
 * CMediaType builds on them so that each object owns its own block and reference. Copies go
 * through Set and CopyMediaType, while moves take over the raw fields and re-initialise the
 * source.
 */
#include "platform/dshow/CMediaType.h"

#include <cstring>
#include <new>
#include <utility>

#include "platform/com/TaskMemory.h"

void FreeMediaType(AM_MEDIA_TYPE& mt) {
  if (mt.pbFormat) CoTaskMemFree(mt.pbFormat);
  mt.pbFormat = nullptr;
  mt.cbFormat = 0;
  if (mt.pUnk) mt.pUnk->Release();
  mt.pUnk = nullptr;
}

HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
  if (!target || !source) return E_POINTER;
  *target = *source;
  // A length without a pointer, or a pointer without a length, becomes an empty format, so the
  // target's two fields agree.
  if (source->cbFormat != 0 && source->pbFormat) {
    target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
    if (!target->pbFormat) {
      target->cbFormat = 0;
      // The structure assignment copied this pointer without an AddRef, so it is cleared to keep a
      // later FreeMediaType from releasing the source's reference.
      target->pUnk = nullptr;
      return E_OUTOFMEMORY;
    }
    std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
  } else {
    target->pbFormat = nullptr;
    target->cbFormat = 0;
  }
  if (target->pUnk) target->pUnk->AddRef();
  return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source) {
  auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!mt) return nullptr;
  if (FAILED(CopyMediaType(mt, source))) {
    // Only the outer block is freed: a failed copy owns nothing, and with a null source the fields
    // were never written.
    CoTaskMemFree(mt);
    return nullptr;
  }
  return mt;
}

void DeleteMediaType(AM_MEDIA_TYPE* mt) {
  if (!mt) return;
  FreeMediaType(*mt);
  CoTaskMemFree(mt);
}

CMediaType::CMediaType() { InitMediaType(); }

CMediaType::CMediaType(const GUID& major) {
  InitMediaType();
  majortype = major;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& other) {
  InitMediaType();
  Set(other);
}

CMediaType::CMediaType(const CMediaType& other) : CMediaType(static_cast<const AM_MEDIA_TYPE&>(other)) {}

// The source is re-initialised without being freed, otherwise both destructors would release the
// same block and pUnk.
CMediaType::CMediaType(CMediaType&& other) noexcept : AM_MEDIA_TYPE(other) { other.InitMediaType(); }

CMediaType::~CMediaType() { FreeMediaType(*this); }

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& other) {
  Set(other);
  return *this;
}

CMediaType& CMediaType::operator=(const CMediaType& other) { return *this = static_cast<const AM_MEDIA_TYPE&>(other); }

CMediaType& CMediaType::operator=(CMediaType&& other) noexcept {
  if (this != &other) {
    FreeMediaType(*this);
    static_cast<AM_MEDIA_TYPE&>(*this) = other;
    other.InitMediaType();
  }
  return *this;
}

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& other) {
  if (&other == static_cast<AM_MEDIA_TYPE*>(this)) return S_OK;
  AM_MEDIA_TYPE copy;
  // The copy is finished before the old contents are freed, so other may share this object's
  // format block.
  HRESULT hr = CopyMediaType(&copy, &other);
  if (FAILED(hr)) {
    // Keep the descriptive fields; the format block could not be copied.
    FreeMediaType(*this);
    static_cast<AM_MEDIA_TYPE&>(*this) = copy;
    return hr;
  }
  FreeMediaType(*this);
  static_cast<AM_MEDIA_TYPE&>(*this) = copy;
  return S_OK;
}

bool CMediaType::operator==(const CMediaType& other) const {
  return majortype == other.majortype && subtype == other.subtype && formattype == other.formattype &&
         cbFormat == other.cbFormat && (cbFormat == 0 || std::memcmp(pbFormat, other.pbFormat, cbFormat) == 0);
}

void CMediaType::SetSampleSize(ULONG size) {
  if (size == 0) {
    bFixedSizeSamples = FALSE;
  } else {
    bFixedSizeSamples = TRUE;
    lSampleSize = size;
  }
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
  if (length == 0) {
    ResetFormatBuffer();
    return nullptr;
  }
  // Allocated before the old block is released, so running out of memory leaves the current format
  // in place.
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (!block) return nullptr;
  std::memset(block, 0, length);
  ResetFormatBuffer();
  pbFormat = block;
  cbFormat = length;
  return block;
}

bool CMediaType::SetFormat(const BYTE* format, ULONG length) {
  if (length == 0) {
    ResetFormatBuffer();
    return true;
  }
  if (!format) return false;
  BYTE* block = AllocFormatBuffer(length);
  if (!block) return false;
  std::memcpy(block, format, length);
  return true;
}

void CMediaType::ResetFormatBuffer() {
  if (pbFormat) CoTaskMemFree(pbFormat);
  pbFormat = nullptr;
  cbFormat = 0;
}

// Overwrites the pointers without freeing them, so anything owned must be freed or handed over
// first.
void CMediaType::InitMediaType() {
  std::memset(static_cast<AM_MEDIA_TYPE*>(this), 0, sizeof(AM_MEDIA_TYPE));
  bFixedSizeSamples = TRUE;
  lSampleSize = 1;
}
