#pragma once
// The filter graph manager: holds the filters of one graph, connects their pins,
// changes the state of every filter, collects the filters' events for the
// application and distributes seeking to the renderers.
//
// Renderers. A filter counts as a renderer when it has at least one input pin
// that is connected and no output pin at all. Renderers decide when the stream
// is complete (EC_COMPLETE) and receive the graph's seeking calls.
//
// Order of state changes. Every state change reaches the filters downstream
// first: a filter is told after every filter its output pins feed (directly or
// further down). Filters not connected to anything keep the order in which they
// were added. In a cycle (which ConnectDirect refuses to build) the remaining
// filters are taken in the order they were added.
//
// Completion. The renderers are counted when the graph leaves the stopped
// state; each renderer's EC_COMPLETE counts once (by the filter in its second
// parameter; one without a filter counts as one more renderer). When all have
// completed, the application gets one EC_COMPLETE (status: the first failure a
// renderer reported, else S_OK; no filter) while the graph runs: at once when
// running, else when it next runs, and again on every later run until the
// stream restarts (stop, or a seek of the current position). A graph without
// renderers completes as soon as it runs. A stopped graph ignores EC_COMPLETE.
// Every other event is queued as it comes; none carries memory or a reference,
// so FreeEventParams has nothing to free.
//
// Locks. One recursive state lock serialises state changes, filter list changes
// and connections made through the graph; a short list lock guards the filter
// list for readers; a separate event lock guards the event queue, so filters may
// send events from any thread, also while the state lock is held by a thread that
// waits for them. Graph calls that a filter makes from its streaming thread
// (IGraphConfig::Reconnect, Reconfigure) wait for the state lock, or give up
// with VFW_E_STATE_CHANGED when the caller's abort event is signalled.
// GetState and GetStartTime take no state lock at all.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>
#include "platform/com/RuntimeApi.h"

#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"
#include "platform/dshow/GraphEventQueue.h"
#include "platform/dshow/Interfaces.h"
#include "platform/dshow/MediaSeeking.h"

class CFilterGraph final : public CUnknown,
                           public IGraphBuilder,
                           public IMediaControl,
                           public IMediaEventEx,
                           public IMediaEventSink,
                           public IMediaSeeking,
                           public IGraphConfig {
 public:
  explicit CFilterGraph(IUnknown* outer);
  ~CFilterGraph() override;

  // For class-factory templates: a new graph (aggregatable), null and a failure
  // code in *phr when it cannot be made.
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IFilterGraph
  // A null or empty name gets a generated one ("Filter 0001" ...); a name in use
  // gets a suffix (" 0001" ...) and VFW_S_DUPLICATE_NAME. A filter that is
  // already in the graph: E_INVALIDARG. A failing JoinFilterGraph is returned
  // and the filter is not added.
  HRESULT AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override;
  // Breaks the filter's connections (a pin's refusal, e.g. VFW_E_NOT_STOPPED,
  // is returned and the filter stays), stops it when the graph is active, calls
  // JoinFilterGraph(null, null) and releases it. A filter not in the graph: E_FAIL.
  HRESULT RemoveFilter(IBaseFilter* pFilter) override;
  HRESULT EnumFilters(IEnumFilters** ppEnum) override;
  HRESULT FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override;
  // VFW_E_INVALID_DIRECTION unless an output pin and an input pin are given,
  // VFW_E_NOT_IN_GRAPH for a pin of a filter outside the graph,
  // VFW_E_CIRCULAR_GRAPH when the input's filter feeds the output's; else the
  // output pin's Connect(input, pmt).
  HRESULT ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override;
  // Disconnects both ends of the pin's link and connects them again with any
  // type they agree on (VFW_E_NOT_CONNECTED for an unconnected pin).
  HRESULT Reconnect(IPin* ppin) override;
  // This end only; the pin's answer (S_FALSE when it was not connected).
  HRESULT Disconnect(IPin* ppin) override;
  // No reference clock is needed here: S_OK.
  HRESULT SetDefaultSyncSource() override;
  // IGraphBuilder. Direct connections only: each type the output pin offers,
  // then each the input pin offers, then the pins' own negotiation.
  // VFW_E_CANNOT_CONNECT when types were offered and none was taken,
  // VFW_E_NO_ACCEPTABLE_TYPES when neither pin offered one.
  HRESULT Connect(IPin* ppinOut, IPin* ppinIn) override;

  // IMediaControl. Run and Pause give S_FALSE when a filter has not completed
  // its change; a failure leaves every filter stopped. Run from stopped pauses
  // first; Stop from running pauses first. Filters run with start time 0.
  HRESULT Run() override;
  HRESULT Pause() override;
  HRESULT Stop() override;
  // The state the graph is in or changing to. Each filter's GetState gets what
  // is left of msTimeout (negative: no limit): VFW_S_STATE_INTERMEDIATE when a
  // filter has not completed, else VFW_S_CANT_CUE when one says so; a filter's
  // failure is returned; VFW_E_STATE_CHANGED when another thread changed the
  // state meanwhile.
  HRESULT GetState(LONG msTimeout, OAFilterState* pfs) override;
  // Pauses, waits for every filter to complete the pause, then stops.
  HRESULT StopWhenReady() override;

  // IMediaEvent / IMediaEventEx
  // A manual-reset event signalled while events wait in the queue (with
  // notifications off: set on each renderer's EC_COMPLETE). Owned by the graph.
  HRESULT GetEventHandle(OAEVENT* hEvent) override;
  // E_ABORT when no event arrives within msTimeout (negative: no limit).
  HRESULT GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) override;
  // VFW_E_WRONG_STATE unless running; takes events until EC_COMPLETE,
  // EC_ERRORABORT or EC_USERABORT, discarding the others; E_ABORT (code 0) on
  // time-out; VFW_E_WRONG_STATE when the graph stops or pauses meanwhile.
  HRESULT WaitForCompletion(LONG msTimeout, LONG* pEvCode) override;
  // Only EC_COMPLETE has default handling (else E_INVALIDARG); without it every
  // renderer's EC_COMPLETE is queued as sent.
  HRESULT CancelDefaultHandling(LONG lEvCode) override;
  HRESULT RestoreDefaultHandling(LONG lEvCode) override;
  HRESULT FreeEventParams(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) override;
  HRESULT SetNotifyFlags(LONG lNoNotifyFlags) override;
  HRESULT GetNotifyFlags(LONG* lplNoNotifyFlags) override;

  // IMediaEventSink (what the filters send to)
  HRESULT Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override;

  // IMediaSeeking, distributed to the renderers that answer IMediaSeeking: the
  // first failure wins; E_NOTIMPL only when every renderer gave it (or none
  // answers). Capabilities: what all renderers can do; duration: the longest;
  // other values: the first renderer's. SetPositions of a running graph pauses
  // the filters, seeks and runs them again.
  DECLARE_IMEDIASEEKING

  // IGraphConfig
  // With the graph stopped or paused (running: VFW_E_WRONG_STATE): a missing pin
  // is the other's peer; both ends of both pins' links are disconnected and the
  // two pins connected directly with the type, then, unless
  // AM_GRAPH_CONFIG_RECONNECT_DIRECTCONNECT, with any type. No intermediate
  // filters: a pUsingFilter gives E_NOTIMPL.
  HRESULT Reconnect(IPin* pOutputPin, IPin* pInputPin, const AM_MEDIA_TYPE* pmtFirstConnection,
                    IBaseFilter* pUsingFilter, HANDLE hAbortEvent, DWORD dwFlags) override;
  // Calls pCallback->Reconfigure(pvContext, dwFlags) holding the state lock.
  HRESULT Reconfigure(IGraphConfigCallback* pCallback, void* pvContext, DWORD dwFlags, HANDLE hAbortEvent) override;
  // VFW_E_WRONG_STATE unless running.
  HRESULT GetStartTime(REFERENCE_TIME* prtStart) override;

  // Changes whenever a filter is added or removed (enumerators compare it).
  uint64_t ListVersion() const;
  // The filters in the order they were added, each with a reference.
  std::vector<ComPtr<IBaseFilter>> FilterSnapshot() const;

 private:
  struct FilterEntry {
    ComPtr<IBaseFilter> filter;
    std::u16string name;
  };
  using StateLock = std::unique_lock<std::recursive_timed_mutex>;

  // Takes the state lock; with an abort event, gives up (false) once it is signalled.
  bool LockState(StateLock& lock, HANDLE hAbortEvent);

  bool Contains(IBaseFilter* filter) const;
  bool NameInUse(const std::u16string& name) const;
  // The filters ordered for a state change: downstream first.
  std::vector<ComPtr<IBaseFilter>> StateChangeOrder() const;
  std::vector<ComPtr<IBaseFilter>> Renderers() const;
  std::vector<ComPtr<IMediaSeeking>> RendererSeeking() const;
  // True when filter `to` is reached by following output connections from `from`.
  bool IsDownstream(IBaseFilter* from, IBaseFilter* to) const;

  // Calls Pause/Run/Stop on every filter in the state-change order; S_FALSE when a
  // filter has not completed the change, else the first failure or S_OK.
  HRESULT PauseFilters();
  HRESULT RunFilters(REFERENCE_TIME tStart);
  HRESULT StopFilters();
  HRESULT PauseLocked();
  HRESULT RunLocked();
  HRESULT StopLocked();

  HRESULT ConnectDirectLocked(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt);
  HRESULT ConnectLocked(IPin* ppinOut, IPin* ppinIn);
  // Disconnects both ends of a link and connects them again (with pmt when given,
  // then with any type the pins agree on when allowed).
  HRESULT RelinkLocked(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt, bool directOnly);

  // Seeking helpers: call fn on every renderer's IMediaSeeking and combine the
  // results as the graph reports them (first failure wins; E_NOTIMPL only when
  // every renderer gave it; E_NOTIMPL when there is no renderer with seeking).
  template <class Fn>
  HRESULT ForEachSeeking(Fn fn) const;
  template <class Fn>
  HRESULT FirstSeeking(Fn fn) const;

  mutable std::recursive_timed_mutex m_csState;
  mutable std::mutex m_csList;
  std::vector<FilterEntry> m_vFilters;  // under m_csList (written also under m_csState)
  uint64_t m_ullListVersion = 0;
  uint32_t m_dwNameCounter = 0;

  // Written under m_csState; read without it by GetState and GetStartTime,
  // which filters may call from threads the state lock's holder waits for.
  std::atomic<FILTER_STATE> m_oState{State_Stopped};
  std::atomic<uint64_t> m_ullStateGeneration{0};
  std::atomic<REFERENCE_TIME> m_tStart{0};

  CGraphEventQueue m_oEvents;
};

// A new filter graph manager, handed out as IGraphBuilder with one reference.
TMV_RUNTIME_API HRESULT CreateFilterGraph(IGraphBuilder** ppGraph);
