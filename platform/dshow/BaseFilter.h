#pragma once
// The filter base: state machine (stopped, paused, running), clock, graph
// membership, pin enumeration and event notification. A derived filter supplies
// its pins through GetPinCount/GetPin.
#include <atomic>
#include <string>

#include "platform/com/ComObject.h"
#include "platform/dshow/Interfaces.h"
#include "platform/dshow/Sync.h"

class CBasePin;
struct AMOVIESETUP_FILTER;  // registration record, defined with the registration routine

class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
 public:
  // pLock: the filter's state lock, owned by the derived class, which must
  // outlive the base (it is not deleted here).
  CBaseFilter(const char* pName, IUnknown* pUnk, CCritSec* pLock, REFCLSID clsid);
  CBaseFilter(const char* pName, IUnknown* pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* phr);
  ~CBaseFilter() override;

  DECLARE_IUNKNOWN
  // IBaseFilter, IMediaFilter, IPersist, IAMovieSetup; the rest from CUnknown.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IPersist
  HRESULT GetClassID(CLSID* pClsID) override;

  // IMediaFilter. State changes hold the filter lock.
  // Stop: every connected pin gets Inactive; the first failure is returned, the
  // state becomes stopped regardless.
  HRESULT Stop() override;
  // Pause from stopped: every connected pin gets Active; a failure is returned
  // and the state stays stopped. The state becomes paused.
  HRESULT Pause() override;
  // Run: pauses first when stopped, keeps the start time, every connected pin
  // gets Run(tStart). The state becomes running.
  HRESULT Run(REFERENCE_TIME tStart) override;
  HRESULT GetState(DWORD dwMSecs, FILTER_STATE* State) override;
  HRESULT SetSyncSource(IReferenceClock* pClock) override;  // keeps a reference
  HRESULT GetSyncSource(IReferenceClock** pClock) override;

  // IBaseFilter
  HRESULT EnumPins(IEnumPins** ppEnum) override;
  // By the pins' QueryId; VFW_E_NOT_FOUND (and null) when no pin has the id.
  HRESULT FindPin(LPCWSTR Id, IPin** ppPin) override;
  // The name and the graph (with a reference the caller releases).
  HRESULT QueryFilterInfo(FILTER_INFO* pInfo) override;
  // Keeps the graph and its IMediaEventSink WITHOUT references: the graph owns
  // the filter, not the reverse. Null graph leaves the graph.
  HRESULT JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
  HRESULT QueryVendorInfo(LPWSTR* pVendorInfo) override;  // E_NOTIMPL

  // IAMovieSetup: S_FALSE when GetSetupData gives nothing; otherwise E_NOTIMPL,
  // because modules register through DllRegisterServer on this platform.
  HRESULT Register() override;
  HRESULT Unregister() override;

  // Virtuals in the order a derived filter sees them.
  // Stream time = the clock's time - the run start time; VFW_E_NO_CLOCK without a clock.
  virtual HRESULT StreamTime(REFERENCE_TIME& rtStream);
  // Changes whenever the set of pins changes; enumerators compare it.
  virtual LONG GetPinVersion();
  virtual int GetPinCount() = 0;
  // The n-th pin without a reference, or null.
  virtual CBasePin* GetPin(int n) = 0;
  virtual const AMOVIESETUP_FILTER* GetSetupData() { return nullptr; }

  void IncrementPinVersion();
  BOOL IsActive() const { return m_State != State_Stopped; }
  BOOL IsStopped() const { return m_State == State_Stopped; }
  FILTER_STATE State() const { return m_State; }
  IFilterGraph* GetFilterGraph() const { return m_pGraph; }
  CCritSec* GetLock() const { return m_pLock; }
  LPCWSTR FilterName() const { return m_strName.c_str(); }

  // Sends an event to the graph; EC_COMPLETE carries this filter (IBaseFilter*)
  // as its second parameter. E_NOTIMPL when not in a graph with an event sink.
  HRESULT NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2);
  // Asks the graph to reconnect a pin of this filter (E_NOINTERFACE outside a graph).
  HRESULT ReconnectPin(IPin* pPin, const AM_MEDIA_TYPE* pmt);

 protected:
  // Read by pins on streaming threads, changed under the filter lock.
  std::atomic<FILTER_STATE> m_State{State_Stopped};
  IReferenceClock* m_pClock = nullptr;  // owned reference
  REFERENCE_TIME m_tStart = 0;
  CLSID m_clsid;
  CCritSec* m_pLock;
  std::u16string m_strName;
  IFilterGraph* m_pGraph = nullptr;    // not owned
  IMediaEventSink* m_pSink = nullptr;  // not owned
  std::atomic<LONG> m_PinVersion{1};
};
