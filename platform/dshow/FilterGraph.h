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
// Locks. One recursive state lock serialises state changes, filter list changes
// and connections made through the graph; a short list lock guards the filter
// list for readers; a separate event lock guards the event queue, so filters may
// send events from any thread, also while the state lock is held by a thread that
// waits for them. Graph calls that a filter makes from its streaming thread
// (IGraphConfig::Reconnect, Reconfigure) wait for the state lock, or give up
// with VFW_E_STATE_CHANGED when the caller's abort event is signalled.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"
#include "platform/dshow/Interfaces.h"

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
  HRESULT AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override;
  HRESULT RemoveFilter(IBaseFilter* pFilter) override;
  HRESULT EnumFilters(IEnumFilters** ppEnum) override;
  HRESULT FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override;
  HRESULT ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override;
  HRESULT Reconnect(IPin* ppin) override;
  HRESULT Disconnect(IPin* ppin) override;
  HRESULT SetDefaultSyncSource() override;
  // IGraphBuilder
  HRESULT Connect(IPin* ppinOut, IPin* ppinIn) override;

  // IMediaControl
  HRESULT Run() override;
  HRESULT Pause() override;
  HRESULT Stop() override;
  HRESULT GetState(LONG msTimeout, OAFilterState* pfs) override;
  HRESULT StopWhenReady() override;

  // IMediaEvent / IMediaEventEx
  HRESULT GetEventHandle(OAEVENT* hEvent) override;
  HRESULT GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) override;
  HRESULT WaitForCompletion(LONG msTimeout, LONG* pEvCode) override;
  HRESULT CancelDefaultHandling(LONG lEvCode) override;
  HRESULT RestoreDefaultHandling(LONG lEvCode) override;
  HRESULT FreeEventParams(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) override;
  HRESULT SetNotifyFlags(LONG lNoNotifyFlags) override;
  HRESULT GetNotifyFlags(LONG* lplNoNotifyFlags) override;

  // IMediaEventSink (what the filters send to)
  HRESULT Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override;

  // IMediaSeeking, distributed to the renderers
  HRESULT GetCapabilities(DWORD* pCapabilities) override;
  HRESULT CheckCapabilities(DWORD* pCapabilities) override;
  HRESULT IsFormatSupported(const GUID* pFormat) override;
  HRESULT QueryPreferredFormat(GUID* pFormat) override;
  HRESULT GetTimeFormat(GUID* pFormat) override;
  HRESULT IsUsingTimeFormat(const GUID* pFormat) override;
  HRESULT SetTimeFormat(const GUID* pFormat) override;
  HRESULT GetDuration(LONGLONG* pDuration) override;
  HRESULT GetStopPosition(LONGLONG* pStop) override;
  HRESULT GetCurrentPosition(LONGLONG* pCurrent) override;
  HRESULT ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                            const GUID* pSourceFormat) override;
  HRESULT SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
  HRESULT GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
  HRESULT GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
  HRESULT SetRate(double dRate) override;
  HRESULT GetRate(double* pdRate) override;
  HRESULT GetPreroll(LONGLONG* pllPreroll) override;

  // IGraphConfig
  HRESULT Reconnect(IPin* pOutputPin, IPin* pInputPin, const AM_MEDIA_TYPE* pmtFirstConnection,
                    IBaseFilter* pUsingFilter, HANDLE hAbortEvent, DWORD dwFlags) override;
  HRESULT Reconfigure(IGraphConfigCallback* pCallback, void* pvContext, DWORD dwFlags, HANDLE hAbortEvent) override;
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
  struct Event {
    LONG code;
    LONG_PTR param1;
    LONG_PTR param2;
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

  // Event queue (under m_eventLock).
  void QueueLocked(LONG code, LONG_PTR p1, LONG_PTR p2);
  void UpdateEventHandleLocked();
  void ResetCompletionLocked(std::vector<IBaseFilter*> renderers);
  void RendererCompleteLocked(LONG_PTR status, LONG_PTR sender);

  // Seeking helpers: call fn on every renderer's IMediaSeeking and combine the
  // results as the graph reports them (first failure wins; E_NOTIMPL only when
  // every renderer gave it; E_NOTIMPL when there is no renderer with seeking).
  template <class Fn>
  HRESULT ForEachSeeking(Fn fn) const;
  template <class Fn>
  HRESULT FirstSeeking(Fn fn) const;

  mutable std::recursive_timed_mutex m_stateLock;
  mutable std::mutex m_listLock;
  std::vector<FilterEntry> m_filters;  // under m_listLock (written also under m_stateLock)
  uint64_t m_listVersion = 0;
  uint32_t m_nameCounter = 0;

  // Written under m_stateLock; read without it by GetState and GetStartTime,
  // which filters may call from threads the state lock's holder waits for.
  std::atomic<FILTER_STATE> m_state{State_Stopped};
  std::atomic<uint64_t> m_stateGeneration{0};
  std::atomic<REFERENCE_TIME> m_tStart{0};

  mutable std::mutex m_eventLock;
  std::condition_variable m_eventCv;
  std::deque<Event> m_events;
  HANDLE m_hEvent = nullptr;  // manual reset: signalled while events wait
  LONG m_notifyFlags = 0;
  bool m_completeDefault = true;
  bool m_running = false;  // mirror of m_state == State_Running for the event path
  bool m_stopped = true;   // mirror of m_state == State_Stopped for the event path
  std::vector<IBaseFilter*> m_completeRenderers;  // identities only, no references
  std::vector<IBaseFilter*> m_completed;
  size_t m_anonymousCompletes = 0;
  bool m_completeSent = false;
  HRESULT m_completeStatus = S_OK;
  // With notifications off, a terminal event for WaitForCompletion (0 = none).
  LONG m_pendingTerminal = 0;
};

// A new filter graph manager, handed out as IGraphBuilder with one reference.
HRESULT CreateFilterGraph(IGraphBuilder** ppGraph);
