/*
 * Takes packed video frames from an upstream filter and feeds them to a FrameWriter. The pin hands
 * a sample to OnReceive, which either writes it at once through WriteInline or queues it in
 * m_received for PrepareLoop, whose results PutLoop takes from m_prepared. Format must run after
 * connection and before the first Pause, because it stores the image size that StartThreads and
 * OnReceive rely on. m_inFlight counts accepted items until Done releases them, which is what
 * WaitIdle watches. A failure on whichever thread goes through FailWith, which closes both queues.
 */
#include "MediaSink.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "Cancel.h"
#include "framework/MediaFormat.h"
#include "platform/dshow/Allocator.h"

namespace {

// {6E0B3C52-8E0F-4B51-9C0A-2D9B7A4E1F02}
constexpr CLSID CLSID_HostMediaSink = {0x6E0B3C52, 0x8E0F, 0x4B51, {0x9C, 0x0A, 0x2D, 0x9B, 0x7A, 0x4E, 0x1F, 0x02}};

// An empty result means the subtype is not accepted; CheckMediaType uses it to refuse a
// connection.
std::optional<PackedFormat> FormatOfSubtype(const GUID& subtype) {
  for (PackedFormat f :
       {PackedFormat::YUY2, PackedFormat::UYVY, PackedFormat::RGB24, PackedFormat::IYU2, PackedFormat::Gray8})
    if (FormatInfo(f).subtype == subtype) return f;
  return std::nullopt;
}

// Frames below this size that need no conversion are written on the streaming thread.
constexpr int32_t kInlineBytes = 1 << 21;

// The filter asks for the buffers it needs itself; the sink holds samples on their way
// to the writer, so the allocator grants a few more.
class CSinkAllocator final : public CMemAllocator {
 public:
  explicit CSinkAllocator(HRESULT* phr) : CMemAllocator("CSinkAllocator", nullptr, phr) {}
  HRESULT SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override {
    if (!pRequest) return E_POINTER;
    ALLOCATOR_PROPERTIES want = *pRequest;
    want.cBuffers = std::max(want.cBuffers, CMediaSinkPin::kBuffers);
    want.cbAlign = std::max<LONG>(want.cbAlign, 64);
    return CMemAllocator::SetProperties(&want, pActual);
  }
};

}  // namespace

CMediaSinkPin::CMediaSinkPin(CMediaSink* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseInputPin("CMediaSinkPin", pFilter, pLock, phr, u"In"), m_pSink(pFilter) {}

HRESULT CMediaSinkPin::CheckMediaType(const CMediaType* pmt) {
  if (pmt == nullptr) return E_POINTER;
  if (pmt->majortype != MEDIATYPE_Video || pmt->formattype != FORMAT_VideoInfo || !FormatOfSubtype(pmt->subtype))
    return VFW_E_TYPE_NOT_ACCEPTED;
  FrameLayout layout;
  if (FAILED(DeriveFrameLayout(*pmt, &layout))) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CMediaSinkPin::Receive(IMediaSample* pSample) {
  HRESULT hr = CBaseInputPin::Receive(pSample);
  // Anything but S_OK, including the success code S_FALSE, goes back to the caller without the
  // sample reaching the sink.
  if (hr != S_OK) return hr;
  return m_pSink->OnReceive(pSample);
}

HRESULT CMediaSinkPin::EndOfStream() { return m_pSink->OnEndOfStreamReceived(); }

HRESULT CMediaSinkPin::BeginFlush() {
  const HRESULT hr = CBaseInputPin::BeginFlush();
  // What was received before the flush is written, as it would have been had it been
  // written on the streaming thread.
  m_pSink->WaitIdle();
  return hr;
}

// Creates the allocator on the first call and keeps it in m_pAllocator, so later calls return the
// same object. The caller gets a reference of its own.
HRESULT CMediaSinkPin::GetAllocator(IMemAllocator** ppAllocator) {
  if (!ppAllocator) return E_POINTER;
  *ppAllocator = nullptr;
  CAutoLock lock(m_pLock);
  if (!m_pAllocator) {
    HRESULT hr = S_OK;
    auto* object = new (std::nothrow) CSinkAllocator(&hr);
    if (!object) return E_OUTOFMEMORY;
    ComPtr<IMemAllocator> allocator;
    // The query takes the first reference. If it fails nobody owns the object, hence the plain
    // delete; if it succeeds, Detach moves that reference into m_pAllocator.
    hr = object->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(allocator.GetAddressOf()));
    if (FAILED(hr)) {
      delete object;
      return hr;
    }
    m_pAllocator = allocator.Detach();
  }
  m_pAllocator->AddRef();
  *ppAllocator = m_pAllocator;
  return S_OK;
}

HRESULT CMediaSinkPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) {
  if (!pProps) return E_POINTER;
  pProps->cBuffers = kBuffers;
  pProps->cbAlign = 64;
  return S_OK;
}

CMediaSink::CMediaSink(FrameWriter* writer, FailureSlot* failures, std::string outputName)
    : CBaseFilter("CMediaSink", nullptr, &m_csFilter, CLSID_HostMediaSink),
      m_pWriter(writer),
      m_pFailures(failures),
      m_outputName(std::move(outputName)) {
  HRESULT hr = S_OK;
  m_pPin = new CMediaSinkPin(this, &m_csFilter, &hr);
  // Nothing is taken before the first pause starts the threads.
  m_received.Abort();
  m_prepared.Abort();
}

CMediaSink::~CMediaSink() {
  // The threads use the writer, the queues and the filter's members, so they are joined before
  // anything is torn down.
  StopThreads();
  delete m_pPin;
}

HRESULT CMediaSink::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (CLazyPosPassThru::Answers(riid)) return m_position.QueryInterface(GetOwner(), m_pPin, &m_csFilter, riid, ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CMediaSink::GetPin(int n) { return n == 0 ? m_pPin : nullptr; }

void CMediaSink::SetInputRate(Rational rate, int64_t avgTimePerFrame) {
  m_inputRate = rate;
  m_inputAvgTime = avgTimePerFrame;
}

// Besides returning the format, it caches m_imageSize, which is 0 until then.
SinkFormat CMediaSink::Format() {
  CAutoLock lock(&m_csFilter);
  SinkFormat format;
  const CMediaType& mt = m_pPin->CurrentMediaType();
  BITMAPINFOHEADER bih{};
  ReadBitmapHeader(mt, &bih);
  format.geometry.width = bih.biWidth;
  format.geometry.height = std::abs(bih.biHeight);
  format.geometry.format = FormatOfSubtype(mt.subtype).value_or(PackedFormat::YUY2);
  // Only RGB layouts read a positive height as bottom-up; for the others the sign is dropped.
  format.geometry.bottomUp = FormatInfo(format.geometry.format).isRgb && bih.biHeight > 0;
  // The output's rate: the input's, times the ratio of the frame times (2 at double rate).
  format.rate = m_inputRate;
  const int64_t outTime = AvgTimePerFrameOf(mt);
  if (outTime > 0 && m_inputAvgTime > 0) {
    // With an input frame time of 400000 and an output of 200000 the factor is 2, so 25/1 becomes
    // 50/1. Rounding absorbs truncated frame times: 333667 over 166833 still gives 2.
    const int64_t factor = std::llround(static_cast<double>(m_inputAvgTime) / static_cast<double>(outTime));
    if (factor > 1) format.rate.num *= factor;
  }
  m_geometry = format.geometry;
  m_imageSize = format.geometry.ImageSize();
  return format;
}

HRESULT CMediaSink::OnReceive(IMediaSample* pSample) {
  // Nothing in this class clears m_failed, so one failure ends the sink's intake for good.
  if (m_failed) return E_FAIL;
  BYTE* data = nullptr;
  if (FAILED(pSample->GetPointer(&data)) || data == nullptr || pSample->GetActualDataLength() < m_imageSize) {
    FailWith(m_outputName, "the filter delivered a frame shorter than its format", E_FAIL);
    return E_FAIL;
  }
  Item item;
  item.sample = pSample;
  item.data = data;
  const bool timed = SUCCEEDED(pSample->GetTime(&item.start, &item.stop));
  {
    std::lock_guard<std::mutex> lock(m_idleLock);
    if (!timed) {
      // No time stamps: the frames' places in the run give them.
      const int64_t n = m_written.load() + static_cast<int64_t>(m_inFlight);
      item.start = n * m_inputAvgTime;
      item.stop = item.start + m_inputAvgTime;
    }
    // Counted before the item is queued or written, so WaitIdle cannot see zero while this frame
    // is still on its way.
    ++m_inFlight;
  }
  if (m_inline) {
    const HRESULT hr = WriteInline(item);
    Done(1);
    return hr;
  }
  if (!m_received.Push(item)) {
    // The queue was aborted and did not take the item, so its count is given back here.
    Done(1);
    // Stopping, or the writer failed (and has said why).
    return m_failed ? E_FAIL : S_FALSE;
  }
  return S_OK;
}

HRESULT CMediaSink::OnEndOfStreamReceived() {
  if (m_failed) return S_OK;
  {
    std::lock_guard<std::mutex> lock(m_idleLock);
    // The end marker counts as an item too, so a flush also waits until it has been handled.
    ++m_inFlight;
  }
  if (m_inline) {
    OnEndOfStream();
    Done(1);
    return S_OK;
  }
  Item item;
  // The marker travels through both queues behind the frames, which is what keeps EC_COMPLETE
  // after the last Put.
  item.end = true;
  if (!m_received.Push(item)) Done(1);
  return S_OK;
}

// Does the work of both loops in one call on the streaming thread. Exceptions stop here and become
// E_FAIL, after FailWith has recorded the reason.
HRESULT CMediaSink::WriteInline(const Item& item) {
  try {
    const size_t size = static_cast<size_t>(m_imageSize);
    if (m_pSnapshot) m_pSnapshot->OfferOutput(item.data, size, item.start);
    if (m_pTally) m_pTally->OfferOutput(item.data, size, item.start);
    m_pWriter->Write(item.data, item.start, item.stop);
  } catch (const HostError& e) {
    FailWith(e.What(), e.Why(), E_FAIL);
    return E_FAIL;
  } catch (const std::bad_alloc&) {
    FailWith(m_outputName, "out of memory", E_OUTOFMEMORY);
    return E_FAIL;
  }
  m_written.fetch_add(1, std::memory_order_relaxed);
  return S_OK;
}

void CMediaSink::FailWith(const std::string& what, const std::string& why, HRESULT hr) {
  // The exchange lets only the first failing thread record its reason; later failures cannot
  // overwrite it.
  if (!m_failed.exchange(true) && m_pFailures) m_pFailures->Set(what, why);
  m_received.Abort();
  m_prepared.Abort();
  {
    // m_failed is set before this lock is taken, so a waiter either sees it in its check or is
    // already waiting and gets the notification.
    std::lock_guard<std::mutex> lock(m_idleLock);
    m_idleCv.notify_all();
  }
  NotifyEvent(EC_ERRORABORT, hr, 0);
}

void CMediaSink::Done(size_t items) {
  std::lock_guard<std::mutex> lock(m_idleLock);
  // The count is unsigned and StopThreads may already have zeroed it; the min keeps a late Done(1)
  // at 0 instead of wrapping round.
  m_inFlight -= std::min(items, m_inFlight);
  if (m_inFlight == 0) m_idleCv.notify_all();
}

void CMediaSink::WaitIdle() {
  std::unique_lock<std::mutex> lock(m_idleLock);
  // The wait is cut into 20 ms steps so that CancelRequested is polled even when nothing signals
  // m_idleCv.
  while (m_inFlight > 0 && !m_failed && !m_threadsStopping && !CancelRequested())
    m_idleCv.wait_for(lock, std::chrono::milliseconds(20));
}

void CMediaSink::PrepareLoop() {
  Item item;
  while (m_received.Pop(&item)) {
    if (!item.end) {
      try {
        const size_t size = static_cast<size_t>(m_imageSize);
        if (m_pSnapshot) m_pSnapshot->OfferOutput(item.data, size, item.start);
        if (m_pTally) m_pTally->OfferOutput(item.data, size, item.start);
        // Prepare may return null; the sample and its data pointer then stay in the item for Put
        // to read.
        item.prepared = m_pWriter->Prepare(item.data);
      } catch (const HostError& e) {
        FailWith(e.What(), e.Why(), E_FAIL);
        break;
      } catch (const std::bad_alloc&) {
        FailWith(m_outputName, "out of memory", E_OUTOFMEMORY);
        break;
      }
      // A converted frame no longer needs the filter's buffer.
      if (item.prepared) {
        item.sample.Reset();
        item.data = nullptr;
      }
    }
    // A refused push means the queue was aborted. The item's count is not given back here:
    // StopThreads zeroes it, and WaitIdle also leaves on failure or stop.
    if (!m_prepared.Push(item)) break;
  }
}

void CMediaSink::PutLoop() {
  Item item;
  while (m_prepared.Pop(&item)) {
    if (item.end) {
      OnEndOfStream();
      Done(1);
      // The loop goes on after an end marker, so frames that arrive after a flush are still
      // written.
      continue;
    }
    try {
      m_pWriter->Put(item.data, std::move(item.prepared), item.start, item.stop);
    } catch (const HostError& e) {
      FailWith(e.What(), e.Why(), E_FAIL);
      break;
    } catch (const std::bad_alloc&) {
      FailWith(m_outputName, "out of memory", E_OUTOFMEMORY);
      break;
    }
    // Releases the buffer now; otherwise this local item would hold it until the next Pop replaced
    // it.
    item.sample.Reset();
    // Raised before Done, so the total already includes this frame when WaitIdle sees the count
    // reach zero.
    m_written.fetch_add(1, std::memory_order_relaxed);
    Done(1);
  }
}

void CMediaSink::StartThreads() {
  std::lock_guard<std::mutex> lock(m_threadLock);
  // Threads that are already running are left alone, along with their queues and counts.
  if (m_prepareThread.joinable()) return;
  // A 720x576 YUY2 frame has 829440 bytes, under the limit of 2097152, and is written inline if
  // the writer does not convert; 1920x1080 has 4147200 and uses the threads.
  m_inline = m_pWriter->Discards() || (!m_pWriter->Converts() && m_imageSize < kInlineBytes);
  {
    std::lock_guard<std::mutex> idle(m_idleLock);
    m_inFlight = 0;
    m_threadsStopping = false;
  }
  if (m_inline) return;
  // Both queues were left aborted by the constructor or the last stop; without the reset the loops
  // would end at their first Pop.
  m_received.Reset();
  m_prepared.Reset();
  m_prepareThread = std::thread(&CMediaSink::PrepareLoop, this);
  m_putThread = std::thread(&CMediaSink::PutLoop, this);
}

// Can be called repeatedly, as Stop and the destructor do. The queues are aborted before the joins
// because a loop blocked in Push or Pop would otherwise never return.
void CMediaSink::StopThreads() {
  std::lock_guard<std::mutex> lock(m_threadLock);
  {
    std::lock_guard<std::mutex> idle(m_idleLock);
    m_threadsStopping = true;
    m_idleCv.notify_all();
  }
  m_received.Abort();
  m_prepared.Abort();
  if (m_prepareThread.joinable()) m_prepareThread.join();
  if (m_putThread.joinable()) m_putThread.join();
  // What is still queued is dropped; its samples go back to the filter's allocator.
  m_received.Take();
  m_prepared.Take();
  std::lock_guard<std::mutex> idle(m_idleLock);
  m_inFlight = 0;
}

// The flags change under m_runLock, which Run also takes: either this call sees the sink running,
// or Run finds the end pending. The event is sent after the lock is released.
void CMediaSink::OnEndOfStream() {
  bool send;
  {
    std::lock_guard<std::mutex> lock(m_runLock);
    m_eosSeen = true;
    m_eosPending = true;
    send = m_running;
  }
  // A paused renderer reports the end of its stream when it runs.
  if (send) NotifyEvent(EC_COMPLETE, S_OK, 0);
}

HRESULT CMediaSink::Pause() {
  // Only a start from the stopped state needs threads, and they are ready before the base class
  // changes state; pausing a running sink keeps them.
  if (IsStopped()) StartThreads();
  return CBaseFilter::Pause();
}

HRESULT CMediaSink::Stop() {
  const HRESULT hr = CBaseFilter::Stop();
  // Outside the filter lock: the threads may be telling the graph of an event.
  StopThreads();
  std::lock_guard<std::mutex> lock(m_runLock);
  m_running = false;
  // Forgets an end that was not yet reported, so the next Run does not announce the previous
  // stream's end.
  m_eosPending = false;
  return hr;
}

HRESULT CMediaSink::Run(REFERENCE_TIME tStart) {
  const HRESULT hr = CBaseFilter::Run(tStart);
  if (FAILED(hr)) return hr;
  bool send;
  {
    std::lock_guard<std::mutex> lock(m_runLock);
    m_running = true;
    send = m_eosPending;
  }
  if (send) NotifyEvent(EC_COMPLETE, S_OK, 0);
  return hr;
}
