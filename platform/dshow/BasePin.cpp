/*
 * Connects two pins, settles their media type and allocator, and hands samples from the output pin
 * to the input pin. The connecting pin narrows the candidates to one type, then checks it, stores
 * it, offers it through the peer's ReceiveConnection and completes, undoing those steps on
 * failure. On an output pin, CheckConnect must come before CompleteConnect, because it fetches the
 * IMemInputPin with which the allocator is chosen; BreakConnect gives both back. While streaming,
 * Deliver calls the peer's Receive, which tests the pin's state and unpacks the sample's
 * properties before a derived pin does its work. Connection changes and flush marks are made under
 * the pin's lock, which Receive and Deliver do not take themselves.
 */
#include "platform/dshow/BasePin.h"

#include <cstring>
#include <new>

#include "platform/com/ComPtr.h"
#include "platform/com/TaskMemory.h"
#include "platform/dshow/Allocator.h"
#include "platform/dshow/Enumerators.h"

namespace {

// A connection needs a major type and a format type; anything less only filters
// the candidates.
bool IsPartiallySpecified(const AM_MEDIA_TYPE& mt) { return mt.majortype == GUID_NULL || mt.formattype == GUID_NULL; }

// Every field the partial type fixes must match.
bool MatchesPartial(const AM_MEDIA_TYPE& mt, const AM_MEDIA_TYPE& partial) {
  if (partial.majortype != GUID_NULL && mt.majortype != partial.majortype) return false;
  if (partial.subtype != GUID_NULL && mt.subtype != partial.subtype) return false;
  // The format block matters only once the partial type names a format type, and a cbFormat of 0
  // still leaves its content open. For example, a partial type with FORMAT_VideoInfo and no block
  // matches every candidate with that format type, whatever its picture size.
  if (partial.formattype != GUID_NULL) {
    if (mt.formattype != partial.formattype) return false;
    if (partial.cbFormat != 0) {
      // Equal sizes are established before the memcmp, so mt.cbFormat is a valid length for both
      // blocks. A size without a block counts as a mismatch.
      if (mt.cbFormat != partial.cbFormat || !mt.pbFormat || !partial.pbFormat) return false;
      if (std::memcmp(mt.pbFormat, partial.pbFormat, mt.cbFormat) != 0) return false;
    }
  }
  return true;
}

// General refusals become the specific connection code.
HRESULT TypeRefusal(HRESULT hr) {
  // CheckMediaType may refuse with S_FALSE, which is a success code; passed on unchanged it would
  // look like a connection. So S_FALSE becomes VFW_E_TYPE_NOT_ACCEPTED, while a specific failure
  // such as E_OUTOFMEMORY passes through.
  return (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
}

// A CMediaType copy of a caller's type; false when out of memory.
bool CopyType(const AM_MEDIA_TYPE* source, CMediaType* target) { return SUCCEEDED(target->Set(*source)); }

}  // namespace

// ---------------------------------------------------------------------------
// CBasePin

CBasePin::CBasePin(const char* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
                   PIN_DIRECTION dir)
    : CUnknown(pObjectName, nullptr), m_dir(dir), m_pLock(pLock), m_pFilter(pFilter) {
  // Copying the name can throw, and the failure is turned into an HRESULT here. *phr is written
  // only in that case, so the caller must set it to a success code beforehand.
  try {
    if (pName) m_strName = pName;
  } catch (const std::bad_alloc&) {
    if (phr) *phr = E_OUTOFMEMORY;
  }
}

CBasePin::~CBasePin() {
  // A filter deletes its pins disconnected; drop a stray peer reference anyway.
  if (m_Connected) {
    m_Connected->Release();
    m_Connected = nullptr;
  }
}

HRESULT CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // The casts matter: with several interface bases, each has its own place in the object, and a
  // plain this passed through void** could give the caller the wrong vtable.
  if (riid == IID_IPin) return GetInterface(static_cast<IPin*>(this), ppv);
  if (riid == IID_IQualityControl) return GetInterface(static_cast<IQualityControl*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

ULONG CBasePin::NonDelegatingAddRef() { return m_pFilter->AddRef(); }

// A peer's reference in m_Connected therefore holds this pin's whole filter, and dropping the last
// one can destroy the filter together with the pin.
ULONG CBasePin::NonDelegatingRelease() { return m_pFilter->Release(); }

HRESULT CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
  if (!pReceivePin) return E_POINTER;
  // Held for the whole negotiation, calls into the peer included, so no other caller that takes
  // this lock can change m_Connected between the checks and the result.
  CAutoLock lock(m_pLock);
  if (m_Connected) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;

  CMediaType partial;
  if (pmt && !CopyType(pmt, &partial)) return E_OUTOFMEMORY;
  HRESULT hr = AgreeMediaType(pReceivePin, pmt ? &partial : nullptr);
  if (FAILED(hr)) {
    // Leave nothing half-connected behind.
    if (m_Connected) {
      // AttemptConnection already clears m_Connected when it fails. This covers a derived pin
      // whose override returns an error with the peer still held.
      m_Connected->Release();
      m_Connected = nullptr;
    }
    return hr;
  }
  return S_OK;
}

HRESULT CBasePin::AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt) {
  // A type counts as complete here even when its subtype is GUID_NULL. It is then tried as it
  // stands, and neither pin's list is walked.
  if (pmt && !IsPartiallySpecified(*pmt)) return AttemptConnection(pReceivePin, pmt);

  HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
  for (int pass = 0; pass < 2; ++pass) {
    // With m_bTryMyTypesFirst false, pass 0 gives true (receiver's types) and pass 1 gives false
    // (own types); with it true, the two passes swap.
    const bool receiverTypes = (pass == 0) != m_bTryMyTypesFirst;
    ComPtr<IEnumMediaTypes> types;
    HRESULT hr =
        receiverTypes ? pReceivePin->EnumMediaTypes(types.GetAddressOf()) : EnumMediaTypes(types.GetAddressOf());
    // A side that cannot list its types is skipped rather than ending the negotiation, so the
    // other side's list still gets its turn.
    if (FAILED(hr) || !types) continue;
    hr = TryMediaTypes(pReceivePin, pmt, types.Get());
    if (SUCCEEDED(hr)) return S_OK;
    // Keep a specific reason over the generic ones (a list without a usable type
    // must not hide why the other list failed).
    if (hr != E_FAIL && hr != E_INVALIDARG && hr != VFW_E_TYPE_NOT_ACCEPTED && hr != VFW_E_NO_ACCEPTABLE_TYPES)
      failure = hr;
  }
  return failure;
}

HRESULT CBasePin::TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum) {
  // Starts from the first type, wherever the enumerator stood before.
  HRESULT hr = pEnum->Reset();
  if (FAILED(hr)) return hr;
  HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
  for (;;) {
    // Each candidate belongs to this loop once Next returns it, so each way out below frees it
    // exactly once. A new exit must do the same.
    AM_MEDIA_TYPE* candidate = nullptr;
    ULONG fetched = 0;
    hr = pEnum->Next(1, &candidate, &fetched);
    // The end of the list and an enumerator error both stop the search, and the result is then the
    // reason gathered from the attempts, not the enumerator's own code.
    if (hr != S_OK || fetched != 1 || !candidate) {
      if (candidate) DeleteMediaType(candidate);
      return failure;
    }
    if (!pmt || MatchesPartial(*candidate, *pmt)) {
      CMediaType type;
      if (!CopyType(candidate, &type)) {
        DeleteMediaType(candidate);
        return E_OUTOFMEMORY;
      }
      hr = AttemptConnection(pReceivePin, &type);
      if (SUCCEEDED(hr)) {
        DeleteMediaType(candidate);
        return S_OK;
      }
      // The latest specific reason wins over generic refusals. If the first type fails with
      // VFW_E_NO_ALLOCATOR and the second with E_FAIL, the caller gets VFW_E_NO_ALLOCATOR.
      if (hr != E_FAIL && hr != E_INVALIDARG && hr != VFW_E_TYPE_NOT_ACCEPTED) failure = hr;
    }
    DeleteMediaType(candidate);
  }
}

HRESULT CBasePin::AttemptConnection(IPin* pReceivePin, const CMediaType* pmt) {
  // Repeated for each candidate type, because the BreakConnect that ended the previous attempt
  // also released what CheckConnect had acquired, such as an output pin's IMemInputPin.
  HRESULT hr = CheckConnect(pReceivePin);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  hr = CheckMediaType(pmt);
  if (hr == S_OK) {
    // Set before the type is stored and the peer is called, so that SetMediaType, CompleteConnect
    // and a peer that calls back find this pin connected.
    m_Connected = pReceivePin;
    m_Connected->AddRef();
    hr = SetMediaType(pmt);
    if (SUCCEEDED(hr)) {
      hr = pReceivePin->ReceiveConnection(static_cast<IPin*>(this), pmt);
      if (SUCCEEDED(hr)) {
        hr = CompleteConnect(pReceivePin);
        if (SUCCEEDED(hr)) return hr;
        // By now the peer has accepted and holds its own end, so it must be told to let go. After
        // a failed ReceiveConnection there is no such call, since that method undoes its own work.
        pReceivePin->Disconnect();
      }
    }
    m_Connected->Release();
    m_Connected = nullptr;
    m_mt = CMediaType();
  } else {
    hr = TypeRefusal(hr);
  }
  // On this path m_Connected is already null, whereas DisconnectInternal calls BreakConnect with
  // the peer still set. An override has to cope with both, and with a CompleteConnect that was
  // never reached.
  BreakConnect();
  return hr;
}

HRESULT CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
  if (!pConnector || !pmt) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_Connected) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;

  HRESULT hr = CheckConnect(pConnector);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  CMediaType type;
  if (!CopyType(pmt, &type)) {
    BreakConnect();
    return E_OUTOFMEMORY;
  }
  // This side looks for no alternatives: it accepts or refuses the one type offered, and the
  // connecting pin moves on to the next candidate.
  hr = CheckMediaType(&type);
  if (hr != S_OK) {
    BreakConnect();
    return TypeRefusal(hr);
  }
  m_Connected = pConnector;
  m_Connected->AddRef();
  hr = SetMediaType(&type);
  if (SUCCEEDED(hr)) {
    hr = CompleteConnect(pConnector);
    if (SUCCEEDED(hr)) return S_OK;
  }
  m_Connected->Release();
  m_Connected = nullptr;
  m_mt = CMediaType();
  BreakConnect();
  return hr;
}

HRESULT CBasePin::Disconnect() {
  CAutoLock lock(m_pLock);
  // Connect's exemption for pins that may reconnect when active does not apply here.
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  return DisconnectInternal();
}

// Tests neither the filter state nor takes the lock, so a derived pin that calls it directly must
// hold m_pLock.
HRESULT CBasePin::DisconnectInternal() {
  if (!m_Connected) return S_FALSE;
  // Runs before the peer is released so that an override can still use m_Connected. If it fails,
  // for instance because an allocator would not decommit, the connection and its type stay as they
  // were.
  HRESULT hr = BreakConnect();
  if (FAILED(hr)) return hr;  // still connected
  m_Connected->Release();
  m_Connected = nullptr;
  m_mt = CMediaType();
  return S_OK;
}

HRESULT CBasePin::ConnectedTo(IPin** pPin) {
  if (!pPin) return E_POINTER;
  CAutoLock lock(m_pLock);
  *pPin = m_Connected;
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  // Taken under the lock, so a Disconnect on another thread cannot release the peer between the
  // read and this AddRef.
  m_Connected->AddRef();
  return S_OK;
}

HRESULT CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (!m_Connected) {
    // Leaves a null format block, so a caller that frees the type regardless of the result has
    // nothing to free.
    std::memset(pmt, 0, sizeof(*pmt));
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaType(pmt, &m_mt);
}

HRESULT CBasePin::QueryPinInfo(PIN_INFO* pInfo) {
  if (!pInfo) return E_POINTER;
  pInfo->pFilter = m_pFilter;
  if (m_pFilter) m_pFilter->AddRef();
  // One place is kept for the terminator, which copy does not write. With the platform's
  // MAX_PIN_NAME of 128, a name of 200 characters is cut to 127 and the 0 goes to index 127.
  const size_t n = m_strName.size() < MAX_PIN_NAME - 1 ? m_strName.size() : MAX_PIN_NAME - 1;
  m_strName.copy(pInfo->achName, n);
  pInfo->achName[n] = 0;
  pInfo->dir = m_dir;
  return S_OK;
}

HRESULT CBasePin::QueryDirection(PIN_DIRECTION* pPinDir) {
  if (!pPinDir) return E_POINTER;
  *pPinDir = m_dir;
  return S_OK;
}

HRESULT CBasePin::QueryId(LPWSTR* Id) {
  if (!Id) return E_POINTER;
  // Counted in bytes with the terminator: a two-character name needs (2 + 1) * 2 = 6. The caller
  // frees the copy with CoTaskMemFree.
  const size_t bytes = (m_strName.size() + 1) * sizeof(WCHAR);
  *Id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*Id) return E_OUTOFMEMORY;
  std::memcpy(*Id, m_strName.c_str(), bytes);
  return S_OK;
}

HRESULT CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  CMediaType type;
  if (!CopyType(pmt, &type)) return E_OUTOFMEMORY;
  CAutoLock lock(m_pLock);
  // A real error from CheckMediaType also becomes S_FALSE, so the caller cannot tell it from a
  // plain refusal.
  return CheckMediaType(&type) == S_OK ? S_OK : S_FALSE;
}

HRESULT CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  auto* enumerator = new (std::nothrow) CEnumMediaTypes(this, nullptr);
  if (!enumerator) return E_OUTOFMEMORY;
  return GetInterface(static_cast<IEnumMediaTypes*>(enumerator), reinterpret_cast<void**>(ppEnum));
}

HRESULT CBasePin::QueryInternalConnections(IPin** /*apPin*/, ULONG* /*nPin*/) { return E_NOTIMPL; }

// Receive calls this virtually after refusing a type. This version forwards nothing, so a derived
// input pin has to override it for downstream to hear of the end.
HRESULT CBasePin::EndOfStream() { return S_OK; }

// Only records the values. A filter that passes data on has to forward the segment through
// DeliverNewSegment on its output pins.
HRESULT CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  m_tStart = tStart;
  m_tStop = tStop;
  m_dRate = dRate;
  return S_OK;
}

HRESULT CBasePin::Notify(IBaseFilter* /*pSender*/, Quality /*q*/) { return E_NOTIMPL; }

HRESULT CBasePin::SetSink(IQualityControl* piqc) {
  CAutoLock lock(m_pLock);
  // A null sink is accepted and makes PassNotify fall back to the connected pin.
  m_pQSink = piqc;
  return S_OK;
}

HRESULT CBasePin::CheckConnect(IPin* pPin) {
  if (!pPin) return E_POINTER;
  PIN_DIRECTION dir;
  HRESULT hr = pPin->QueryDirection(&dir);
  if (FAILED(hr)) return hr;
  return dir == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::CompleteConnect(IPin* /*pReceivePin*/) { return S_OK; }

HRESULT CBasePin::BreakConnect() { return S_OK; }

HRESULT CBasePin::SetMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  return m_mt.Set(*pmt);
}

HRESULT CBasePin::GetMediaType(int iPosition, CMediaType* /*pMediaType*/) {
  // VFW_S_NO_MORE_ITEMS is a success code, so callers must compare with S_OK; SUCCEEDED would take
  // the end of the list for a type.
  return iPosition < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

HRESULT CBasePin::Active() { return S_OK; }

HRESULT CBasePin::Inactive() {
  m_bRunTimeError = FALSE;
  return S_OK;
}

HRESULT CBasePin::Run(REFERENCE_TIME /*tStart*/) { return S_OK; }

// ---------------------------------------------------------------------------
// CBaseInputPin

CBaseInputPin::CBaseInputPin(const char* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                             LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_INPUT) {}

CBaseInputPin::~CBaseInputPin() {
  if (m_pAllocator) {
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  // Receive keeps the copy from the last sample until the next one arrives, so one may be left
  // over here.
  if (m_pSampleType) DeleteMediaType(m_pSampleType);
}

HRESULT CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
  return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseInputPin::GetAllocator(IMemAllocator** ppAllocator) {
  if (!ppAllocator) return E_POINTER;
  *ppAllocator = nullptr;
  CAutoLock lock(m_pLock);
  // Created on first demand and then kept, so later calls return the same allocator until
  // NotifyAllocator replaces it or BreakConnect drops it.
  if (!m_pAllocator) {
    HRESULT hr = CreateMemoryAllocator(&m_pAllocator);
    if (FAILED(hr)) return hr;
  }
  *ppAllocator = m_pAllocator;
  m_pAllocator->AddRef();
  return S_OK;
}

HRESULT CBaseInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
  if (!pAllocator) return E_POINTER;
  CAutoLock lock(m_pLock);
  // AddRef comes before Release because the allocator is often the one already held:
  // DecideAllocator hands back what GetAllocator returned. The other order could destroy it in
  // between.
  pAllocator->AddRef();
  if (m_pAllocator) m_pAllocator->Release();
  m_pAllocator = pAllocator;
  m_bReadOnly = bReadOnly;
  return S_OK;
}

HRESULT CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* /*pProps*/) { return E_NOTIMPL; }

HRESULT CBaseInputPin::Receive(IMediaSample* pSample) {
  if (!pSample) return E_POINTER;
  HRESULT hr = CheckStreaming();
  // S_FALSE during a flush is returned too, so a derived pin must go on only after exactly S_OK,
  // not after any success code.
  if (hr != S_OK) return hr;

  if (m_pSampleType) {
    DeleteMediaType(m_pSampleType);
    m_pSampleType = nullptr;
  }
  ComPtr<IMediaSample2> sample2;
  if (SUCCEEDED(QueryInterfaceT(pSample, &sample2)) && sample2) {
    // One call fills the whole structure. A pMediaType obtained this way is not freed by this pin;
    // only m_pSampleType is.
    hr = sample2->GetProperties(sizeof(m_SampleProps), reinterpret_cast<BYTE*>(&m_SampleProps));
    if (FAILED(hr)) return hr;
  } else {
    // A sample without IMediaSample2: gather the same facts one by one.
    m_SampleProps = AM_SAMPLE2_PROPERTIES{};
    m_SampleProps.cbData = sizeof(m_SampleProps);
    m_SampleProps.dwStreamId = AM_STREAM_MEDIA;
    // Three outcomes: S_OK means both times are valid, another success code (VFW_S_NO_STOP_TIME)
    // means only the start is, and a failure leaves both flags clear.
    hr = pSample->GetTime(&m_SampleProps.tStart, &m_SampleProps.tStop);
    if (SUCCEEDED(hr)) {
      m_SampleProps.dwSampleFlags |= AM_SAMPLE_TIMEVALID;
      if (hr == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_STOPVALID;
    }
    if (pSample->GetMediaType(&m_pSampleType) == S_OK && m_pSampleType) {
      m_SampleProps.pMediaType = m_pSampleType;
      m_SampleProps.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
    }
    // These questions are answered with S_OK or S_FALSE, both success codes, hence the exact
    // comparisons.
    if (pSample->IsSyncPoint() == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
    if (pSample->IsPreroll() == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_PREROLL;
    if (pSample->IsDiscontinuity() == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
    m_SampleProps.lActual = pSample->GetActualDataLength();
    pSample->GetPointer(&m_SampleProps.pbBuffer);
    m_SampleProps.cbBuffer = pSample->GetSize();
  }

  if (m_SampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) {
    // Starts as a refusal, so a sample that claims a type change but carries no type is treated
    // like one with an unacceptable type.
    HRESULT check = VFW_E_TYPE_NOT_ACCEPTED;
    if (m_SampleProps.pMediaType) {
      CMediaType type;
      if (!CopyType(m_SampleProps.pMediaType, &type)) return E_OUTOFMEMORY;
      // An accepted type is only checked: m_mt keeps the old one, so a derived pin that adopts the
      // new format has to do so itself from SampleProps().
      check = CheckMediaType(&type);
    }
    if (check != S_OK) {
      // A format we cannot take mid-stream ends this stream for good: downstream hears
      // of the stream's end, then the graph of the abort. The mark refuses every later
      // call, but not this end of stream.
      m_bRunTimeError = TRUE;
      // RunTimeErrorBlocks compares this id with the calling thread, so an EndOfStream override
      // that calls CheckStreaming gets through on this thread while other threads are already
      // refused.
      m_oErrorEndOfStreamThread = std::this_thread::get_id();
      EndOfStream();
      // A default id stands for no thread, so from here the mark blocks this thread as well.
      m_oErrorEndOfStreamThread = std::thread::id();
      m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
      return VFW_E_INVALIDMEDIATYPE;
    }
  }
  return S_OK;
}

HRESULT CBaseInputPin::ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) {
  if (!pSamples || !nSamplesProcessed) return E_POINTER;
  *nSamplesProcessed = 0;
  HRESULT hr = S_OK;
  while (nSamples-- > 0) {
    // The running count doubles as the index. If the third of five samples is refused, the count
    // stays at 2 and that sample's code is returned; with nSamples of 0 or less the result is S_OK
    // and 0.
    hr = Receive(pSamples[*nSamplesProcessed]);
    if (hr != S_OK) break;
    ++*nSamplesProcessed;
  }
  return hr;
}

HRESULT CBaseInputPin::ReceiveCanBlock() {
  const int count = m_pFilter->GetPinCount();
  int outputs = 0;
  for (int i = 0; i < count; ++i) {
    CBasePin* pin = m_pFilter->GetPin(i);
    if (!pin || pin->Direction() != PINDIR_OUTPUT) continue;
    // Counted before the peer test, so a filter whose outputs are all unconnected answers S_FALSE
    // and is not mistaken for a renderer.
    ++outputs;
    IPin* peer = pin->GetConnected();
    if (!peer) continue;
    ComPtr<IMemInputPin> input;
    // Anything but a clear S_FALSE, an error included, is taken as "may block". A peer without
    // IMemInputPin does not count.
    if (SUCCEEDED(QueryInterfaceT(peer, &input)) && input && input->ReceiveCanBlock() != S_FALSE) return S_OK;
  }
  return outputs == 0 ? S_OK : S_FALSE;
}

HRESULT CBaseInputPin::BeginFlush() {
  CAutoLock lock(m_pLock);
  // Only makes CheckStreaming turn samples away. Passing the flush downstream is left to the
  // derived pin.
  m_bFlushing = TRUE;
  return S_OK;
}

HRESULT CBaseInputPin::EndFlush() {
  CAutoLock lock(m_pLock);
  m_bFlushing = FALSE;
  // A flush thus lets samples in again after a refused type, without the filter having to stop.
  m_bRunTimeError = FALSE;
  return S_OK;
}

HRESULT CBaseInputPin::Notify(IBaseFilter* /*pSender*/, Quality /*q*/) { return E_NOTIMPL; }

HRESULT CBaseInputPin::BreakConnect() {
  if (m_pAllocator) {
    // Decommit here: the upstream pin may not, and the buffers would stay.
    HRESULT hr = m_pAllocator->Decommit();
    if (FAILED(hr)) return hr;
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
  m_bRunTimeError = FALSE;
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  m_bFlushing = FALSE;
  // With a CBaseAllocator this also wakes an upstream thread waiting in GetBuffer, which could
  // otherwise hold up the stop.
  return m_pAllocator->Decommit();
}

HRESULT CBaseInputPin::CheckStreaming() {
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  // Tested ahead of the stopped state and the error mark, so a sender caught in a flush gets the
  // mild S_FALSE rather than a failure.
  if (m_bFlushing) return S_FALSE;
  if (IsStopped()) return VFW_E_WRONG_STATE;
  if (RunTimeErrorBlocks()) return VFW_E_RUNTIME_ERROR;
  return S_OK;
}

HRESULT CBaseInputPin::PassNotify(Quality& q) {
  if (m_pQSink) return m_pQSink->Notify(m_pFilter, q);
  if (!m_Connected) return VFW_E_NOT_FOUND;
  ComPtr<IQualityControl> upstream;
  if (FAILED(QueryInterfaceT(m_Connected, &upstream)) || !upstream) return VFW_E_NOT_FOUND;
  return upstream->Notify(m_pFilter, q);
}

// ---------------------------------------------------------------------------
// CBaseOutputPin

CBaseOutputPin::CBaseOutputPin(const char* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                               LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_OUTPUT) {}

CBaseOutputPin::~CBaseOutputPin() {
  if (m_pAllocator) m_pAllocator->Release();
  if (m_pInputPin) m_pInputPin->Release();
}

HRESULT CBaseOutputPin::CompleteConnect(IPin* /*pReceivePin*/) {
  // DecideAllocator sets the pointer to null without releasing it, so an allocator still held must
  // be released first.
  if (m_pAllocator) {
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  // Uses the interface that CheckConnect fetched, not the parameter. An override of CheckConnect
  // that skips the base version leaves it null, and this then fails with E_POINTER.
  return DecideAllocator(m_pInputPin, &m_pAllocator);
}

HRESULT CBaseOutputPin::CheckConnect(IPin* pPin) {
  HRESULT hr = CBasePin::CheckConnect(pPin);
  if (FAILED(hr)) return hr;
  // QueryInterface below overwrites the pointer, so a reference left from an earlier check has to
  // go first.
  if (m_pInputPin) {
    m_pInputPin->Release();
    m_pInputPin = nullptr;
  }
  hr = pPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputPin));
  if (FAILED(hr)) {
    m_pInputPin = nullptr;
    return hr;
  }
  return m_pInputPin ? S_OK : E_NOINTERFACE;
}

HRESULT CBaseOutputPin::BreakConnect() {
  if (m_pAllocator) {
    HRESULT hr = m_pAllocator->Decommit();
    // Leaves before the input pin is touched, so a failed disconnect keeps both the allocator and
    // the peer's interface.
    if (FAILED(hr)) return hr;
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  if (m_pInputPin) {
    m_pInputPin->Release();
    m_pInputPin = nullptr;
  }
  return S_OK;
}

HRESULT CBaseOutputPin::Active() {
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  // Has to happen before the first GetDeliveryBuffer, because a decommitted allocator refuses with
  // VFW_E_NOT_COMMITTED.
  return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
  m_bRunTimeError = FALSE;
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  // Frees a streaming thread blocked in GetDeliveryBuffer, so it sees an error and can finish.
  return m_pAllocator->Decommit();
}

HRESULT CBaseOutputPin::EndOfStream() { return E_UNEXPECTED; }
HRESULT CBaseOutputPin::BeginFlush() { return E_UNEXPECTED; }
HRESULT CBaseOutputPin::EndFlush() { return E_UNEXPECTED; }

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
  if (!pPin || !ppAlloc) return E_POINTER;
  *ppAlloc = nullptr;

  ALLOCATOR_PROPERTIES props{};
  pPin->GetAllocatorRequirements(&props);  // a pin without requirements leaves them 0
  // CMemAllocator wants a power of two, which 0 is not; 1 means no particular alignment.
  if (props.cbAlign == 0) props.cbAlign = 1;

  // The input pin's allocator first: the receiving side knows its memory best.
  HRESULT hr = pPin->GetAllocator(ppAlloc);
  if (SUCCEEDED(hr) && *ppAlloc) {
    // Each try gets a fresh copy, because DecideBufferSize may alter the request and the second
    // try must start from the input pin's own requirements.
    ALLOCATOR_PROPERTIES request = props;
    hr = DecideBufferSize(*ppAlloc, &request);
    if (SUCCEEDED(hr)) {
      // Comes last, once the buffer sizes are settled; the input pin may still refuse, which leads
      // to the fallback. FALSE says the buffers are not read-only.
      hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
      if (SUCCEEDED(hr)) return S_OK;
    }
  }
  // The reference must go before InitAllocator overwrites the pointer.
  if (*ppAlloc) {
    (*ppAlloc)->Release();
    *ppAlloc = nullptr;
  }

  hr = InitAllocator(ppAlloc);
  if (SUCCEEDED(hr) && *ppAlloc) {
    ALLOCATOR_PROPERTIES request = props;
    hr = DecideBufferSize(*ppAlloc, &request);
    if (SUCCEEDED(hr)) {
      hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
      if (SUCCEEDED(hr)) return S_OK;
    }
  }
  if (*ppAlloc) {
    (*ppAlloc)->Release();
    *ppAlloc = nullptr;
  }
  // Reports the second try's failure, the first one's being lost. A success code with no allocator
  // delivered becomes VFW_E_NO_ALLOCATOR.
  return FAILED(hr) ? hr : VFW_E_NO_ALLOCATOR;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** ppAlloc) { return CreateMemoryAllocator(ppAlloc); }

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                                          DWORD dwFlags) {
  if (!ppSample) return E_POINTER;
  *ppSample = nullptr;
  if (!m_pAllocator) return E_NOINTERFACE;
  // May block until downstream returns a sample, unless AM_GBF_NOWAIT is given. The sample carries
  // a reference that the caller releases after delivering it.
  return m_pAllocator->GetBuffer(ppSample, pStartTime, pEndTime, dwFlags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* pSample) {
  if (!m_pInputPin) return VFW_E_NOT_CONNECTED;
  // Runs the peer's Receive on the calling thread. S_FALSE means the peer is flushing, so the
  // sender should stop on anything but S_OK.
  return m_pInputPin->Receive(pSample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  // Goes through IPin, unlike samples, which use IMemInputPin. It should follow the last Deliver
  // on the same thread, or the end could overtake data.
  return m_Connected->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  return m_Connected->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  return m_Connected->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  return m_Connected->NewSegment(tStart, tStop, dRate);
}
