#pragma once
// A filter with one input and one output pin that turns each input sample into
// one output sample ("XForm In" / "XForm Out"). The derived filter supplies the
// type checks, the buffer size, the output types and Transform.
//
// Locks: m_csFilter (the filter lock, also the pins' lock) serialises state
// changes, type queries and flushing; m_csReceive is held around Receive and
// around streaming start and stop. Order: m_csFilter before m_csReceive.
#include <atomic>

#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/BasePin.h"

class CTransformFilter;

class CTransformInputPin : public CBaseInputPin {
 public:
  CTransformInputPin(const char* pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr, LPCWSTR pName);

  // "In".
  HRESULT QueryId(LPWSTR* Id) override;

  // Each passes to the filter's operation with PINDIR_INPUT first.
  HRESULT CheckConnect(IPin* pPin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  // The filter's CheckInputType; with the output connected also CheckTransform
  // against the output type.
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  // Stores the type, then the filter's SetMediaType(PINDIR_INPUT).
  HRESULT SetMediaType(const CMediaType* pmt) override;

  // Under the receive lock: CheckStreaming, then the filter's EndOfStream.
  HRESULT EndOfStream() override;
  // Under the filter lock; VFW_E_NOT_CONNECTED unless both pins are connected.
  // BeginFlush marks the pin, then the filter's BeginFlush; EndFlush calls the
  // filter's EndFlush, then clears the marks.
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  // Records the segment, then the filter's NewSegment.
  HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
  // Under the receive lock: the base checks, then (on S_OK) the filter's Receive.
  HRESULT Receive(IMediaSample* pSample) override;
  // VFW_E_NOT_CONNECTED without a connected output pin, then the base checks.
  HRESULT CheckStreaming() override;

 protected:
  CTransformFilter* m_pTransformFilter;
};

class CTransformOutputPin : public CBaseOutputPin {
 public:
  CTransformOutputPin(const char* pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr, LPCWSTR pName);
  ~CTransformOutputPin() override;

  DECLARE_IUNKNOWN
  // IMediaSeeking and IMediaPosition through a seeking pass-through over the
  // input pin (created on the first such query), then the base pin's.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // "Out".
  HRESULT QueryId(LPWSTR* Id) override;

  // E_UNEXPECTED while the input is unconnected; then the filter's CheckConnect.
  HRESULT CheckConnect(IPin* pPin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  // E_INVALIDARG while the input is unconnected; else the filter's CheckTransform.
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  // The filter's GetMediaType once the input is connected; VFW_S_NO_MORE_ITEMS before.
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;
  // The filter's AlterQuality; S_FALSE passes the message upstream.
  HRESULT Notify(IBaseFilter* pSender, Quality q) override;

 protected:
  CTransformFilter* m_pTransformFilter;
  IUnknown* m_pPosition = nullptr;  // the pass-through's inner unknown, owned
};

class CTransformFilter : public CBaseFilter {
 public:
  CTransformFilter(const char* pName, IUnknown* pUnk, REFCLSID clsid);
  ~CTransformFilter() override;

  int GetPinCount() override;
  // Creates both pins on the first call (input, then output).
  CBasePin* GetPin(int n) override;
  // "In" and "Out".
  HRESULT FindPin(LPCWSTR Id, IPin** ppPin) override;

  // Stop: with both pins connected the input pin goes inactive, then under the
  // receive lock the output pin and StopStreaming; the state becomes stopped
  // when that succeeded. Pause: with the input unconnected, end of stream is
  // delivered once; with both connected and from stopped, StartStreaming under
  // the receive lock before the pins go active.
  HRESULT Stop() override;
  HRESULT Pause() override;

  // What the derived filter supplies.
  virtual HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) = 0;
  virtual HRESULT CheckInputType(const CMediaType* mtIn) = 0;
  virtual HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) = 0;
  virtual HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) = 0;
  virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) = 0;

  // Hooks with defaults.
  virtual HRESULT StartStreaming();                                              // S_OK
  virtual HRESULT StopStreaming();                                               // S_OK
  virtual HRESULT AlterQuality(Quality q);                                       // S_FALSE: pass the message upstream
  virtual HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt);  // S_OK
  virtual HRESULT CheckConnect(PIN_DIRECTION dir, IPin* pPin);                   // S_OK
  virtual HRESULT BreakConnect(PIN_DIRECTION dir);                               // S_OK
  virtual HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* pReceivePin);   // S_OK
  // Non-media samples pass through; otherwise InitializeOutputSample, Transform
  // and delivery. Transform's S_FALSE skips the frame (EC_QUALITY_CHANGE once per
  // run) and gives S_OK.
  virtual HRESULT Receive(IMediaSample* pSample);
  virtual HRESULT EndOfStream();
  virtual HRESULT BeginFlush();
  virtual HRESULT EndFlush();
  virtual HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

  CTransformInputPin* InputPin() const { return m_pInput; }
  CTransformOutputPin* OutputPin() const { return m_pOutput; }

 protected:
  // A delivery buffer carrying the input sample's properties: requested with
  // AM_GBF_PREVFRAMESKIPPED after a skipped frame and AM_GBF_NOTASYNCPOINT for a
  // non-sync-point input, and the input's times.
  virtual HRESULT InitializeOutputSample(IMediaSample* pSample, IMediaSample** ppOutSample);
  // The same over a given pair of pins, for a derived filter whose pins are not this
  // class's: pInput's properties of the sample being received, a buffer of pOutput's.
  HRESULT InitializeOutputSampleFor(CBaseInputPin* pInput, CBaseOutputPin* pOutput, IMediaSample* pSample,
                                    IMediaSample** ppOutSample);
  // The same for a sample received earlier and kept: `props` are its properties as the input
  // pin recorded them then.
  HRESULT InitializeOutputSampleFrom(const AM_SAMPLE2_PROPERTIES& props, CBaseOutputPin* pOutput, IMediaSample* pSample,
                                     IMediaSample** ppOutSample);

  BOOL m_bEOSDelivered = FALSE;  // end of stream sent without a connected input; under m_csFilter
  // Set by the streaming thread, cleared by Pause on another.
  std::atomic<BOOL> m_bSampleSkipped{FALSE};   // the previous frame was skipped
  std::atomic<BOOL> m_bQualityChanged{FALSE};  // EC_QUALITY_CHANGE sent during this run
  CCritSec m_csFilter;
  CCritSec m_csReceive;
  CTransformInputPin* m_pInput = nullptr;    // owned
  CTransformOutputPin* m_pOutput = nullptr;  // owned

  friend class CTransformInputPin;
  friend class CTransformOutputPin;
};
