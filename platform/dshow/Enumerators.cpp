/*
 * Hands out a filter's pins and a pin's media types by position, with a version number noted at
 * the start as the guard against changes. Next, Skip and Clone compare that version with the
 * current one before they use the position; Reset takes the version anew and returns to position
 * 0. The pin enumerator also notes the pin count, while the media type enumerator finds the end by
 * asking the pin until it stops answering S_OK.
 */
#include "platform/dshow/Enumerators.h"

#include <new>

#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/BasePin.h"
#include "platform/dshow/CMediaType.h"

// ---------------------------------------------------------------------------
// CEnumPins

CEnumPins::CEnumPins(CBaseFilter* pFilter, CEnumPins* pEnumPins) : CUnknown("CEnumPins", nullptr), m_pFilter(pFilter) {
  m_pFilter->AddRef();
  if (pEnumPins) {
    // A copy takes its source's version, not the filter's current one, so both fall out of step at
    // the same moment.
    m_Position = pEnumPins->m_Position;
    m_PinCount = pEnumPins->m_PinCount;
    m_Version = pEnumPins->m_Version;
  } else {
    m_PinCount = m_pFilter->GetPinCount();
    m_Version = m_pFilter->GetPinVersion();
  }
}

CEnumPins::~CEnumPins() { m_pFilter->Release(); }

HRESULT CEnumPins::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IEnumPins) return GetInterface(static_cast<IEnumPins*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

bool CEnumPins::OutOfSync() const { return m_pFilter->GetPinVersion() != m_Version; }

HRESULT CEnumPins::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) {
  if (!ppPins) return E_POINTER;
  if (pcFetched)
    *pcFetched = 0;
  else if (cPins > 1)
    return E_INVALIDARG;
  if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;

  ULONG fetched = 0;
  while (fetched < cPins && m_Position < m_PinCount) {
    // The position moves on even when GetPin answers null, so the following call starts behind the
    // missing pin.
    CBasePin* pin = m_pFilter->GetPin(m_Position++);
    if (!pin) break;  // the filter lost a pin without changing its version
    pin->AddRef();
    ppPins[fetched++] = pin;
  }
  if (pcFetched) *pcFetched = fetched;
  // With three pins, a first Next(2) gives two and S_OK, a second gives one and S_FALSE. Asking
  // for 0 gives S_OK.
  return fetched == cPins ? S_OK : S_FALSE;
}

HRESULT CEnumPins::Skip(ULONG cPins) {
  if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  // Not negative, since Next and Skip stop at m_PinCount. Comparing before adding keeps a huge
  // cPins out of the cast to int: at position 1 of 3, Skip(5) finds 2 left, moves to 3 and answers
  // S_FALSE.
  const ULONG left = static_cast<ULONG>(m_PinCount - m_Position);
  if (cPins > left) {
    m_Position = m_PinCount;
    return S_FALSE;
  }
  m_Position += static_cast<int>(cPins);
  return S_OK;
}

HRESULT CEnumPins::Reset() {
  m_Version = m_pFilter->GetPinVersion();
  m_PinCount = m_pFilter->GetPinCount();
  m_Position = 0;
  return S_OK;
}

HRESULT CEnumPins::Clone(IEnumPins** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  auto* clone = new (std::nothrow) CEnumPins(m_pFilter, this);
  if (!clone) return E_OUTOFMEMORY;
  return GetInterface(static_cast<IEnumPins*>(clone), reinterpret_cast<void**>(ppEnum));
}

// ---------------------------------------------------------------------------
// CEnumMediaTypes

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pPin, CEnumMediaTypes* pEnumMediaTypes)
    : CUnknown("CEnumMediaTypes", nullptr), m_pPin(pPin) {
  m_pPin->AddRef();
  if (pEnumMediaTypes) {
    m_Position = pEnumMediaTypes->m_Position;
    m_Version = pEnumMediaTypes->m_Version;
  } else {
    m_Version = m_pPin->GetMediaTypeVersion();
  }
}

CEnumMediaTypes::~CEnumMediaTypes() { m_pPin->Release(); }

HRESULT CEnumMediaTypes::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IEnumMediaTypes) return GetInterface(static_cast<IEnumMediaTypes*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

bool CEnumMediaTypes::OutOfSync() const { return m_pPin->GetMediaTypeVersion() != m_Version; }

HRESULT CEnumMediaTypes::Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) {
  if (!ppMediaTypes) return E_POINTER;
  if (pcFetched)
    *pcFetched = 0;
  else if (cMediaTypes > 1)
    return E_INVALIDARG;
  if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;

  ULONG fetched = 0;
  while (fetched < cMediaTypes) {
    CMediaType type;
    if (m_pPin->GetMediaType(m_Position, &type) != S_OK) break;
    AM_MEDIA_TYPE* copy = CreateMediaType(&type);
    // The position has not moved yet, so the next call tries this type again. Copies already made
    // in this call still reach the caller, with S_FALSE; E_OUTOFMEMORY is kept for a call that has
    // nothing to give.
    if (!copy) {
      if (fetched == 0) return E_OUTOFMEMORY;
      break;
    }
    ++m_Position;
    ppMediaTypes[fetched++] = copy;
  }
  if (pcFetched) *pcFetched = fetched;
  return fetched == cMediaTypes ? S_OK : S_FALSE;
}

HRESULT CEnumMediaTypes::Skip(ULONG cMediaTypes) {
  if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  // Walk the types so the position never passes the end.
  while (cMediaTypes > 0) {
    CMediaType type;
    if (m_pPin->GetMediaType(m_Position, &type) != S_OK) return S_FALSE;
    ++m_Position;
    --cMediaTypes;
  }
  return S_OK;
}

HRESULT CEnumMediaTypes::Reset() {
  m_Position = 0;
  m_Version = m_pPin->GetMediaTypeVersion();
  return S_OK;
}

HRESULT CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  auto* clone = new (std::nothrow) CEnumMediaTypes(m_pPin, this);
  if (!clone) return E_OUTOFMEMORY;
  return GetInterface(static_cast<IEnumMediaTypes*>(clone), reinterpret_cast<void**>(ppEnum));
}
