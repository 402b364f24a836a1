/*
 * Keeps a set of DirectShow filters, connects their pins, moves them between stopped, paused and
 * running, and passes seeking calls on to the renderers. The graph's shape is not stored: helpers
 * read it from the pins whenever an order, a loop test or the renderers are needed. m_csState
 * serialises state changes and connections made through the graph; m_csList guards just the filter
 * list and its version, and is taken second when both are needed. Methods ending in Locked expect
 * the caller to hold m_csState. State changes also inform m_oEvents and raise a generation number
 * that GetState compares.
 */
#include "platform/dshow/FilterGraph.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <string>

#include "platform/com/TextConversion.h"
#include "platform/dshow/CMediaType.h"
#include "platform/win32/Event.h"

namespace {

// Bounds for enumerations that a misbehaving pin or filter could make endless.
constexpr int kMaxPinsPerFilter = 4096;
constexpr int kMaxTypesPerPin = 1024;
// After this many restarts PinsOf and TypesOf give up and return an empty list, since a partly
// read one could hold outdated entries.
constexpr int kMaxEnumRestarts = 8;
constexpr int kMaxDuplicateSuffix = 9999;
// How often a caller with an abort event looks at it while the state lock is busy.
constexpr auto kAbortPoll = std::chrono::milliseconds(5);

// C++ exceptions never leave an interface method.
template <class Fn>
HRESULT Guarded(Fn&& fn) noexcept {
  // Locks taken inside fn are released by unwinding before the error code is returned, so a throw
  // cannot leave the graph locked. Methods that build lists or names depend on this: running out
  // of memory in a vector or string comes back as E_OUTOFMEMORY.
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

// Gives an empty pointer for a null pin or a failed query. QueryPinInfo hands out pFilter with a
// reference already added, so Attach takes that one over; a plain assignment would add a second
// reference and the filter would never be freed.
ComPtr<IBaseFilter> OwnerOf(IPin* pin) {
  ComPtr<IBaseFilter> owner;
  PIN_INFO info{};
  if (pin != nullptr && SUCCEEDED(pin->QueryPinInfo(&info))) {
    owner.Attach(info.pFilter);
  }
  return owner;
}

// The value behind dir may be read only when this returns true. Callers leave their variable
// uninitialised and rely on that.
bool DirectionOf(IPin* pin, PIN_DIRECTION* dir) { return pin != nullptr && SUCCEEDED(pin->QueryDirection(dir)); }

// An empty result stands for a null pin, an unconnected pin and a failed call alike, so callers
// use it directly as the test for being connected.
ComPtr<IPin> PeerOf(IPin* pin) {
  ComPtr<IPin> peer;
  if (pin != nullptr && FAILED(pin->ConnectedTo(peer.GetAddressOf()))) {
    peer.Reset();
  }
  return peer;
}

// Every pin of a filter; an enumerator that falls out of step is restarted.
std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter) {
  std::vector<ComPtr<IPin>> pins;
  ComPtr<IEnumPins> pinEnum;
  if (filter == nullptr || FAILED(filter->EnumPins(pinEnum.GetAddressOf())) || !pinEnum) {
    return pins;
  }
  // Each pass starts with an empty list, because pins read before the filter changed its set may
  // be gone or show up twice.
  for (int restart = 0; restart < kMaxEnumRestarts; ++restart) {
    pins.clear();
    bool outOfSync = false;
    // Reaching the cap is not an error: outOfSync stays false and the pins read so far are
    // returned.
    for (int i = 0; i < kMaxPinsPerFilter; ++i) {
      IPin* raw = nullptr;
      ULONG fetched = 0;
      const HRESULT hr = pinEnum->Next(1, &raw, &fetched);
      if (hr == VFW_E_ENUM_OUT_OF_SYNC) {
        outOfSync = true;
        break;
      }
      // The normal end and a failing call are treated alike, so the pins gathered up to here count
      // as the whole list. A pin that arrives with an unexpected result is released at once
      // because nothing else would own it.
      if (hr != S_OK || fetched != 1 || raw == nullptr) {
        if (raw != nullptr) raw->Release();
        break;
      }
      ComPtr<IPin> pin;
      pin.Attach(raw);
      pins.push_back(std::move(pin));
    }
    if (!outOfSync) {
      return pins;
    }
    pinEnum->Reset();
  }
  pins.clear();
  return pins;
}

// Pins of a filter with the given direction; connected ones only when asked.
std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter, PIN_DIRECTION wanted, bool connectedOnly) {
  std::vector<ComPtr<IPin>> result;
  for (auto& pin : PinsOf(filter)) {
    PIN_DIRECTION dir;
    if (!DirectionOf(pin.Get(), &dir) || dir != wanted) continue;
    if (connectedOnly && !PeerOf(pin.Get())) continue;
    result.push_back(pin);
  }
  return result;
}

// A renderer is a filter without any output pin that has at least one connected input. An output
// rules the filter out even when nothing is connected to it. A sink that nothing feeds is left out
// too, so it is neither passed to StreamStarts nor asked to seek.
bool IsRenderer(IBaseFilter* filter) {
  bool anyConnectedInput = false;
  for (auto& pin : PinsOf(filter)) {
    PIN_DIRECTION dir;
    if (!DirectionOf(pin.Get(), &dir)) continue;
    if (dir == PINDIR_OUTPUT) return false;
    if (PeerOf(pin.Get())) anyConnectedInput = true;
  }
  return anyConnectedInput;
}

// The filters fed directly by a filter's connected output pins.
std::vector<ComPtr<IBaseFilter>> DirectlyDownstream(IBaseFilter* filter) {
  // A filter fed through two outputs appears twice. Both users, IsDownstream and StateChangeOrder,
  // tolerate repeats.
  std::vector<ComPtr<IBaseFilter>> result;
  for (auto& pin : PinsOf(filter, PINDIR_OUTPUT, false)) {
    ComPtr<IPin> peer = PeerOf(pin.Get());
    if (!peer) continue;
    ComPtr<IBaseFilter> owner = OwnerOf(peer.Get());
    if (owner) result.push_back(std::move(owner));
  }
  return result;
}

// The media types a pin offers, as owned copies.
std::vector<CMediaType> TypesOf(IPin* pin) {
  std::vector<CMediaType> types;
  ComPtr<IEnumMediaTypes> typeEnum;
  if (pin == nullptr || FAILED(pin->EnumMediaTypes(typeEnum.GetAddressOf())) || !typeEnum) {
    return types;
  }
  for (int restart = 0; restart < kMaxEnumRestarts; ++restart) {
    types.clear();
    bool outOfSync = false;
    for (int i = 0; i < kMaxTypesPerPin; ++i) {
      AM_MEDIA_TYPE* raw = nullptr;
      ULONG fetched = 0;
      const HRESULT hr = typeEnum->Next(1, &raw, &fetched);
      if (hr == VFW_E_ENUM_OUT_OF_SYNC) {
        outOfSync = true;
        break;
      }
      if (hr != S_OK || fetched != 1 || raw == nullptr) {
        if (raw != nullptr) DeleteMediaType(raw);
        break;
      }
      types.emplace_back(*raw);
      // The enumerator allocated the structure and its format block for the caller, so both are
      // freed here once the list has its copy.
      DeleteMediaType(raw);
    }
    if (!outOfSync) {
      return types;
    }
    typeEnum->Reset();
  }
  types.clear();
  return types;
}

// Pads on the left with zeros to at least minDigits and never cuts: with minDigits 4, 42 becomes
// 0042 while 12345 stays 12345.
std::u16string NumberText(uint32_t n, int minDigits) {
  std::string digits = std::to_string(n);
  while (static_cast<int>(digits.size()) < minDigits) digits.insert(digits.begin(), '0');
  return Utf8ToUtf16(digits);
}

// Enumerator over a snapshot of the graph's filters; reports
// VFW_E_ENUM_OUT_OF_SYNC once the graph's list changed, until Reset.
class CEnumFilters final : public CUnknown, public IEnumFilters {
 public:
  // Starts on a fresh snapshot. Copying the list can throw, so EnumFilters and Clone construct the
  // enumerator inside Guarded.
  CEnumFilters(CFilterGraph* graph, IUnknown* graphOwner)
      : CUnknown("CEnumFilters", nullptr), m_pGraph(graph), m_pGraphOwner(graphOwner) {
    Resync();
  }

  DECLARE_IUNKNOWN

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IEnumFilters) return GetInterface(static_cast<IEnumFilters*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  // Hands out filters from the snapshot, each with a reference the caller must release. With 2
  // filters left, a request for 5 fills two slots, reports 2 and returns S_FALSE. The version is
  // checked before anything is copied, so an out-of-sync call hands out nothing and leaves the
  // position alone.
  HRESULT Next(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) override {
    if (pcFetched != nullptr) *pcFetched = 0;
    if (ppFilter == nullptr) return E_POINTER;
    // Without a count, a caller asking for several filters could not tell how many slots were
    // filled.
    if (cFilters > 1 && pcFetched == nullptr) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(m_csLock);
    if (m_ullVersion != m_pGraph->ListVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG fetched = 0;
    while (fetched < cFilters && m_ullPosition < m_vFilters.size()) {
      m_vFilters[m_ullPosition++].CopyTo(&ppFilter[fetched]);
      ++fetched;
    }
    if (pcFetched != nullptr) *pcFetched = fetched;
    return fetched == cFilters ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG cFilters) override {
    std::lock_guard<std::mutex> guard(m_csLock);
    if (m_ullVersion != m_pGraph->ListVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
    // Comparing with what is left, instead of adding first, keeps the position inside the list. At
    // position 3 of 5, skipping 4 finds only 2 left, so the position becomes 5 and the result is
    // S_FALSE.
    const size_t left = m_vFilters.size() - m_ullPosition;
    if (cFilters > left) {
      m_ullPosition = m_vFilters.size();
      return S_FALSE;
    }
    m_ullPosition += cFilters;
    return S_OK;
  }
  HRESULT Reset() override {
    return Guarded([&] {
      std::lock_guard<std::mutex> guard(m_csLock);
      Resync();
      return S_OK;
    });
  }
  HRESULT Clone(IEnumFilters** ppEnum) override {
    if (ppEnum == nullptr) return E_POINTER;
    *ppEnum = nullptr;
    return Guarded([&] {
      auto* copy = new CEnumFilters(m_pGraph, m_pGraphOwner.Get());
      {
        std::lock_guard<std::mutex> guard(m_csLock);
        std::lock_guard<std::mutex> copyGuard(copy->m_csLock);
        // The constructor already synchronised the copy with the graph, but a clone has to stand
        // where its original stands, so list, version and position are replaced together. The
        // clone of an outdated enumerator is therefore outdated as well. Holding both locks cannot
        // deadlock, because no other thread knows the copy yet.
        copy->m_vFilters = m_vFilters;
        copy->m_ullVersion = m_ullVersion;
        copy->m_ullPosition = m_ullPosition;
      }
      return copy->NonDelegatingQueryInterface(IID_IEnumFilters, reinterpret_cast<void**>(ppEnum));
    });
  }

 private:
  void Resync() {
    // The version must be read before the list. If a filter is added between the two calls, the
    // new list carries the old version and the next call merely reports out of sync. In the
    // opposite order an old list would carry the new version and the change would go unnoticed.
    m_ullVersion = m_pGraph->ListVersion();
    m_vFilters = m_pGraph->FilterSnapshot();
    m_ullPosition = 0;
  }

  // Not counted itself; it stays valid through the reference in m_pGraphOwner.
  CFilterGraph* m_pGraph;
  ComPtr<IUnknown> m_pGraphOwner;  // keeps the graph alive while enumerating
  std::mutex m_csLock;
  std::vector<ComPtr<IBaseFilter>> m_vFilters;
  uint64_t m_ullVersion = 0;
  size_t m_ullPosition = 0;
};

}  // namespace

CFilterGraph::CFilterGraph(IUnknown* outer) : CUnknown("CFilterGraph", outer) {}

CFilterGraph::~CFilterGraph() {
  // Stop, then break every connection (connected pins hold references on each
  // other's filters) and let every filter leave.
  {
    StateLock lock(m_csState);
    if (m_oState != State_Stopped) {
      StopLocked();
    }
  }
  std::vector<FilterEntry> filters;
  {
    std::lock_guard<std::mutex> guard(m_csList);
    // Taking the list out first lets the calls into pins and filters below run without m_csList
    // held.
    filters.swap(m_vFilters);
    ++m_ullListVersion;
  }
  for (auto& entry : filters) {
    for (auto& pin : PinsOf(entry.filter.Get())) {
      ComPtr<IPin> peer = PeerOf(pin.Get());
      if (peer) {
        // Disconnecting one pin does not inform the pin at the other end, so both are told. When
        // the outer loop reaches the peer's filter, a broken connection no longer shows a peer and
        // is not handled again.
        pin->Disconnect();
        peer->Disconnect();
      }
    }
  }
  // Filters conventionally keep their graph pointer without a reference, so each must be told to
  // drop it before the graph is gone. This waits until the connections have been dealt with.
  for (auto& entry : filters) {
    entry.filter->JoinFilterGraph(nullptr, nullptr);
  }
  filters.clear();
}

// A graph without an event handle is still returned, with E_FAIL in phr, so the caller must check
// both results and destroy the object on failure. On success phr is not written; the caller has to
// preset it to S_OK.
CUnknown* CFilterGraph::CreateInstance(IUnknown* outer, HRESULT* phr) {
  CFilterGraph* graph = new (std::nothrow) CFilterGraph(outer);
  if (graph == nullptr) {
    if (phr != nullptr) *phr = E_OUTOFMEMORY;
    return nullptr;
  }
  if (graph->m_oEvents.Handle() == nullptr) {
    if (phr != nullptr) *phr = E_FAIL;
  }
  return graph;
}

HRESULT CreateFilterGraph(IGraphBuilder** ppGraph) {
  if (ppGraph == nullptr) return E_POINTER;
  *ppGraph = nullptr;
  HRESULT hr = S_OK;
  CUnknown* object = CFilterGraph::CreateInstance(nullptr, &hr);
  if (object == nullptr) return hr;
  if (FAILED(hr)) {
    // No interface has been handed out yet, so the object is deleted directly. After the query
    // below, its reference count decides how long it lives.
    delete object;
    return hr;
  }
  return object->NonDelegatingQueryInterface(IID_IGraphBuilder, reinterpret_cast<void**>(ppGraph));
}

// IGraphBuilder extends IFilterGraph and IMediaEventEx extends IMediaEvent, so one pointer answers
// for both ids of a pair. The casts are needed because the class has several interface bases, each
// with its own address. Ids not known here go to CUnknown.
HRESULT CFilterGraph::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IFilterGraph || riid == IID_IGraphBuilder) {
    return GetInterface(static_cast<IGraphBuilder*>(this), ppv);
  }
  if (riid == IID_IMediaControl) return GetInterface(static_cast<IMediaControl*>(this), ppv);
  if (riid == IID_IMediaEvent || riid == IID_IMediaEventEx) {
    return GetInterface(static_cast<IMediaEventEx*>(this), ppv);
  }
  if (riid == IID_IMediaEventSink) return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  if (riid == IID_IGraphConfig) return GetInterface(static_cast<IGraphConfig*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// ---------------------------------------------------------------------------
// Filter list

uint64_t CFilterGraph::ListVersion() const {
  std::lock_guard<std::mutex> guard(m_csList);
  return m_ullListVersion;
}

// Callers work on the copy so that they can call into filters without holding m_csList. Its
// references keep a filter alive even if it is removed from the graph in the meantime.
std::vector<ComPtr<IBaseFilter>> CFilterGraph::FilterSnapshot() const {
  std::lock_guard<std::mutex> guard(m_csList);
  std::vector<ComPtr<IBaseFilter>> result;
  result.reserve(m_vFilters.size());
  for (const auto& entry : m_vFilters) result.push_back(entry.filter);
  return result;
}

// Membership goes by the IBaseFilter pointer value, so callers must pass the same pointer that was
// added.
bool CFilterGraph::Contains(IBaseFilter* filter) const {
  std::lock_guard<std::mutex> guard(m_csList);
  return std::any_of(m_vFilters.begin(), m_vFilters.end(),
                     [&](const FilterEntry& e) { return e.filter.Get() == filter; });
}

bool CFilterGraph::NameInUse(const std::u16string& name) const {
  std::lock_guard<std::mutex> guard(m_csList);
  return std::any_of(m_vFilters.begin(), m_vFilters.end(), [&](const FilterEntry& e) { return e.name == name; });
}

// Without an event this blocks until the lock is free. With one, it tries for 5 ms at a time and
// looks at the event after each failed try, so a signal is noticed within about one interval. A
// lock that is free at once is taken even if the event is already signalled. When the result is
// false, the lock is not held.
bool CFilterGraph::LockState(StateLock& lock, HANDLE hAbortEvent) {
  if (hAbortEvent == nullptr) {
    lock.lock();
    return true;
  }
  while (!lock.try_lock_for(kAbortPoll)) {
    if (WaitForSingleObject(hAbortEvent, 0) == WAIT_OBJECT_0) {
      return false;
    }
  }
  return true;
}

// Settles the name, lets the filter join, and lists it last, so a filter that refuses to join
// never appears in the list. Holding m_csState throughout keeps another AddFilter from taking the
// chosen name in between.
HRESULT CFilterGraph::AddFilter(IBaseFilter* pFilter, LPCWSTR pName) {
  if (pFilter == nullptr) return E_POINTER;
  return Guarded([&]() -> HRESULT {
    StateLock lock(m_csState);
    if (Contains(pFilter)) return E_INVALIDARG;

    HRESULT result = S_OK;
    std::u16string name;
    if (pName == nullptr || pName[0] == 0) {
      // A generated name that no other filter has.
      do {
        // A counter value of 7 gives "Filter 0007". Names that callers already used are stepped
        // over, and removing a filter does not turn the counter back.
        name = u"Filter " + NumberText(++m_dwNameCounter, 4);
      } while (NameInUse(name));
    } else {
      name.assign(pName, WideStringLength(pName));
      if (NameInUse(name)) {
        const std::u16string base = name;
        bool found = false;
        // The lowest free suffix wins: a second "Decoder" becomes "Decoder 0001" and a third
        // "Decoder 0002". The success code VFW_S_DUPLICATE_NAME tells the caller that the name was
        // altered. If every suffix up to 9999 is taken, the filter is refused.
        for (int n = 1; n <= kMaxDuplicateSuffix && !found; ++n) {
          name = base + u" " + NumberText(static_cast<uint32_t>(n), 4);
          found = !NameInUse(name);
        }
        if (!found) return VFW_E_DUPLICATE_NAME;
        result = VFW_S_DUPLICATE_NAME;
      }
    }

    {
      std::lock_guard<std::mutex> guard(m_csList);
      // The list grows before the filter joins. If memory ran out afterwards, the filter would
      // believe it was in a graph that does not list it. The spare slot is still there for
      // push_back, because adding and removing filters both require m_csState.
      m_vFilters.reserve(m_vFilters.size() + 1);
    }
    const HRESULT hr = pFilter->JoinFilterGraph(static_cast<IGraphBuilder*>(this), name.c_str());
    if (FAILED(hr)) return hr;
    {
      std::lock_guard<std::mutex> guard(m_csList);
      m_vFilters.push_back(FilterEntry{ComPtr<IBaseFilter>(pFilter), std::move(name)});
      ++m_ullListVersion;
    }
    return result;
  });
}

HRESULT CFilterGraph::RemoveFilter(IBaseFilter* pFilter) {
  if (pFilter == nullptr) return E_POINTER;
  return Guarded([&]() -> HRESULT {
    StateLock lock(m_csState);
    if (!Contains(pFilter)) return E_FAIL;
    // Break the filter's connections; a pin that refuses (an active filter)
    // keeps the filter in the graph.
    for (auto& pin : PinsOf(pFilter)) {
      ComPtr<IPin> peer = PeerOf(pin.Get());
      if (!peer) continue;
      HRESULT hr = pin->Disconnect();
      if (FAILED(hr)) return hr;
      hr = peer->Disconnect();
      if (FAILED(hr)) return hr;
    }
    if (m_oState != State_Stopped) {
      // Later state changes will no longer reach this filter, so it is stopped before it leaves an
      // active graph.
      pFilter->Stop();
    }
    // Holds the filter past the erase, so that JoinFilterGraph below has a live object and the
    // filter is not destroyed while m_csList is held.
    ComPtr<IBaseFilter> keep(pFilter);
    {
      std::lock_guard<std::mutex> guard(m_csList);
      auto it = std::find_if(m_vFilters.begin(), m_vFilters.end(),
                             [&](const FilterEntry& e) { return e.filter.Get() == pFilter; });
      if (it != m_vFilters.end()) m_vFilters.erase(it);
      ++m_ullListVersion;
    }
    pFilter->JoinFilterGraph(nullptr, nullptr);
    return S_OK;
  });
}

HRESULT CFilterGraph::EnumFilters(IEnumFilters** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  *ppEnum = nullptr;
  return Guarded([&] {
    auto* enumerator = new CEnumFilters(this, GetOwner());
    return enumerator->NonDelegatingQueryInterface(IID_IEnumFilters, reinterpret_cast<void**>(ppEnum));
  });
}

HRESULT CFilterGraph::FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) {
  if (ppFilter == nullptr) return E_POINTER;
  *ppFilter = nullptr;
  if (pName == nullptr) return E_POINTER;
  return Guarded([&]() -> HRESULT {
    const std::u16string_view wanted(pName, WideStringLength(pName));
    // The comparison is exact, including case. The caller's reference is added while the list is
    // locked, so a removal on another thread cannot release the filter first.
    std::lock_guard<std::mutex> guard(m_csList);
    for (const auto& entry : m_vFilters) {
      if (entry.name == wanted) return entry.filter.CopyTo(ppFilter);
    }
    return VFW_E_NOT_FOUND;
  });
}

// ---------------------------------------------------------------------------
// Topology

bool CFilterGraph::IsDownstream(IBaseFilter* from, IBaseFilter* to) const {
  // Walks the connections depth first from the given filter. The seen list ends the walk in a loop
  // and avoids repeated work where paths split and rejoin. The starting filter itself is matched
  // only if some path leads back to it, which is why ConnectDirectLocked tests for equal owners
  // separately.
  std::vector<ComPtr<IBaseFilter>> pending{ComPtr<IBaseFilter>(from)};
  std::vector<IBaseFilter*> seen;
  while (!pending.empty()) {
    ComPtr<IBaseFilter> current = std::move(pending.back());
    pending.pop_back();
    if (std::find(seen.begin(), seen.end(), current.Get()) != seen.end()) continue;
    seen.push_back(current.Get());
    for (auto& next : DirectlyDownstream(current.Get())) {
      if (next.Get() == to) return true;
      pending.push_back(next);
    }
  }
  return false;
}

// Puts each filter after the ones it feeds, so that a receiver has changed state before its
// upstream neighbour starts to push samples. For source, transform and renderer, added and
// connected in that order, the first pass skips two filters and takes the renderer; the transform
// and then the source follow. The order is worked out from the live connections on each call.
std::vector<ComPtr<IBaseFilter>> CFilterGraph::StateChangeOrder() const {
  const std::vector<ComPtr<IBaseFilter>> filters = FilterSnapshot();
  const size_t n = filters.size();
  auto indexOf = [&](IBaseFilter* f) -> size_t {
    for (size_t i = 0; i < n; ++i)
      if (filters[i].Get() == f) return i;
    return n;
  };
  // downstream[i]: indices of graph filters fed directly by filter i.
  std::vector<std::vector<size_t>> downstream(n);
  for (size_t i = 0; i < n; ++i) {
    for (auto& next : DirectlyDownstream(filters[i].Get())) {
      const size_t j = indexOf(next.Get());
      // Peers outside the graph, for which indexOf gives n, and links from a filter to itself are
      // dropped. They could never count as taken first, so the filter would never become ready.
      if (j < n && j != i) downstream[i].push_back(j);
    }
  }
  // Repeatedly take the first filter (in the order added) whose downstream
  // filters have all been taken; in a cycle take the first one left.
  std::vector<bool> taken(n, false);
  std::vector<ComPtr<IBaseFilter>> order;
  order.reserve(n);
  while (order.size() < n) {
    size_t pick = n;
    for (size_t i = 0; i < n && pick == n; ++i) {
      if (taken[i]) continue;
      const bool ready = std::all_of(downstream[i].begin(), downstream[i].end(), [&](size_t j) { return taken[j]; });
      if (ready) pick = i;
    }
    // Filters remain but none is ready, so there is a loop. Taking one regardless means each round
    // adds a filter and the outer loop ends after n rounds.
    if (pick == n) {
      for (size_t i = 0; i < n && pick == n; ++i)
        if (!taken[i]) pick = i;
    }
    taken[pick] = true;
    order.push_back(filters[pick]);
  }
  return order;
}

std::vector<ComPtr<IBaseFilter>> CFilterGraph::Renderers() const {
  std::vector<ComPtr<IBaseFilter>> result;
  for (auto& filter : FilterSnapshot()) {
    if (IsRenderer(filter.Get())) result.push_back(filter);
  }
  return result;
}

std::vector<ComPtr<IMediaSeeking>> CFilterGraph::RendererSeeking() const {
  std::vector<ComPtr<IMediaSeeking>> result;
  for (auto& filter : Renderers()) {
    ComPtr<IMediaSeeking> seeking;
    if (SUCCEEDED(filter.As(&seeking)) && seeking) result.push_back(std::move(seeking));
  }
  return result;
}

// ---------------------------------------------------------------------------
// Connections

HRESULT CFilterGraph::ConnectDirectLocked(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) {
  // Checks direction, membership and loops in that order, then leaves the media type to the pins.
  // The caller's m_csState keeps other connections made through the graph from slipping in between
  // the loop test and Connect.
  PIN_DIRECTION outDir, inDir;
  if (!DirectionOf(ppinOut, &outDir) || !DirectionOf(ppinIn, &inDir)) return E_FAIL;
  if (outDir != PINDIR_OUTPUT || inDir != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
  ComPtr<IBaseFilter> outOwner = OwnerOf(ppinOut);
  ComPtr<IBaseFilter> inOwner = OwnerOf(ppinIn);
  if (!outOwner || !inOwner || !Contains(outOwner.Get()) || !Contains(inOwner.Get())) return VFW_E_NOT_IN_GRAPH;
  // The new link leads from output to input, so it closes a loop if the output's filter can
  // already be reached from the input's. With A feeding B and B feeding C, connecting C back to A
  // finds C downstream of A and is refused.
  if (outOwner.Get() == inOwner.Get() || IsDownstream(inOwner.Get(), outOwner.Get())) return VFW_E_CIRCULAR_GRAPH;
  return ppinOut->Connect(ppinIn, pmt);
}

HRESULT CFilterGraph::ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) {
  if (ppinOut == nullptr || ppinIn == nullptr) return E_POINTER;
  return Guarded([&] {
    StateLock lock(m_csState);
    return ConnectDirectLocked(ppinOut, ppinIn, pmt);
  });
}

HRESULT CFilterGraph::ConnectLocked(IPin* ppinOut, IPin* ppinIn) {
  // The checks that no media type can change are answered first.
  PIN_DIRECTION outDir, inDir;
  if (!DirectionOf(ppinOut, &outDir) || !DirectionOf(ppinIn, &inDir)) return E_FAIL;
  if (outDir != PINDIR_OUTPUT || inDir != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
  if (PeerOf(ppinOut) || PeerOf(ppinIn)) return VFW_E_ALREADY_CONNECTED;

  bool anyOffered = false;
  // The output pin's types are tried first, then the input pin's, and the first one that connects
  // ends the search.
  for (IPin* source : {ppinOut, ppinIn}) {
    for (const CMediaType& type : TypesOf(source)) {
      anyOffered = true;
      const HRESULT hr = ConnectDirectLocked(ppinOut, ppinIn, &type);
      if (SUCCEEDED(hr)) return hr;
      // Membership and loops do not depend on the media type, so the remaining types would only
      // repeat this answer.
      if (hr == VFW_E_NOT_IN_GRAPH || hr == VFW_E_CIRCULAR_GRAPH) return hr;
    }
  }
  // Last, the pins' own negotiation (it may complete partial types).
  const HRESULT hr = ConnectDirectLocked(ppinOut, ppinIn, nullptr);
  if (SUCCEEDED(hr) || hr == VFW_E_NOT_IN_GRAPH || hr == VFW_E_CIRCULAR_GRAPH) return hr;
  // Separates two kinds of failure: types were offered but none worked, or neither pin offered
  // any.
  return anyOffered ? VFW_E_CANNOT_CONNECT : VFW_E_NO_ACCEPTABLE_TYPES;
}

HRESULT CFilterGraph::Connect(IPin* ppinOut, IPin* ppinIn) {
  if (ppinOut == nullptr || ppinIn == nullptr) return E_POINTER;
  return Guarded([&] {
    StateLock lock(m_csState);
    return ConnectLocked(ppinOut, ppinIn);
  });
}

// Affects only the pin passed in. To break a connection completely, the caller has to disconnect
// the pin at the other end too.
HRESULT CFilterGraph::Disconnect(IPin* ppin) {
  if (ppin == nullptr) return E_POINTER;
  return Guarded([&] {
    StateLock lock(m_csState);
    return ppin->Disconnect();
  });
}

// Frees both pins from whatever they are connected to, then links them. If they were connected to
// each other, the first round breaks both ends and the second finds no peer. A given type is tried
// first, and the full search in ConnectLocked follows only when directOnly is false. If linking
// fails, the pins stay unconnected.
HRESULT CFilterGraph::RelinkLocked(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt, bool directOnly) {
  for (IPin* pin : {ppinOut, ppinIn}) {
    ComPtr<IPin> peer = PeerOf(pin);
    if (!peer) continue;
    HRESULT hr = pin->Disconnect();
    if (FAILED(hr)) return hr;
    hr = peer->Disconnect();
    if (FAILED(hr)) return hr;
  }
  if (pmt == nullptr && !directOnly) {
    return ConnectLocked(ppinOut, ppinIn);
  }
  HRESULT hr = ConnectDirectLocked(ppinOut, ppinIn, pmt);
  if (FAILED(hr) && !directOnly) {
    hr = ConnectLocked(ppinOut, ppinIn);
  }
  return hr;
}

HRESULT CFilterGraph::Reconnect(IPin* ppin) {
  if (ppin == nullptr) return E_POINTER;
  return Guarded([&]() -> HRESULT {
    StateLock lock(m_csState);
    // The reference keeps the peer alive while RelinkLocked has the two pins apart and neither
    // holds on to the other.
    ComPtr<IPin> peer = PeerOf(ppin);
    if (!peer) return VFW_E_NOT_CONNECTED;
    PIN_DIRECTION dir;
    if (!DirectionOf(ppin, &dir)) return E_FAIL;
    // Either end of the connection may be passed in, so the pair is sorted by direction first.
    IPin* out = dir == PINDIR_OUTPUT ? ppin : peer.Get();
    IPin* in = dir == PINDIR_OUTPUT ? peer.Get() : ppin;
    return RelinkLocked(out, in, nullptr, false);
  });
}

HRESULT CFilterGraph::SetDefaultSyncSource() {
  // Filters render as samples arrive; there is no reference clock to choose.
  return S_OK;
}

// ---------------------------------------------------------------------------
// State changes

HRESULT CFilterGraph::PauseFilters() {
  // A failure does not end the loop: the remaining filters are still paused and the first error is
  // kept. S_FALSE, which says that a filter has not completed the change yet, counts only if
  // nothing failed, so S_OK, S_FALSE, E_FAIL gives E_FAIL. RunFilters combines its results in the
  // same way.
  HRESULT result = S_OK;
  for (auto& filter : StateChangeOrder()) {
    const HRESULT hr = filter->Pause();
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    if (hr == S_FALSE && result == S_OK) result = S_FALSE;
  }
  return result;
}

HRESULT CFilterGraph::RunFilters(REFERENCE_TIME tStart) {
  HRESULT result = S_OK;
  for (auto& filter : StateChangeOrder()) {
    const HRESULT hr = filter->Run(tStart);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    if (hr == S_FALSE && result == S_OK) result = S_FALSE;
  }
  return result;
}

// Here S_FALSE is dropped, so the result is either S_OK or the first failure. The remaining
// filters are stopped even after one fails.
HRESULT CFilterGraph::StopFilters() {
  HRESULT result = S_OK;
  for (auto& filter : StateChangeOrder()) {
    const HRESULT hr = filter->Stop();
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

HRESULT CFilterGraph::PauseLocked() {
  if (m_oState == State_Paused) return S_OK;
  const bool fromStopped = m_oState == State_Stopped;
  if (fromStopped) {
    // A new stream starts: completion is counted afresh over today's renderers.
    std::vector<IBaseFilter*> renderers;
    for (auto& r : Renderers()) renderers.push_back(r.Get());
    // Must come before PauseFilters, because data can reach a renderer, and its stream can end, as
    // soon as the source is paused. Pausing a running graph is not a new stream, so the count then
    // goes on.
    m_oEvents.StreamStarts(std::move(renderers));
  }
  m_oEvents.LeavesRunning();
  const HRESULT hr = PauseFilters();
  if (FAILED(hr)) {
    // A failed pause does not leave the graph half paused. Filters that accepted the pause are
    // stopped as well, and the graph counts as stopped whether it came from stopped or running.
    StopFilters();
    m_oState = State_Stopped;
    ++m_ullStateGeneration;
    m_oEvents.Stops();
    return hr;
  }
  m_oState = State_Paused;
  ++m_ullStateGeneration;
  m_oEvents.StateChanged();
  return hr;
}

HRESULT CFilterGraph::RunLocked() {
  if (m_oState == State_Running) return S_OK;
  HRESULT pauseResult = S_OK;
  if (m_oState == State_Stopped) {
    // Filters reach running by way of paused. PauseLocked also registers the renderers for the new
    // stream, so that is not repeated here.
    pauseResult = PauseLocked();
    if (FAILED(pauseResult)) return pauseResult;
  }
  // The event queue is told first, since filters may send events as soon as RunFilters reaches
  // them.
  m_oEvents.Runs();
  m_tStart = 0;
  const HRESULT hr = RunFilters(m_tStart);
  if (FAILED(hr)) {
    StopLocked();
    return hr;
  }
  m_oState = State_Running;
  ++m_ullStateGeneration;
  m_oEvents.StateChanged();
  // An unfinished pause must not get lost: S_FALSE from the pause step is reported even if each
  // Run returned S_OK.
  return (pauseResult == S_FALSE || hr == S_FALSE) ? S_FALSE : S_OK;
}

HRESULT CFilterGraph::StopLocked() {
  if (m_oState == State_Stopped) return S_OK;
  if (m_oState == State_Running) {
    // Pause on the way, so every filter sees running -> paused -> stopped.
    m_oEvents.LeavesRunning();
    // The result is ignored because StopFilters follows in any case and decides what the caller
    // gets.
    PauseFilters();
  }
  const HRESULT hr = StopFilters();
  m_oState = State_Stopped;
  ++m_ullStateGeneration;
  m_oEvents.Stops();
  return hr;
}

HRESULT CFilterGraph::Run() {
  return Guarded([&] {
    StateLock lock(m_csState);
    return RunLocked();
  });
}

HRESULT CFilterGraph::Pause() {
  return Guarded([&] {
    StateLock lock(m_csState);
    return PauseLocked();
  });
}

HRESULT CFilterGraph::Stop() {
  return Guarded([&] {
    StateLock lock(m_csState);
    return StopLocked();
  });
}

HRESULT CFilterGraph::GetState(LONG msTimeout, OAFilterState* pfs) {
  if (pfs == nullptr) return E_POINTER;
  return Guarded([&]() -> HRESULT {
    // No state lock: a filter may ask from a thread that a state change waits for.
    const uint64_t generation = m_ullStateGeneration;
    // The generation is read before the state, while state changes write the state before raising
    // the generation. A change that lands between the two reads is thus caught by the comparison
    // at the end, and an outdated state is not passed off as current.
    const FILTER_STATE target = m_oState;
    const std::vector<ComPtr<IBaseFilter>> filters = StateChangeOrder();
    // The time-out covers the whole call: each filter gets what is left of it.
    using Clock = std::chrono::steady_clock;
    const bool infinite = msTimeout < 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(infinite ? 0 : msTimeout);
    bool intermediate = false;
    bool cantCue = false;
    for (auto& filter : filters) {
      DWORD wait = INFINITE;
      if (!infinite) {
        // With a time-out of 100 ms, a first filter that takes 60 leaves 40 for the second. Once
        // the deadline has passed, the remaining filters are asked with a wait of 0, so they are
        // still queried but no longer waited for.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        wait = left > 0 ? static_cast<DWORD>(left) : 0;
      }
      FILTER_STATE fs = State_Stopped;
      const HRESULT hr = filter->GetState(wait, &fs);
      if (FAILED(hr)) {
        *pfs = target;
        return hr;
      }
      if (hr == VFW_S_STATE_INTERMEDIATE) intermediate = true;
      if (hr == VFW_S_CANT_CUE) cantCue = true;
    }
    if (m_ullStateGeneration != generation) {
      // Another thread changed the state while this one waited.
      *pfs = m_oState;
      return VFW_E_STATE_CHANGED;
    }
    *pfs = target;
    // A filter still in transition outranks one that cannot cue, because the state is not final
    // until the transition ends.
    if (intermediate) return VFW_S_STATE_INTERMEDIATE;
    if (cantCue) return VFW_S_CANT_CUE;
    return S_OK;
  });
}

HRESULT CFilterGraph::StopWhenReady() {
  return Guarded([&]() -> HRESULT {
    StateLock lock(m_csState);
    HRESULT hr = PauseLocked();
    if (FAILED(hr)) return hr;
    OAFilterState fs;
    // Possible under m_csState only because GetState does not take that lock. The wait has no time
    // limit.
    hr = GetState(-1, &fs);
    const HRESULT stopResult = StopLocked();
    // The graph has been stopped by now even if waiting failed. An error from the wait takes
    // precedence over the result of stopping.
    if (FAILED(hr)) return hr;
    return stopResult;
  });
}

// ---------------------------------------------------------------------------
// Events (CGraphEventQueue)

HRESULT CFilterGraph::Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
  // Takes no state lock, so a filter's streaming thread can report an event while a state change
  // holds the lock and waits for that thread.
  return Guarded([&] {
    m_oEvents.Notify(EventCode, EventParam1, EventParam2);
    return S_OK;
  });
}

HRESULT CFilterGraph::GetEventHandle(OAEVENT* hEvent) { return m_oEvents.GetEventHandle(hEvent); }

HRESULT CFilterGraph::GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) {
  return m_oEvents.GetEvent(lEventCode, lParam1, lParam2, msTimeout);
}

HRESULT CFilterGraph::WaitForCompletion(LONG msTimeout, LONG* pEvCode) {
  return m_oEvents.WaitForCompletion(msTimeout, pEvCode);
}

// Only EC_COMPLETE can be switched, here and in RestoreDefaultHandling; any other code is refused
// rather than ignored.
HRESULT CFilterGraph::CancelDefaultHandling(LONG lEvCode) {
  if (lEvCode != EC_COMPLETE) return E_INVALIDARG;
  m_oEvents.SetCompleteDefault(false);
  return S_OK;
}

HRESULT CFilterGraph::RestoreDefaultHandling(LONG lEvCode) {
  if (lEvCode != EC_COMPLETE) return E_INVALIDARG;
  m_oEvents.SetCompleteDefault(true);
  return S_OK;
}

HRESULT CFilterGraph::FreeEventParams(LONG, LONG_PTR, LONG_PTR) {
  // No event of this graph carries a parameter that owns memory or a reference.
  return S_OK;
}

HRESULT CFilterGraph::SetNotifyFlags(LONG lNoNotifyFlags) { return m_oEvents.SetNotifyFlags(lNoNotifyFlags); }

HRESULT CFilterGraph::GetNotifyFlags(LONG* lplNoNotifyFlags) { return m_oEvents.GetNotifyFlags(lplNoNotifyFlags); }

// ---------------------------------------------------------------------------
// Seeking

template <class Fn>
HRESULT CFilterGraph::ForEachSeeking(Fn fn) const {
  // Calls fn for each renderer that offers seeking and merges the answers. E_NOTIMPL counts as no
  // answer, the first real failure wins, though only after all were called, and one S_FALSE turns
  // success into S_FALSE. Thus S_OK, E_NOTIMPL, S_FALSE gives S_FALSE. If there is no renderer to
  // ask, or none implements the call, the result is E_NOTIMPL.
  const std::vector<ComPtr<IMediaSeeking>> seekers = RendererSeeking();
  if (seekers.empty()) return E_NOTIMPL;
  HRESULT failure = S_OK;
  bool anySuccess = false;
  bool anyFalse = false;
  for (size_t i = 0; i < seekers.size(); ++i) {
    const HRESULT hr = fn(seekers[i].Get(), i);
    if (hr == E_NOTIMPL) continue;
    if (FAILED(hr)) {
      if (SUCCEEDED(failure)) failure = hr;
      continue;
    }
    anySuccess = true;
    if (hr == S_FALSE) anyFalse = true;
  }
  if (FAILED(failure)) return failure;
  if (!anySuccess) return E_NOTIMPL;
  return anyFalse ? S_FALSE : S_OK;
}

// Used where answers cannot be merged, such as a position or a format. The first renderer that
// implements the call decides, even if its answer is an error; only E_NOTIMPL moves on to the next
// one.
template <class Fn>
HRESULT CFilterGraph::FirstSeeking(Fn fn) const {
  for (auto& seeking : RendererSeeking()) {
    const HRESULT hr = fn(seeking.Get());
    if (hr != E_NOTIMPL) return hr;
  }
  return E_NOTIMPL;
}

HRESULT CFilterGraph::GetCapabilities(DWORD* pCapabilities) {
  if (pCapabilities == nullptr) return E_POINTER;
  return Guarded([&] {
    // Starts with all bits set so that each answer can only clear some: 0x7 and 0x5 leave 0x5. The
    // starting value never reaches the caller, because ForEachSeeking succeeds only if at least
    // one renderer has answered.
    DWORD all = ~DWORD{0};
    const HRESULT hr = ForEachSeeking([&](IMediaSeeking* s, size_t) {
      DWORD caps = 0;
      const HRESULT r = s->GetCapabilities(&caps);
      if (SUCCEEDED(r)) all &= caps;
      return r;
    });
    *pCapabilities = SUCCEEDED(hr) ? all : 0;
    return hr;
  });
}

HRESULT CFilterGraph::CheckCapabilities(DWORD* pCapabilities) {
  if (pCapabilities == nullptr) return E_POINTER;
  return Guarded([&]() -> HRESULT {
    const DWORD requested = *pCapabilities;
    DWORD common = requested;
    const HRESULT hr = ForEachSeeking([&](IMediaSeeking* s, size_t) {
      DWORD caps = requested;
      const HRESULT r = s->CheckCapabilities(&caps);
      if (SUCCEEDED(r)) common &= caps;
      return r;
    });
    if (FAILED(hr)) {
      if (hr == E_FAIL) *pCapabilities = 0;
      return hr;
    }
    *pCapabilities = common;
    // The merged bits decide, not the renderers' own codes. If 0x3 is requested and one renderer
    // has 0x1 and another 0x2, each supports a part, but nothing is common to both and the result
    // is E_FAIL. A failure other than E_FAIL above leaves the caller's value as it was.
    if (common == requested) return S_OK;
    return common == 0 ? E_FAIL : S_FALSE;
  });
}

HRESULT CFilterGraph::IsFormatSupported(const GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  return Guarded([&] {
    // S_OK requires agreement: a single renderer answering S_FALSE makes the whole graph answer
    // S_FALSE. IsUsingTimeFormat works the same way.
    return ForEachSeeking([&](IMediaSeeking* s, size_t) { return s->IsFormatSupported(pFormat); });
  });
}

HRESULT CFilterGraph::QueryPreferredFormat(GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  return Guarded([&] { return FirstSeeking([&](IMediaSeeking* s) { return s->QueryPreferredFormat(pFormat); }); });
}

HRESULT CFilterGraph::GetTimeFormat(GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  return Guarded([&] { return FirstSeeking([&](IMediaSeeking* s) { return s->GetTimeFormat(pFormat); }); });
}

HRESULT CFilterGraph::IsUsingTimeFormat(const GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  return Guarded([&] {
    return ForEachSeeking([&](IMediaSeeking* s, size_t) { return s->IsUsingTimeFormat(pFormat); });
  });
}

HRESULT CFilterGraph::SetTimeFormat(const GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  return Guarded([&] {
    // SetPositions holds the same lock, so the format cannot change halfway through a seek whose
    // values are expressed in it.
    StateLock lock(m_csState);
    return ForEachSeeking([&](IMediaSeeking* s, size_t) { return s->SetTimeFormat(pFormat); });
  });
}

HRESULT CFilterGraph::GetDuration(LONGLONG* pDuration) {
  if (pDuration == nullptr) return E_POINTER;
  return Guarded([&] {
    // The longest stream decides.
    LONGLONG longest = 0;
    bool any = false;
    const HRESULT hr = ForEachSeeking([&](IMediaSeeking* s, size_t) {
      LONGLONG d = 0;
      const HRESULT r = s->GetDuration(&d);
      // The any flag makes the first answer count whatever its value; later ones replace it only
      // if longer. Durations of 40 and 55 give 55, and a renderer that fails does not affect the
      // value.
      if (SUCCEEDED(r) && (!any || d > longest)) {
        longest = d;
        any = true;
      }
      return r;
    });
    if (SUCCEEDED(hr)) *pDuration = longest;
    return hr;
  });
}

HRESULT CFilterGraph::GetStopPosition(LONGLONG* pStop) {
  if (pStop == nullptr) return E_POINTER;
  return Guarded([&] { return FirstSeeking([&](IMediaSeeking* s) { return s->GetStopPosition(pStop); }); });
}

HRESULT CFilterGraph::GetCurrentPosition(LONGLONG* pCurrent) {
  if (pCurrent == nullptr) return E_POINTER;
  return Guarded([&] { return FirstSeeking([&](IMediaSeeking* s) { return s->GetCurrentPosition(pCurrent); }); });
}

HRESULT CFilterGraph::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                        const GUID* pSourceFormat) {
  if (pTarget == nullptr) return E_POINTER;
  return Guarded([&] {
    return FirstSeeking([&](IMediaSeeking* s) {
      return s->ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat);
    });
  });
}

HRESULT CFilterGraph::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) {
  return Guarded([&]() -> HRESULT {
    StateLock lock(m_csState);
    // A running graph pauses for the seek and runs again afterwards.
    const bool wasRunning = m_oState == State_Running;
    // Only the filters are paused. m_oState stays State_Running and no state change is announced,
    // so to callers the graph keeps running through the seek.
    if (wasRunning) PauseFilters();
    // A stopped graph needs no fresh count here, because PauseLocked registers the renderers when
    // the stream starts. A call that moves only the stop position does not restart the count
    // either.
    if ((dwCurrentFlags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_NoPositioning && m_oState != State_Stopped) {
      // The streams are flushed and start again: completion is counted afresh.
      std::vector<IBaseFilter*> renderers;
      for (auto& r : Renderers()) renderers.push_back(r.Get());
      m_oEvents.StreamStarts(std::move(renderers));
    }
    // Read once before the loop, because the first renderer's answer overwrites *pCurrent and
    // *pStop. Reading them inside the loop would send that answer to the second renderer instead
    // of the requested position.
    const LONGLONG current = pCurrent != nullptr ? *pCurrent : 0;
    const LONGLONG stop = pStop != nullptr ? *pStop : 0;
    const HRESULT hr = ForEachSeeking([&](IMediaSeeking* s, size_t index) {
      // Every renderer gets the caller's values; the first one's answers
      // (AM_SEEKING_ReturnTime) go back to the caller.
      LONGLONG c = current;
      LONGLONG t = stop;
      const HRESULT r = s->SetPositions(pCurrent != nullptr ? &c : nullptr, dwCurrentFlags,
                                        pStop != nullptr ? &t : nullptr, dwStopFlags);
      if (index == 0) {
        if (pCurrent != nullptr) *pCurrent = c;
        if (pStop != nullptr) *pStop = t;
      }
      return r;
    });
    // The filters run again even if the seek failed, with the start time they were given before.
    // The caller receives the result of the seek.
    if (wasRunning) RunFilters(m_tStart);
    return hr;
  });
}

HRESULT CFilterGraph::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  return Guarded([&] { return FirstSeeking([&](IMediaSeeking* s) { return s->GetPositions(pCurrent, pStop); }); });
}

HRESULT CFilterGraph::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  return Guarded([&] { return FirstSeeking([&](IMediaSeeking* s) { return s->GetAvailable(pEarliest, pLatest); }); });
}

HRESULT CFilterGraph::SetRate(double dRate) {
  return Guarded([&] { return ForEachSeeking([&](IMediaSeeking* s, size_t) { return s->SetRate(dRate); }); });
}

HRESULT CFilterGraph::GetRate(double* pdRate) {
  if (pdRate == nullptr) return E_POINTER;
  return Guarded([&] { return FirstSeeking([&](IMediaSeeking* s) { return s->GetRate(pdRate); }); });
}

HRESULT CFilterGraph::GetPreroll(LONGLONG* pllPreroll) {
  if (pllPreroll == nullptr) return E_POINTER;
  return Guarded([&] { return FirstSeeking([&](IMediaSeeking* s) { return s->GetPreroll(pllPreroll); }); });
}

// ---------------------------------------------------------------------------
// IGraphConfig

HRESULT CFilterGraph::Reconnect(IPin* pOutputPin, IPin* pInputPin, const AM_MEDIA_TYPE* pmtFirstConnection,
                                IBaseFilter* pUsingFilter, HANDLE hAbortEvent, DWORD dwFlags) {
  // One pin is enough, as the other is looked up through the existing connection. If both are
  // given, they need not be connected to each other or to anything.
  if (pOutputPin == nullptr && pInputPin == nullptr) return E_INVALIDARG;
  // Intermediate filters are not part of this graph's reconnection.
  if (pUsingFilter != nullptr) return E_NOTIMPL;
  return Guarded([&]() -> HRESULT {
    StateLock lock(m_csState, std::defer_lock);
    // An abort while waiting ends the call before any pin has been touched.
    if (!LockState(lock, hAbortEvent)) return VFW_E_STATE_CHANGED;
    // Checked after the lock is taken, so the graph cannot start running between this test and the
    // relinking.
    if (m_oState == State_Running) return VFW_E_WRONG_STATE;
    // These references keep both pins alive while RelinkLocked takes them apart; a pin looked up
    // through its peer may have no other holder here.
    ComPtr<IPin> out(pOutputPin);
    ComPtr<IPin> in(pInputPin);
    if (!out) out = PeerOf(in.Get());
    if (!in) in = PeerOf(out.Get());
    if (!out || !in) return VFW_E_NOT_CONNECTED;
    const bool directOnly = (dwFlags & AM_GRAPH_CONFIG_RECONNECT_DIRECTCONNECT) != 0;
    // The direct-only flag takes effect only together with a media type. Without one, RelinkLocked
    // goes through the full search in ConnectLocked.
    return RelinkLocked(out.Get(), in.Get(), pmtFirstConnection, directOnly && pmtFirstConnection != nullptr);
  });
}

HRESULT CFilterGraph::Reconfigure(IGraphConfigCallback* pCallback, void* pvContext, DWORD dwFlags, HANDLE hAbortEvent) {
  if (pCallback == nullptr) return E_POINTER;
  return Guarded([&]() -> HRESULT {
    // No state change or connection through the graph happens during the callback.
    StateLock lock(m_csState, std::defer_lock);
    // An abort means the callback is not called at all. Once it runs, its result is returned
    // unchanged.
    if (!LockState(lock, hAbortEvent)) return VFW_E_STATE_CHANGED;
    return pCallback->Reconfigure(pvContext, dwFlags);
  });
}

HRESULT CFilterGraph::GetStartTime(REFERENCE_TIME* prtStart) {
  if (prtStart == nullptr) return E_POINTER;
  // RunLocked sets m_tStart just before it starts the filters, so the value describes the current
  // run and is refused in the other states.
  if (m_oState != State_Running) return VFW_E_WRONG_STATE;
  *prtStart = m_tStart;
  return S_OK;
}
