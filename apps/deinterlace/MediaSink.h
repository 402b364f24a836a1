#pragma once
// The host's media sink: a renderer with one input pin that takes the filter's packed
// frames and hands them to a frame writer, reports the end of the stream to the graph
// (EC_COMPLETE) and a write failure as EC_ERRORABORT, and passes the graph's seeking
// upstream.
//
// The frames leave through two threads of the sink's own, so that the filter's streaming
// thread never waits for a conversion or an encoder: one converts each frame into the
// writer's picture (and offers it to the snapshot and the tally), the other writes them,
// in order, with bounded queues between. The sink's pin offers the filter an allocator of
// several buffers, so that received samples can be held on their way. The end of the
// stream is reported once every frame before it is written; a flush waits for the frames
// received before it. Frames that cost the writer nothing (the null output) or no more
// than a copy of a small frame are written on the streaming thread, where the filter left
// them in the core's cache.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "BoundedQueue.h"
#include "FrameTally.h"
#include "FrameWriter.h"
#include "HostError.h"
#include "Snapshot.h"
#include "platform/com/ComPtr.h"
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
  HRESULT BeginFlush() override;
  // An allocator of at least kBuffers buffers, 64-byte aligned.
  HRESULT GetAllocator(IMemAllocator** ppAllocator) override;
  HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;

  // Samples the filter may have in flight towards and inside the sink.
  static constexpr LONG kBuffers = 6;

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

  CMediaSinkPin* InputPin() const { return m_pPin; }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME tStart) override;

 private:
  friend class CMediaSinkPin;
  // A frame on its way through the sink's threads, or the end of the stream.
  struct Item {
    ComPtr<IMediaSample> sample;  // held while the writer still needs its bytes
    const uint8_t* data = nullptr;
    int64_t start = 0, stop = 0;
    std::unique_ptr<PreparedFrame> prepared;
    bool end = false;
  };
  HRESULT OnReceive(IMediaSample* pSample);
  HRESULT OnEndOfStreamReceived();
  void OnEndOfStream();
  void StartThreads();
  void StopThreads();
  void PrepareLoop();
  void PutLoop();
  // Records the first failure, tells the graph, and stops the threads' queues.
  void FailWith(const std::string& what, const std::string& why, HRESULT hr);
  void Done(size_t items);  // items finished with (written or dropped)
  HRESULT WriteInline(const Item& item);
  // Until every item received so far is finished with, the sink failed or a stop came.
  void WaitIdle();

  CCritSec m_csFilter;
  CMediaSinkPin* m_pPin = nullptr;  // owned
  CLazyPosPassThru m_position;      // the seeking, passed upstream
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

  std::mutex m_threadLock;  // starting and stopping the threads
  std::thread m_prepareThread, m_putThread;
  CBoundedQueue<Item> m_received{2};
  CBoundedQueue<Item> m_prepared{2};
  std::mutex m_idleLock;
  std::condition_variable m_idleCv;
  size_t m_inFlight = 0;  // items received and not yet finished with
  bool m_threadsStopping = true;
  std::atomic<bool> m_inline{false};  // frames are written in Receive, without the threads
};
