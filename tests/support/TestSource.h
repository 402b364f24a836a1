#pragma once
// A push source for graph tests: one output pin, its own streaming thread that
// delivers the frames it was given (bytes, times, flags, attached media types),
// announces a segment before the first sample and ends with end of stream.
// It streams while paused or running and stops (joining its thread) on Stop.
//
// Seeking (IMediaSeeking on the output pin) in TIME_FORMAT_MEDIA_TIME and
// TIME_FORMAT_FRAME, in any state. Every frame covers an interval: its own start
// and stop times, or [i, i + 1) frame durations for a frame without times. The
// duration is the end of the last interval, in frames the number of frames; the
// current position is the start of the frame delivered last, or the position set
// when none was. A seek to a position restarts delivery with the frame whose
// interval contains it (flushing downstream when the filter is active); delivery
// ends before the first frame that starts at or after the stop position. Stop and
// Pause again replays from the last position set (0 at first). SetRate (positive,
// finite rates only) keeps the rate for NewSegment; it does not change the time
// stamps.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/BasePin.h"
#include "platform/dshow/CMediaType.h"
#include "platform/dshow/SourceSeeking.h"

struct TestFrame {
  std::vector<BYTE> bytes;
  bool hasTimes = true;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  bool syncPoint = true;
  bool discontinuity = false;
  bool preroll = false;
  // Attached to the sample (a media-type change) when present.
  std::optional<CMediaType> mediaType;
};

// How a seek to position P is announced downstream.
enum class SeekConvention {
  // Time stamps restart at 0 (frame times minus P); the segment starts at P.
  RestartAtZero,
  // Time stamps stay the frames' own; the segment starts at 0.
  AbsoluteTimes,
};

class CTestSource;

class CTestSourcePin final : public CBaseOutputPin, public CSourceSeeking {
 public:
  CTestSourcePin(CTestSource* pFilter, CCritSec* pLock, HRESULT* phr);

  // IMediaSeeking, then the output pin's interfaces.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // A type equal to one of the source's types.
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  // The configured number of buffers (at least what is asked), each large
  // enough for the largest frame.
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;

 private:
  friend class CTestSource;
  // CSourceSeeking
  HRESULT ChangeStart() override;
  HRESULT ChangeStop() override { return S_OK; }  // read at the next start
  HRESULT ChangeRate() override { return S_OK; }  // announced at the next start

  CTestSource* m_pSource;
};

class CTestSource final : public CBaseFilter {
 public:
  // The source offers `type` (more with SetMediaTypes) on its pin "Out".
  explicit CTestSource(const CMediaType& type);
  ~CTestSource() override;

  // Configuration, while stopped.
  void SetMediaTypes(std::vector<CMediaType> types);
  void SetFrames(std::vector<TestFrame> frames);
  // The segment start announced before the first sample of a run that no seek
  // placed (default 0).
  void SetSegmentStart(REFERENCE_TIME start);
  void SetSeekConvention(SeekConvention convention);
  // The length of one frame for TIME_FORMAT_FRAME and for frames without times.
  void SetFrameDuration(REFERENCE_TIME duration);
  void SetBufferCount(LONG count);
  // The streaming thread waits before it delivers anything until ReleaseDelivery.
  void HoldDelivery();
  void ReleaseDelivery();

  // What the streaming thread did in its latest run.
  // The first delivery answer that was not S_OK (or a buffer failure); S_OK otherwise.
  HRESULT LastDeliveryResult() const;
  size_t DeliveredCount() const;  // samples the downstream pin answered with S_OK
  bool EndOfStreamSent() const;
  // True once the latest run has ended (end of stream, a refusal, or a stop)
  // within ms milliseconds.
  bool WaitForStreamEnd(DWORD ms) const;
  // Number of runs the streaming thread started (including seek restarts).
  int RunCount() const;
  // Where the latest seek placed the start, in media time whatever the time format.
  REFERENCE_TIME StartPosition() const;

  CTestSourcePin* OutputPin() const { return m_pPin; }

  // CBaseFilter
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  // Stop ends the streaming thread and waits for it; Pause from stopped starts it.
  HRESULT Stop() override;
  HRESULT Pause() override;

 private:
  friend class CTestSourcePin;

  struct Interval {
    REFERENCE_TIME start;
    REFERENCE_TIME stop;
  };
  Interval IntervalOf(size_t index) const;  // under m_dataLock
  // The pin's duration from the frames, after they or the frame duration changed.
  void UpdateDurationLocked();
  LONG LargestFrame() const;

  void StartThreadLocked();  // m_controlLock held
  void StopThreadLocked(bool flush);
  void Stream(size_t firstIndex, REFERENCE_TIME stopPos, REFERENCE_TIME offset, REFERENCE_TIME segmentStart,
              double rate);

  CCritSec m_csFilter;
  CTestSourcePin* m_pPin = nullptr;  // owned

  // Serialises starting and stopping the streaming thread (not taken by it).
  std::mutex m_controlLock;
  std::thread m_thread;
  std::atomic<std::thread::id> m_streamThreadId{};
  std::atomic<bool> m_stopRequested{false};

  // The pin's seeking state, the configuration and the run's results.
  mutable CCritSec m_dataLock;
  mutable std::condition_variable_any m_dataCv;
  std::vector<CMediaType> m_types;
  std::vector<TestFrame> m_frames;
  REFERENCE_TIME m_segmentStart = 0;
  SeekConvention m_convention = SeekConvention::RestartAtZero;
  REFERENCE_TIME m_frameDuration = 333333;
  LONG m_bufferCount = 2;
  bool m_hold = false;
  bool m_seeked = false;  // a start was set
  // Results of the latest run.
  HRESULT m_lastResult = S_OK;
  size_t m_delivered = 0;
  bool m_eosSent = false;
  bool m_streamDone = true;
  int m_runs = 0;
};
