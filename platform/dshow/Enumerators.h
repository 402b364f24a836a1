#pragma once
// Enumerators over a filter's pins and over a pin's preferred media types. Both
// hold a reference on the filter, remember the version they started from and
// answer VFW_E_ENUM_OUT_OF_SYNC once it changed; Reset starts again in sync.
#include "platform/com/ComObject.h"
#include "platform/dshow/Interfaces.h"

class CBaseFilter;
class CBasePin;

class CEnumPins : public CUnknown, public IEnumPins {
 public:
  // pEnumPins: the enumerator to copy (position and version), or null.
  CEnumPins(CBaseFilter* pFilter, CEnumPins* pEnumPins);
  ~CEnumPins() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // Pins with a reference each; S_FALSE when fewer than asked. pcFetched may be
  // null only when one pin is asked for (else E_INVALIDARG).
  HRESULT Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override;
  HRESULT Skip(ULONG cPins) override;  // S_FALSE when that passes the end
  HRESULT Reset() override;
  HRESULT Clone(IEnumPins** ppEnum) override;

 private:
  bool OutOfSync() const;

  CBaseFilter* m_pFilter;  // owned reference
  int m_Position = 0;
  int m_PinCount = 0;
  LONG m_Version = 0;
};

class CEnumMediaTypes : public CUnknown, public IEnumMediaTypes {
 public:
  CEnumMediaTypes(CBasePin* pPin, CEnumMediaTypes* pEnumMediaTypes);
  ~CEnumMediaTypes() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // Task-memory copies (free with DeleteMediaType) of GetMediaType(position) until
  // it stops answering S_OK; S_FALSE when fewer than asked.
  HRESULT Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) override;
  HRESULT Skip(ULONG cMediaTypes) override;  // S_FALSE when that passes the end
  HRESULT Reset() override;
  HRESULT Clone(IEnumMediaTypes** ppEnum) override;

 private:
  bool OutOfSync() const;

  CBasePin* m_pPin;  // owned reference (the filter's)
  int m_Position = 0;
  LONG m_Version = 0;
};
