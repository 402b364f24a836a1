#pragma once
// The filter graph manager's events: the queue the application reads, the manual-reset
// handle signalled while events wait, and the completion count over the renderers of the
// running stream (CFilterGraph documents the behaviour its interfaces see).
//
// Lock: one mutex of its own guards everything here, so filters may send events from any
// thread, also while the graph's state lock is held by a thread that waits for them. The
// graph tells the queue of its state changes under its state lock; the queue keeps mirrors
// of "running" and "stopped" for the event path, which never takes the state lock.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/dshow/Interfaces.h"

class CGraphEventQueue {
 public:
  CGraphEventQueue();
  ~CGraphEventQueue();
  CGraphEventQueue(const CGraphEventQueue&) = delete;
  CGraphEventQueue& operator=(const CGraphEventQueue&) = delete;

  // The manual-reset handle; null when it could not be made.
  HANDLE Handle() const { return m_hEvent; }

  // The graph's state changes. A stream starts (leaving the stopped state) with these
  // renderers to complete; identities only, no references.
  void StreamStarts(std::vector<IBaseFilter*> renderers);
  // Running ends (pausing or stopping); the completion count stays.
  void LeavesRunning();
  // Running starts: a stream whose renderers have all completed is announced now (and
  // again on every later run until the stream restarts).
  void Runs();
  // The graph stopped: the count is dropped, EC_COMPLETE ignored until the next start.
  void Stops();
  // Wakes the waiters after any state change, so WaitForCompletion sees it.
  void StateChanged();

  // IMediaEventSink::Notify: a renderer's EC_COMPLETE counts (with default handling);
  // every other event is queued.
  void Notify(LONG code, LONG_PTR param1, LONG_PTR param2);

  // IMediaEvent and IMediaEventEx, as CFilterGraph documents them.
  HRESULT GetEventHandle(OAEVENT* hEvent) const;
  HRESULT GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout);
  HRESULT WaitForCompletion(LONG msTimeout, LONG* pEvCode);
  void SetCompleteDefault(bool handled);
  HRESULT SetNotifyFlags(LONG lNoNotifyFlags);
  HRESULT GetNotifyFlags(LONG* lplNoNotifyFlags);

 private:
  struct Event {
    LONG code;
    LONG_PTR param1;
    LONG_PTR param2;
  };

  // Under m_csEvents.
  void QueueLocked(LONG code, LONG_PTR p1, LONG_PTR p2);
  void UpdateEventHandleLocked();
  void ResetCompletionLocked(std::vector<IBaseFilter*> renderers);
  void RendererCompleteLocked(LONG_PTR status, LONG_PTR sender);

  mutable std::mutex m_csEvents;
  std::condition_variable m_cvEvents;
  std::deque<Event> m_vEvents;
  HANDLE m_hEvent = nullptr;  // manual reset: signalled while events wait
  LONG m_lNotifyFlags = 0;
  bool m_bCompleteDefault = true;
  bool m_bRunning = false;                         // mirror of the graph's State_Running
  bool m_bStopped = true;                          // mirror of the graph's State_Stopped
  std::vector<IBaseFilter*> m_vCompleteRenderers;  // identities only, no references
  std::vector<IBaseFilter*> m_vCompleted;
  size_t m_cAnonymousCompletes = 0;
  bool m_bCompleteSent = false;
  HRESULT m_hrCompleteStatus = S_OK;
  // With notifications off, a terminal event for WaitForCompletion (0 = none).
  LONG m_lPendingTerminal = 0;
};
