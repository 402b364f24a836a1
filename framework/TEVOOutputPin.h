#pragma once
// The framework's output pins: negotiation through the framework filter, quality
// messages passed upstream, the pin's own IMediaSeeking forwarded to the upstream filter
// through the platform's seeking pass-through, and the frame numbering that seeking and
// the receive path keep (FrameCounter).
#include <atomic>
#include <cstdint>
#include <mutex>

#include "engine/FrameSchedule.h"
#include "platform/dshow/DynamicOutputPin.h"
#include "platform/dshow/MediaSeeking.h"

class CTEVOTransformFilterBase;

// The platform's value; the filter answers it (and refuses it) for the pin.
inline constexpr IID IID_IAMVideoCompression = {
    0xC6E13343, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};

template <class TBase>
class CVXTevoOutputPinBase : public TBase, public CSeekingForwarder, public IStreamDurationSource {
 public:
  CVXTevoOutputPinBase(const char* pObjectName, CTEVOTransformFilterBase* pFilter, HRESULT* phr, LPCWSTR pName);
  ~CVXTevoOutputPinBase() override;

  // The delegating IUnknown (DECLARE_IUNKNOWN, spelled out for a dependent base).
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return this->GetOwner()->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return this->GetOwner()->AddRef(); }
  ULONG Release() override { return this->GetOwner()->Release(); }
  // IMediaSeeking: the pin's own interface; IMediaPosition: the pass-through's. The
  // pass-through is created on the first of these queries (a failure is returned and
  // the next query tries again). IAMVideoCompression: the filter's answer.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // E_UNEXPECTED while the input is unconnected; the filter's check, then the base pin's.
  HRESULT CheckConnect(IPin* pPin) override;
  // E_INVALIDARG while the input is unconnected; else the filter's CheckTransform.
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  // The filter's BreakConnect (its result ignored), then the base pin's.
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  // VFW_S_NO_MORE_ITEMS until the input is connected; then the filter's types.
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;
  // The filter's AlterQuality; S_FALSE passes the message to the input pin's upstream.
  HRESULT Notify(IBaseFilter* pSender, Quality q) override;

  // This level does not block: S_OK at once, and nothing to release.
  HRESULT StartUsingOutputPin() override;
  void StopUsingOutputPin() override;

  // IMediaSeeking: every call goes to the upstream filter unchanged (E_NOTIMPL before the
  // pass-through exists). GetDuration and SetPositions also record frame numbers:
  // After a successful upstream call, the length in frames as the upstream time format
  // gives it; returns the result of that format query.
  HRESULT GetDuration(LONGLONG* pDuration) override;
  // Records the frame of *pCurrent (before the upstream call, which may announce its new
  // segment while it runs), whatever the upstream answers. A null pCurrent records nothing.
  HRESULT SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;

  // IStreamDurationSource, for the frame schedule (streaming thread): the upstream's
  // duration in frames, recorded as GetDuration records a count of frames; false before
  // the pass-through exists. Asked in the upstream's current time format and converted,
  // never by switching the format: an application seek or duration read at the same time
  // must be taken in the format the application set.
  bool StreamDurationInFrames(int64_t* frames) override;

  // Frame numbering. Guarded by a lock of its own: application threads (seeking, state
  // changes) and the streaming thread share it.
  FrameCounter Counter() const {
    std::lock_guard<std::mutex> lock(m_csCounterLock);
    return m_oCounter;
  }
  template <class F>
  void UpdateCounter(F&& f) {
    std::lock_guard<std::mutex> lock(m_csCounterLock);
    f(m_oCounter);
  }
  // The input received a new segment.
  void OnInputNewSegment(REFERENCE_TIME segmentStart);
  // Numbers one input sample (UpdateFrameNumber).
  void NumberSample(bool hasStartTime, REFERENCE_TIME sampleStart, REFERENCE_TIME segmentStart, bool filterStopped);

  // The seeking pass-through's inner unknown, or null (for inspection).
  IUnknown* SeekingPassThrough() const { return m_pSeekingPassThrough.load(std::memory_order_acquire); }

 protected:
  HRESULT EnsurePassThrough();
  // The pass-through's IMediaSeeking, or E_NOTIMPL: where every seeking call goes.
  HRESULT SeekingTarget(IMediaSeeking** ppSeeking) override;
  // GetDuration on the upstream seeking, recorded, with the time format that came with it.
  HRESULT QueryDuration(IMediaSeeking* upstream, LONGLONG* pDuration, GUID* pFormat);

  std::atomic<IUnknown*> m_pSeekingPassThrough{nullptr};  // owned
  std::mutex m_csPassThroughLock;
  CTEVOTransformFilterBase* m_pTevoFilter;  // not owned: the pin is part of it

  mutable std::mutex m_csCounterLock;
  FrameCounter m_oCounter;
  // A segment starting at 0 arrived and its first sample has not been numbered yet.
  bool m_bZeroSegmentPending = false;
};

// The filter's output pin: the framework pin with the platform's dynamic blocking.
class CTEVODynamicOutputPin : public CVXTevoOutputPinBase<CDynamicOutputPin> {
 public:
  CTEVODynamicOutputPin(const char* pObjectName, CTEVOTransformFilterBase* pFilter, HRESULT* phr, LPCWSTR pName);

  HRESULT StartUsingOutputPin() override;
  void StopUsingOutputPin() override;
};
