#pragma once
// The host's media source: one output pin offering the reader's packed frames, with a
// reading thread that fills the samples and a streaming thread that delivers them, so
// that reading the next frame overlaps the filter's work on the current one.
//
// Time stamps: a run that starts at position P announces a segment starting at the
// first frame's start S and stamps every frame with its own start minus S, so the
// output of a run starts at 0. IMediaSeeking on the pin, in media time and in frames.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "BoundedQueue.h"
#include "FrameReader.h"
#include "FrameTally.h"
#include "HostError.h"
#include "Snapshot.h"
#include "platform/com/ComPtr.h"
#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/BasePin.h"
#include "platform/dshow/SourceSeeking.h"

class CMediaSource;

// IMediaSeeking in media time and in frames of the input's rate; a change of the start
// restarts delivery there.
class CMediaSourcePin final : public CBaseOutputPin, public CSourceSeeking {
 public:
  CMediaSourcePin(CMediaSource* pFilter, CCritSec* pLock, HRESULT* phr);

  // IMediaSeeking, then the output pin's interfaces.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;

 private:
  friend class CMediaSource;
  // CSourceSeeking
  HRESULT ChangeStart() override;
  HRESULT ChangeStop() override { return S_OK; }  // read at the next start
  HRESULT ChangeRate() override { return S_OK; }  // announced at the next start

  CMediaSource* m_pSource;
};

class CMediaSource final : public CBaseFilter {
 public:
  // inputName names the input in failure messages.
  CMediaSource(std::unique_ptr<FrameReader> reader, FailureSlot* failures, std::string inputName);
  ~CMediaSource() override;

  // Configuration, while stopped.
  // Ends every run after this many frames (0: no limit).
  void SetFrameLimit(int64_t frames);
  // Hands the frame with this index in the run to the board (-1: none).
  void SetSnapshotFrame(int64_t index, SnapshotBoard* board);
  // Offers every delivered frame to the tally (null: none).
  void SetTally(FrameTally* tally) { m_pTally = tally; }
  // Called on the streaming thread just before each frame goes downstream, with whether
  // the reader marks it interlaced (empty: none).
  void SetDeliveryHook(std::function<void(bool interlaced)> hook) { m_deliveryHook = std::move(hook); }

  // Frames delivered in the current or last run.
  int64_t DeliveredFrames() const { return m_delivered.load(std::memory_order_relaxed); }
  // Frames the run will deliver, when known (-1 otherwise).
  int64_t ExpectedFrames() const;
  const SourceInfo& Info() const { return m_info; }
  FrameReader& Reader() { return *m_reader; }

  CMediaSourcePin* OutputPin() const { return m_pPin; }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  HRESULT Stop() override;
  HRESULT Pause() override;

 private:
  friend class CMediaSourcePin;

  REFERENCE_TIME Duration() const;  // 0 when unknown
  bool DurationKnown() const { return m_info.frameCount >= 0; }

  HRESULT StartThreadsLocked();  // m_controlLock held
  void StopThreadsLocked(bool flush);
  enum class ReadStep { Frame, End, Stopped, Failed };
  struct ReadState {
    int64_t index = 0;
    int64_t limit = 0;
    int64_t snapshotIndex = -1;
    SnapshotBoard* board = nullptr;
    REFERENCE_TIME segmentStart = 0;
    REFERENCE_TIME stopPos = 0;
    ComPtr<IMediaSample> sample;  // the frame of a Frame step
    bool interlaced = false;      // and whether the reader marks it interlaced
  };
  struct QueuedFrame {
    ComPtr<IMediaSample> sample;  // null ends the run
    bool interlaced = false;
  };
  ReadState MakeReadState(REFERENCE_TIME segmentStart, REFERENCE_TIME stopPos);
  // Fills the next sample.
  ReadStep ReadOne(ReadState& state);
  void ReadLoop(REFERENCE_TIME segmentStart, REFERENCE_TIME stopPos);
  void DeliverLoop(REFERENCE_TIME segmentStart, REFERENCE_TIME stopPos, double rate);
  void Fail(const std::string& what, const std::string& why);

  // Samples in flight between reading and delivery: enough for the reading thread to stay
  // a frame or two ahead.
  static constexpr LONG kSourceBuffers = 4;

  CCritSec m_csFilter;
  CMediaSourcePin* m_pPin = nullptr;  // owned
  std::unique_ptr<FrameReader> m_reader;
  SourceInfo m_info;
  CMediaType m_type;
  FailureSlot* m_pFailures;
  std::string m_inputName;

  std::mutex m_controlLock;  // starting and stopping the threads
  std::thread m_readThread;
  std::thread m_deliverThread;
  std::atomic<bool> m_stopRequested{false};
  std::atomic<std::thread::id> m_streamThreadId{};

  // Filled samples on their way from the reading to the streaming thread, room for every
  // buffer and the null entry that ends the run (with end of stream unless the reading
  // failed). Aborted when a stop is asked for and when the streaming thread ends.
  CBoundedQueue<QueuedFrame> m_queue{kSourceBuffers + 1};
  std::atomic<bool> m_failed{false};
  bool m_inlineRead = false;

  // The pin's seeking state and the run's configuration.
  mutable CCritSec m_dataLock;
  bool m_positioned = false;  // the reader has moved since it was opened
  int64_t m_frameLimit = 0;
  int64_t m_snapshotIndex = -1;
  SnapshotBoard* m_pSnapshot = nullptr;
  FrameTally* m_pTally = nullptr;
  std::function<void(bool)> m_deliveryHook;
  std::atomic<int64_t> m_delivered{0};
  int64_t m_firstFrame = 0;  // the frame a run starts at
};
