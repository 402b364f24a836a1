/*
 * Builds the filter's two pins on demand, moves the filter through stop, pause and run, and passes
 * flushes, segments and end of stream downstream. Control calls take the filter lock first and the
 * receive lock only inside it, so a streaming thread in Receive never waits on the reverse order.
 * Downstream calls are bracketed by taking the output pin into use, because that pin can be
 * blocked for reconnection. The stop event, shared with the output pin, ends such a wait. During
 * Receive, errors are recorded as they occur and turned into one result by FinishReceive.
 */
#include "framework/TEVOTransformFilter.h"

#include <new>
#include <string_view>

#include "diagnostics/Trace.h"
#include "framework/TEVOOutputPin.h"
#include "framework/TEVOTransformInputPin.h"
#include "platform/com/ComPtr.h"

namespace {

// Takes a dynamic output pin into use for one downstream call.
template <class F>
HRESULT WithOutputPinInUse(CTEVODynamicOutputPin* pin, F&& call) {
  // A failed start means the pin was never taken into use, so the call is skipped and no matching
  // stop is made.
  HRESULT hr = pin->StartUsingOutputPin();
  if (FAILED(hr)) return hr;
  hr = call();
  pin->StopUsingOutputPin();
  return hr;
}

}  // namespace

// TRUE makes the event manual-reset: once Stop signals it, it stays signalled until Pause resets
// it.
CTEVOTransformFilterBase::CTEVOTransformFilterBase(const char* pName, IUnknown* pUnk, REFCLSID clsid, HRESULT* phr)
    : CVideoTransformFilter(pName, pUnk, clsid), m_llNominalFrameDuration(NominalFrameDuration), m_evStop(TRUE) {
  if (!m_evStop.IsValid() && phr) *phr = E_FAIL;
}

CTEVOTransformFilterBase::~CTEVOTransformFilterBase() {
  delete m_pTevoInput.exchange(nullptr);
  delete m_pTevoOutput.exchange(nullptr);
}

int CTEVOTransformFilterBase::GetPinCount() { return 2; }

void CTEVOTransformFilterBase::CreatePins() {
  std::lock_guard<std::mutex> lock(m_csPinLock);
  // Checked again under the lock, since two threads may both have found no pins in GetPin; the
  // second one leaves the first one's pair alone.
  if (m_pTevoInput.load(std::memory_order_relaxed)) return;
  HRESULT hr = S_OK;
  auto* input = new (std::nothrow) CTEVOTransformInputPin("TEVO transform input pin", this, &hr, u"XForm In");
  if (!input) return;
  if (FAILED(hr)) {
    delete input;
    return;
  }
  auto* output = new (std::nothrow) CTEVODynamicOutputPin("TEVO dynamic output pin", this, &hr, u"XForm Out");
  if (!output || FAILED(hr)) {
    delete output;
    delete input;
    return;
  }
  // Covers a graph joined before the pins existed; JoinFilterGraph covers the opposite order. Both
  // run under the pin lock, so the configuration reaches the output pin either way.
  if (m_pGraphConfig) output->SetConfigInfo(m_pGraphConfig, m_evStop.Handle());
  m_pTevoOutput.store(output, std::memory_order_release);
  // Published last: a present input pin means both exist.
  m_pTevoInput.store(input, std::memory_order_release);
}

// The returned pointer carries no added reference, unlike FindPin's.
CBasePin* CTEVOTransformFilterBase::GetPin(int n) {
  if (!InputPin()) CreatePins();
  if (!InputPin()) return nullptr;
  if (n == 0) return InputPin();
  if (n == 1) return OutputPin();
  return nullptr;
}

HRESULT CTEVOTransformFilterBase::FindPin(LPCWSTR Id, IPin** ppPin) {
  if (!ppPin) return E_POINTER;
  *ppPin = nullptr;
  if (!Id) return E_POINTER;
  // The comparison is exact and case-sensitive: "In" finds pin 0, while "in" gives
  // VFW_E_NOT_FOUND.
  const std::u16string_view id(Id);
  int index;
  if (id == u"In" || id == u"XForm In")
    index = 0;
  else if (id == u"Out" || id == u"XForm Out")
    index = 1;
  else
    return VFW_E_NOT_FOUND;
  CBasePin* pin = GetPin(index);
  if (!pin) return E_OUTOFMEMORY;
  // This reference belongs to the caller, who must release it.
  pin->AddRef();
  *ppPin = pin;
  return S_OK;
}

HRESULT CTEVOTransformFilterBase::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
  CAutoLock lock(&m_csFilter);
  if (pGraph) {
    ComPtr<IGraphConfig> config;
    // Asked before the base class joins, so a graph without IGraphConfig is refused while the
    // filter's membership is still unchanged.
    HRESULT hr = QueryInterfaceT(pGraph, &config);
    if (FAILED(hr)) return hr;
    if (!config) return E_NOINTERFACE;
    hr = CBaseFilter::JoinFilterGraph(pGraph, pName);
    if (FAILED(hr)) return hr;
    std::lock_guard<std::mutex> pins(m_csPinLock);
    m_pGraphConfig = config.Get();
    if (CTEVODynamicOutputPin* output = OutputPin()) output->SetConfigInfo(config.Get(), m_evStop.Handle());
    return hr;
  }
  const HRESULT hr = CBaseFilter::JoinFilterGraph(nullptr, pName);
  // The configuration is withdrawn only once the base class has really left the graph.
  if (SUCCEEDED(hr)) {
    std::lock_guard<std::mutex> pins(m_csPinLock);
    m_pGraphConfig = nullptr;
    if (CTEVODynamicOutputPin* output = OutputPin()) output->SetConfigInfo(nullptr, nullptr);
  }
  return hr;
}

HRESULT CTEVOTransformFilterBase::Stop() {
  CAutoLock lock(&m_csFilter);
  // Signalled before the receive lock is requested below: a streaming thread waiting on a blocked
  // output pin gives up on this event, and would otherwise keep that lock.
  m_evStop.Set();
  CTEVOTransformInputPin* input = InputPin();
  CTEVODynamicOutputPin* output = OutputPin();
  // Done even when the filter is already stopped, ahead of the early return.
  if (output) output->UpdateCounter(OnStop);
  if (m_State == State_Stopped) return S_OK;
  if (input && output && input->IsConnected() && output->IsConnected()) {
    // The input first, outside the receive lock: a Receive in progress may wait for an
    // upstream buffer, and decommitting is what lets it go.
    input->Inactive();
    {
      // Waits for a Receive in progress to finish, so streaming is not torn down beneath it.
      CAutoLock receive(&m_csReceive);
      output->Inactive();
      if (SUCCEEDED(StopStreaming())) {
        m_State = State_Stopped;
        m_bEOSDelivered = FALSE;
        // A sample numbered while the stop was on its way must not survive it; none can
        // be numbered from here on.
        output->UpdateCounter(OnStop);
      }
    }
    m_evStop.Set();
  } else {
    m_State = State_Stopped;
    m_bEOSDelivered = FALSE;
  }
  return S_OK;
}

HRESULT CTEVOTransformFilterBase::Pause() {
  CAutoLock lock(&m_csFilter);
  // Must precede StartUsingOutputPin: an event still signalled from the last Stop would end a wait
  // on a blocked pin at once.
  m_evStop.Reset();
  if (m_State != State_Paused) {
    CTEVOTransformInputPin* input = InputPin();
    CTEVODynamicOutputPin* output = OutputPin();
    if (input && input->IsConnected()) {
      // The output needs no null check, because the input pin is published last and its presence
      // implies the output's.
      const HRESULT hr = output->StartUsingOutputPin();
      if (FAILED(hr)) return hr;
      // Streaming starts only on the way out of Stopped; going from running back to paused must
      // not start it again.
      if (output->IsConnected() && m_State == State_Stopped) {
        CAutoLock receive(&m_csReceive);
        StartStreaming();  // a failure does not stop the pause
      }
      output->StopUsingOutputPin();
      // With the state already paused, the base class skips the pin activation it performs when
      // leaving Stopped.
      if (!output->IsConnected()) m_State = State_Paused;
    } else {
      // No input will ever come: downstream hears so once.
      if (output && !m_bEOSDelivered) {
        WithOutputPinInUse(output, [&] { return output->DeliverEndOfStream(); });
        // Set whatever downstream answered, and cleared by Stop, so repeated pauses do not send a
        // second end of stream.
        m_bEOSDelivered = TRUE;
      }
      m_State = State_Paused;
    }
  }
  m_bSampleSkipped = FALSE;
  m_bQualityChanged = FALSE;
  return CBaseFilter::Pause();
}

HRESULT CTEVOTransformFilterBase::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(&m_csFilter);
  if (CTEVODynamicOutputPin* output = OutputPin()) output->UpdateCounter(OnRun);
  return CBaseFilter::Run(tStart);
}

HRESULT CTEVOTransformFilterBase::AlterQuality(Quality /*q*/) { return S_FALSE; }

// Takes no filter lock: the caller may be inside Receive and hold the receive lock, which must not
// be followed by the filter lock.
HRESULT CTEVOTransformFilterBase::EndOfStream() {
  CTEVODynamicOutputPin* output = OutputPin();
  if (!output) return S_OK;
  return WithOutputPinInUse(output, [&] { return output->DeliverEndOfStream(); });
}

HRESULT CTEVOTransformFilterBase::BeginFlush() {
  CAutoLock lock(&m_csFilter);
  CTEVODynamicOutputPin* output = OutputPin();
  if (!output) return S_OK;
  return WithOutputPinInUse(output, [&] { return output->DeliverBeginFlush(); });
}

HRESULT CTEVOTransformFilterBase::EndFlush() {
  CAutoLock lock(&m_csFilter);
  CTEVODynamicOutputPin* output = OutputPin();
  if (!output) return VFW_E_NOT_CONNECTED;
  return WithOutputPinInUse(output, [&] { return output->DeliverEndFlush(); });
}

HRESULT CTEVOTransformFilterBase::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  CAutoLock lock(&m_csFilter);
  CTEVODynamicOutputPin* output = OutputPin();
  if (!output) return S_OK;
  // The numbering learns of the segment before downstream does, and keeps it even if the delivery
  // fails.
  output->OnInputNewSegment(tStart);
  return WithOutputPinInUse(output, [&] { return output->DeliverNewSegment(tStart, tStop, dRate); });
}

HRESULT CTEVOTransformFilterBase::InitializeOutputSample(IMediaSample* pSample, IMediaSample** ppOutSample) {
  if (!ppOutSample) return E_POINTER;
  *ppOutSample = nullptr;
  CTEVOTransformInputPin* input = InputPin();
  CTEVODynamicOutputPin* output = OutputPin();
  if (!input || !output) return E_UNEXPECTED;
  return WithOutputPinInUse(output, [&]() -> HRESULT {
    // Checked while the pin is in use, since a dynamic reconnection could otherwise replace the
    // allocator between the check and the request.
    if (!output->Allocator()) return VFW_E_NO_ALLOCATOR;
    return InitializeOutputSampleFor(input, output, pSample, ppOutSample);
  });
}

HRESULT CTEVOTransformFilterBase::InitializeOutputSampleFrom(const AM_SAMPLE2_PROPERTIES& props, IMediaSample* pSample,
                                                             IMediaSample** ppOutSample) {
  if (!ppOutSample) return E_POINTER;
  *ppOutSample = nullptr;
  CTEVODynamicOutputPin* output = OutputPin();
  if (!output) return E_UNEXPECTED;
  return WithOutputPinInUse(output, [&]() -> HRESULT {
    if (!output->Allocator()) return VFW_E_NO_ALLOCATOR;
    return CTransformFilter::InitializeOutputSampleFrom(props, output, pSample, ppOutSample);
  });
}

void CTEVOTransformFilterBase::RecordDeliveryResult(HRESULT hr) {
  // A later S_OK does not erase an earlier answer: S_FALSE followed by S_OK leaves S_FALSE
  // pending.
  if (hr != S_OK) m_hrPendingDelivery = hr;
}

void CTEVOTransformFilterBase::RecordTransformError(HRESULT hr) { m_hrPendingTransform = hr; }

HRESULT CTEVOTransformFilterBase::FinishReceive(HRESULT hr) {
  // A delivery result outranks a transform error: with both pending, the transform error is
  // dropped and no abort event is raised. Both are cleared so that nothing carries over into the
  // next Receive.
  if (m_hrPendingDelivery != S_OK) {
    const HRESULT delivery = m_hrPendingDelivery;
    m_hrPendingDelivery = S_OK;
    m_hrPendingTransform = S_OK;
    return delivery;
  }
  if (m_hrPendingTransform != S_OK) {
    const HRESULT transform = m_hrPendingTransform;
    m_hrPendingDelivery = S_OK;
    m_hrPendingTransform = S_OK;
    return NotifyGraphOfError(transform);
  }
  return hr;
}

HRESULT CTEVOTransformFilterBase::NotifyGraphOfError(HRESULT hr) {
  const char16_t* name = FilterName();
  TraceMessage("\n\n### NotifyGraphOfError(%p, %S): hr=%s\n", static_cast<void*>(this),
               (name && name[0]) ? name : u"NULL", ResultCodeName(hr));
  if (GetFilterGraph()) NotifyEvent(EC_ERRORABORT, hr, 0);
  return hr;
}
