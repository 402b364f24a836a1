#include "framework/TEVOOutputPin.h"

#include "framework/TEVOTransformFilter.h"
#include "framework/TEVOTransformInputPin.h"
#include "platform/com/ComPtr.h"
#include "platform/dshow/PosPassThru.h"

namespace {

PositionFormat PositionFormatOf(const GUID& format) {
  if (format == TIME_FORMAT_MEDIA_TIME) return PositionFormat::MediaTime;
  if (format == TIME_FORMAT_FRAME) return PositionFormat::Frame;
  return PositionFormat::Other;
}

}  // namespace

template <class TBase>
CVXTevoOutputPinBase<TBase>::CVXTevoOutputPinBase(const char* pObjectName, CTEVOTransformFilterBase* pFilter,
                                                  HRESULT* phr, LPCWSTR pName)
    : TBase(pObjectName, pFilter, pFilter->FilterLock(), phr, pName), m_pTevoFilter(pFilter) {}

template <class TBase>
CVXTevoOutputPinBase<TBase>::~CVXTevoOutputPinBase() {
  if (IUnknown* passThrough = m_pSeekingPassThrough.exchange(nullptr)) passThrough->Release();
}

template <class TBase>
HRESULT CVXTevoOutputPinBase<TBase>::EnsurePassThrough() {
  std::lock_guard<std::mutex> lock(m_csPassThroughLock);
  if (m_pSeekingPassThrough.load(std::memory_order_relaxed)) return S_OK;
  IUnknown* passThrough = nullptr;
  const HRESULT hr = CreatePosPassThru(this->GetOwner(), FALSE, m_pTevoFilter->GetPin(0), &passThrough);
  if (FAILED(hr)) return hr;
  if (!passThrough) return E_UNEXPECTED;
  m_pSeekingPassThrough.store(passThrough, std::memory_order_release);
  return S_OK;
}

template <class TBase>
HRESULT CVXTevoOutputPinBase<TBase>::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IMediaSeeking || riid == IID_IMediaPosition) {
    const HRESULT hr = EnsurePassThrough();
    if (FAILED(hr)) return hr;
    if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    return m_pSeekingPassThrough.load(std::memory_order_acquire)->QueryInterface(riid, ppv);
  }
  if (riid == IID_IAMVideoCompression) return m_pTevoFilter->QueryInterface(riid, ppv);
  return TBase::NonDelegatingQueryInterface(riid, ppv);
}

template <class TBase>
HRESULT CVXTevoOutputPinBase<TBase>::CheckConnect(IPin* pPin) {
  CBasePin* input = m_pTevoFilter->GetPin(0);
  if (!input || !input->IsConnected()) return E_UNEXPECTED;
  const HRESULT hr = m_pTevoFilter->CheckConnect(PINDIR_OUTPUT, pPin);
  if (FAILED(hr)) return hr;
  return TBase::CheckConnect(pPin);
}

template <class TBase>
HRESULT CVXTevoOutputPinBase<TBase>::CheckMediaType(const CMediaType* pmt) {
  CTEVOTransformInputPin* input = m_pTevoFilter->InputPin();
  if (!input || !input->IsConnected()) return E_INVALIDARG;
  return m_pTevoFilter->CheckTransform(&input->CurrentMediaType(), pmt);
}

template <class TBase>
HRESULT CVXTevoOutputPinBase<TBase>::SetMediaType(const CMediaType* pmt) {
  CBasePin::SetMediaType(pmt);
  return m_pTevoFilter->SetMediaType(PINDIR_OUTPUT, pmt);
}

template <class TBase>
HRESULT CVXTevoOutputPinBase<TBase>::BreakConnect() {
  m_pTevoFilter->BreakConnect(PINDIR_OUTPUT);
  const HRESULT hr = TBase::BreakConnect();
  return FAILED(hr) ? hr : S_OK;
}

template <class TBase>
HRESULT CVXTevoOutputPinBase<TBase>::CompleteConnect(IPin* pReceivePin) {
  const HRESULT hr = m_pTevoFilter->CompleteConnect(PINDIR_OUTPUT, pReceivePin);
  if (FAILED(hr)) return hr;
  return TBase::CompleteConnect(pReceivePin);
}

template <class TBase>
HRESULT CVXTevoOutputPinBase<TBase>::GetMediaType(int iPosition, CMediaType* pMediaType) {
  CTEVOTransformInputPin* input = m_pTevoFilter->InputPin();
  if (input && input->IsConnected()) return m_pTevoFilter->GetMediaType(iPosition, pMediaType);
  return VFW_S_NO_MORE_ITEMS;
}

template <class TBase>
HRESULT CVXTevoOutputPinBase<TBase>::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) {
  return m_pTevoFilter->DecideBufferSize(pAlloc, pProp);
}

template <class TBase>
HRESULT CVXTevoOutputPinBase<TBase>::Notify(IBaseFilter* /*pSender*/, Quality q) {
  const HRESULT hr = m_pTevoFilter->AlterQuality(q);
  if (hr != S_FALSE) return hr;
  CTEVOTransformInputPin* input = m_pTevoFilter->InputPin();
  return input ? input->PassNotify(q) : VFW_E_NOT_FOUND;
}

template <class TBase>
HRESULT CVXTevoOutputPinBase<TBase>::StartUsingOutputPin() {
  return S_OK;
}

template <class TBase>
void CVXTevoOutputPinBase<TBase>::StopUsingOutputPin() {}

// ---------------------------------------------------------------------------
// Seeking

template <class TBase>
HRESULT CVXTevoOutputPinBase<TBase>::SeekingTarget(IMediaSeeking** ppSeeking) {
  *ppSeeking = nullptr;
  IUnknown* passThrough = m_pSeekingPassThrough.load(std::memory_order_acquire);
  if (!passThrough) return E_NOTIMPL;
  if (FAILED(passThrough->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(ppSeeking))) || !*ppSeeking) {
    *ppSeeking = nullptr;
    return E_NOTIMPL;
  }
  return S_OK;
}

template <class TBase>
HRESULT CVXTevoOutputPinBase<TBase>::QueryDuration(IMediaSeeking* upstream, LONGLONG* pDuration, GUID* pFormat) {
  *pFormat = GUID_NULL;
  HRESULT hr = upstream->GetDuration(pDuration);
  if (FAILED(hr)) return hr;
  GUID format = GUID_NULL;
  hr = upstream->GetTimeFormat(&format);
  if (FAILED(hr)) format = GUID_NULL;  // nothing to convert by
  // pDuration was written by the successful upstream call.
  UpdateCounter([&](FrameCounter& c) { OnDuration(c, *pDuration, PositionFormatOf(format)); });
  *pFormat = format;
  return hr;
}

template <class TBase>
HRESULT CVXTevoOutputPinBase<TBase>::GetDuration(LONGLONG* pDuration) {
  ComPtr<IMediaSeeking> upstream;
  if (FAILED(SeekingTarget(upstream.GetAddressOf()))) return E_NOTIMPL;
  GUID format;
  return QueryDuration(upstream.Get(), pDuration, &format);
}

template <class TBase>
HRESULT CVXTevoOutputPinBase<TBase>::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                                  DWORD dwStopFlags) {
  ComPtr<IMediaSeeking> upstream;
  if (FAILED(SeekingTarget(upstream.GetAddressOf()))) return E_NOTIMPL;
  GUID format = GUID_NULL;
  upstream->GetTimeFormat(&format);  // its result does not matter: an unknown format records as "other"
  // The flags are not consulted: whatever the request, its value is where numbering goes on.
  if (pCurrent) {
    const LONGLONG position = *pCurrent;
    UpdateCounter([&](FrameCounter& c) {
      OnSeek(c, position, PositionFormatOf(format));
      m_bZeroSegmentPending = false;
    });
  }
  return upstream->SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags);
}

template <class TBase>
bool CVXTevoOutputPinBase<TBase>::StreamDurationInFrames(int64_t* frames) {
  // Asked by the schedule on the streaming thread, inside Receive: the pass-through would
  // look up the upstream pin under the filter lock, which must not be taken under the
  // receive lock. The connection cannot change while samples flow, so the upstream pin's
  // seeking is asked directly; it is the same interface the pass-through forwards to.
  if (!SeekingPassThrough()) return false;
  CBasePin* input = m_pTevoFilter->GetPin(0);
  IPin* peer = input ? input->GetConnected() : nullptr;
  ComPtr<IMediaSeeking> upstream;
  if (!peer || FAILED(QueryInterfaceT(peer, &upstream)) || !upstream) return false;

  // The time format belongs to the application: the duration is asked in the one in use
  // and converted here. A format changed between the questions leaves the value unknown.
  GUID format = GUID_NULL;
  LONGLONG duration = 0;
  if (upstream->GetTimeFormat(&format) != S_OK || FAILED(upstream->GetDuration(&duration))) return false;
  GUID after = GUID_NULL;
  if (upstream->GetTimeFormat(&after) != S_OK || after != format) return false;

  // In the upstream's own frames where it counts frames, as a question in frames would
  // have been answered; else in numbered frames of the media time.
  LONGLONG count = duration;
  if (format != TIME_FORMAT_FRAME &&
      upstream->ConvertTimeFormat(&count, &TIME_FORMAT_FRAME, duration, &format) != S_OK) {
    LONGLONG mediaTime = duration;
    if (format != TIME_FORMAT_MEDIA_TIME &&
        upstream->ConvertTimeFormat(&mediaTime, &TIME_FORMAT_MEDIA_TIME, duration, &format) != S_OK)
      return false;
    count = FramesFromMediaTime(mediaTime);
  }
  UpdateCounter([&](FrameCounter& c) { OnDuration(c, count, PositionFormat::Frame); });
  *frames = count;
  return true;
}

template <class TBase>
void CVXTevoOutputPinBase<TBase>::OnInputNewSegment(REFERENCE_TIME segmentStart) {
  UpdateCounter([&](FrameCounter& c) {
    // A segment at 0 says nothing about how the times that follow are counted: that is
    // decided with its first sample.
    m_bZeroSegmentPending = segmentStart == 0;
    if (segmentStart != 0) OnNewSegment(c, segmentStart);
  });
}

template <class TBase>
void CVXTevoOutputPinBase<TBase>::NumberSample(bool hasStartTime, REFERENCE_TIME sampleStart,
                                               REFERENCE_TIME segmentStart, bool filterStopped) {
  UpdateCounter([&](FrameCounter& c) {
    if (m_bZeroSegmentPending) {
      m_bZeroSegmentPending = false;
      // After a seek, a source announcing a segment at 0 either restarted its time stamps
      // at 0 (the seek frame must be added) or kept the stream's own times (they already
      // hold the position). The first sample tells which: restarted times lie far below
      // the seek position, kept times at it.
      const int32_t q = FramesFromMediaTime(hasStartTime ? sampleStart : 0);
      const bool restarted = !c.m_bPositionSet || int64_t{q} < int64_t{c.m_lSeekFrame} / 2;
      if (restarted) OnNewSegment(c, 0);
    }
    UpdateFrameNumber(c, hasStartTime, sampleStart, segmentStart, filterStopped);
  });
}

template class CVXTevoOutputPinBase<CDynamicOutputPin>;

// ---------------------------------------------------------------------------

CTEVODynamicOutputPin::CTEVODynamicOutputPin(const char* pObjectName, CTEVOTransformFilterBase* pFilter, HRESULT* phr,
                                             LPCWSTR pName)
    : CVXTevoOutputPinBase<CDynamicOutputPin>(pObjectName, pFilter, phr, pName) {}

HRESULT CTEVODynamicOutputPin::StartUsingOutputPin() { return CDynamicOutputPin::StartUsingOutputPin(); }

void CTEVODynamicOutputPin::StopUsingOutputPin() { CDynamicOutputPin::StopUsingOutputPin(); }
