/*
 * Moves a filter between stopped, paused and running by calling its pins, and answers the graph's
 * questions about class, clock, name and pins. The pins come from the derived class's GetPinCount
 * and GetPin, and a null pin is skipped. Run goes through Pause when stopped, so pins see Active
 * before Run. State changes, clock, name and graph membership share m_pLock. Only the clock is
 * held by a reference; graph and sink are plain pointers that JoinFilterGraph replaces.
 */
#include "platform/dshow/BaseFilter.h"

#include <new>
#include <string_view>

#include "platform/com/TaskMemory.h"
#include "platform/dshow/BasePin.h"
#include "platform/dshow/Enumerators.h"

namespace {

// Copies a name into a fixed-size field, always terminated, cut if too long.
template <size_t N>
void CopyName(WCHAR (&target)[N], const std::u16string& source) {
  // One element is kept back for the terminator, since copy writes none. With N of 128, a name of
  // 200 characters gives n = 127 and the zero lands in target[127].
  const size_t n = source.size() < N - 1 ? source.size() : N - 1;
  source.copy(target, n);
  target[n] = 0;
}

}  // namespace

CBaseFilter::CBaseFilter(const char* pName, IUnknown* pUnk, CCritSec* pLock, REFCLSID clsid)
    : CUnknown(pName, pUnk), m_clsid(clsid), m_pLock(pLock) {}

// phr is never written, so the caller must set it to a success code beforehand.
CBaseFilter::CBaseFilter(const char* pName, IUnknown* pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* /*phr*/)
    : CBaseFilter(pName, pUnk, pLock, clsid) {}

CBaseFilter::~CBaseFilter() {
  if (m_pClock) m_pClock->Release();
}

// Each cast picks the base subobject whose vtable belongs to the requested interface; passing a
// plain this would hand out the wrong one under multiple inheritance.
HRESULT CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IBaseFilter) return GetInterface(static_cast<IBaseFilter*>(this), ppv);
  if (riid == IID_IMediaFilter) return GetInterface(static_cast<IMediaFilter*>(this), ppv);
  if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), ppv);
  if (riid == IID_IAMovieSetup) return GetInterface(static_cast<IAMovieSetup*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseFilter::GetClassID(CLSID* pClsID) {
  if (!pClsID) return E_POINTER;
  *pClsID = m_clsid;
  return S_OK;
}

HRESULT CBaseFilter::Stop() {
  CAutoLock lock(m_pLock);
  HRESULT hr = S_OK;
  if (m_State != State_Stopped) {
    const int count = GetPinCount();
    // A failing pin does not end the loop, so the remaining connected pins are still made
    // inactive. The SUCCEEDED(hr) test keeps the earliest error and ignores later ones.
    for (int i = 0; i < count; ++i) {
      CBasePin* pin = GetPin(i);
      if (pin && pin->IsConnected()) {
        HRESULT pinResult = pin->Inactive();
        if (FAILED(pinResult) && SUCCEEDED(hr)) hr = pinResult;
      }
    }
  }
  m_State = State_Stopped;
  return hr;
}

HRESULT CBaseFilter::Pause() {
  CAutoLock lock(m_pLock);
  // Coming from running, no pin is called and only the state changes. From stopped, m_State still
  // reads stopped while the pins' Active runs, because it is set last.
  if (m_State == State_Stopped) {
    const int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
      CBasePin* pin = GetPin(i);
      if (pin && pin->IsConnected()) {
        HRESULT hr = pin->Active();
        if (FAILED(hr)) return hr;
      }
    }
  }
  m_State = State_Paused;
  return S_OK;
}

HRESULT CBaseFilter::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(m_pLock);
  m_tStart = tStart;
  if (m_State == State_Stopped) {
    // Pause takes m_pLock again while it is held here, so the lock must allow re-entry by the
    // owning thread.
    HRESULT hr = Pause();  // virtual: a derived filter's pause runs as well
    if (FAILED(hr)) return hr;
  }
  // A second Run while running only replaces m_tStart; the pins are not called again.
  if (m_State != State_Running) {
    const int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
      CBasePin* pin = GetPin(i);
      if (pin && pin->IsConnected()) {
        HRESULT hr = pin->Run(tStart);
        if (FAILED(hr)) return hr;
      }
    }
  }
  m_State = State_Running;
  return S_OK;
}

HRESULT CBaseFilter::GetState(DWORD /*dwMSecs*/, FILTER_STATE* State) {
  if (!State) return E_POINTER;
  *State = m_State;
  return S_OK;
}

HRESULT CBaseFilter::SetSyncSource(IReferenceClock* pClock) {
  CAutoLock lock(m_pLock);
  // The new clock is referenced before the old one is released, so setting the same clock again
  // cannot drop its last reference in between.
  if (pClock) pClock->AddRef();
  if (m_pClock) m_pClock->Release();
  m_pClock = pClock;
  return S_OK;
}

HRESULT CBaseFilter::GetSyncSource(IReferenceClock** pClock) {
  if (!pClock) return E_POINTER;
  CAutoLock lock(m_pLock);
  *pClock = m_pClock;
  // Without a clock the caller gets null and S_OK, so success alone does not mean there is a clock
  // to release.
  if (m_pClock) m_pClock->AddRef();
  return S_OK;
}

HRESULT CBaseFilter::EnumPins(IEnumPins** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  auto* enumerator = new (std::nothrow) CEnumPins(this, nullptr);
  if (!enumerator) return E_OUTOFMEMORY;
  return GetInterface(static_cast<IEnumPins*>(enumerator), reinterpret_cast<void**>(ppEnum));
}

HRESULT CBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
  if (!ppPin) return E_POINTER;
  *ppPin = nullptr;
  if (!Id) return E_POINTER;
  CAutoLock lock(m_pLock);
  const std::u16string_view wanted(Id);
  const int count = GetPinCount();
  for (int i = 0; i < count; ++i) {
    CBasePin* pin = GetPin(i);
    if (!pin) continue;
    LPWSTR id = nullptr;
    // A pin that cannot give its id is passed over and the search goes on.
    if (FAILED(pin->QueryId(&id)) || !id) continue;
    const bool match = wanted == std::u16string_view(id);
    // QueryId allocates the string for its caller, so it is freed before the result is acted on,
    // on both outcomes.
    CoTaskMemFree(id);
    if (match) {
      *ppPin = pin;
      pin->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

HRESULT CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
  if (!pInfo) return E_POINTER;
  CAutoLock lock(m_pLock);
  CopyName(pInfo->achName, m_strName);
  pInfo->pGraph = m_pGraph;
  if (m_pGraph) m_pGraph->AddRef();
  return S_OK;
}

HRESULT CBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
  CAutoLock lock(m_pLock);
  m_pGraph = pGraph;
  m_pSink = nullptr;
  if (pGraph) {
    // Weak, like the graph pointer: the graph outlives its membership.
    IMediaEventSink* sink = nullptr;
    if (SUCCEEDED(pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink))) && sink) {
      m_pSink = sink;
      // The reference from QueryInterface is given back at once, which leaves m_pSink as a weak
      // pointer.
      sink->Release();
    }
  }
  try {
    if (pName)
      m_strName = pName;
    else
      m_strName.clear();
  } catch (const std::bad_alloc&) {
    m_strName.clear();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CBaseFilter::QueryVendorInfo(LPWSTR* pVendorInfo) {
  if (pVendorInfo) *pVendorInfo = nullptr;
  return E_NOTIMPL;
}

HRESULT CBaseFilter::Register() { return GetSetupData() ? E_NOTIMPL : S_FALSE; }

HRESULT CBaseFilter::Unregister() { return GetSetupData() ? E_NOTIMPL : S_FALSE; }

HRESULT CBaseFilter::StreamTime(REFERENCE_TIME& rtStream) {
  CAutoLock lock(m_pLock);
  if (!m_pClock) return VFW_E_NO_CLOCK;
  REFERENCE_TIME now = 0;
  HRESULT hr = m_pClock->GetTime(&now);
  if (FAILED(hr)) return hr;
  // Negative while the clock has not reached the start time. With now = 5000000 and m_tStart =
  // 3000000 the result is 2000000, or 0.2 seconds in 100 ns units.
  rtStream = now - m_tStart;
  return S_OK;
}

LONG CBaseFilter::GetPinVersion() { return m_PinVersion; }

// The base never calls this itself; a derived filter has to do so after adding or removing pins.
void CBaseFilter::IncrementPinVersion() { ++m_PinVersion; }

HRESULT CBaseFilter::NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
  IMediaEventSink* sink = m_pSink;
  if (!sink) return E_NOTIMPL;
  // Whatever the caller passed as second parameter is replaced for EC_COMPLETE. The cast matters
  // because the receiver gets a bare integer and cannot adjust the pointer.
  if (EventCode == EC_COMPLETE) EventParam2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
  return sink->Notify(EventCode, EventParam1, EventParam2);
}

HRESULT CBaseFilter::ReconnectPin(IPin* pPin, const AM_MEDIA_TYPE* /*pmt*/) {
  if (!pPin) return E_POINTER;
  IFilterGraph* graph = m_pGraph;
  if (!graph) return E_NOINTERFACE;
  return graph->Reconnect(pPin);
}
