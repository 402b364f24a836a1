#include "platform/dshow/DynamicOutputPin.h"

CDynamicOutputPin::CDynamicOutputPin(const char* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                                     LPCWSTR pName)
    : CBaseOutputPin(pObjectName, pFilter, pLock, phr, pName), m_hUnblockOutputPinEvent(CreateEvent(TRUE, TRUE)) {
  // Starts signalled: the pin is not blocked.
  if (!m_hUnblockOutputPinEvent && phr) *phr = HResultFromLastError();
  m_bCanReconnectWhenActive = true;
}

CDynamicOutputPin::~CDynamicOutputPin() {
  if (m_hNotifyCallerPinBlockedEvent) CloseHandle(m_hNotifyCallerPinBlockedEvent);
  if (m_hUnblockOutputPinEvent) CloseHandle(m_hUnblockOutputPinEvent);
}

HRESULT CDynamicOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IPinFlowControl) return GetInterface(static_cast<IPinFlowControl*>(this), ppv);
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CDynamicOutputPin::Disconnect() {
  CAutoLock lock(m_pLock);
  // Goes straight to DisconnectInternal, skipping the base method's refusal while the filter is
  // active.
  return DisconnectInternal();
}

HRESULT CDynamicOutputPin::Block(DWORD dwBlockFlags, HANDLE hEvent) {
  if (dwBlockFlags & ~static_cast<DWORD>(AM_PIN_FLOW_CONTROL_BLOCK)) return E_INVALIDARG;
  if (dwBlockFlags & AM_PIN_FLOW_CONTROL_BLOCK) {
    return hEvent ? AsynchronousBlockOutputPin(hEvent) : SynchronousBlockOutputPin();
  }
  if (hEvent) return E_INVALIDARG;  // unblocking is always synchronous
  return UnblockOutputPin();
}

HRESULT CDynamicOutputPin::SynchronousBlockOutputPin() {
  HANDLE blocked = CreateEvent(FALSE, FALSE);
  if (!blocked) return HResultFromLastError();
  HRESULT hr = AsynchronousBlockOutputPin(blocked);
  // The private event is signalled by BlockOutputPin, either inside the call above when the pin is
  // idle or later from the last user's StopUsingOutputPin.
  if (SUCCEEDED(hr)) hr = WaitEvent(blocked);
  CloseHandle(blocked);
  return hr;
}

HRESULT CDynamicOutputPin::AsynchronousBlockOutputPin(HANDLE hNotifyCallerPinBlockedEvent) {
  CAutoLock lock(&m_BlockStateLock);
  if (m_BlockState != NOT_BLOCKED) {
    return m_oBlockCallerThreadID == std::this_thread::get_id() ? VFW_E_PIN_ALREADY_BLOCKED_ON_THIS_THREAD
                                                                : VFW_E_PIN_ALREADY_BLOCKED;
  }
  // Our own handle to the caller's event: the caller may close theirs at any time.
  HANDLE notify = nullptr;
  if (!DuplicateHandle(hNotifyCallerPinBlockedEvent, &notify)) return HResultFromLastError();
  if (!ResetEvent(m_hUnblockOutputPinEvent)) {
    HRESULT hr = HResultFromLastError();
    CloseHandle(notify);
    return hr;
  }
  m_hNotifyCallerPinBlockedEvent = notify;
  // PENDING does not stop new users, since StartUsingOutputPin waits only on BLOCKED. With two
  // users inside, the first stop takes the count from 2 to 1 and changes nothing; the second
  // reaches 0 and completes the block.
  m_BlockState = PENDING;
  m_oBlockCallerThreadID = std::this_thread::get_id();
  if (m_dwNumOutstandingOutputPinUsers == 0) BlockOutputPin();
  return S_OK;
}

void CDynamicOutputPin::BlockOutputPin() {
  ResetEvent(m_hUnblockOutputPinEvent);
  if (m_hNotifyCallerPinBlockedEvent) {
    SetEvent(m_hNotifyCallerPinBlockedEvent);
    CloseHandle(m_hNotifyCallerPinBlockedEvent);
    m_hNotifyCallerPinBlockedEvent = nullptr;
  }
  m_BlockState = BLOCKED;
}

HRESULT CDynamicOutputPin::UnblockOutputPin() {
  CAutoLock lock(&m_BlockStateLock);
  // The calling thread is not compared with the one that blocked, so any thread may unblock.
  if (m_BlockState == NOT_BLOCKED) return S_FALSE;
  if (m_hNotifyCallerPinBlockedEvent) {
    // A pending block is cancelled: release whoever waits for it to complete.
    SetEvent(m_hNotifyCallerPinBlockedEvent);
    CloseHandle(m_hNotifyCallerPinBlockedEvent);
    m_hNotifyCallerPinBlockedEvent = nullptr;
  }
  // Set before the event is signalled and under the same lock, so a woken waiter that checks the
  // state again finds the pin open.
  m_BlockState = NOT_BLOCKED;
  m_oBlockCallerThreadID = std::thread::id();
  if (!SetEvent(m_hUnblockOutputPinEvent)) return HResultFromLastError();
  return S_OK;
}

HRESULT CDynamicOutputPin::WaitEvent(HANDLE hEvent) {
  switch (WaitForSingleObject(hEvent, INFINITE)) {
    case WAIT_OBJECT_0: return S_OK;
    case WAIT_FAILED: return HResultFromLastError();
    default: return E_UNEXPECTED;
  }
}

void CDynamicOutputPin::SetConfigInfo(IGraphConfig* pGraphConfig, HANDLE hStopEvent) {
  CAutoLock lock(&m_BlockStateLock);
  m_pGraphConfig = pGraphConfig;
  m_hStopEvent = hStopEvent;
}

HRESULT CDynamicOutputPin::StartUsingOutputPin() {
  CAutoLock lock(&m_BlockStateLock);
  while (m_BlockState == BLOCKED) {
    // The order matters to the result checks below: index 0 is the unblock, index 1 the stop
    // event, which is left out of the count when null.
    HANDLE handles[2] = {m_hUnblockOutputPinEvent, m_hStopEvent};
    const DWORD count = m_hStopEvent ? 2 : 1;
    // Never wait holding the lock: the unblock needs it.
    m_BlockStateLock.Unlock();
    const DWORD result = WaitForMultipleObjects(count, handles, FALSE, INFINITE);
    // Retaken before any return, because the CAutoLock destructor will release it.
    m_BlockStateLock.Lock();
    if (result == WAIT_OBJECT_0) continue;  // unblocked (check again: it may be blocked anew)
    if (result == WAIT_OBJECT_0 + 1) return VFW_E_STATE_CHANGED;
    if (result == WAIT_FAILED) return HResultFromLastError();
    return E_UNEXPECTED;
  }
  // Counted only on success; a caller that got a failure must not call StopUsingOutputPin, or it
  // would remove another thread's use.
  ++m_dwNumOutstandingOutputPinUsers;
  return S_OK;
}

void CDynamicOutputPin::StopUsingOutputPin() {
  CAutoLock lock(&m_BlockStateLock);
  if (m_dwNumOutstandingOutputPinUsers == 0) return;  // unbalanced call: nothing to release
  --m_dwNumOutstandingOutputPinUsers;
  if (m_dwNumOutstandingOutputPinUsers == 0 && m_BlockState == PENDING) BlockOutputPin();
}

bool CDynamicOutputPin::StreamingThreadUsingOutputPin() {
  CAutoLock lock(&m_BlockStateLock);
  return m_dwNumOutstandingOutputPinUsers > 0;
}

CDynamicOutputPin::BLOCK_STATE CDynamicOutputPin::BlockState() {
  CAutoLock lock(&m_BlockStateLock);
  return m_BlockState;
}

DWORD CDynamicOutputPin::OutstandingUsers() {
  CAutoLock lock(&m_BlockStateLock);
  return m_dwNumOutstandingOutputPinUsers;
}

HRESULT CDynamicOutputPin::DeliverBeginFlush() {
  HANDLE stop = nullptr;
  {
    CAutoLock lock(&m_BlockStateLock);
    stop = m_hStopEvent;
  }
  // Signalled outside the lock and before the flush goes downstream, so a streaming thread waiting
  // on a blocked pin gives up with VFW_E_STATE_CHANGED.
  if (stop) SetEvent(stop);
  return CBaseOutputPin::DeliverBeginFlush();
}

HRESULT CDynamicOutputPin::DeliverEndFlush() {
  HRESULT hr = CBaseOutputPin::DeliverEndFlush();
  CAutoLock lock(&m_BlockStateLock);
  if (m_hStopEvent) ResetEvent(m_hStopEvent);
  return hr;
}

HRESULT CDynamicOutputPin::Active() {
  {
    CAutoLock lock(&m_BlockStateLock);
    if (!m_pGraphConfig || !m_hStopEvent) return E_FAIL;
    // Left signalled, the event would end every wait on a blocked pin at once.
    ResetEvent(m_hStopEvent);
  }
  return CBaseOutputPin::Active();
}

HRESULT CDynamicOutputPin::Inactive() {
  {
    CAutoLock lock(&m_BlockStateLock);
    // Comes before the base call decommits the allocator, so threads waiting for an unblock are
    // told to leave first.
    if (m_hStopEvent) SetEvent(m_hStopEvent);
  }
  return CBaseOutputPin::Inactive();
}

HRESULT CDynamicOutputPin::CompleteConnect(IPin* pReceivePin) {
  HRESULT hr = CBaseOutputPin::CompleteConnect(pReceivePin);
  // Active normally commits the allocator, but it has already run when the pin is reconnected in
  // an active filter, so the new allocator is committed here.
  if (SUCCEEDED(hr) && !IsStopped() && m_pAllocator) hr = m_pAllocator->Commit();
  return hr;
}

CAutoUsingOutputPin::CAutoUsingOutputPin(CDynamicOutputPin* pOutputPin, HRESULT* phr) {
  if (!phr) return;
  if (!pOutputPin) {
    *phr = E_POINTER;
    return;
  }
  *phr = pOutputPin->StartUsingOutputPin();
  // Remembered only on success, which keeps the destructor's StopUsingOutputPin matched to a
  // counted start.
  if (SUCCEEDED(*phr)) m_pOutputPin = pOutputPin;
}

CAutoUsingOutputPin::~CAutoUsingOutputPin() {
  if (m_pOutputPin) m_pOutputPin->StopUsingOutputPin();
}
