/*
 * Provides an in-memory filter graph: filters own pins, pins negotiate media types and hold their
 * peers, and enumerators walk both. A pin forwards its reference counting to its filter, so
 * holding any pin keeps the whole filter alive. Two connected pins therefore keep each other's
 * filters alive until they are disconnected, on both sides. State changes and some seeking calls
 * go to the log under the filter's name before their configured result is returned. Tests set the
 * public fields first, then let the graph call in.
 */
#pragma once
// Small hand-written filters and pins for the graph manager's unit tests: they
// implement the interfaces directly (no base classes), record what the graph
// asks of them into a shared log, and answer as each test configures them.
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"
#include "platform/com/TaskMemory.h"
#include "platform/com/TextConversion.h"
#include "platform/dshow/CMediaType.h"
#include "platform/dshow/Interfaces.h"
#include "platform/win32/Event.h"

namespace fakes {

// Entries like "B.Pause" in the order the calls happened, from any thread.
class CallLog {
 public:
  void Add(std::string entry) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_entries.push_back(std::move(entry));
  }
  std::vector<std::string> Entries() const {
    std::lock_guard<std::mutex> guard(m_lock);
    // Returns a copy, so a test can inspect it while other threads go on adding.
    return m_entries;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_entries.clear();
  }
  // Index of the first entry equal to `entry`, or -1.
  int IndexOf(const std::string& entry) const {
    std::lock_guard<std::mutex> guard(m_lock);
    for (size_t i = 0; i < m_entries.size(); ++i)
      if (m_entries[i] == entry) return static_cast<int>(i);
    // A missing entry compares below every real index, so an order check on two entries must rule
    // out -1 first.
    return -1;
  }

 private:
  // Mutable so that the const readers can lock it too.
  mutable std::mutex m_lock;
  std::vector<std::string> m_entries;
};

// Types built here differ only in subtype, the one field that FakePin::Accepts compares.
inline CMediaType VideoType(const GUID& subtype) {
  CMediaType mt(MEDIATYPE_Video);
  mt.SetSubtype(subtype);
  mt.SetFormatType(FORMAT_None);
  return mt;
}

// Filter and pin refer to each other, so the pin methods that need the full filter class are
// defined after it.
class FakeFilter;

// Walks its own copy of the type list, so later changes to a pin's `offered` do not affect an
// enumeration under way.
class FakeMediaTypeEnum final : public CUnknown, public IEnumMediaTypes {
 public:
  FakeMediaTypeEnum(std::vector<CMediaType> types, size_t position)
      : CUnknown("FakeMediaTypeEnum", nullptr), m_types(std::move(types)), m_position(position) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IEnumMediaTypes) return GetInterface(static_cast<IEnumMediaTypes*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  HRESULT Next(ULONG c, AM_MEDIA_TYPE** pp, ULONG* fetched) override {
    // Each delivered type is a new allocation that the caller must free. With three types and
    // position 2, asking for two delivers one, sets `fetched` to 1 and returns S_FALSE.
    ULONG n = 0;
    while (n < c && m_position < m_types.size()) pp[n++] = CreateMediaType(&m_types[m_position++]);
    if (fetched != nullptr) *fetched = n;
    return n == c ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG c) override {
    // The position may pass the end: with three types, Skip(2) from 2 gives 4 and S_FALSE, and
    // Next then delivers nothing until Reset.
    m_position += c;
    return m_position <= m_types.size() ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    m_position = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumMediaTypes** pp) override {
    // The copy starts at the current position and moves independently from there. Its first
    // reference is the one the query hands to the caller.
    auto* copy = new FakeMediaTypeEnum(m_types, m_position);
    return copy->NonDelegatingQueryInterface(IID_IEnumMediaTypes, reinterpret_cast<void**>(pp));
  }

 private:
  std::vector<CMediaType> m_types;
  size_t m_position;
};

// A pin whose reference count is its filter's.
class FakePin final : public IPin {
 public:
  FakePin(FakeFilter* filter, PIN_DIRECTION dir, std::string name)
      : m_filter(filter), m_dir(dir), m_name(std::move(name)) {}
  // Runs when the owning filter deletes its pins, since Release acts on the filter and not on the
  // pin.
  virtual ~FakePin() { m_peer.Reset(); }

  // Types offered by EnumMediaTypes; subtypes accepted (empty: any).
  std::vector<CMediaType> offered;
  std::vector<GUID> accepted;
  // Subtypes this pin was asked to connect with (outgoing Connect with a type).
  std::vector<GUID> attempts;

  // Only the subtype counts; the major type and format are ignored. Callers check `mt` for null
  // first.
  bool Accepts(const AM_MEDIA_TYPE* mt) const {
    if (accepted.empty()) return true;
    for (const GUID& g : accepted)
      if (g == mt->subtype) return true;
    return false;
  }
  // Borrowed pointer without a reference of its own, unlike the one ConnectedTo hands out.
  IPin* Peer() const { return m_peer.Get(); }
  const CMediaType& ConnectedType() const { return m_type; }
  const std::string& Name() const { return m_name; }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    // The pin shares its filter's count but not its identity: filter interfaces are refused here,
    // and QueryPinInfo is the way to the filter.
    if (riid == IID_IUnknown || riid == IID_IPin) return GetInterface(static_cast<IPin*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT Connect(IPin* receive, const AM_MEDIA_TYPE* pmt) override {
    if (receive == nullptr) return E_POINTER;
    if (m_peer) return VFW_E_ALREADY_CONNECTED;
    // Without a type, each offered one is tried in order through the typed path below, up to the
    // first success. If X and Y are offered and the peer takes only Y, `attempts` holds X, Y.
    // Whatever the single failures were, the caller gets VFW_E_NO_ACCEPTABLE_TYPES.
    if (pmt == nullptr) {
      for (const CMediaType& t : offered) {
        if (SUCCEEDED(Connect(receive, &t))) return S_OK;
      }
      return VFW_E_NO_ACCEPTABLE_TYPES;
    }
    // Recorded before the acceptance check, so refused types show up as well.
    attempts.push_back(pmt->subtype);
    if (!Accepts(pmt)) return VFW_E_TYPE_NOT_ACCEPTED;
    // The receiver decides first; this side stores the connection only after it agrees, so a
    // refusal leaves this pin unconnected and free for another try.
    const HRESULT hr = receive->ReceiveConnection(this, pmt);
    if (FAILED(hr)) return hr;
    m_peer = receive;
    m_type = *pmt;
    return S_OK;
  }
  HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* pmt) override {
    if (connector == nullptr || pmt == nullptr) return E_POINTER;
    if (m_peer) return VFW_E_ALREADY_CONNECTED;
    if (!Accepts(pmt)) return VFW_E_TYPE_NOT_ACCEPTED;
    // Takes a counted reference to the connector, whose pin will hold one to this side: the cycle
    // that Disconnect has to break.
    m_peer = connector;
    m_type = *pmt;
    return S_OK;
  }
  HRESULT Disconnect() override;
  HRESULT ConnectedTo(IPin** pp) override {
    if (pp == nullptr) return E_POINTER;
    *pp = nullptr;
    if (!m_peer) return VFW_E_NOT_CONNECTED;
    return m_peer.CopyTo(pp);
  }
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE* pmt) override {
    if (pmt == nullptr) return E_POINTER;
    if (!m_peer) return VFW_E_NOT_CONNECTED;
    // The caller receives its own copy and has to free its format block.
    return CopyMediaType(pmt, &m_type);
  }
  HRESULT QueryPinInfo(PIN_INFO* info) override;
  HRESULT QueryDirection(PIN_DIRECTION* dir) override {
    if (dir == nullptr) return E_POINTER;
    *dir = m_dir;
    return S_OK;
  }
  HRESULT QueryId(LPWSTR* id) override {
    if (id == nullptr) return E_POINTER;
    // The size is counted in UTF-16 units plus a terminator, so "Out" needs four WCHARs. The
    // buffer comes from the task allocator, and the caller releases it with CoTaskMemFree.
    const std::u16string w = Utf8ToUtf16(m_name);
    *id = static_cast<LPWSTR>(CoTaskMemAlloc((w.size() + 1) * sizeof(WCHAR)));
    if (*id == nullptr) return E_OUTOFMEMORY;
    std::copy(w.begin(), w.end(), *id);
    (*id)[w.size()] = 0;
    return S_OK;
  }
  // A null type is answered with S_FALSE like a refused one, not with E_POINTER.
  HRESULT QueryAccept(const AM_MEDIA_TYPE* pmt) override { return pmt != nullptr && Accepts(pmt) ? S_OK : S_FALSE; }
  HRESULT EnumMediaTypes(IEnumMediaTypes** pp) override {
    if (pp == nullptr) return E_POINTER;
    auto* e = new FakeMediaTypeEnum(offered, 0);
    return e->NonDelegatingQueryInterface(IID_IEnumMediaTypes, reinterpret_cast<void**>(pp));
  }
  // By DirectShow convention E_NOTIMPL tells the graph to treat every input pin as connected to
  // every output pin.
  HRESULT QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  // Streaming calls succeed without any effect and are not logged.
  HRESULT EndOfStream() override { return S_OK; }
  HRESULT BeginFlush() override { return S_OK; }
  HRESULT EndFlush() override { return S_OK; }
  HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

 private:
  // Raw pointer: the filter owns the pin, and a counted reference back would keep the filter from
  // ever being destroyed.
  FakeFilter* m_filter;
  PIN_DIRECTION m_dir;
  std::string m_name;
  ComPtr<IPin> m_peer;
  CMediaType m_type;
};

// Seeking that records the calls and answers with configured values.
struct FakeSeekingConfig {
  HRESULT result = S_OK;  // returned by every method
  DWORD capabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration;
  LONGLONG duration = 0;
  LONGLONG current = 0;
  GUID format = TIME_FORMAT_MEDIA_TIME;
};

// One reference count, kept by CUnknown, covers the filter and all its pins. The graph drives it
// through the interfaces, while tests configure and inspect it through the plain members.
class FakeFilter final : public CUnknown, public IBaseFilter, public IMediaSeeking {
 public:
  FakeFilter(std::string name, CallLog* log) : CUnknown("FakeFilter", nullptr), m_name(std::move(name)), m_log(log) {}
  ~FakeFilter() override {
    // Safe to delete outright only because references to pins count on this filter, so none are
    // outstanding when it is destroyed through Release.
    for (FakePin* pin : m_pins) delete pin;
    if (m_hCue != nullptr) CloseHandle(m_hCue);
  }

  // The returned pointer is borrowed and stays valid as long as the filter lives.
  FakePin* AddPin(PIN_DIRECTION dir, const std::string& name) {
    m_pins.push_back(new FakePin(this, dir, name));
    return m_pins.back();
  }
  // An index out of range throws instead of reading past the list.
  FakePin* Pin(size_t i) const { return m_pins.at(i); }
  const std::string& Name() const { return m_name; }
  FILTER_STATE State() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_state;
  }
  IFilterGraph* Graph() const { return m_graph; }
  const std::u16string& JoinedName() const { return m_joinedName; }
  int JoinCount() const { return m_joins; }
  int LeaveCount() const { return m_leaves; }

  // Configuration.
  HRESULT joinResult = S_OK;
  // A failure code here or in `runResult` leaves the state unchanged; S_FALSE counts as success,
  // so the state still moves.
  HRESULT pauseResult = S_OK;
  HRESULT runResult = S_OK;
  // GetState answers: with a cue event, VFW_S_STATE_INTERMEDIATE until it is
  // signalled within the time-out; otherwise getStateResult.
  HRESULT getStateResult = S_OK;
  // Manual-reset and initially unsignalled: once a test sets it, all later GetState calls succeed
  // until it is reset. Call this at most once, as the destructor closes only the latest handle.
  void UseCueEvent() { m_hCue = CreateEvent(TRUE, FALSE); }
  HANDLE CueEvent() const { return m_hCue; }
  DWORD LastGetStateTimeout() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lastTimeout;
  }
  // Controls whether IMediaSeeking can be queried at all, so set it before the graph looks for
  // seeking filters.
  bool hasSeeking = false;
  FakeSeekingConfig seeking;
  // Values the last SetPositions received (current, stop).
  LONGLONG seekCurrent = -1;
  LONGLONG seekStop = -1;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    // IPersist and IMediaFilter are bases of IBaseFilter, so a single pointer serves all three.
    if (riid == IID_IBaseFilter || riid == IID_IMediaFilter || riid == IID_IPersist)
      return GetInterface(static_cast<IBaseFilter*>(this), ppv);
    if (riid == IID_IMediaSeeking && hasSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  // IPersist / IMediaFilter
  HRESULT GetClassID(CLSID* id) override {
    if (id == nullptr) return E_POINTER;
    *id = GUID_NULL;
    return S_OK;
  }
  HRESULT Stop() override { return Change(State_Stopped, "Stop", S_OK); }
  HRESULT Pause() override { return Change(State_Paused, "Pause", pauseResult); }
  HRESULT Run(REFERENCE_TIME) override { return Change(State_Running, "Run", runResult); }
  HRESULT GetState(DWORD ms, FILTER_STATE* state) override {
    if (state == nullptr) return E_POINTER;
    {
      // The lock covers only the copying. Waiting for the cue while holding it would block State()
      // and every state change for the whole time-out.
      std::lock_guard<std::mutex> guard(m_lock);
      *state = m_state;
      m_lastTimeout = ms;
    }
    if (m_hCue != nullptr) {
      // The state written above is already the target one; only the return code tells that the
      // transition is pending. A time-out of 0 just polls.
      return WaitForSingleObject(m_hCue, ms) == WAIT_OBJECT_0 ? S_OK : VFW_S_STATE_INTERMEDIATE;
    }
    return getStateResult;
  }
  HRESULT SetSyncSource(IReferenceClock*) override { return S_OK; }
  HRESULT GetSyncSource(IReferenceClock** pp) override {
    if (pp == nullptr) return E_POINTER;
    *pp = nullptr;
    return S_OK;
  }

  // IBaseFilter
  HRESULT EnumPins(IEnumPins** pp) override;
  HRESULT FindPin(LPCWSTR, IPin** pp) override {
    if (pp != nullptr) *pp = nullptr;
    // Pins cannot be looked up by id, so callers have to go through EnumPins.
    return VFW_E_NOT_FOUND;
  }
  HRESULT QueryFilterInfo(FILTER_INFO* info) override {
    if (info == nullptr) return E_POINTER;
    info->achName[0] = 0;
    info->pGraph = m_graph;
    // The caller gets a counted reference and must release it, although the filter itself holds
    // none.
    if (m_graph != nullptr) m_graph->AddRef();
    return S_OK;
  }
  HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override {
    // A null graph means leaving. Leaving ignores `joinResult` and keeps the joined name, so a
    // test can still read it afterwards.
    if (graph != nullptr) {
      if (FAILED(joinResult)) return joinResult;
      // Like a real filter: find the event sink, keep no reference to the graph.
      ComPtr<IMediaEventSink> sink;
      // The graph must expose IMediaEventSink. Both failure exits come before any member changes,
      // so a refused join leaves the counters, the name and the graph pointer as they were.
      if (FAILED(QueryInterfaceT(graph, &sink))) return E_NOINTERFACE;
      ++m_joins;
      m_joinedName.assign(name != nullptr ? name : u"");
    } else {
      ++m_leaves;
    }
    m_graph = graph;
    return S_OK;
  }
  HRESULT QueryVendorInfo(LPWSTR* p) override {
    if (p != nullptr) *p = nullptr;
    return E_NOTIMPL;
  }

  // IMediaSeeking
  HRESULT GetCapabilities(DWORD* caps) override {
    *caps = seeking.capabilities;
    return seeking.result;
  }
  HRESULT CheckCapabilities(DWORD* caps) override {
    *caps &= seeking.capabilities;
    // Partial support is not shown in the return code, so callers must read the mask. With the
    // default configuration, asking for CanSeekAbsolute and CanSeekForwards leaves only
    // CanSeekAbsolute.
    return seeking.result;
  }
  // Depends on the format match alone; `seeking.result` plays no part here or in
  // IsUsingTimeFormat.
  HRESULT IsFormatSupported(const GUID* f) override { return *f == seeking.format ? S_OK : S_FALSE; }
  HRESULT QueryPreferredFormat(GUID* f) override {
    *f = seeking.format;
    return seeking.result;
  }
  HRESULT GetTimeFormat(GUID* f) override {
    *f = seeking.format;
    return seeking.result;
  }
  HRESULT IsUsingTimeFormat(const GUID* f) override { return *f == seeking.format ? S_OK : S_FALSE; }
  HRESULT SetTimeFormat(const GUID* f) override {
    Log("SetTimeFormat");
    // Any format is accepted unless `result` is a failure, and later format queries then report
    // the new one.
    if (SUCCEEDED(seeking.result)) seeking.format = *f;
    return seeking.result;
  }
  HRESULT GetDuration(LONGLONG* d) override {
    *d = seeking.duration;
    return seeking.result;
  }
  HRESULT GetStopPosition(LONGLONG* s) override {
    *s = seeking.duration;
    return seeking.result;
  }
  HRESULT GetCurrentPosition(LONGLONG* c) override {
    *c = seeking.current;
    return seeking.result;
  }
  // Doubling makes a converted nonzero value distinguishable from one passed through: 50 becomes
  // 100. The formats are ignored.
  HRESULT ConvertTimeFormat(LONGLONG* target, const GUID*, LONGLONG source, const GUID*) override {
    *target = source * 2;
    return seeking.result;
  }
  HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD) override {
    Log("SetPositions");
    // Stores the values as received, with -1 for a null pointer, even when the configured result
    // is a failure.
    seekCurrent = current != nullptr ? *current : -1;
    seekStop = stop != nullptr ? *stop : -1;
    // Adding one shows whether the caller uses the returned time: for 100, `seekCurrent` stays 100
    // and the caller reads back 101. The stop position is never changed.
    if ((currentFlags & AM_SEEKING_ReturnTime) && current != nullptr) *current += 1;
    return seeking.result;
  }
  HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override {
    if (current != nullptr) *current = seeking.current;
    if (stop != nullptr) *stop = seeking.duration;
    return seeking.result;
  }
  HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override {
    if (earliest != nullptr) *earliest = 0;
    if (latest != nullptr) *latest = seeking.duration;
    return seeking.result;
  }
  // The rate is logged as a call but not kept, so GetRate goes on reporting 1.0.
  HRESULT SetRate(double) override {
    Log("SetRate");
    return seeking.result;
  }
  HRESULT GetRate(double* r) override {
    *r = 1.0;
    return seeking.result;
  }
  HRESULT GetPreroll(LONGLONG* p) override {
    *p = 0;
    return seeking.result;
  }

  const std::vector<FakePin*>& Pins() const { return m_pins; }

 private:
  void Log(const std::string& what) {
    // A null log turns recording off.
    if (m_log != nullptr) m_log->Add(m_name + "." + what);
  }
  HRESULT Change(FILTER_STATE to, const char* what, HRESULT result) {
    // Logged before the result is considered, so refused calls appear too. The log's lock is
    // released before m_lock is taken, so the two never nest.
    Log(what);
    if (SUCCEEDED(result)) {
      std::lock_guard<std::mutex> guard(m_lock);
      m_state = to;
    }
    return result;
  }

  std::string m_name;
  // Not owned; the log must outlive the filter.
  CallLog* m_log;
  std::vector<FakePin*> m_pins;
  // Guards m_state and m_lastTimeout, which the graph may touch from another thread than the test.
  mutable std::mutex m_lock;
  FILTER_STATE m_state = State_Stopped;
  DWORD m_lastTimeout = 0;
  HANDLE m_hCue = nullptr;
  IFilterGraph* m_graph = nullptr;  // weak, as filters hold their graph
  std::u16string m_joinedName;
  int m_joins = 0;
  int m_leaves = 0;
};

// Reads the filter's live pin list rather than a copy, so a pin added during the enumeration is
// still found.
class FakePinEnum final : public CUnknown, public IEnumPins {
 public:
  FakePinEnum(FakeFilter* filter, size_t position)
      : CUnknown("FakePinEnum", nullptr),
        m_filter(static_cast<IBaseFilter*>(filter)),
        m_owner(filter),
        m_position(position) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IEnumPins) return GetInterface(static_cast<IEnumPins*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  HRESULT Next(ULONG c, IPin** pp, ULONG* fetched) override {
    ULONG n = 0;
    const auto& pins = m_owner->Pins();
    while (n < c && m_position < pins.size()) {
      pp[n] = pins[m_position++];
      // Every pin handed out carries a reference, counted on the filter, that the caller must
      // release.
      pp[n++]->AddRef();
    }
    if (fetched != nullptr) *fetched = n;
    return n == c ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG c) override {
    m_position += c;
    return m_position <= m_owner->Pins().size() ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    m_position = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumPins** pp) override {
    auto* copy = new FakePinEnum(m_owner, m_position);
    return copy->NonDelegatingQueryInterface(IID_IEnumPins, reinterpret_cast<void**>(pp));
  }

 private:
  // The counted reference keeps the filter and its pins alive during the enumeration; m_owner
  // points to the same object and gives access to Pins().
  ComPtr<IBaseFilter> m_filter;
  FakeFilter* m_owner;
  size_t m_position;
};

inline ULONG FakePin::AddRef() { return m_filter->AddRef(); }
// Dropping the last reference to a pin can destroy the filter and, with it, this pin.
inline ULONG FakePin::Release() { return m_filter->Release(); }
inline HRESULT FakePin::Disconnect() {
  if (m_filter->State() != State_Stopped) return VFW_E_NOT_STOPPED;
  if (!m_peer) return S_FALSE;
  // Clears this side only. The peer keeps its reference to this pin until Disconnect is called on
  // it as well.
  m_peer.Reset();
  m_type = CMediaType();
  return S_OK;
}
inline HRESULT FakePin::QueryPinInfo(PIN_INFO* info) {
  if (info == nullptr) return E_POINTER;
  info->pFilter = m_filter;
  // This reference belongs to the caller, who must release `info->pFilter`.
  m_filter->AddRef();
  info->dir = m_dir;
  const std::u16string w = Utf8ToUtf16(m_name);
  // Long names are cut to leave room for the terminator: with a MAX_PIN_NAME of 128, a name of 200
  // units keeps its first 127.
  const size_t n = std::min(w.size(), static_cast<size_t>(MAX_PIN_NAME - 1));
  std::copy(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(n), info->achName);
  info->achName[n] = 0;
  return S_OK;
}
inline HRESULT FakeFilter::EnumPins(IEnumPins** pp) {
  if (pp == nullptr) return E_POINTER;
  auto* e = new FakePinEnum(this, 0);
  return e->NonDelegatingQueryInterface(IID_IEnumPins, reinterpret_cast<void**>(pp));
}

// A filter made and held by a test: starts with one reference.
inline ComPtr<FakeFilter> MakeFilter(const std::string& name, CallLog* log) {
  // The ComPtr takes the first reference, so the filter is destroyed when the last holder lets go,
  // provided its connected pins were disconnected.
  ComPtr<FakeFilter> f(new FakeFilter(name, log));
  return f;
}

}  // namespace fakes
