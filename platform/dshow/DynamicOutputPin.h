#pragma once
// An output pin whose data flow can be blocked while the filter runs
// (IPinFlowControl), for dynamic format changes and reconnection.
//
// Every thread that delivers through the pin brackets the call with
// StartUsingOutputPin / StopUsingOutputPin. A block request while the pin is in
// use becomes pending and completes when the last user stops; while the pin is
// blocked StartUsingOutputPin waits for the unblock, or gives up with
// VFW_E_STATE_CHANGED when the filter's stop event fires.
#include <thread>

#include "platform/dshow/BasePin.h"

class CDynamicOutputPin : public CBaseOutputPin, public IPinFlowControl {
 public:
  CDynamicOutputPin(const char* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
  ~CDynamicOutputPin() override;

  DECLARE_IUNKNOWN
  // IPinFlowControl, then the base pin's.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // Allowed while the filter is active (the pin may reconnect when active).
  HRESULT Disconnect() override;

  // IPinFlowControl. AM_PIN_FLOW_CONTROL_BLOCK with hEvent: returns at once; the
  // pin signals hEvent when it is blocked (at once when nobody uses it, else when
  // the last user stops). With a null hEvent the call waits until blocked.
  // Flags 0 unblocks (hEvent must be null): S_FALSE when not blocked; a pending
  // block is cancelled and its event signalled. Other flags: E_INVALIDARG.
  // A second block: VFW_E_PIN_ALREADY_BLOCKED(_ON_THIS_THREAD).
  HRESULT Block(DWORD dwBlockFlags, HANDLE hEvent) override;

  // The graph's IGraphConfig and the filter's stop event (a manual-reset event
  // signalled while the filter is stopped); both kept without ownership. Called
  // with both null when the filter leaves the graph.
  void SetConfigInfo(IGraphConfig* pGraphConfig, HANDLE hStopEvent);

  // Signals the stop event (ending waits in StartUsingOutputPin), then delivers.
  HRESULT DeliverBeginFlush() override;
  // Delivers, then resets the stop event.
  HRESULT DeliverEndFlush() override;
  // E_FAIL without SetConfigInfo; resets the stop event, then commits.
  HRESULT Active() override;
  // Signals the stop event, then decommits.
  HRESULT Inactive() override;
  // Decides the allocator and, when the filter is already active, commits it.
  HRESULT CompleteConnect(IPin* pReceivePin) override;

  // Takes the pin into use: S_OK (one more user), VFW_E_STATE_CHANGED when the
  // stop event ended the wait for an unblock, the system error as an HRESULT
  // when the wait failed.
  virtual HRESULT StartUsingOutputPin();
  // One user less; at zero a pending block completes.
  virtual void StopUsingOutputPin();
  // True while some thread has the pin in use.
  virtual bool StreamingThreadUsingOutputPin();

  enum BLOCK_STATE { NOT_BLOCKED, PENDING, BLOCKED };
  BLOCK_STATE BlockState();
  DWORD OutstandingUsers();
  IGraphConfig* GraphConfig() const { return m_pGraphConfig; }

 protected:
  HRESULT SynchronousBlockOutputPin();
  HRESULT AsynchronousBlockOutputPin(HANDLE hNotifyCallerPinBlockedEvent);
  HRESULT UnblockOutputPin();
  // Under m_BlockStateLock: the block completes (state blocked, the caller's
  // event signalled and the pin's handle to it closed).
  void BlockOutputPin();
  static HRESULT WaitEvent(HANDLE hEvent);

  CCritSec m_BlockStateLock;
  HANDLE m_hUnblockOutputPinEvent;                  // manual reset, owned
  HANDLE m_hNotifyCallerPinBlockedEvent = nullptr;  // our duplicate of the caller's event
  BLOCK_STATE m_BlockState = NOT_BLOCKED;
  std::thread::id m_oBlockCallerThreadID;
  DWORD m_dwNumOutstandingOutputPinUsers = 0;
  HANDLE m_hStopEvent = nullptr;           // the filter's, not owned
  IGraphConfig* m_pGraphConfig = nullptr;  // not owned
};

// Takes a dynamic output pin into use for the lifetime of the object. *phr must
// be S_OK on entry; it receives StartUsingOutputPin's result, and the pin is
// released at destruction only when that succeeded.
class CAutoUsingOutputPin {
 public:
  CAutoUsingOutputPin(CDynamicOutputPin* pOutputPin, HRESULT* phr);
  ~CAutoUsingOutputPin();
  CAutoUsingOutputPin(const CAutoUsingOutputPin&) = delete;
  CAutoUsingOutputPin& operator=(const CAutoUsingOutputPin&) = delete;

 private:
  CDynamicOutputPin* m_pOutputPin = nullptr;
};
