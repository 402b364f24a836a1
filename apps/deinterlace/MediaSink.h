#pragma once
// The host's media sink: a renderer with one input pin that takes the filter's packed
// frames and hands them to a frame writer, reports the end of the stream to the graph
// (EC_COMPLETE) and a write failure as EC_ERRORABORT, and passes the graph's seeking
// upstream.
#include <atomic>
#include <mutex>

#include "FrameTally.h"
#include "FrameWriter.h"
#include "HostError.h"
#include "Snapshot.h"
#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/BasePin.h"
#include "platform/dshow/PosPassThru.h"

class CMediaSink;

class CMediaSinkPin final : public CBaseInputPin {
 public:
  CMediaSinkPin(CMediaSink* pFilter, CCritSec* pLock, HRESULT* phr);

  // Video in one of the five packed layouts, with a VIDEOINFOHEADER.
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT Receive(IMediaSample* pSample) override;
  HRESULT EndOfStream() override;

 private:
  CMediaSink* m_pSink;
};

class CMediaSink final : public CBaseFilter {
 public:
  CMediaSink(FrameWriter* writer, FailureSlot* failures, std::string outputName);
  ~CMediaSink() override;

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // The input's frame rate and frame time, from which the output rate follows: the
  // connection's frame time against the input's (half at double rate).
  void SetInputRate(Rational rate, int64_t avgTimePerFrame);
  void SetSnapshotBoard(SnapshotBoard* board) { m_pSnapshot = board; }
  void SetTally(FrameTally* tally) { m_pTally = tally; }
  // The format of the connection, once connected.
  SinkFormat Format();
  int64_t FramesWritten() const { return m_written.load(std::memory_order_relaxed); }
  bool EndOfStreamSeen() const { return m_eosSeen.load(); }

  CMediaSinkPin* InputPin() const { return m_pPin; }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  HRESULT Stop() override;
  HRESULT Run(REFERENCE_TIME tStart) override;

 private:
  friend class CMediaSinkPin;
  HRESULT OnReceive(IMediaSample* pSample);
  void OnEndOfStream();

  CCritSec m_csFilter;
  CMediaSinkPin* m_pPin = nullptr;   // owned
  CLazyPosPassThru m_position;  // the seeking, passed upstream
  FrameWriter* m_pWriter;
  FailureSlot* m_pFailures;
  SnapshotBoard* m_pSnapshot = nullptr;
  FrameTally* m_pTally = nullptr;
  std::string m_outputName;
  Rational m_inputRate{25, 1};
  int64_t m_inputAvgTime = 400000;
  PackedGeometry m_geometry;
  int32_t m_imageSize = 0;
  std::atomic<int64_t> m_written{0};
  std::atomic<bool> m_eosSeen{false};
  std::atomic<bool> m_failed{false};
  std::mutex m_runLock;
  bool m_running = false;
  bool m_eosPending = false;
};
