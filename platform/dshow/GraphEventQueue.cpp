/*
 * Collects the events of a filter graph, hands them to the application in arrival order and turns
 * the separate completions of the renderers into one EC_COMPLETE. Notify either counts a
 * renderer's completion or passes the event to QueueLocked, which stores it, adjusts the handle
 * and wakes the waiters; GetEvent and WaitForCompletion take from the same queue. StreamStarts
 * must come before completions can count, since the queue begins as stopped and Stops returns it
 * there. The methods with the Locked suffix expect m_csEvents to be held already, as the mutex is
 * not recursive.
 */
#include "platform/dshow/GraphEventQueue.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/win32/Event.h"

namespace {

bool IsTerminalEvent(LONG code) { return code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT; }

}  // namespace

CGraphEventQueue::CGraphEventQueue() : m_hEvent(CreateEvent(TRUE, FALSE)) {}

CGraphEventQueue::~CGraphEventQueue() {
  if (m_hEvent != nullptr) CloseHandle(m_hEvent);
}

void CGraphEventQueue::StreamStarts(std::vector<IBaseFilter*> renderers) {
  std::lock_guard<std::mutex> guard(m_csEvents);
  ResetCompletionLocked(std::move(renderers));
  m_bStopped = false;
}

// Only the mirror changes here; a thread blocked in WaitForCompletion is woken for it by
// StateChanged.
void CGraphEventQueue::LeavesRunning() {
  std::lock_guard<std::mutex> guard(m_csEvents);
  m_bRunning = false;
}

void CGraphEventQueue::Runs() {
  std::lock_guard<std::mutex> guard(m_csEvents);
  m_bRunning = true;
  // Renderers that completed while paused: the application hears it now (and
  // again on every later run until the stream restarts).
  const size_t done = m_vCompleted.size() + m_cAnonymousCompletes;
  // With no renderers this is 0 >= 0, so such a graph completes as soon as it runs.
  // m_bCompleteSent is not tested, which is what repeats the event on later runs; setting it keeps
  // a late extra completion from announcing it twice within this run.
  if (m_bCompleteDefault && done >= m_vCompleteRenderers.size()) {
    QueueLocked(EC_COMPLETE, m_hrCompleteStatus, 0);
    m_bCompleteSent = true;
  }
}

void CGraphEventQueue::Stops() {
  std::lock_guard<std::mutex> guard(m_csEvents);
  m_bRunning = false;
  m_bStopped = true;
  ResetCompletionLocked({});
  m_cvEvents.notify_all();
}

void CGraphEventQueue::StateChanged() { m_cvEvents.notify_all(); }

// With notifications off an empty queue leaves the handle alone, because there it signals a
// renderer's completion rather than waiting events.
void CGraphEventQueue::UpdateEventHandleLocked() {
  if (m_hEvent == nullptr) return;
  if (!m_vEvents.empty()) {
    SetEvent(m_hEvent);
  } else if (m_lNotifyFlags == 0) {
    ResetEvent(m_hEvent);
  }
}

void CGraphEventQueue::QueueLocked(LONG code, LONG_PTR p1, LONG_PTR p2) {
  // Nothing is stored in this mode: only the code of the latest terminal event survives, without
  // its parameters, for WaitForCompletion.
  if (m_lNotifyFlags & AM_MEDIAEVENT_NONOTIFY) {
    if (IsTerminalEvent(code)) m_lPendingTerminal = code;
    m_cvEvents.notify_all();
    return;
  }
  m_vEvents.push_back(Event{code, p1, p2});
  UpdateEventHandleLocked();
  m_cvEvents.notify_all();
}

// Events already queued stay readable; only the count, the status and the pending terminal code
// start afresh.
void CGraphEventQueue::ResetCompletionLocked(std::vector<IBaseFilter*> renderers) {
  m_vCompleteRenderers = std::move(renderers);
  m_vCompleted.clear();
  m_cAnonymousCompletes = 0;
  m_bCompleteSent = false;
  m_hrCompleteStatus = S_OK;
  m_lPendingTerminal = 0;
}

void CGraphEventQueue::RendererCompleteLocked(LONG_PTR status, LONG_PTR sender) {
  auto* filter = reinterpret_cast<IBaseFilter*>(sender);
  const bool known = filter != nullptr && std::find(m_vCompleteRenderers.begin(), m_vCompleteRenderers.end(), filter) !=
                                              m_vCompleteRenderers.end();
  if (known) {
    // A repeated completion from a listed renderer must not stand in for one that is still
    // playing.
    if (std::find(m_vCompleted.begin(), m_vCompleted.end(), filter) != m_vCompleted.end()) return;
    m_vCompleted.push_back(filter);
  } else {
    // These have no identity to compare, so each one counts: with three renderers, two listed
    // completions and one of these make 3 >= 3.
    ++m_cAnonymousCompletes;
  }
  // Later failures do not replace the first one.
  if (FAILED(static_cast<HRESULT>(status)) && SUCCEEDED(m_hrCompleteStatus)) {
    m_hrCompleteStatus = static_cast<HRESULT>(status);
  }
  if ((m_lNotifyFlags & AM_MEDIAEVENT_NONOTIFY) && m_hEvent != nullptr) {
    // With notifications off the handle marks the end of each stream.
    SetEvent(m_hEvent);
  }
  const size_t done = m_vCompleted.size() + m_cAnonymousCompletes;
  if (done >= m_vCompleteRenderers.size() && m_bRunning && !m_bCompleteSent) {
    QueueLocked(EC_COMPLETE, m_hrCompleteStatus, 0);
    m_bCompleteSent = true;
  }
}

void CGraphEventQueue::Notify(LONG code, LONG_PTR param1, LONG_PTR param2) {
  std::lock_guard<std::mutex> guard(m_csEvents);
  if (code == EC_COMPLETE && m_bCompleteDefault) {
    // A renderer finished; the application hears once all of them have. A
    // stopped graph has no stream that could complete.
    if (!m_bStopped) RendererCompleteLocked(param1, param2);
    return;
  }
  QueueLocked(code, param1, param2);
}

HRESULT CGraphEventQueue::GetEventHandle(OAEVENT* hEvent) const {
  if (hEvent == nullptr) return E_POINTER;
  if (m_hEvent == nullptr) {
    *hEvent = 0;
    return E_FAIL;
  }
  *hEvent = reinterpret_cast<OAEVENT>(m_hEvent);
  return S_OK;
}

HRESULT CGraphEventQueue::GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) {
  if (lEventCode == nullptr || lParam1 == nullptr || lParam2 == nullptr) return E_POINTER;
  *lEventCode = 0;
  *lParam1 = 0;
  *lParam2 = 0;
  std::unique_lock<std::mutex> lock(m_csEvents);
  // The wait rechecks this under the lock, so a spurious wake-up or an event taken by another
  // thread just continues the wait.
  auto ready = [&] { return !m_vEvents.empty(); };
  if (msTimeout < 0) {
    m_cvEvents.wait(lock, ready);
  } else if (!m_cvEvents.wait_for(lock, std::chrono::milliseconds(msTimeout), ready)) {
    return E_ABORT;
  }
  const Event event = m_vEvents.front();
  m_vEvents.pop_front();
  UpdateEventHandleLocked();
  *lEventCode = event.code;
  *lParam1 = event.param1;
  *lParam2 = event.param2;
  return S_OK;
}

HRESULT CGraphEventQueue::WaitForCompletion(LONG msTimeout, LONG* pEvCode) {
  if (pEvCode == nullptr) return E_POINTER;
  *pEvCode = 0;
  std::unique_lock<std::mutex> lock(m_csEvents);
  if (!m_bRunning) return VFW_E_WRONG_STATE;
  // Other events met on the way are discarded.
  auto finished = [&] {
    if (!m_bRunning) return true;
    if (m_lPendingTerminal != 0) return true;
    // The terminal event itself stays at the front, to be read and removed after the wait.
    while (!m_vEvents.empty()) {
      if (IsTerminalEvent(m_vEvents.front().code)) return true;
      m_vEvents.pop_front();
    }
    return false;
  };
  bool done;
  if (msTimeout < 0) {
    m_cvEvents.wait(lock, finished);
    done = true;
  } else {
    done = m_cvEvents.wait_for(lock, std::chrono::milliseconds(msTimeout), finished);
  }
  // The wait may have emptied the queue by discarding events, so the handle has to be brought in
  // line before giving up.
  if (!done) {
    UpdateEventHandleLocked();
    return E_ABORT;
  }
  if (m_lPendingTerminal != 0) {
    *pEvCode = m_lPendingTerminal;
    m_lPendingTerminal = 0;
    return S_OK;
  }
  if (!m_vEvents.empty()) {
    *pEvCode = m_vEvents.front().code;
    m_vEvents.pop_front();
    UpdateEventHandleLocked();
    return S_OK;
  }
  // The graph stopped or paused while waiting.
  UpdateEventHandleLocked();
  return VFW_E_WRONG_STATE;
}

void CGraphEventQueue::SetCompleteDefault(bool handled) {
  std::lock_guard<std::mutex> guard(m_csEvents);
  m_bCompleteDefault = handled;
}

HRESULT CGraphEventQueue::SetNotifyFlags(LONG lNoNotifyFlags) {
  if (lNoNotifyFlags != 0 && lNoNotifyFlags != AM_MEDIAEVENT_NONOTIFY) return E_INVALIDARG;
  std::lock_guard<std::mutex> guard(m_csEvents);
  m_lNotifyFlags = lNoNotifyFlags;
  if (lNoNotifyFlags & AM_MEDIAEVENT_NONOTIFY) {
    // Unread events are lost when notifications are switched off, terminal ones included.
    m_vEvents.clear();
  }
  m_lPendingTerminal = 0;
  if (m_hEvent != nullptr) ResetEvent(m_hEvent);
  return S_OK;
}

HRESULT CGraphEventQueue::GetNotifyFlags(LONG* lplNoNotifyFlags) {
  if (lplNoNotifyFlags == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_csEvents);
  *lplNoNotifyFlags = m_lNotifyFlags;
  return S_OK;
}
