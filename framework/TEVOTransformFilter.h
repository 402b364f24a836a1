#pragma once
// The framework's transform filter: one input pin "XForm In" (CTEVOTransformInputPin) and
// one dynamic output pin "XForm Out" (CTEVODynamicOutputPin), the state changes, the
// forwarding of flush, end of stream and new segment, and the error bookkeeping of the
// receive path. A derived filter supplies negotiation, streaming start and stop, and
// Receive.
//
// Locks: m_csFilter (the filter lock, also both pins' lock) serialises state changes,
// type queries, graph joining, flushing and segment forwarding; m_csReceive is held
// around Receive and around streaming start and stop. Order: filter lock, then receive
// lock, never the reverse.
//
// The platform transform filter's own pin pointers stay null: its pin classes are not
// the ones used here.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "engine/FrameLayout.h"
#include "platform/dshow/Sync.h"
#include "platform/dshow/VideoTransformFilter.h"

class CTEVOTransformInputPin;
class CTEVODynamicOutputPin;

class CTEVOTransformFilterBase : public CVideoTransformFilter {
 public:
  // *phr becomes E_FAIL when the stop event cannot be created.
  CTEVOTransformFilterBase(const char* pName, IUnknown* pUnk, REFCLSID clsid, HRESULT* phr);
  ~CTEVOTransformFilterBase() override;

  // Pins: both are created on the first request, input first; when either cannot be
  // made there are none (and the next request tries again).
  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  // "In" / "XForm In" and "Out" / "XForm Out".
  HRESULT FindPin(LPCWSTR Id, IPin** ppPin) override;
  // Joining needs the graph's IGraphConfig, which goes to the output pin with the stop
  // event; leaving takes both back.
  HRESULT JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;

  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME tStart) override;

  // S_FALSE: quality messages go on upstream.
  HRESULT AlterQuality(Quality q) override;
  // Each delivered downstream with the output pin taken into use.
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  // Streaming-error bookkeeping of one Receive call (streaming thread only).
  // A delivery answer other than S_OK becomes the pending delivery result.
  virtual void RecordDeliveryResult(HRESULT hr);
  // A processing failure becomes the pending transform error.
  virtual void RecordTransformError(HRESULT hr);
  // A pending delivery result is returned as it is; a pending transform error aborts
  // playback and is returned; otherwise hr. Clears both.
  virtual HRESULT FinishReceive(HRESULT hr);
  // Traces the error and raises EC_ERRORABORT with it (in a graph); returns hr.
  virtual HRESULT NotifyGraphOfError(HRESULT hr);

  // The pins without creating them (null before the first GetPin).
  CTEVOTransformInputPin* InputPin() const { return m_pTevoInput.load(std::memory_order_acquire); }
  CTEVODynamicOutputPin* OutputPin() const { return m_pTevoOutput.load(std::memory_order_acquire); }
  bool PinsExist() const { return InputPin() != nullptr; }
  CCritSec* FilterLock() { return &m_csFilter; }
  CCritSec* ReceiveLock() { return &m_csReceive; }

  // 100 ns units per numbered frame; never changed.
  const int64_t m_llNominalFrameDuration;

 protected:
  // Creates both pins unless they exist.
  void CreatePins();

  // The platform's delivery buffer with the input sample's properties, over this
  // filter's pins, with the output pin taken into use for the request. E_UNEXPECTED
  // before the pins exist, VFW_E_NO_ALLOCATOR before the output has an allocator.
  HRESULT InitializeOutputSample(IMediaSample* pSample, IMediaSample** ppOutSample) override;
  // The same for a sample kept from an earlier Receive, with the properties it came with.
  HRESULT InitializeOutputSampleFrom(const AM_SAMPLE2_PROPERTIES& props, IMediaSample* pSample,
                                     IMediaSample** ppOutSample);

  CAMEvent m_evStop;
  // The current input format's layout; 1600 x 1600 while the input is unconnected.
  // Under the filter lock.
  FrameLayout m_oLayout;
  int64_t m_llInputAvgTimePerFrame = 0;

 private:
  std::atomic<CTEVOTransformInputPin*> m_pTevoInput{nullptr};  // owned
  std::atomic<CTEVODynamicOutputPin*> m_pTevoOutput{nullptr};  // owned
  // Serialises pin creation and the graph configuration handed to the output pin.
  std::mutex m_csPinLock;
  IGraphConfig* m_pGraphConfig = nullptr;  // not owned: the graph outlives membership

  // Streaming thread only, under the receive lock.
  HRESULT m_hrPendingDelivery = S_OK;
  HRESULT m_hrPendingTransform = S_OK;
};

// The framework filter the module's filters derive from. The registry key of a filter's
// committed settings is held by its common interface part (control/TDAVCmnImp.h).
class CTEVOTransformFilter : public CTEVOTransformFilterBase {
 public:
  CTEVOTransformFilter(const char* pName, IUnknown* pUnk, REFCLSID clsid, HRESULT* phr)
      : CTEVOTransformFilterBase(pName, pUnk, clsid, phr) {}
};
