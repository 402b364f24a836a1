#pragma once
// Pins: the connection protocol (CBasePin), the sample-receiving input pin
// (CBaseInputPin, IMemInputPin) and the delivering output pin (CBaseOutputPin).
//
// A pin is part of its filter: its AddRef/Release go to the filter, and the
// filter deletes it. Its lock is one the filter gives (normally the filter lock).
#include <atomic>
#include <string>
#include <thread>

#include "platform/com/ComObject.h"
#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/CMediaType.h"
#include "platform/dshow/Interfaces.h"
#include "platform/dshow/Sync.h"

class CBasePin : public CUnknown, public IPin, public IQualityControl {
 public:
  CBasePin(const char* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
           PIN_DIRECTION dir);
  ~CBasePin() override;

  DECLARE_IUNKNOWN
  // IPin and IQualityControl; the rest from CUnknown.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // The filter's count: a pin lives as long as its filter.
  ULONG NonDelegatingAddRef() override;
  ULONG NonDelegatingRelease() override;

  // IPin
  // Connect: E_POINTER for a null pin; VFW_E_ALREADY_CONNECTED; VFW_E_NOT_STOPPED
  // while the filter is active (unless the pin may reconnect when active); then
  // AgreeMediaType. pmt may be null or partial (GUID_NULL fields match anything).
  HRESULT Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
  // The receiving side: the same refusals, then CheckConnect, CheckMediaType
  // (anything but S_OK: VFW_E_TYPE_NOT_ACCEPTED), SetMediaType, CompleteConnect.
  // Every failure after CheckConnect ends with BreakConnect.
  HRESULT ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
  // VFW_E_NOT_STOPPED while the filter is active; S_FALSE when not connected;
  // else BreakConnect and the peer is released. Only this end is disconnected.
  HRESULT Disconnect() override;
  HRESULT ConnectedTo(IPin** pPin) override;  // VFW_E_NOT_CONNECTED (null) when unconnected
  // A deep copy of the connection type; VFW_E_NOT_CONNECTED (zeroed) when unconnected.
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
  HRESULT QueryPinInfo(PIN_INFO* pInfo) override;  // adds a reference on the filter
  HRESULT QueryDirection(PIN_DIRECTION* pPinDir) override;
  HRESULT QueryId(LPWSTR* Id) override;  // task-memory copy of the pin name
  // S_OK when CheckMediaType answers S_OK, else S_FALSE.
  HRESULT QueryAccept(const AM_MEDIA_TYPE* pmt) override;
  HRESULT EnumMediaTypes(IEnumMediaTypes** ppEnum) override;             // over GetMediaType
  HRESULT QueryInternalConnections(IPin** apPin, ULONG* nPin) override;  // E_NOTIMPL
  HRESULT EndOfStream() override;                                        // S_OK
  HRESULT BeginFlush() override = 0;
  HRESULT EndFlush() override = 0;
  // Records the segment (CurrentStartTime/CurrentStopTime/CurrentRate); S_OK.
  HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  // IQualityControl: Notify is E_NOTIMPL here (output pins that handle quality
  // override it); SetSink keeps the sink without a reference.
  HRESULT Notify(IBaseFilter* pSender, Quality q) override;
  HRESULT SetSink(IQualityControl* piqc) override;

  // Connection virtuals.
  // Refuses a pin of the same direction (VFW_E_INVALID_DIRECTION).
  virtual HRESULT CheckConnect(IPin* pPin);
  virtual HRESULT CompleteConnect(IPin* pReceivePin);  // S_OK
  virtual HRESULT BreakConnect();                      // S_OK
  virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
  // Stores the connection type.
  virtual HRESULT SetMediaType(const CMediaType* pmt);
  // The pin's preferred types by position: S_OK, or VFW_S_NO_MORE_ITEMS past the
  // end; E_INVALIDARG for a negative position. The base offers none.
  virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType);

  // Streaming virtuals, called by the filter on state changes.
  virtual HRESULT Active();                    // S_OK
  virtual HRESULT Inactive();                  // clears the run-time error mark; S_OK
  virtual HRESULT Run(REFERENCE_TIME tStart);  // S_OK

  BOOL IsConnected() const { return m_Connected != nullptr; }
  IPin* GetConnected() const { return m_Connected; }  // no reference
  BOOL IsStopped() const { return m_pFilter->IsStopped(); }
  PIN_DIRECTION Direction() const { return m_dir; }
  LPCWSTR Name() const { return m_strName.c_str(); }
  CBaseFilter* Filter() const { return m_pFilter; }
  CMediaType& CurrentMediaType() { return m_mt; }
  REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
  REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
  double CurrentRate() const { return m_dRate; }
  // Changes whenever the offered types change; type enumerators compare it.
  LONG GetMediaTypeVersion() const { return m_TypeVersion; }
  void IncrementTypeVersion() { ++m_TypeVersion; }
  BOOL CanReconnectWhenActive() const { return m_bCanReconnectWhenActive; }
  void SetReconnectWhenActive(bool bCanReconnect) { m_bCanReconnectWhenActive = bCanReconnect; }

 protected:
  // Releases the peer after BreakConnect; S_FALSE when not connected.
  virtual HRESULT DisconnectInternal();
  // Tries pmt when it is complete; otherwise the receiving pin's types, then this
  // pin's (reversed with m_bTryMyTypesFirst), each filtered by the partial pmt.
  virtual HRESULT AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt);
  // One attempt with one complete type.
  virtual HRESULT AttemptConnection(IPin* pReceivePin, const CMediaType* pmt);
  HRESULT TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum);

  std::u16string m_strName;
  IPin* m_Connected = nullptr;  // owned reference
  PIN_DIRECTION m_dir;
  CCritSec* m_pLock;
  std::atomic<BOOL> m_bRunTimeError{FALSE};
  bool m_bCanReconnectWhenActive = false;
  bool m_bTryMyTypesFirst = false;
  CBaseFilter* m_pFilter;
  IQualityControl* m_pQSink = nullptr;  // not owned
  std::atomic<LONG> m_TypeVersion{1};
  CMediaType m_mt;
  REFERENCE_TIME m_tStart = 0;
  REFERENCE_TIME m_tStop = 0x7FFFFFFFFFFFFFFFLL;
  double m_dRate = 1.0;
};

class CBaseInputPin : public CBasePin, public IMemInputPin {
 public:
  CBaseInputPin(const char* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
  ~CBaseInputPin() override;

  DECLARE_IUNKNOWN
  // IMemInputPin, then CBasePin's.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IMemInputPin
  // The allocator in use, or a new CMemAllocator; with a reference.
  HRESULT GetAllocator(IMemAllocator** ppAllocator) override;
  // Keeps the allocator the output pin decided on (replacing any earlier one).
  HRESULT NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
  HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;  // E_NOTIMPL
  // CheckStreaming (anything but S_OK is returned); refreshes SampleProps() from
  // the sample; a sample with an attached type that CheckMediaType does not
  // answer with S_OK sets the run-time error mark, sends EC_ERRORABORT with
  // VFW_E_TYPE_NOT_ACCEPTED, runs EndOfStream (which the mark lets through for
  // this one call) and returns VFW_E_INVALIDMEDIATYPE. S_OK otherwise: a derived
  // pin does the work after this.
  HRESULT Receive(IMediaSample* pSample) override;
  // Receive for each sample until one does not answer S_OK.
  HRESULT ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) override;
  // S_OK when Receive may block: the filter has no output pin (it renders), or a
  // connected output pin's peer says it may block; else S_FALSE.
  HRESULT ReceiveCanBlock() override;

  // IPin
  HRESULT BeginFlush() override;  // marks the pin flushing
  HRESULT EndFlush() override;    // clears the flushing and run-time-error marks

  // Quality messages from downstream do not arrive at input pins.
  HRESULT Notify(IBaseFilter* pSender, Quality q) override;

  // Releases the allocator (decommitting it).
  HRESULT BreakConnect() override;
  // Clears the run-time error and flushing marks and decommits the allocator
  // (VFW_E_NO_ALLOCATOR without one).
  HRESULT Inactive() override;

  // In this order: not connected VFW_E_NOT_CONNECTED, flushing S_FALSE, filter
  // stopped VFW_E_WRONG_STATE, a recorded run-time error VFW_E_RUNTIME_ERROR, S_OK.
  virtual HRESULT CheckStreaming();
  // Whether the run-time error mark refuses streaming calls: once it is set, always,
  // except for the end of stream that Receive itself sends after refusing a type.
  bool RunTimeErrorBlocks() const {
    return m_bRunTimeError && m_oErrorEndOfStreamThread.load() != std::this_thread::get_id();
  }
  // Passes a quality message upstream: to the sink set by SetSink, else to the
  // connected output pin's IQualityControl (VFW_E_NOT_FOUND when it has none).
  HRESULT PassNotify(Quality& q);

  BOOL IsReadOnly() const { return m_bReadOnly; }
  BOOL IsFlushing() const { return m_bFlushing; }
  // The properties of the sample being received (valid during Receive).
  AM_SAMPLE2_PROPERTIES* SampleProps() { return &m_SampleProps; }
  IMemAllocator* Allocator() const { return m_pAllocator; }

 protected:
  IMemAllocator* m_pAllocator = nullptr;  // owned reference
  BOOL m_bReadOnly = FALSE;
  // Set by an application thread, read by the streaming thread.
  std::atomic<BOOL> m_bFlushing{FALSE};
  AM_SAMPLE2_PROPERTIES m_SampleProps{};
  // The copy of an attached type read through IMediaSample (not IMediaSample2);
  // m_SampleProps.pMediaType points at it until the next sample.
  AM_MEDIA_TYPE* m_pSampleType = nullptr;

 private:
  // The thread inside Receive's end of stream after a refused type; none otherwise.
  std::atomic<std::thread::id> m_oErrorEndOfStreamThread{};
};

class CBaseOutputPin : public CBasePin {
 public:
  CBaseOutputPin(const char* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
  ~CBaseOutputPin() override;

  // Decides the allocator with the connected input pin.
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  // CBasePin's direction check, then the peer must offer IMemInputPin.
  HRESULT CheckConnect(IPin* pPin) override;
  // Decommits and releases the allocator and releases the peer's IMemInputPin.
  HRESULT BreakConnect() override;
  // Commit / decommit the allocator (VFW_E_NO_ALLOCATOR without one).
  HRESULT Active() override;
  HRESULT Inactive() override;

  // Calls on an output pin's IPin streaming methods are wrong: E_UNEXPECTED.
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

  // Asks the input pin's requirements (alignment 1 when none), then tries the
  // input pin's allocator (GetAllocator, DecideBufferSize, NotifyAllocator) and
  // falls back to InitAllocator with the same two steps. *ppAlloc holds the
  // chosen allocator with a reference, or null and the failure.
  virtual HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc);
  // A new CMemAllocator with a reference.
  virtual HRESULT InitAllocator(IMemAllocator** ppAlloc);
  virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* ppropInputRequest) = 0;

  // A sample from the allocator (E_NOINTERFACE without one).
  virtual HRESULT GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                                    DWORD dwFlags);
  // The peer's Receive (VFW_E_NOT_CONNECTED without a peer input).
  virtual HRESULT Deliver(IMediaSample* pSample);
  // The peer's EndOfStream / BeginFlush / EndFlush / NewSegment (VFW_E_NOT_CONNECTED).
  virtual HRESULT DeliverEndOfStream();
  virtual HRESULT DeliverBeginFlush();
  virtual HRESULT DeliverEndFlush();
  virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

  IMemAllocator* Allocator() const { return m_pAllocator; }
  IMemInputPin* InputPin() const { return m_pInputPin; }

 protected:
  IMemAllocator* m_pAllocator = nullptr;  // owned reference
  IMemInputPin* m_pInputPin = nullptr;    // owned reference to the peer's IMemInputPin
};
