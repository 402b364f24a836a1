#pragma once
// A renderer for graph tests: one input pin "In" that records every sample
// (bytes, times, flags, attached type, lengths), every end of stream, flush and
// new segment, in order. Like a renderer it reports end of stream to the graph
// with EC_COMPLETE once it runs (and again on every later run until it is
// stopped or flushed), reports an intermediate paused state until it has
// received a sample or end of stream, and answers IMediaSeeking on the filter
// by passing every call upstream.
//
// Accessors may be called from any thread; the waits take a time-out as a guard
// against a hanging test, not as a way to let time pass.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/BasePin.h"
#include "platform/dshow/CMediaType.h"
#include "platform/dshow/PosPassThru.h"

struct TestSinkSample {
  std::vector<BYTE> bytes;  // the actual data (GetActualDataLength bytes)
  LONG actualLength = 0;
  LONG size = 0;
  HRESULT timeResult = S_OK;  // GetTime's answer
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  bool syncPoint = false;
  bool discontinuity = false;
  bool preroll = false;
  std::optional<CMediaType> mediaType;  // attached to the sample
  HRESULT answer = S_OK;                // what Receive answered
};

struct TestSinkSegment {
  REFERENCE_TIME start;
  REFERENCE_TIME stop;
  double rate;
};

enum class SinkEventKind { Segment, Sample, EndOfStream, BeginFlush, EndFlush };

class CTestSink;

class CTestSinkPin final : public CBaseInputPin {
 public:
  CTestSinkPin(CTestSink* pFilter, CCritSec* pLock, HRESULT* phr);

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT Receive(IMediaSample* pSample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

 private:
  CTestSink* m_pSink;
};

class CTestSink final : public CBaseFilter {
 public:
  CTestSink();
  ~CTestSink() override;

  // IMediaSeeking and IMediaPosition through a pass-through over the input pin.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // Configuration.
  // Types the pin accepts: equal major type and subtype (an empty list: any video).
  void SetAcceptedTypes(std::vector<CMediaType> types);
  // From the index-th sample received (counting from 0) on, Receive answers hr.
  void SetReceiveAnswer(HRESULT hr, size_t fromIndex);
  // Whether paused GetState waits for a first sample (default true).
  void SetCueing(bool cueing);

  // Observation.
  std::vector<TestSinkSample> Samples() const;
  size_t SampleCount() const;
  std::vector<TestSinkSegment> Segments() const;
  std::vector<SinkEventKind> Events() const;
  int EndOfStreamCount() const;
  int BeginFlushCount() const;
  int EndFlushCount() const;
  int CompleteNotifications() const;  // EC_COMPLETE events sent
  void ClearRecords();
  // True once at least n samples were recorded (since ClearRecords) within ms.
  bool WaitForSamples(size_t n, DWORD ms) const;
  bool WaitForEndOfStream(DWORD ms) const;

  CTestSinkPin* InputPin() const { return m_pPin; }

  // CBaseFilter
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  HRESULT Stop() override;
  // From stopped: S_FALSE while cueing and no data has arrived yet.
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME tStart) override;
  HRESULT GetState(DWORD dwMSecs, FILTER_STATE* State) override;

 private:
  friend class CTestSinkPin;

  bool Accepts(const AM_MEDIA_TYPE* pmt) const;
  HRESULT OnReceive(IMediaSample* pSample);
  HRESULT OnEndOfStream();
  void OnBeginFlush();
  void OnEndFlush();
  void OnNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);
  void SendComplete();

  CCritSec m_csFilter;
  CTestSinkPin* m_pPin = nullptr;  // owned
  CLazyPosPassThru m_position;     // the seeking, passed upstream

  mutable std::mutex m_lock;
  mutable std::condition_variable m_cv;
  std::vector<CMediaType> m_accepted;
  HRESULT m_answer = S_OK;
  size_t m_answerFrom = 0;
  bool m_cueing = true;
  size_t m_receiveCount = 0;
  std::vector<TestSinkSample> m_samples;
  std::vector<TestSinkSegment> m_segments;
  std::vector<SinkEventKind> m_events;
  int m_eosCount = 0;
  int m_beginFlushCount = 0;
  int m_endFlushCount = 0;
  int m_completeCount = 0;
  bool m_running = false;     // mirror of the running state, under m_lock
  bool m_eosPending = false;  // end of stream seen since the last stop or flush
  bool m_cued = false;        // a sample or end of stream since pausing or flushing
};
