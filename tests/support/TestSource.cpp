/*
 * Delivers a prepared list of frames from a thread of its own and restarts that thread when the
 * position changes. Pause from stopped, or a seek while active, leads to StartThreadLocked, which
 * fixes the first frame, time offset and segment for the run and hands them to Stream.
 * m_controlLock covers starting and stopping and is taken before m_dataLock, which covers frames,
 * seeking state and results. Stream takes only m_dataLock and holds neither while it calls
 * downstream, so Stop can wait for it with m_controlLock held.
 */
#include "TestSource.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

constexpr GUID CLSID_TestSource = {0x4C1E6A10, 0x2B7F, 0x4D3A, {0x9E, 0x51, 0x7A, 0x0C, 0x33, 0xB2, 0x61, 0x01}};
constexpr DWORD kSeekingCaps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                               AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;

}  // namespace

// ---------------------------------------------------------------------------
// Pin

CTestSourcePin::CTestSourcePin(CTestSource* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseOutputPin("CTestSourcePin", pFilter, pLock, phr, u"Out"),
      CSourceSeeking("CTestSourcePin seeking", static_cast<IPin*>(this), phr, &pFilter->m_dataLock),
      m_pSource(pFilter) {
  m_dwSeekingCaps = kSeekingCaps;
}

HRESULT CTestSourcePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IMediaSeeking) return CSourceSeeking::NonDelegatingQueryInterface(riid, ppv);
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CTestSourcePin::CheckMediaType(const CMediaType* pmt) {
  if (pmt == nullptr) return E_POINTER;
  std::lock_guard<CCritSec> guard(m_pSource->m_dataLock);
  for (const CMediaType& t : m_pSource->m_types)
    if (t == *pmt) return S_OK;
  return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CTestSourcePin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (pMediaType == nullptr) return E_POINTER;
  if (iPosition < 0) return E_INVALIDARG;
  std::lock_guard<CCritSec> guard(m_pSource->m_dataLock);
  // VFW_S_NO_MORE_ITEMS is a success code, so a caller has to compare with S_OK to know that a
  // type was written.
  if (static_cast<size_t>(iPosition) >= m_pSource->m_types.size()) return VFW_S_NO_MORE_ITEMS;
  *pMediaType = m_pSource->m_types[static_cast<size_t>(iPosition)];
  return S_OK;
}

HRESULT CTestSourcePin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
  if (pAlloc == nullptr || pRequest == nullptr) return E_POINTER;
  LONG count;
  {
    // The lock is let go before LargestFrame, which takes it itself, and before the call into the
    // allocator.
    std::lock_guard<CCritSec> guard(m_pSource->m_dataLock);
    count = m_pSource->m_bufferCount;
  }
  ALLOCATOR_PROPERTIES want = *pRequest;
  // The request is only ever raised: with m_bufferCount at 2, a request for 1 buffer becomes 2 and
  // a request for 4 stays 4.
  want.cBuffers = std::max(want.cBuffers, count);
  want.cbBuffer = std::max(want.cbBuffer, m_pSource->LargestFrame());
  if (want.cbAlign <= 0) want.cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = pAlloc->SetProperties(&want, &actual);
  if (FAILED(hr)) return hr;
  // An allocator may succeed and still grant less than asked; a smaller buffer would make Stream
  // end the run with VFW_E_BUFFER_OVERFLOW.
  if (actual.cBuffers < want.cBuffers || actual.cbBuffer < want.cbBuffer) return E_FAIL;
  return S_OK;
}

// Runs when the start position has been set. The mark is made first in every case, then a run in
// progress is flushed and replaced by one from the new position; a stopped source just keeps the
// position for its next Pause.
HRESULT CTestSourcePin::ChangeStart() {
  {
    std::lock_guard<CCritSec> guard(m_pSource->m_dataLock);
    // Nothing clears this mark, so after one seek the later runs follow the seek convention and no
    // longer use m_segmentStart.
    m_pSource->m_seeked = true;
  }
  // A seek from the streaming thread itself (a downstream filter reacting to a
  // sample) takes effect at the next start: the thread cannot wait for itself.
  if (std::this_thread::get_id() == m_pSource->m_streamThreadId.load()) return S_OK;
  std::lock_guard<std::mutex> control(m_pSource->m_controlLock);
  if (m_pSource->m_thread.joinable() || m_pSource->IsActive()) {
    m_pSource->StopThreadLocked(true);
    if (m_pSource->IsActive()) m_pSource->StartThreadLocked();
  }
  return S_OK;
}

// ---------------------------------------------------------------------------
// Filter

CTestSource::CTestSource(const CMediaType& type)
    : CBaseFilter("CTestSource", nullptr, &m_csFilter, CLSID_TestSource), m_types{type} {
  HRESULT hr = S_OK;
  m_pPin = new CTestSourcePin(this, &m_csFilter, &hr);
  // The pin has to exist by now, since UpdateDurationLocked writes the duration into it.
  std::lock_guard<CCritSec> guard(m_dataLock);
  UpdateDurationLocked();
}

CTestSource::~CTestSource() {
  {
    std::lock_guard<std::mutex> control(m_controlLock);
    // The thread uses the pin and has to be joined before the pin is deleted; destroying a
    // std::thread that is still joinable would end the process.
    StopThreadLocked(false);
  }
  delete m_pPin;
}

CBasePin* CTestSource::GetPin(int n) { return n == 0 ? m_pPin : nullptr; }

void CTestSource::SetMediaTypes(std::vector<CMediaType> types) {
  std::lock_guard<CCritSec> guard(m_dataLock);
  m_types = std::move(types);
}

void CTestSource::SetFrames(std::vector<TestFrame> frames) {
  std::lock_guard<CCritSec> guard(m_dataLock);
  m_frames = std::move(frames);
  UpdateDurationLocked();
}

void CTestSource::SetSegmentStart(REFERENCE_TIME start) {
  std::lock_guard<CCritSec> guard(m_dataLock);
  m_segmentStart = start;
}

void CTestSource::SetSeekConvention(SeekConvention convention) {
  std::lock_guard<CCritSec> guard(m_dataLock);
  m_convention = convention;
}

void CTestSource::SetFrameDuration(REFERENCE_TIME duration) {
  std::lock_guard<CCritSec> guard(m_dataLock);
  // A duration of 0 or less becomes 1, so the interval of a frame without times is not empty.
  m_frameDuration = duration > 0 ? duration : 1;
  UpdateDurationLocked();
}

void CTestSource::SetBufferCount(LONG count) {
  std::lock_guard<CCritSec> guard(m_dataLock);
  m_bufferCount = std::max<LONG>(count, 1);
}

void CTestSource::HoldDelivery() {
  std::lock_guard<CCritSec> guard(m_dataLock);
  // Stream looks at this once, before its segment. A hold set later in a run leaves that run alone
  // and applies to the next.
  m_hold = true;
}

void CTestSource::ReleaseDelivery() {
  std::lock_guard<CCritSec> guard(m_dataLock);
  m_hold = false;
  m_dataCv.notify_all();
}

HRESULT CTestSource::LastDeliveryResult() const {
  std::lock_guard<CCritSec> guard(m_dataLock);
  return m_lastResult;
}

size_t CTestSource::DeliveredCount() const {
  std::lock_guard<CCritSec> guard(m_dataLock);
  return m_delivered;
}

bool CTestSource::EndOfStreamSent() const {
  std::lock_guard<CCritSec> guard(m_dataLock);
  return m_eosSent;
}

bool CTestSource::WaitForStreamEnd(DWORD ms) const {
  std::unique_lock<CCritSec> lock(m_dataLock);
  // m_streamDone starts out true, so before the first run this returns true at once.
  auto done = [&] { return m_streamDone; };
  if (ms == INFINITE) {
    m_dataCv.wait(lock, done);
    return true;
  }
  return m_dataCv.wait_for(lock, std::chrono::milliseconds(ms), done);
}

int CTestSource::RunCount() const {
  std::lock_guard<CCritSec> guard(m_dataLock);
  return m_runs;
}

REFERENCE_TIME CTestSource::StartPosition() const {
  std::lock_guard<CCritSec> guard(m_dataLock);
  return m_pPin->m_rtStart;
}

CTestSource::Interval CTestSource::IntervalOf(size_t index) const {
  const TestFrame& f = m_frames[index];
  if (f.hasTimes) return {f.start, f.stop};
  const auto i = static_cast<REFERENCE_TIME>(index);
  return {i * m_frameDuration, (i + 1) * m_frameDuration};
}

void CTestSource::UpdateDurationLocked() {
  REFERENCE_TIME end = 0;
  // The maximum, not the last stop, since frames with their own times may be in any order. Three
  // frames without times at 333333 each give a duration of 999999, or 3 in frames.
  for (size_t i = 0; i < m_frames.size(); ++i) end = std::max(end, IntervalOf(i).stop);
  m_pPin->SetFrameDuration(m_frameDuration);
  m_pPin->SetDuration(end, static_cast<LONGLONG>(m_frames.size()));
}

LONG CTestSource::LargestFrame() const {
  std::lock_guard<CCritSec> guard(m_dataLock);
  size_t largest = 1;
  for (const TestFrame& f : m_frames) largest = std::max(largest, f.bytes.size());
  // The types' sample sizes count as well, so the buffers can be larger than the largest frame.
  for (const CMediaType& t : m_types) largest = std::max<size_t>(largest, t.lSampleSize);
  return static_cast<LONG>(largest);
}

HRESULT CTestSource::Pause() {
  std::lock_guard<std::mutex> control(m_controlLock);
  // Read before the base class changes the state: a pause from running must leave the current
  // thread streaming.
  const bool wasStopped = IsStopped();
  const HRESULT hr = CBaseFilter::Pause();
  if (SUCCEEDED(hr) && wasStopped && m_pPin->IsConnected()) {
    StartThreadLocked();
  }
  return hr;
}

HRESULT CTestSource::Stop() {
  std::lock_guard<std::mutex> control(m_controlLock);
  m_stopRequested = true;
  {
    std::lock_guard<CCritSec> guard(m_dataLock);
    m_dataCv.notify_all();  // a held thread lets go
  }
  // Stopping the pin decommits the allocator, which wakes a thread waiting
  // for a buffer; the thread is joined outside the filter lock.
  const HRESULT hr = CBaseFilter::Stop();
  StopThreadLocked(false);
  return hr;
}

// Ends the current run and returns once its thread has finished. With flush, downstream is told to
// begin flushing before the join, so a delivery blocked there can return, and to end it after the
// join, so no sample of the old run follows the flush.
void CTestSource::StopThreadLocked(bool flush) {
  m_stopRequested = true;
  {
    // The flag is set before this lock is taken. A thread in the hold wait has thus either seen it
    // already or is waiting when the notify comes, so the wake-up is not lost.
    std::lock_guard<CCritSec> guard(m_dataLock);
    m_dataCv.notify_all();
  }
  if (flush && m_pPin->IsConnected()) m_pPin->DeliverBeginFlush();
  if (m_thread.joinable()) m_thread.join();
  if (flush && m_pPin->IsConnected()) m_pPin->DeliverEndFlush();
}

void CTestSource::StartThreadLocked() {
  // A run that ended by itself leaves its thread joinable, and assigning to a joinable std::thread
  // ends the process.
  if (m_thread.joinable()) m_thread.join();
  size_t first = 0;
  REFERENCE_TIME stopPos, offset, segmentStart;
  double rate;
  {
    std::lock_guard<CCritSec> guard(m_dataLock);
    const REFERENCE_TIME start = m_pPin->m_rtStart;
    while (first < m_frames.size() && IntervalOf(first).stop <= start) ++first;
    stopPos = m_pPin->m_rtStop;
    if (m_seeked && m_convention == SeekConvention::RestartAtZero) {
      // With a start of 400000, a frame timed 333333 to 666666 is stamped -66667 to 266666: the
      // part before the seek position gets negative time.
      offset = start;
      segmentStart = start;
    } else if (m_seeked) {
      offset = 0;
      segmentStart = 0;
    } else {
      offset = 0;
      segmentStart = m_segmentStart;
    }
    rate = m_pPin->m_dRateSeeking;
    m_lastResult = S_OK;
    m_delivered = 0;
    m_eosSent = false;
    // Cleared before the thread exists, so WaitForStreamEnd cannot return on the previous run's
    // end.
    m_streamDone = false;
    m_pPin->m_rtCurrent = start;
    ++m_runs;
  }
  // Reset only after the old thread was joined above, which otherwise could miss its request to
  // stop.
  m_stopRequested = false;
  m_thread = std::thread(&CTestSource::Stream, this, first, stopPos, offset, segmentStart, rate);
}

void CTestSource::Stream(size_t firstIndex, REFERENCE_TIME stopPos, REFERENCE_TIME offset, REFERENCE_TIME segmentStart,
                         double rate) {
  m_streamThreadId = std::this_thread::get_id();
  auto finish = [&](HRESULT result, bool eos) {
    std::lock_guard<CCritSec> guard(m_dataLock);
    if (FAILED(result) || result == S_FALSE) {
      // Keeps the first result of the run. S_FALSE is tested by name because FAILED does not cover
      // it.
      if (m_lastResult == S_OK) m_lastResult = result;
    }
    m_eosSent = eos;
    m_streamDone = true;
    m_dataCv.notify_all();
  };
  {
    std::unique_lock<CCritSec> lock(m_dataLock);
    // A stop request also ends the hold; otherwise the join in StopThreadLocked would wait until
    // ReleaseDelivery.
    m_dataCv.wait(lock, [&] { return !m_hold || m_stopRequested.load(); });
  }
  if (m_stopRequested) return finish(S_OK, false);

  m_pPin->DeliverNewSegment(segmentStart, stopPos, rate);
  for (size_t i = firstIndex;; ++i) {
    if (m_stopRequested) return finish(S_OK, false);
    TestFrame frame;
    Interval interval{};
    {
      std::lock_guard<CCritSec> guard(m_dataLock);
      if (i >= m_frames.size()) break;
      interval = IntervalOf(i);
      // Compared in the frames' own time, before the offset is taken off, as the stop position is.
      // The first frame at or after it ends the run even if a later one starts earlier.
      if (interval.start >= stopPos) break;
      // Copied so that the lock can be dropped: the calls below may block or come back into the
      // source with a seek.
      frame = m_frames[i];
    }
    IMediaSample* sample = nullptr;
    HRESULT hr = m_pPin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr) || sample == nullptr) return finish(FAILED(hr) ? hr : E_FAIL, false);
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    if (data == nullptr || static_cast<LONG>(frame.bytes.size()) > sample->GetSize()) {
      sample->Release();
      return finish(VFW_E_BUFFER_OVERFLOW, false);
    }
    if (!frame.bytes.empty()) std::memcpy(data, frame.bytes.data(), frame.bytes.size());
    sample->SetActualDataLength(static_cast<LONG>(frame.bytes.size()));
    if (frame.hasTimes) {
      REFERENCE_TIME start = frame.start - offset;
      REFERENCE_TIME stop = frame.stop - offset;
      sample->SetTime(&start, &stop);
    } else {
      // Samples are reused by the allocator, so the times are cleared explicitly rather than left
      // from an earlier frame.
      sample->SetTime(nullptr, nullptr);
    }
    sample->SetSyncPoint(frame.syncPoint ? TRUE : FALSE);
    sample->SetDiscontinuity(frame.discontinuity ? TRUE : FALSE);
    sample->SetPreroll(frame.preroll ? TRUE : FALSE);
    if (frame.mediaType) sample->SetMediaType(&*frame.mediaType);
    hr = m_pPin->Deliver(sample);
    // Gives up this thread's reference whatever the answer was; a downstream filter that keeps the
    // sample holds its own.
    sample->Release();
    if (hr != S_OK) return finish(hr, false);
    std::lock_guard<CCritSec> guard(m_dataLock);
    ++m_delivered;
    // Moves only after S_OK, so a refused frame changes neither the position nor the count.
    m_pPin->m_rtCurrent = interval.start;
  }
  // A stop that came during the last delivery must not be followed by an end of stream.
  if (m_stopRequested) return finish(S_OK, false);
  m_pPin->DeliverEndOfStream();
  // Comes after the end of stream call has returned, so a test released by WaitForStreamEnd knows
  // that the downstream pin has handled it.
  finish(S_OK, true);
}
