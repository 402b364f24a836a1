#pragma once
// Seeking pass-through: IMediaSeeking and IMediaPosition of a filter that simply
// forwards every call upstream, to the pin connected to the given input pin.
//
// Results pass through unchanged. Without a connection the calls give
// VFW_E_NOT_CONNECTED; when the upstream pin offers neither interface, E_NOTIMPL.
// IMediaPosition calls go to the upstream IMediaPosition when it has one, else
// they are carried out on its IMediaSeeking (seconds <-> 100 ns units).
#include "platform/com/ComObject.h"
#include "platform/dshow/Interfaces.h"
#include "platform/dshow/MediaSeeking.h"
#include "platform/dshow/Sync.h"

class CPosPassThru : public CUnknown, public CSeekingForwarder, public IMediaPosition {
 public:
  // pPin: the filter's input pin, kept without a reference (it belongs to the
  // same filter as the object that aggregates this one). Null: E_POINTER in *phr.
  CPosPassThru(const char* pName, IUnknown* pUnk, HRESULT* phr, IPin* pPin);

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IMediaSeeking: each call goes upstream (CSeekingForwarder over GetPeerSeeking), but
  // GetCurrentPosition asks GetMediaTime first (a derived class may know the position).
  HRESULT GetCurrentPosition(LONGLONG* pCurrent) override;

  // IMediaPosition
  HRESULT get_Duration(REFTIME* plength) override;
  HRESULT put_CurrentPosition(REFTIME llTime) override;
  HRESULT get_CurrentPosition(REFTIME* pllTime) override;
  HRESULT get_StopTime(REFTIME* pllTime) override;
  HRESULT put_StopTime(REFTIME llTime) override;
  HRESULT get_PrerollTime(REFTIME* pllTime) override;
  HRESULT put_PrerollTime(REFTIME llTime) override;
  HRESULT put_Rate(double dRate) override;
  HRESULT get_Rate(double* pdRate) override;
  HRESULT CanSeekForward(LONG* pCanSeekForward) override;
  HRESULT CanSeekBackward(LONG* pCanSeekBackward) override;

  // A different input pin (null: none).
  HRESULT SetPin(IPin* pPin);

 protected:
  // The current position known by a derived class; E_FAIL here.
  virtual HRESULT GetMediaTime(LONGLONG* pStartTime, LONGLONG* pEndTime);

  // The upstream interfaces, with a reference.
  HRESULT GetPeer(IMediaPosition** ppMP);
  HRESULT GetPeerSeeking(IMediaSeeking** ppMS);
  HRESULT SeekingTarget(IMediaSeeking** ppMS) override { return GetPeerSeeking(ppMS); }

 private:
  // The upstream pin's interface I: VFW_E_NOT_CONNECTED without a connection, E_NOTIMPL
  // when the pin lacks it.
  template <class I>
  HRESULT PeerInterface(I** pp);
  // IMediaPosition over the upstream IMediaSeeking.
  HRESULT SeekingTimeToSeconds(IMediaSeeking* pMS, LONGLONG value, REFTIME* pSeconds);
  HRESULT SecondsToSeekingTime(IMediaSeeking* pMS, REFTIME seconds, LONGLONG* pValue);

  IPin* m_pPin;
};

// A new pass-through over pPin, aggregated by pAgg (or standalone when null);
// *ppPassThru receives its inner (non-delegating) unknown with one reference.
// bRenderer is accepted for the platform's signature; this platform makes the
// same forwarding object for renderers.
HRESULT CreatePosPassThru(IUnknown* pAgg, BOOL bRenderer, IPin* pPin, IUnknown** ppPassThru);

// The seeking of a filter that renders its input (IMediaSeeking and IMediaPosition),
// passed upstream through its input pin: the pass-through is made on the first query,
// aggregated by the filter, and released with this holder. The filter's
// NonDelegatingQueryInterface hands every identifier that Answers to QueryInterface.
class CLazyPosPassThru {
 public:
  CLazyPosPassThru() = default;
  ~CLazyPosPassThru();
  CLazyPosPassThru(const CLazyPosPassThru&) = delete;
  CLazyPosPassThru& operator=(const CLazyPosPassThru&) = delete;

  static bool Answers(REFIID riid) { return riid == IID_IMediaSeeking || riid == IID_IMediaPosition; }
  // riid of the pass-through over pPin, made first (with pOwner, the filter's
  // controlling unknown, as its aggregator) under pLock. A failure to make it is the
  // answer, with *ppv null.
  HRESULT QueryInterface(IUnknown* pOwner, IPin* pPin, CCritSec* pLock, REFIID riid, void** ppv);

 private:
  IUnknown* m_pInner = nullptr;  // the pass-through's inner unknown
};

constexpr LONG OATRUE = -1;
constexpr LONG OAFALSE = 0;
