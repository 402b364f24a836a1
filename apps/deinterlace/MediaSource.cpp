#include "MediaSource.h"

#include <algorithm>
#include <cstring>

namespace {

// {6E0B3C52-8E0F-4B51-9C0A-2D9B7A4E1F01}
constexpr CLSID CLSID_HostMediaSource = {0x6E0B3C52, 0x8E0F, 0x4B51, {0x9C, 0x0A, 0x2D, 0x9B, 0x7A, 0x4E, 0x1F, 0x01}};
constexpr DWORD kSeekingCaps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                               AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
// Frames at least this large are read ahead on a thread of their own.
constexpr LONG kReadAheadBytes = 1 << 21;

}  // namespace

// ---------------------------------------------------------------------------
// Pin

CMediaSourcePin::CMediaSourcePin(CMediaSource* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseOutputPin("CMediaSourcePin", pFilter, pLock, phr, u"Out"),
      CSourceSeeking("CMediaSourcePin seeking", static_cast<IPin*>(this), phr, &pFilter->m_dataLock),
      m_pSource(pFilter) {
  const SourceInfo& info = pFilter->m_info;
  // An input that cannot seek still moves forwards, by reading on.
  m_dwSeekingCaps = info.seekable ? kSeekingCaps : (AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanSeekForwards);
  if (pFilter->DurationKnown()) {
    m_dwSeekingCaps |= AM_SEEKING_CanGetDuration;
    SetDuration(pFilter->Duration(), info.frameCount);
  } else {
    m_dwSeekingCaps &= ~DWORD{AM_SEEKING_CanGetDuration};
  }
  SetFrameDuration(10000000 * info.rate.den, info.rate.num);
}

HRESULT CMediaSourcePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IMediaSeeking) return CSourceSeeking::NonDelegatingQueryInterface(riid, ppv);
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CMediaSourcePin::CheckMediaType(const CMediaType* pmt) {
  if (pmt == nullptr) return E_POINTER;
  return *pmt == m_pSource->m_type ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CMediaSourcePin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (pMediaType == nullptr) return E_POINTER;
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  *pMediaType = m_pSource->m_type;
  return S_OK;
}

HRESULT CMediaSourcePin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
  if (pAlloc == nullptr || pRequest == nullptr) return E_POINTER;
  ALLOCATOR_PROPERTIES want = *pRequest;
  want.cBuffers = std::max(want.cBuffers, CMediaSource::kSourceBuffers);
  want.cbBuffer = std::max<LONG>(want.cbBuffer, m_pSource->m_info.geometry.ImageSize());
  // Aligned buffers let the row kernels and the reads run at full speed.
  want.cbAlign = std::max<LONG>(want.cbAlign, 64);
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = pAlloc->SetProperties(&want, &actual);
  if (FAILED(hr)) return hr;
  if (actual.cBuffers < 1 || actual.cbBuffer < m_pSource->m_info.geometry.ImageSize()) return E_FAIL;
  return S_OK;
}

HRESULT CMediaSourcePin::ChangeStart() {
  // A seek from the streaming thread itself takes effect at the next start: the thread
  // cannot wait for itself.
  if (std::this_thread::get_id() == m_pSource->m_streamThreadId.load()) return S_OK;
  std::lock_guard<std::mutex> control(m_pSource->m_controlLock);
  if (!m_pSource->IsActive()) return S_OK;
  m_pSource->StopThreadsLocked(true);
  return SUCCEEDED(m_pSource->StartThreadsLocked()) ? S_OK : E_FAIL;
}

// ---------------------------------------------------------------------------
// Filter

CMediaSource::CMediaSource(std::unique_ptr<FrameReader> reader, FailureSlot* failures, std::string inputName)
    : CBaseFilter("CMediaSource", nullptr, &m_csFilter, CLSID_HostMediaSource),
      m_reader(std::move(reader)),
      m_info(m_reader->Info()),
      m_type(MakePackedMediaType(m_info.geometry, m_info.rate)),
      m_pFailures(failures),
      m_inputName(std::move(inputName)) {
  HRESULT hr = S_OK;
  m_pPin = new CMediaSourcePin(this, &m_csFilter, &hr);
}

CMediaSource::~CMediaSource() {
  {
    std::lock_guard<std::mutex> control(m_controlLock);
    StopThreadsLocked(false);
  }
  delete m_pPin;
}

CBasePin* CMediaSource::GetPin(int n) { return n == 0 ? m_pPin : nullptr; }

void CMediaSource::SetFrameLimit(int64_t frames) {
  std::lock_guard<CCritSec> guard(m_dataLock);
  m_frameLimit = std::max<int64_t>(frames, 0);
}

void CMediaSource::SetSnapshotFrame(int64_t index, SnapshotBoard* board) {
  std::lock_guard<CCritSec> guard(m_dataLock);
  m_snapshotIndex = index;
  m_pSnapshot = board;
}

int64_t CMediaSource::ExpectedFrames() const {
  std::lock_guard<CCritSec> guard(m_dataLock);
  int64_t total = -1;
  if (DurationKnown()) {
    const REFERENCE_TIME stop = std::min(m_pPin->m_rtStop, Duration());
    const int64_t last = stop > 0 ? FrameAtTime(stop - 1, m_info.rate) + 1 : 0;
    total = std::max<int64_t>(0, std::min(last, m_info.frameCount) - FrameAtTime(m_pPin->m_rtStart, m_info.rate));
  }
  if (m_frameLimit > 0) total = total < 0 ? m_frameLimit : std::min(total, m_frameLimit);
  return total;
}

REFERENCE_TIME CMediaSource::Duration() const {
  return DurationKnown() ? FrameStartTime(m_info.frameCount, m_info.rate) : 0;
}

HRESULT CMediaSource::Pause() {
  std::lock_guard<std::mutex> control(m_controlLock);
  const bool wasStopped = IsStopped();
  HRESULT hr = CBaseFilter::Pause();
  if (SUCCEEDED(hr) && wasStopped && m_pPin->IsConnected()) {
    hr = StartThreadsLocked();
    if (FAILED(hr)) CBaseFilter::Stop();
  }
  return hr;
}

HRESULT CMediaSource::Stop() {
  std::lock_guard<std::mutex> control(m_controlLock);
  m_stopRequested = true;
  m_queue.Abort();
  // Stopping the pin decommits the allocator, which wakes a reading thread that waits
  // for a buffer; the threads are joined outside the filter lock.
  const HRESULT hr = CBaseFilter::Stop();
  StopThreadsLocked(false);
  return hr;
}

void CMediaSource::Fail(const std::string& what, const std::string& why) {
  if (m_pFailures) m_pFailures->Set(what, why);
  NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
}

void CMediaSource::StopThreadsLocked(bool flush) {
  m_stopRequested = true;
  m_queue.Abort();
  m_reader->Interrupt(true);
  if (flush && m_pPin->IsConnected()) m_pPin->DeliverBeginFlush();
  // A reading thread waiting for a buffer that the streaming thread will never hand back
  // is woken by the decommit of a stop, or by the samples the queue gives back (the
  // streaming thread's end takes them out).
  if (m_deliverThread.joinable()) m_deliverThread.join();
  if (m_readThread.joinable()) m_readThread.join();
  m_queue.Take();
  m_reader->Interrupt(false);
  if (flush && m_pPin->IsConnected()) m_pPin->DeliverEndFlush();
}

HRESULT CMediaSource::StartThreadsLocked() {
  REFERENCE_TIME start, stopPos;
  double rate;
  bool reposition;
  {
    std::lock_guard<CCritSec> guard(m_dataLock);
    start = m_pPin->m_rtStart;
    // A stop at the end reads to the input's real end, whatever its header claims.
    stopPos = m_pPin->StopIsEnd() ? INT64_MAX : m_pPin->m_rtStop;
    rate = m_pPin->m_dRateSeeking;
    reposition = m_positioned || start > 0;
    m_positioned = true;
    if (m_pSnapshot) m_pSnapshot->Reset();
    if (m_pTally) m_pTally->Reset();
  }
  REFERENCE_TIME segmentStart = 0;
  if (reposition) {
    try {
      segmentStart = m_reader->SeekTo(start);
    } catch (const HostError& e) {
      if (m_pFailures) m_pFailures->Set(e.What(), e.Why());
      return E_FAIL;
    }
  }
  {
    std::lock_guard<CCritSec> guard(m_dataLock);
    m_pPin->m_rtCurrent = segmentStart;
    m_firstFrame = FrameAtTime(segmentStart, m_info.rate);
  }
  m_queue.Reset();
  m_failed = false;
  m_delivered = 0;
  m_stopRequested = false;
  // Large frames are read ahead on a thread of their own, overlapping the filter's work;
  // small ones are read where they are used.
  m_inlineRead = m_info.geometry.ImageSize() < kReadAheadBytes;
  if (!m_inlineRead) m_readThread = std::thread(&CMediaSource::ReadLoop, this, segmentStart, stopPos);
  m_deliverThread = std::thread(&CMediaSource::DeliverLoop, this, segmentStart, stopPos, rate);
  return S_OK;
}

CMediaSource::ReadStep CMediaSource::ReadOne(ReadState& state) {
  if (m_stopRequested || (state.limit > 0 && state.index >= state.limit)) return ReadStep::End;
  const LONG imageSize = m_info.geometry.ImageSize();
  ComPtr<IMediaSample> sample;
  HRESULT hr = m_pPin->GetDeliveryBuffer(sample.GetAddressOf(), nullptr, nullptr, 0);
  if (FAILED(hr) || !sample) return ReadStep::Stopped;  // decommitted: the run is stopping
  if (m_stopRequested) return ReadStep::Stopped;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  if (data == nullptr || sample->GetSize() < imageSize) {
    Fail(m_inputName, "the sample buffers are too small for the frames");
    return ReadStep::Failed;
  }
  FrameTimes times;
  bool got = false;
  try {
    got = m_reader->ReadFrame(data, &times);
  } catch (const HostError& e) {
    if (m_stopRequested) return ReadStep::Stopped;  // the stop interrupted the read
    Fail(e.What(), e.Why());
    return ReadStep::Failed;
  } catch (const std::bad_alloc&) {
    Fail(m_inputName, "out of memory");
    return ReadStep::Failed;
  }
  if (!got || times.start >= state.stopPos) return ReadStep::End;
  REFERENCE_TIME start = times.start - state.segmentStart;
  REFERENCE_TIME stop = std::max(times.stop, times.start + 1) - state.segmentStart;
  sample->SetTime(&start, &stop);
  sample->SetSyncPoint(TRUE);
  sample->SetDiscontinuity(state.index == 0 ? TRUE : FALSE);
  sample->SetActualDataLength(imageSize);
  if (state.index == state.snapshotIndex && state.board)
    state.board->SetInput(data, static_cast<size_t>(imageSize), FrameTimes{start, stop});
  if (state.index == state.snapshotIndex + 1 && state.board) state.board->SetNextStart(start);
  if (m_pTally) m_pTally->OfferInput(data, static_cast<size_t>(imageSize), start, stop);
  ++state.index;
  state.sample = std::move(sample);
  state.interlaced = times.interlaced;
  return ReadStep::Frame;
}

CMediaSource::ReadState CMediaSource::MakeReadState(REFERENCE_TIME segmentStart, REFERENCE_TIME stopPos) {
  ReadState state;
  std::lock_guard<CCritSec> guard(m_dataLock);
  state.limit = m_frameLimit;
  state.snapshotIndex = m_snapshotIndex;
  state.board = m_pSnapshot;
  state.segmentStart = segmentStart;
  state.stopPos = stopPos;
  return state;
}

void CMediaSource::ReadLoop(REFERENCE_TIME segmentStart, REFERENCE_TIME stopPos) {
  ReadState state = MakeReadState(segmentStart, stopPos);
  ReadStep step;
  while ((step = ReadOne(state)) == ReadStep::Frame) {
    // Refused once the streaming thread has ended, or a stop was asked for.
    if (!m_queue.Push(QueuedFrame{std::move(state.sample), state.interlaced})) {
      step = ReadStep::Stopped;
      break;
    }
  }
  m_failed = step != ReadStep::End;
  m_queue.Push(QueuedFrame{});
}

void CMediaSource::DeliverLoop(REFERENCE_TIME segmentStart, REFERENCE_TIME stopPos, double rate) {
  m_streamThreadId = std::this_thread::get_id();
  m_pPin->DeliverNewSegment(segmentStart, stopPos, rate);
  bool endOfStream = false;
  ReadState state = MakeReadState(segmentStart, stopPos);
  for (;;) {
    QueuedFrame frame;
    if (m_inlineRead) {
      // Small frames: read on this thread, so the filter finds them in this core's cache.
      const ReadStep step = ReadOne(state);
      if (step != ReadStep::Frame) {
        endOfStream = step == ReadStep::End;
        break;
      }
      frame = QueuedFrame{std::move(state.sample), state.interlaced};
    } else {
      if (!m_queue.Pop(&frame)) break;  // a stop was asked for
      if (!frame.sample) {
        endOfStream = !m_failed;
        break;
      }
    }
    REFERENCE_TIME start = 0, stop = 0;
    frame.sample->GetTime(&start, &stop);
    if (m_deliveryHook) m_deliveryHook(frame.interlaced);
    const HRESULT hr = m_pPin->Deliver(frame.sample.Get());
    frame.sample.Reset();
    if (hr != S_OK) break;  // downstream refused: it has reported why
    m_delivered.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard<CCritSec> guard(m_dataLock);
    m_pPin->m_rtCurrent = start + segmentStart;
  }
  // No more deliveries: the reading thread stops too, and gets back the samples it
  // is waiting for.
  m_queue.Abort();
  m_queue.Take();
  if (endOfStream && !m_stopRequested) {
    m_pPin->DeliverEndOfStream();
  } else {
    m_stopRequested = true;
  }
  m_streamThreadId = std::thread::id();
}
