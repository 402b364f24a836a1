#pragma once
// Minimal filters, pins and a recording graph for the media base-class tests.
#include <cstring>
#include <utility>
#include <vector>

#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"
#include "platform/dshow/Allocator.h"
#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/BasePin.h"
#include "platform/dshow/CMediaType.h"

namespace mediatest {

inline constexpr CLSID CLSID_MediaTestFilter = {
    0x3B0E51A7, 0x7C1D, 0x4F62, {0x9E, 0x05, 0x61, 0x2A, 0xD8, 0x43, 0x10, 0x9C}};

// A video type with a VIDEOINFOHEADER of the given subtype and size.
inline CMediaType VideoType(const GUID& subtype, LONG width = 8, LONG height = 4, WORD bitCount = 16) {
  CMediaType mt(MEDIATYPE_Video);
  mt.SetSubtype(subtype);
  mt.SetFormatType(FORMAT_VideoInfo);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  vih->AvgTimePerFrame = 400000;
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = width;
  vih->bmiHeader.biHeight = height;
  vih->bmiHeader.biPlanes = 1;
  vih->bmiHeader.biBitCount = bitCount;
  // Plain product without row padding. The defaults give 8 * 4 * 16 / 8 = 64 bytes, the same as
  // CTestOutputPin's default bufferSize.
  vih->bmiHeader.biSizeImage = static_cast<DWORD>(width * height * bitCount / 8);
  mt.SetSampleSize(vih->bmiHeader.biSizeImage);
  return mt;
}

// Matches with CMediaType's operator==. An empty list matches nothing, so a pin given one refuses
// every type.
inline bool ContainsType(const std::vector<CMediaType>& types, const CMediaType& mt) {
  for (const auto& t : types)
    if (t == mt) return true;
  return false;
}

// A graph that records the events filters send it; everything else is refused.
class CRecordingGraph : public CUnknown, public IFilterGraph, public IMediaEventSink, public IGraphConfig {
 public:
  struct Event {
    LONG code;
    // Parameters are kept as raw numbers. If one carries a pointer, the graph neither references
    // nor frees what it points to.
    LONG_PTR p1;
    LONG_PTR p2;
  };

  CRecordingGraph() : CUnknown("recording graph", nullptr) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // The casts matter: every interface base has its own vtable, and a caller must receive the
    // pointer to the one it asked for.
    if (riid == IID_IFilterGraph) return GetInterface(static_cast<IFilterGraph*>(this), ppv);
    if (riid == IID_IMediaEventSink) return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
    if (riid == IID_IGraphConfig) return GetInterface(static_cast<IGraphConfig*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  LONG RefCount() const { return m_cRef.load(); }

  // Takes the lock because filters may report events from a streaming thread while the test reads
  // them.
  HRESULT Notify(LONG code, LONG_PTR p1, LONG_PTR p2) override {
    CAutoLock lock(&m_lock);
    events.push_back({code, p1, p2});
    return S_OK;
  }
  // Returns a copy made under the lock, so the caller can walk it while new events arrive.
  std::vector<Event> Events() {
    CAutoLock lock(&m_lock);
    return events;
  }

  // These stubs leave their output arguments unwritten, so callers must check the result before
  // using them.
  HRESULT AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
  HRESULT EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
  HRESULT FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  HRESULT ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT Reconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT Disconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT SetDefaultSyncSource() override { return E_NOTIMPL; }
  HRESULT Reconnect(IPin*, IPin*, const AM_MEDIA_TYPE*, IBaseFilter*, HANDLE, DWORD) override { return E_NOTIMPL; }
  HRESULT Reconfigure(IGraphConfigCallback*, void*, DWORD, HANDLE) override { return E_NOTIMPL; }
  HRESULT GetStartTime(REFERENCE_TIME*) override { return E_NOTIMPL; }

 private:
  CCritSec m_lock;
  std::vector<Event> events;
};

// A filter whose pins the test adds; it deletes them.
class CTestFilter : public CBaseFilter {
 public:
  // m_lock is constructed after the base class, so at this point its address may be stored but the
  // lock not yet taken.
  CTestFilter() : CBaseFilter("test filter", nullptr, &m_lock, CLSID_MediaTestFilter) {}
  // Deleting in the destructor body runs before m_lock and the CBaseFilter part are destroyed. The
  // pins hold pointers to both, so they have to go first.
  ~CTestFilter() override {
    for (CBasePin* pin : m_pins) delete pin;
  }
  DECLARE_IUNKNOWN
  int GetPinCount() override { return static_cast<int>(m_pins.size()); }
  // An index outside the list, negative or too large, gives null rather than an error.
  CBasePin* GetPin(int n) override {
    return n >= 0 && n < static_cast<int>(m_pins.size()) ? m_pins[static_cast<size_t>(n)] : nullptr;
  }
  // Takes ownership, so the pin must come from new and must not be deleted by the test. Raising
  // the pin version lets existing pin enumerators notice the change. The concrete type is returned
  // so the test can keep using the pin's own fields.
  template <class Pin>
  Pin* Add(Pin* pin) {
    m_pins.push_back(pin);
    IncrementPinVersion();
    return pin;
  }
  LONG RefCount() const { return m_cRef.load(); }
  // Public because the pin constructors take its address.
  CCritSec m_lock;

 private:
  std::vector<CBasePin*> m_pins;
};

// An output pin offering and accepting a list of types; the buffers it asks for
// are configurable.
class CTestOutputPin : public CBaseOutputPin {
 public:
  CTestOutputPin(CTestFilter* filter, const char16_t* name, std::vector<CMediaType> offered)
      : CBaseOutputPin("test output pin", filter, &filter->m_lock, nullptr, name), offered(std::move(offered)) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // Hands the query to the other object, so the reference returned is counted there and not on
    // this pin. With seeking null, the base class answers.
    if (riid == IID_IMediaSeeking && seeking) return seeking->QueryInterface(riid, ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
  }
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    return ContainsType(offered, *pmt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int i, CMediaType* pmt) override {
    if (i < 0) return E_INVALIDARG;
    // A success code that marks the end of the list; a loop testing only SUCCEEDED would not stop
    // here.
    if (i >= static_cast<int>(offered.size())) return VFW_S_NO_MORE_ITEMS;
    *pmt = offered[static_cast<size_t>(i)];
    return S_OK;
  }
  // Overrides only the count and size, so the alignment and prefix asked for pass through. A
  // request with alignment 16 and prefix 8 becomes 2 buffers of 64 bytes with the same 16 and 8.
  // The untouched request is saved first for the test to inspect.
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override {
    lastRequest = *request;
    ALLOCATOR_PROPERTIES want = *request;
    want.cBuffers = buffers;
    want.cbBuffer = bufferSize;
    ALLOCATOR_PROPERTIES actual{};
    return alloc->SetProperties(&want, &actual);
  }
  HRESULT Notify(IBaseFilter* sender, Quality q) override {
    lastQualitySender = sender;
    lastQuality = q;
    ++qualityMessages;
    return S_OK;
  }

  std::vector<CMediaType> offered;
  LONG buffers = 2;
  LONG bufferSize = 64;
  ALLOCATOR_PROPERTIES lastRequest{};
  IMediaSeeking* seeking = nullptr;  // answered for IMediaSeeking when set (not owned)
  // Held without a reference, so use it for comparing addresses only.
  IBaseFilter* lastQualitySender = nullptr;
  Quality lastQuality{};
  int qualityMessages = 0;
};

// An input pin accepting a list of types (all when `acceptAll`), offering its own
// list, recording what it receives.
class CTestInputPin : public CBaseInputPin {
 public:
  CTestInputPin(CTestFilter* filter, const char16_t* name, std::vector<CMediaType> accepted,
                std::vector<CMediaType> offered = {})
      : CBaseInputPin("test input pin", filter, &filter->m_lock, nullptr, name),
        accepted(std::move(accepted)),
        offered(std::move(offered)) {}
  // Refuses with S_FALSE, while the output pin uses an error code. S_FALSE passes SUCCEEDED, so
  // this makes callers prove that they compare with S_OK.
  HRESULT CheckMediaType(const CMediaType* pmt) override { return ContainsType(accepted, *pmt) ? S_OK : S_FALSE; }
  HRESULT GetMediaType(int i, CMediaType* pmt) override {
    if (i < 0) return E_INVALIDARG;
    if (i >= static_cast<int>(offered.size())) return VFW_S_NO_MORE_ITEMS;
    *pmt = offered[static_cast<size_t>(i)];
    return S_OK;
  }
  HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override {
    // Null means the pin has no wishes; otherwise the pointed-to structure must stay alive while
    // the pin is in use.
    if (!requirements) return E_NOTIMPL;
    *props = *requirements;
    return S_OK;
  }
  HRESULT Receive(IMediaSample* sample) override {
    // The base class must run first, as it checks the sample and fills the properties copied
    // below. Only S_OK counts as received; S_FALSE, the answer while flushing, does not.
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr == S_OK) {
      ++received;
      // A shallow copy: the pointers inside may dangle once the sample is released or reused,
      // while the plain values stay good.
      lastProps = *SampleProps();
    }
    return hr;
  }
  // Counts calls without going through the base class, so the total includes those made in any pin
  // state.
  HRESULT EndOfStream() override {
    ++endOfStreams;
    return S_OK;
  }

  std::vector<CMediaType> accepted;
  std::vector<CMediaType> offered;
  const ALLOCATOR_PROPERTIES* requirements = nullptr;
  int received = 0;
  int endOfStreams = 0;
  AM_SAMPLE2_PROPERTIES lastProps{};
};

}  // namespace mediatest
