/*
 * Moves samples through a two-pin filter: the input pin records a sample's properties, the filter
 * asks the output pin for a buffer, copies those properties onto it, has the derived class's
 * Transform fill it and delivers it. The pins forward connection, type and streaming calls to the
 * filter and combine its answers with the base pin's. The input has to be connected first, since
 * output types are checked against its current type. Samples, end of stream and streaming start
 * and stop meet on the receive lock; flushing takes only the filter lock. Two flags carry a
 * skipped frame over to the next buffer request.
 */
#include "platform/dshow/TransformFilter.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <string_view>

#include "platform/com/ComPtr.h"
#include "platform/com/TaskMemory.h"
#include "platform/dshow/PosPassThru.h"

namespace {

// Returns a copy in COM task memory, which the caller frees with CoTaskMemFree. The size includes
// the terminator: "In" takes (2 + 1) * 2 = 6 bytes.
HRESULT CopyId(const char16_t* id, LPWSTR* out) {
  if (!out) return E_POINTER;
  const size_t bytes = (std::char_traits<char16_t>::length(id) + 1) * sizeof(WCHAR);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*out) return E_OUTOFMEMORY;
  std::memcpy(*out, id, bytes);
  return S_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// CTransformInputPin

CTransformInputPin::CTransformInputPin(const char* pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr,
                                       LPCWSTR pName)
    : CBaseInputPin(pObjectName, pTransformFilter, &pTransformFilter->m_csFilter, phr, pName),
      m_pTransformFilter(pTransformFilter) {}

// The id is what FindPin accepts; it differs from the pin's name, "XForm In".
HRESULT CTransformInputPin::QueryId(LPWSTR* Id) { return CopyId(u"In", Id); }

// The filter can veto the connection before the base pin examines the peer. Only failure codes
// stop here; S_FALSE goes on to the base check.
HRESULT CTransformInputPin::CheckConnect(IPin* pPin) {
  HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_INPUT, pPin);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CheckConnect(pPin);
}

// The filter's result is dropped, so its hook can't keep the base pin from cleaning up.
HRESULT CTransformInputPin::BreakConnect() {
  m_pTransformFilter->BreakConnect(PINDIR_INPUT);
  return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::CompleteConnect(IPin* pReceivePin) {
  HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_INPUT, pReceivePin);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CompleteConnect(pReceivePin);
}

HRESULT CTransformInputPin::CheckMediaType(const CMediaType* pmt) {
  HRESULT hr = m_pTransformFilter->CheckInputType(pmt);
  // Tests for S_OK rather than FAILED, so an S_FALSE from CheckInputType also ends the check and
  // reaches the caller as a refusal.
  if (hr != S_OK) return hr;
  CTransformOutputPin* output = m_pTransformFilter->m_pOutput;
  // The input can be reconnected or change type while the output stays connected; the new type
  // must then still convert to the type already agreed downstream.
  if (output && output->IsConnected()) return m_pTransformFilter->CheckTransform(pmt, &output->CurrentMediaType());
  return hr;
}

HRESULT CTransformInputPin::SetMediaType(const CMediaType* pmt) {
  HRESULT hr = CBasePin::SetMediaType(pmt);
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->SetMediaType(PINDIR_INPUT, pmt);
}

// An unconnected output is reported before the base pin's own state is looked at, so EndOfStream
// stops here with nowhere to deliver to.
HRESULT CTransformInputPin::CheckStreaming() {
  CTransformOutputPin* output = m_pTransformFilter->m_pOutput;
  if (!output || !output->IsConnected()) return VFW_E_NOT_CONNECTED;
  return CBaseInputPin::CheckStreaming();
}

HRESULT CTransformInputPin::EndOfStream() {
  // Waits for a Receive in progress, so the end of stream can't overtake the sample being
  // transformed.
  CAutoLock lock(&m_pTransformFilter->m_csReceive);
  HRESULT hr = CheckStreaming();
  if (hr == S_OK) hr = m_pTransformFilter->EndOfStream();
  return hr;
}

HRESULT CTransformInputPin::BeginFlush() {
  // Must not take m_csReceive: a Receive blocked in a downstream call holds it, and the flush is
  // what gets that call to return.
  CAutoLock lock(&m_pTransformFilter->m_csFilter);
  CTransformOutputPin* output = m_pTransformFilter->m_pOutput;
  if (!IsConnected() || !output || !output->IsConnected()) return VFW_E_NOT_CONNECTED;
  // This pin is marked first, so that it turns new samples away before the flush goes downstream.
  HRESULT hr = CBaseInputPin::BeginFlush();
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->BeginFlush();
}

HRESULT CTransformInputPin::EndFlush() {
  CAutoLock lock(&m_pTransformFilter->m_csFilter);
  CTransformOutputPin* output = m_pTransformFilter->m_pOutput;
  if (!IsConnected() || !output || !output->IsConnected()) return VFW_E_NOT_CONNECTED;
  // The reverse of BeginFlush: downstream leaves the flush before this pin accepts samples again,
  // otherwise a new sample could arrive there while it is still flushing.
  HRESULT hr = m_pTransformFilter->EndFlush();
  if (FAILED(hr)) return hr;
  return CBaseInputPin::EndFlush();
}

HRESULT CTransformInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  CBasePin::NewSegment(tStart, tStop, dRate);
  return m_pTransformFilter->NewSegment(tStart, tStop, dRate);
}

HRESULT CTransformInputPin::Receive(IMediaSample* pSample) {
  CAutoLock lock(&m_pTransformFilter->m_csReceive);
  // The base call also records the sample's properties, which the filter's Receive reads through
  // SampleProps. Both run under one hold of the lock, so the record belongs to the sample being
  // transformed.
  HRESULT hr = CBaseInputPin::Receive(pSample);
  if (hr == S_OK) hr = m_pTransformFilter->Receive(pSample);
  return hr;
}

// ---------------------------------------------------------------------------
// CTransformOutputPin

CTransformOutputPin::CTransformOutputPin(const char* pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr,
                                         LPCWSTR pName)
    : CBaseOutputPin(pObjectName, pTransformFilter, &pTransformFilter->m_csFilter, phr, pName),
      m_pTransformFilter(pTransformFilter) {}

CTransformOutputPin::~CTransformOutputPin() {
  if (m_pPosition) m_pPosition->Release();
}

HRESULT CTransformOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMediaSeeking || riid == IID_IMediaPosition) {
    *ppv = nullptr;
    {
      // Covers the creation, so that two first queries at once make a single pass-through. Once
      // set, m_pPosition stays until the destructor, and the query below runs without the lock.
      CAutoLock lock(m_pLock);
      if (!m_pPosition) {
        // The pin's owner is passed as the outer unknown and the inner one is kept, so the seeking
        // interfaces share the pin's identity.
        HRESULT hr = CreatePosPassThru(GetOwner(), FALSE, m_pTransformFilter->GetPin(0), &m_pPosition);
        if (FAILED(hr)) return hr;
      }
    }
    return m_pPosition->QueryInterface(riid, ppv);
  }
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CTransformOutputPin::QueryId(LPWSTR* Id) { return CopyId(u"Out", Id); }

HRESULT CTransformOutputPin::CheckConnect(IPin* pPin) {
  CTransformInputPin* input = m_pTransformFilter->m_pInput;
  if (!input || !input->IsConnected()) return E_UNEXPECTED;
  HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pPin);
  if (FAILED(hr)) return hr;
  return CBaseOutputPin::CheckConnect(pPin);
}

HRESULT CTransformOutputPin::BreakConnect() {
  m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
  return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* pReceivePin) {
  HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, pReceivePin);
  if (FAILED(hr)) return hr;
  return CBaseOutputPin::CompleteConnect(pReceivePin);
}

HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* pmt) {
  CTransformInputPin* input = m_pTransformFilter->m_pInput;
  if (!input || !input->IsConnected()) return E_INVALIDARG;
  // The input's current type is the fixed side here; CTransformInputPin::CheckMediaType makes the
  // same call with the output's type fixed.
  return m_pTransformFilter->CheckTransform(&input->CurrentMediaType(), pmt);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* pmt) {
  HRESULT hr = CBasePin::SetMediaType(pmt);
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, pmt);
}

HRESULT CTransformOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  CTransformInputPin* input = m_pTransformFilter->m_pInput;
  if (input && input->IsConnected()) return m_pTransformFilter->GetMediaType(iPosition, pMediaType);
  // A success code that ends the enumeration: without an input type there is nothing to derive
  // output types from.
  return VFW_S_NO_MORE_ITEMS;
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) {
  return m_pTransformFilter->DecideBufferSize(pAlloc, pProp);
}

HRESULT CTransformOutputPin::Notify(IBaseFilter* /*pSender*/, Quality q) {
  HRESULT hr = m_pTransformFilter->AlterQuality(q);
  // Any result but S_FALSE, failures included, means the filter has dealt with the message, and it
  // goes no further upstream.
  if (hr != S_FALSE) return hr;
  CTransformInputPin* input = m_pTransformFilter->m_pInput;
  return input ? input->PassNotify(q) : VFW_E_NOT_FOUND;
}

// ---------------------------------------------------------------------------
// CTransformFilter

CTransformFilter::CTransformFilter(const char* pName, IUnknown* pUnk, REFCLSID clsid)
    : CBaseFilter(pName, pUnk, &m_csFilter, clsid) {}

CTransformFilter::~CTransformFilter() {
  delete m_pInput;
  delete m_pOutput;
}

int CTransformFilter::GetPinCount() { return 2; }

// Makes both pins or neither: a failure deletes what was made and leaves both pointers null, so
// the next call tries again. Code that finds m_pInput set relies on m_pOutput being set too. An n
// other than 0 or 1 gives null, though the pins are still created.
CBasePin* CTransformFilter::GetPin(int n) {
  if (!m_pInput) {
    HRESULT hr = S_OK;
    m_pInput = new (std::nothrow) CTransformInputPin("Transform input pin", this, &hr, u"XForm In");
    if (!m_pInput) return nullptr;
    if (FAILED(hr)) {
      delete m_pInput;
      m_pInput = nullptr;
      return nullptr;
    }
    m_pOutput = new (std::nothrow) CTransformOutputPin("Transform output pin", this, &hr, u"XForm Out");
    if (!m_pOutput || FAILED(hr)) {
      delete m_pOutput;
      m_pOutput = nullptr;
      delete m_pInput;
      m_pInput = nullptr;
      return nullptr;
    }
  }
  if (n == 0) return m_pInput;
  if (n == 1) return m_pOutput;
  return nullptr;
}

// Matches the ids exactly, case included, so "XForm In" is VFW_E_NOT_FOUND. The returned pin
// carries a reference that the caller releases.
HRESULT CTransformFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
  if (!ppPin) return E_POINTER;
  *ppPin = nullptr;
  if (!Id) return E_POINTER;
  const std::u16string_view id(Id);
  CBasePin* pin = nullptr;
  if (id == u"In")
    pin = GetPin(0);
  else if (id == u"Out")
    pin = GetPin(1);
  else
    return VFW_E_NOT_FOUND;
  if (!pin) return E_OUTOFMEMORY;
  pin->AddRef();
  *ppPin = pin;
  return S_OK;
}

HRESULT CTransformFilter::Stop() {
  CAutoLock lock(&m_csFilter);
  if (m_State == State_Stopped) return S_OK;
  // With a pin unconnected Pause never called StartStreaming, so there is no streaming to end and
  // only the state changes.
  if (!m_pInput || !m_pInput->IsConnected() || !m_pOutput->IsConnected()) {
    m_State = State_Stopped;
    m_bEOSDelivered = FALSE;
    return S_OK;
  }
  // The input first, outside the receive lock: a Receive in progress may be
  // blocked on the allocator, and decommitting it is what releases it.
  m_pInput->Inactive();
  // Acquired once the Receive in progress has returned, so StopStreaming doesn't run while
  // Transform is working on a sample.
  CAutoLock receiveLock(&m_csReceive);
  m_pOutput->Inactive();
  HRESULT hr = StopStreaming();
  // On failure the state is left as it was, so a later Stop goes through the whole sequence again.
  if (SUCCEEDED(hr)) {
    m_State = State_Stopped;
    m_bEOSDelivered = FALSE;
  }
  return hr;
}

HRESULT CTransformFilter::Pause() {
  CAutoLock lock(&m_csFilter);
  HRESULT hr = S_OK;
  if (m_State == State_Paused) {
    // nothing to do
  } else if (!m_pInput || !m_pInput->IsConnected()) {
    // No input will ever come: tell downstream at once.
    if (m_pOutput && !m_bEOSDelivered) {
      // m_bEOSDelivered keeps a repeated Pause from sending this again; Stop clears it for the
      // next run.
      m_pOutput->DeliverEndOfStream();
      m_bEOSDelivered = TRUE;
    }
    m_State = State_Paused;
  } else if (!m_pOutput->IsConnected()) {
    m_State = State_Paused;
  } else {
    // Coming back from running to paused skips this, as streaming has already started.
    if (m_State == State_Stopped) {
      CAutoLock receiveLock(&m_csReceive);
      hr = StartStreaming();
    }
    // If StartStreaming failed, the base Pause is not reached: the pins stay inactive and the
    // state stays stopped.
    if (SUCCEEDED(hr)) hr = CBaseFilter::Pause();
  }
  // Cleared on every Pause, so the first skipped frame after it raises EC_QUALITY_CHANGE again.
  m_bSampleSkipped = FALSE;
  m_bQualityChanged = FALSE;
  return hr;
}

HRESULT CTransformFilter::StartStreaming() { return S_OK; }
HRESULT CTransformFilter::StopStreaming() { return S_OK; }
HRESULT CTransformFilter::AlterQuality(Quality /*q*/) { return S_FALSE; }
HRESULT CTransformFilter::SetMediaType(PIN_DIRECTION /*direction*/, const CMediaType* /*pmt*/) { return S_OK; }
HRESULT CTransformFilter::CheckConnect(PIN_DIRECTION /*dir*/, IPin* /*pPin*/) { return S_OK; }
HRESULT CTransformFilter::BreakConnect(PIN_DIRECTION /*dir*/) { return S_OK; }
HRESULT CTransformFilter::CompleteConnect(PIN_DIRECTION /*direction*/, IPin* /*pReceivePin*/) { return S_OK; }

HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* pSample, IMediaSample** ppOutSample) {
  return InitializeOutputSampleFor(m_pInput, m_pOutput, pSample, ppOutSample);
}

HRESULT CTransformFilter::InitializeOutputSampleFor(CBaseInputPin* pInput, CBaseOutputPin* pOutput,
                                                    IMediaSample* pSample, IMediaSample** ppOutSample) {
  if (!ppOutSample) return E_POINTER;
  *ppOutSample = nullptr;
  if (!pSample || !pInput || !pOutput) return E_POINTER;
  return InitializeOutputSampleFrom(*pInput->SampleProps(), pOutput, pSample, ppOutSample);
}

HRESULT CTransformFilter::InitializeOutputSampleFrom(const AM_SAMPLE2_PROPERTIES& sampleProps, CBaseOutputPin* pOutput,
                                                     IMediaSample* pSample, IMediaSample** ppOutSample) {
  if (!ppOutSample) return E_POINTER;
  *ppOutSample = nullptr;
  if (!pSample || !pOutput) return E_POINTER;
  const AM_SAMPLE2_PROPERTIES* const props = &sampleProps;
  DWORD flags = m_bSampleSkipped ? static_cast<DWORD>(AM_GBF_PREVFRAMESKIPPED) : 0;
  // Only a key frame may start a new run of buffers (e.g. on a flipping surface).
  if (!(props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT)) flags |= AM_GBF_NOTASYNCPOINT;

  // Local copies, because the buffer request takes writable pointers and the recorded properties
  // are const. A time whose valid flag is missing is passed as null, not as a stale number.
  REFERENCE_TIME start = props->tStart;
  REFERENCE_TIME stop = props->tStop;
  ComPtr<IMediaSample> out;
  HRESULT hr =
      pOutput->GetDeliveryBuffer(out.GetAddressOf(), (props->dwSampleFlags & AM_SAMPLE_TIMEVALID) ? &start : nullptr,
                                 (props->dwSampleFlags & AM_SAMPLE_STOPVALID) ? &stop : nullptr, flags);
  if (FAILED(hr)) return hr;
  if (!out) return E_UNEXPECTED;

  // A sample with IMediaSample2 gets its properties in one call; others get them through the
  // separate setters below. On a failure return, `out` releases the buffer and *ppOutSample stays
  // null.
  ComPtr<IMediaSample2> out2;
  if (SUCCEEDED(out.As(&out2)) && out2) {
    // The output's own type change (from downstream) survives; the rest is the input's.
    AM_SAMPLE2_PROPERTIES outProps{};
    // Reads just the fields before tStart, which include the output's flags and its actual data
    // length; the length is written back unchanged.
    hr = out2->GetProperties(offsetof(AM_SAMPLE2_PROPERTIES, tStart), reinterpret_cast<BYTE*>(&outProps));
    if (FAILED(hr)) return hr;
    outProps.dwTypeSpecificFlags = props->dwTypeSpecificFlags;
    // For example, an output flagged TYPECHANGED and an input flagged SPLICEPOINT and TIMEVALID
    // give all three. A TYPECHANGED on the input alone is dropped, as it speaks of the input's
    // type.
    outProps.dwSampleFlags =
        (outProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) | (props->dwSampleFlags & ~AM_SAMPLE_TYPECHANGED);
    outProps.tStart = props->tStart;
    outProps.tStop = props->tStop;
    // The write ends before dwStreamId, so the zeroed fields of outProps from there on, the media
    // type and buffer pointers among them, don't overwrite the output's own.
    outProps.cbData = offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId);
    hr = out2->SetProperties(offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId), reinterpret_cast<BYTE*>(&outProps));
    if (FAILED(hr)) return hr;
    if (props->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) m_bSampleSkipped = FALSE;
  } else {
    if (props->dwSampleFlags & AM_SAMPLE_TIMEVALID)
      out->SetTime(&start, (props->dwSampleFlags & AM_SAMPLE_STOPVALID) ? &stop : nullptr);
    if (props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT) out->SetSyncPoint(TRUE);
    if (props->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) {
      out->SetDiscontinuity(TRUE);
      m_bSampleSkipped = FALSE;
    }
    LONGLONG mediaStart = 0;
    LONGLONG mediaEnd = 0;
    if (pSample->GetMediaTime(&mediaStart, &mediaEnd) == S_OK) out->SetMediaTime(&mediaStart, &mediaEnd);
  }
  *ppOutSample = out.Detach();
  return S_OK;
}

// Runs under m_csReceive, taken by the input pin. Example: Transform gives S_OK, S_FALSE, S_OK.
// The first frame is delivered; the second is dropped and raises the event; the third's buffer is
// requested with AM_GBF_PREVFRAMESKIPPED, and the flag is cleared after its delivery.
HRESULT CTransformFilter::Receive(IMediaSample* pSample) {
  AM_SAMPLE2_PROPERTIES* const props = m_pInput->SampleProps();
  // Control data on another stream goes downstream as the same sample, without a new buffer or
  // Transform.
  if (props->dwStreamId != AM_STREAM_MEDIA) return m_pOutput->Deliver(pSample);

  IMediaSample* out = nullptr;
  HRESULT hr = InitializeOutputSample(pSample, &out);
  if (FAILED(hr)) return hr;
  hr = Transform(pSample, out);
  if (hr == S_OK) {
    hr = m_pOutput->Deliver(out);
    m_bSampleSkipped = FALSE;
  } else if (hr == S_FALSE) {
    // A skipped frame is not the end of the stream: upstream gets S_OK. Release
    // the buffer before telling the graph, as the event may take locks.
    out->Release();
    m_bSampleSkipped = TRUE;
    if (!m_bQualityChanged) {
      NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
      m_bQualityChanged = TRUE;
    }
    return S_OK;
  }
  // Reached after delivery and after a Transform error alike: this method's reference is given up,
  // and the result of Deliver or the error goes upstream.
  out->Release();
  return hr;
}

HRESULT CTransformFilter::EndOfStream() { return m_pOutput ? m_pOutput->DeliverEndOfStream() : S_OK; }

HRESULT CTransformFilter::BeginFlush() { return m_pOutput ? m_pOutput->DeliverBeginFlush() : S_OK; }

// Without an output pin this is an error, whereas the other three forwarding methods here answer
// S_OK.
HRESULT CTransformFilter::EndFlush() { return m_pOutput ? m_pOutput->DeliverEndFlush() : VFW_E_NOT_CONNECTED; }

HRESULT CTransformFilter::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  return m_pOutput ? m_pOutput->DeliverNewSegment(tStart, tStop, dRate) : S_OK;
}
