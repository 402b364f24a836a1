/*
 * Records what arrives at one input pin and plays a renderer's part in state changes, so that a
 * test can examine the stream afterwards. Calls on the pin are handed on to the filter's On
 * methods, which append to the records under m_lock and wake the waits on m_cv. The state methods
 * share m_running, m_eosPending and m_cued with them; these decide when EC_COMPLETE goes out and
 * when a pause counts as complete. m_lock is not recursive, so it is released before SendComplete,
 * which takes it again.
 */
#include "TestSink.h"

#include <chrono>

namespace {

constexpr GUID CLSID_TestSink = {0x4C1E6A11, 0x2B7F, 0x4D3A, {0x9E, 0x51, 0x7A, 0x0C, 0x33, 0xB2, 0x61, 0x02}};

template <class Pred>
bool WaitWithGuard(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, DWORD ms, Pred pred) {
  // INFINITE must not reach wait_for: as a number it is 4294967295 ms, a bound of about 49.7 days
  // rather than none.
  if (ms == INFINITE) {
    cv.wait(lock, pred);
    return true;
  }
  return cv.wait_for(lock, std::chrono::milliseconds(ms), pred);
}

}  // namespace

// ---------------------------------------------------------------------------
// Pin

CTestSinkPin::CTestSinkPin(CTestSink* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseInputPin("CTestSinkPin", pFilter, pLock, phr, u"In"), m_pSink(pFilter) {}

HRESULT CTestSinkPin::CheckMediaType(const CMediaType* pmt) {
  if (pmt == nullptr) return E_POINTER;
  return m_pSink->Accepts(pmt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CTestSinkPin::Receive(IMediaSample* pSample) {
  const HRESULT hr = CBaseInputPin::Receive(pSample);
  // Only a sample the base class answers with S_OK is recorded; any other answer goes back
  // upstream and does not advance the receive index.
  if (hr != S_OK) return hr;
  return m_pSink->OnReceive(pSample);
}

HRESULT CTestSinkPin::EndOfStream() {
  const HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return m_pSink->OnEndOfStream();
}

HRESULT CTestSinkPin::BeginFlush() {
  const HRESULT hr = CBaseInputPin::BeginFlush();
  m_pSink->OnBeginFlush();
  return hr;
}

HRESULT CTestSinkPin::EndFlush() {
  // Recorded before the base class ends the flush, so a sample let in by that call is listed after
  // EndFlush.
  m_pSink->OnEndFlush();
  return CBaseInputPin::EndFlush();
}

HRESULT CTestSinkPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  CBasePin::NewSegment(tStart, tStop, dRate);
  m_pSink->OnNewSegment(tStart, tStop, dRate);
  return S_OK;
}

// ---------------------------------------------------------------------------
// Filter

CTestSink::CTestSink() : CBaseFilter("CTestSink", nullptr, &m_csFilter, CLSID_TestSink) {
  HRESULT hr = S_OK;
  m_pPin = new CTestSinkPin(this, &m_csFilter, &hr);
}

CTestSink::~CTestSink() { delete m_pPin; }

HRESULT CTestSink::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  // The seeking interfaces are answered by m_position, which works through the input pin; the rest
  // goes to the base class.
  if (CLazyPosPassThru::Answers(riid)) return m_position.QueryInterface(GetOwner(), m_pPin, &m_csFilter, riid, ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CTestSink::GetPin(int n) { return n == 0 ? m_pPin : nullptr; }

void CTestSink::SetAcceptedTypes(std::vector<CMediaType> types) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_accepted = std::move(types);
}

void CTestSink::SetReceiveAnswer(HRESULT hr, size_t fromIndex) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_answer = hr;
  m_answerFrom = fromIndex;
}

void CTestSink::SetCueing(bool cueing) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_cueing = cueing;
}

bool CTestSink::Accepts(const AM_MEDIA_TYPE* pmt) const {
  std::lock_guard<std::mutex> guard(m_lock);
  // With a list set, only major type and subtype are compared, so a type with another format
  // block, such as a different picture size, still matches.
  if (m_accepted.empty()) return pmt->majortype == MEDIATYPE_Video;
  for (const CMediaType& t : m_accepted)
    if (t.majortype == pmt->majortype && t.subtype == pmt->subtype) return true;
  return false;
}

// Reads the sample into a record before taking m_lock, then files it and picks the answer in one
// locked step, so index, sample list and event list agree in order.
HRESULT CTestSink::OnReceive(IMediaSample* pSample) {
  TestSinkSample record;
  record.size = pSample->GetSize();
  record.actualLength = pSample->GetActualDataLength();
  BYTE* data = nullptr;
  // The bytes are copied only for a length from 1 to the buffer size; otherwise the record keeps
  // the reported lengths and has no bytes.
  if (SUCCEEDED(pSample->GetPointer(&data)) && data != nullptr && record.actualLength > 0 &&
      record.actualLength <= record.size) {
    record.bytes.assign(data, data + record.actualLength);
  }
  record.timeResult = pSample->GetTime(&record.start, &record.stop);
  record.syncPoint = pSample->IsSyncPoint() == S_OK;
  record.discontinuity = pSample->IsDiscontinuity() == S_OK;
  record.preroll = pSample->IsPreroll() == S_OK;
  AM_MEDIA_TYPE* attached = nullptr;
  if (pSample->GetMediaType(&attached) == S_OK && attached != nullptr) {
    record.mediaType = CMediaType(*attached);
    // GetMediaType hands over an allocated copy, which the caller has to free once the record has
    // its own.
    DeleteMediaType(attached);
  }
  std::lock_guard<std::mutex> guard(m_lock);
  const size_t index = m_receiveCount++;
  // After SetReceiveAnswer(E_FAIL, 2), samples 0 and 1 get S_OK and sample 2 and later ones get
  // E_FAIL. A refused sample is recorded too.
  record.answer = index >= m_answerFrom ? m_answer : S_OK;
  const HRESULT answer = record.answer;
  m_samples.push_back(std::move(record));
  m_events.push_back(SinkEventKind::Sample);
  m_cued = true;
  m_cv.notify_all();
  return answer;
}

HRESULT CTestSink::OnEndOfStream() {
  bool send;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_eosCount;
    m_events.push_back(SinkEventKind::EndOfStream);
    m_eosPending = true;
    m_cued = true;
    // Read in the same locked step that sets m_eosPending. Run sets m_running and reads
    // m_eosPending in one step as well, so when the two calls overlap, whichever comes second sees
    // the other's flag and sends.
    send = m_running;
    m_cv.notify_all();
  }
  // A paused renderer reports the end of its stream when it runs.
  if (send) SendComplete();
  return S_OK;
}

void CTestSink::SendComplete() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Counted before the event goes out, so a test woken by EC_COMPLETE already finds it in
    // CompleteNotifications.
    ++m_completeCount;
  }
  NotifyEvent(EC_COMPLETE, S_OK, 0);
}

void CTestSink::OnBeginFlush() {
  std::lock_guard<std::mutex> guard(m_lock);
  ++m_beginFlushCount;
  m_events.push_back(SinkEventKind::BeginFlush);
  // A flush discards the pending end of stream, so a later Run stays silent until a new one
  // arrives; cueing starts again too.
  m_eosPending = false;
  m_cued = false;
  m_cv.notify_all();
}

void CTestSink::OnEndFlush() {
  std::lock_guard<std::mutex> guard(m_lock);
  ++m_endFlushCount;
  m_events.push_back(SinkEventKind::EndFlush);
  m_cv.notify_all();
}

void CTestSink::OnNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_segments.push_back(TestSinkSegment{tStart, tStop, dRate});
  m_events.push_back(SinkEventKind::Segment);
  m_cv.notify_all();
}

HRESULT CTestSink::Stop() {
  // The base class stops first because the wait in GetState also tests IsStopped; the notify below
  // then wakes a waiter that finds the new state.
  const HRESULT hr = CBaseFilter::Stop();
  std::lock_guard<std::mutex> guard(m_lock);
  m_running = false;
  m_eosPending = false;
  m_cued = false;
  m_cv.notify_all();
  return hr;
}

HRESULT CTestSink::Pause() {
  // Taken before the base class changes the state. Only a pause from stopped has to cue; one from
  // running returns the base class result.
  const bool fromStopped = IsStopped();
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_running = false;
  }
  const HRESULT hr = CBaseFilter::Pause();
  if (FAILED(hr) || !fromStopped || !m_pPin->IsConnected()) return hr;
  // Like a renderer: the pause completes once data has arrived.
  std::lock_guard<std::mutex> guard(m_lock);
  return m_cueing && !m_cued ? S_FALSE : hr;
}

HRESULT CTestSink::Run(REFERENCE_TIME tStart) {
  const HRESULT hr = CBaseFilter::Run(tStart);
  if (FAILED(hr)) return hr;
  bool send;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_running = true;
    // m_eosPending is read but not cleared, so pausing and running again after the end of stream
    // sends EC_COMPLETE again.
    send = m_eosPending;
  }
  if (send) SendComplete();
  return hr;
}

HRESULT CTestSink::GetState(DWORD dwMSecs, FILTER_STATE* State) {
  if (State == nullptr) return E_POINTER;
  const HRESULT hr = CBaseFilter::GetState(dwMSecs, State);
  if (FAILED(hr) || *State != State_Paused) return hr;
  std::unique_lock<std::mutex> lock(m_lock);
  if (!m_cueing) return hr;
  // Paused without data: the transition completes with the first sample.
  const bool cued = WaitWithGuard(m_cv, lock, dwMSecs, [&] { return m_cued || IsStopped(); });
  return cued ? hr : VFW_S_STATE_INTERMEDIATE;
}

std::vector<TestSinkSample> CTestSink::Samples() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_samples;
}

size_t CTestSink::SampleCount() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_samples.size();
}

std::vector<TestSinkSegment> CTestSink::Segments() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_segments;
}

std::vector<SinkEventKind> CTestSink::Events() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_events;
}

int CTestSink::EndOfStreamCount() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_eosCount;
}

int CTestSink::BeginFlushCount() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_beginFlushCount;
}

int CTestSink::EndFlushCount() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_endFlushCount;
}

int CTestSink::CompleteNotifications() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_completeCount;
}

// Empties the records but keeps the configuration and the state flags: an end of stream received
// earlier still makes the next Run send EC_COMPLETE, which then counts as 1.
void CTestSink::ClearRecords() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_samples.clear();
  m_segments.clear();
  m_events.clear();
  m_eosCount = 0;
  m_beginFlushCount = 0;
  m_endFlushCount = 0;
  m_completeCount = 0;
  // The index of SetReceiveAnswer counts from here again, so an answer set from index 2 applies to
  // the third sample after the clear.
  m_receiveCount = 0;
}

bool CTestSink::WaitForSamples(size_t n, DWORD ms) const {
  std::unique_lock<std::mutex> lock(m_lock);
  // The records hold the total since the last clear, so samples that came before this call count
  // and the wait may return at once.
  return WaitWithGuard(m_cv, lock, ms, [&] { return m_samples.size() >= n; });
}

bool CTestSink::WaitForEndOfStream(DWORD ms) const {
  std::unique_lock<std::mutex> lock(m_lock);
  return WaitWithGuard(m_cv, lock, ms, [&] { return m_eosCount > 0; });
}
