/*
 * Answers seeking calls on a filter by asking the pin upstream of it. A forwarded call starts at
 * m_pPin, looks up the pin connected at that moment, queries it for an interface and drops the
 * reference afterwards, so nothing upstream is cached and a reconnection counts from the next
 * call. Calls in seconds try the peer's IMediaPosition and turn to its IMediaSeeking only when the
 * first is absent. CreatePosPassThru builds the object inside an aggregate, and CLazyPosPassThru
 * puts that off until the first query.
 */
#include "platform/dshow/PosPassThru.h"

#include <cmath>
#include <new>

#include "platform/com/ComPtr.h"

namespace {

constexpr double kUnitsPerSecond = 10000000.0;  // 100 ns units

}  // namespace

// *phr is written only on failure, so the caller must set it to S_OK beforehand and check it
// afterwards.
CPosPassThru::CPosPassThru(const char* pName, IUnknown* pUnk, HRESULT* phr, IPin* pPin)
    : CUnknown(pName, pUnk), m_pPin(pPin) {
  if (!pPin && phr) *phr = E_POINTER;
}

HRESULT CPosPassThru::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // The casts choose which base's vtable the caller gets; a bare this would not name one of the
  // several COM bases.
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  if (riid == IID_IMediaPosition) return GetInterface(static_cast<IMediaPosition*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// The pin is stored without a reference and without a lock, so the caller keeps it alive and
// orders this call against seeking calls in progress.
HRESULT CPosPassThru::SetPin(IPin* pPin) {
  m_pPin = pPin;
  return S_OK;
}

// Failing here is what sends GetCurrentPosition upstream; an override that succeeds answers the
// call itself.
HRESULT CPosPassThru::GetMediaTime(LONGLONG* /*pStartTime*/, LONGLONG* /*pEndTime*/) { return E_FAIL; }

// The two failure codes are kept apart on purpose: FORWARD_POSITION tries the other interface only
// on E_NOTIMPL and returns VFW_E_NOT_CONNECTED at once.
template <class I>
HRESULT CPosPassThru::PeerInterface(I** pp) {
  *pp = nullptr;
  if (!m_pPin) return VFW_E_NOT_CONNECTED;
  ComPtr<IPin> connected;
  if (FAILED(m_pPin->ConnectedTo(connected.GetAddressOf())) || !connected) return VFW_E_NOT_CONNECTED;
  ComPtr<I> peer;
  // The peer interface holds its own reference, so it outlives the release of the connected pin at
  // return. Whatever code the query fails with, the caller sees E_NOTIMPL.
  if (FAILED(QueryInterfaceT(connected.Get(), &peer)) || !peer) return E_NOTIMPL;
  *pp = peer.Detach();
  return S_OK;
}

HRESULT CPosPassThru::GetPeerSeeking(IMediaSeeking** ppMS) { return PeerInterface(ppMS); }
HRESULT CPosPassThru::GetPeer(IMediaPosition** ppMP) { return PeerInterface(ppMP); }

HRESULT CPosPassThru::GetCurrentPosition(LONGLONG* pCurrent) {
  if (!pCurrent) return E_POINTER;
  LONGLONG start = 0;
  LONGLONG end = 0;
  // The start goes out without conversion, so an override must give it in the time format in use.
  // The end is fetched only because the signature asks for it.
  if (SUCCEEDED(GetMediaTime(&start, &end))) {
    *pCurrent = start;
    return S_OK;
  }
  // The base class must be named here, since an unqualified call would recurse without end.
  return CSeekingForwarder::GetCurrentPosition(pCurrent);
}

// -- IMediaPosition ----------------------------------------------------------

HRESULT CPosPassThru::SeekingTimeToSeconds(IMediaSeeking* pMS, LONGLONG value, REFTIME* pSeconds) {
  // The value is in whatever format the peer uses now, so the peer is asked for that format and
  // does the conversion itself. A media time of 25000000 then becomes 2.5 seconds.
  GUID format = GUID_NULL;
  HRESULT hr = pMS->GetTimeFormat(&format);
  if (FAILED(hr)) return hr;
  LONGLONG units = value;
  if (format != TIME_FORMAT_MEDIA_TIME) {
    hr = pMS->ConvertTimeFormat(&units, &TIME_FORMAT_MEDIA_TIME, value, &format);
    if (FAILED(hr)) return hr;
  }
  *pSeconds = static_cast<double>(units) / kUnitsPerSecond;
  return S_OK;
}

HRESULT CPosPassThru::SecondsToSeekingTime(IMediaSeeking* pMS, REFTIME seconds, LONGLONG* pValue) {
  const double units = seconds * kUnitsPerSecond;
  // Beyond the 64-bit range (or not a number) no position can mean it.
  if (!std::isfinite(units) || units > 9.2e18 || units < -9.2e18) return E_INVALIDARG;
  // The 9.2e18 limit lies just under 2^63 (about 9.22e18), so llround cannot overflow. Rounding to
  // nearest keeps a product a hair below a whole unit from losing that unit.
  const LONGLONG mediaTime = std::llround(units);
  GUID format = GUID_NULL;
  HRESULT hr = pMS->GetTimeFormat(&format);
  if (FAILED(hr)) return hr;
  if (format == TIME_FORMAT_MEDIA_TIME) {
    *pValue = mediaTime;
    return S_OK;
  }
  return pMS->ConvertTimeFormat(pValue, &format, mediaTime, &TIME_FORMAT_MEDIA_TIME);
}

// An IMediaPosition method: the upstream IMediaPosition when there is one, else
// `fallback` on the upstream IMediaSeeking (as `seeking`).
#define FORWARD_POSITION(call, fallback) \
  ComPtr<IMediaPosition> position; \
  HRESULT hr = GetPeer(position.GetAddressOf()); \
  if (SUCCEEDED(hr)) return position->call; \
  if (hr != E_NOTIMPL) return hr; \
  ComPtr<IMediaSeeking> seekingPeer; \
  hr = GetPeerSeeking(seekingPeer.GetAddressOf()); \
  if (FAILED(hr)) return hr; \
  IMediaSeeking* seeking = seekingPeer.Get(); \
  fallback

HRESULT CPosPassThru::get_Duration(REFTIME* plength) {
  if (!plength) return E_POINTER;
  // The macro declares hr and seeking for the block and returns on each path before it. If the
  // peer has IMediaPosition, its answer is final, even a failure. Commas in the block must stay
  // inside parentheses, or the preprocessor splits the argument.
  FORWARD_POSITION(get_Duration(plength), {
    LONGLONG value = 0;
    hr = seeking->GetDuration(&value);
    if (FAILED(hr)) return hr;
    return SeekingTimeToSeconds(seeking, value, plength);
  });
}

HRESULT CPosPassThru::put_CurrentPosition(REFTIME llTime) {
  // NoPositioning with a null pointer leaves the stop position alone.
  FORWARD_POSITION(put_CurrentPosition(llTime), {
    LONGLONG value = 0;
    hr = SecondsToSeekingTime(seeking, llTime, &value);
    if (FAILED(hr)) return hr;
    return seeking->SetPositions(&value, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  });
}

HRESULT CPosPassThru::get_CurrentPosition(REFTIME* pllTime) {
  if (!pllTime) return E_POINTER;
  // This goes straight to the peer and does not consult GetMediaTime, unlike the IMediaSeeking
  // GetCurrentPosition.
  FORWARD_POSITION(get_CurrentPosition(pllTime), {
    LONGLONG value = 0;
    hr = seeking->GetCurrentPosition(&value);
    if (FAILED(hr)) return hr;
    return SeekingTimeToSeconds(seeking, value, pllTime);
  });
}

HRESULT CPosPassThru::get_StopTime(REFTIME* pllTime) {
  if (!pllTime) return E_POINTER;
  FORWARD_POSITION(get_StopTime(pllTime), {
    LONGLONG value = 0;
    hr = seeking->GetStopPosition(&value);
    if (FAILED(hr)) return hr;
    return SeekingTimeToSeconds(seeking, value, pllTime);
  });
}

HRESULT CPosPassThru::put_StopTime(REFTIME llTime) {
  FORWARD_POSITION(put_StopTime(llTime), {
    LONGLONG value = 0;
    hr = SecondsToSeekingTime(seeking, llTime, &value);
    if (FAILED(hr)) return hr;
    return seeking->SetPositions(nullptr, AM_SEEKING_NoPositioning, &value, AM_SEEKING_AbsolutePositioning);
  });
}

HRESULT CPosPassThru::get_PrerollTime(REFTIME* pllTime) {
  if (!pllTime) return E_POINTER;
  FORWARD_POSITION(get_PrerollTime(pllTime), {
    LONGLONG value = 0;
    hr = seeking->GetPreroll(&value);
    if (FAILED(hr)) return hr;
    return SeekingTimeToSeconds(seeking, value, pllTime);
  });
}

HRESULT CPosPassThru::put_PrerollTime(REFTIME llTime) {
  // Seeking has no way to set the preroll.
  FORWARD_POSITION(put_PrerollTime(llTime), {
    (void)seeking;
    return E_NOTIMPL;
  });
}

HRESULT CPosPassThru::put_Rate(double dRate) {
  // A rate is a plain ratio, so it needs no conversion between the two interfaces.
  FORWARD_POSITION(put_Rate(dRate), { return seeking->SetRate(dRate); });
}

HRESULT CPosPassThru::get_Rate(double* pdRate) {
  if (!pdRate) return E_POINTER;
  FORWARD_POSITION(get_Rate(pdRate), { return seeking->GetRate(pdRate); });
}

HRESULT CPosPassThru::CanSeekForward(LONG* pCanSeekForward) {
  if (!pCanSeekForward) return E_POINTER;
  // The fallback reads the answer from the capability bits. OATRUE is -1, so callers should test
  // for nonzero rather than compare with 1.
  FORWARD_POSITION(CanSeekForward(pCanSeekForward), {
    DWORD caps = 0;
    hr = seeking->GetCapabilities(&caps);
    if (FAILED(hr)) return hr;
    *pCanSeekForward = (caps & AM_SEEKING_CanSeekForwards) ? OATRUE : OAFALSE;
    return S_OK;
  });
}

HRESULT CPosPassThru::CanSeekBackward(LONG* pCanSeekBackward) {
  if (!pCanSeekBackward) return E_POINTER;
  FORWARD_POSITION(CanSeekBackward(pCanSeekBackward), {
    DWORD caps = 0;
    hr = seeking->GetCapabilities(&caps);
    if (FAILED(hr)) return hr;
    *pCanSeekBackward = (caps & AM_SEEKING_CanSeekBackwards) ? OATRUE : OAFALSE;
    return S_OK;
  });
}

#undef FORWARD_POSITION

HRESULT CreatePosPassThru(IUnknown* pAgg, BOOL /*bRenderer*/, IPin* pPin, IUnknown** ppPassThru) {
  if (!ppPassThru) return E_POINTER;
  *ppPassThru = nullptr;
  if (!pPin) return E_POINTER;
  HRESULT hr = S_OK;
  auto* passThru = new (std::nothrow) CPosPassThru("Seeking pass-through", pAgg, &hr, pPin);
  if (!passThru) return E_OUTOFMEMORY;
  // No reference has been handed out yet, so the object is deleted directly.
  if (FAILED(hr)) {
    delete passThru;
    return hr;
  }
  // The aggregating object holds the inner unknown; the interfaces it hands out
  // delegate to the aggregator.
  *ppPassThru = passThru->GetInner();
  (*ppPassThru)->AddRef();
  return S_OK;
}

CLazyPosPassThru::~CLazyPosPassThru() {
  // Gives back the one reference from CreatePosPassThru. Interfaces obtained through the owner
  // count on the owner, not on this reference.
  if (m_pInner) m_pInner->Release();
}

HRESULT CLazyPosPassThru::QueryInterface(IUnknown* pOwner, IPin* pPin, CCritSec* pLock, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // The lock covers both the test and the creation, so two threads making the first query cannot
  // build two objects.
  CAutoLock lock(pLock);
  if (!m_pInner) {
    // pOwner and pPin matter only on this first successful creation. After a failure m_pInner is
    // still null, so the next query tries again.
    const HRESULT hr = CreatePosPassThru(pOwner, TRUE, pPin, &m_pInner);
    if (FAILED(hr)) {
      *ppv = nullptr;
      return hr;
    }
  }
  // Asking the inner unknown reaches the pass-through itself; a delegating one would send the
  // query back to the owner and round again.
  return m_pInner->QueryInterface(riid, ppv);
}
