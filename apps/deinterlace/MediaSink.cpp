#include "MediaSink.h"

#include <cmath>
#include <cstring>

#include "framework/MediaFormat.h"

namespace {

// {6E0B3C52-8E0F-4B51-9C0A-2D9B7A4E1F02}
constexpr CLSID CLSID_HostMediaSink = {0x6E0B3C52, 0x8E0F, 0x4B51, {0x9C, 0x0A, 0x2D, 0x9B, 0x7A, 0x4E, 0x1F, 0x02}};

std::optional<PackedFormat> FormatOfSubtype(const GUID& subtype) {
  for (PackedFormat f : {PackedFormat::YUY2, PackedFormat::UYVY, PackedFormat::RGB24, PackedFormat::IYU2, PackedFormat::Gray8})
    if (FormatInfo(f).subtype == subtype) return f;
  return std::nullopt;
}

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
  if (hr != S_OK) return hr;
  return m_pSink->OnReceive(pSample);
}

HRESULT CMediaSinkPin::EndOfStream() {
  m_pSink->OnEndOfStream();
  return S_OK;
}

CMediaSink::CMediaSink(FrameWriter* writer, FailureSlot* failures, std::string outputName)
    : CBaseFilter("CMediaSink", nullptr, &m_csFilter, CLSID_HostMediaSink),
      m_pWriter(writer),
      m_pFailures(failures),
      m_outputName(std::move(outputName)) {
  HRESULT hr = S_OK;
  m_pPin = new CMediaSinkPin(this, &m_csFilter, &hr);
}

CMediaSink::~CMediaSink() {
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

SinkFormat CMediaSink::Format() {
  CAutoLock lock(&m_csFilter);
  SinkFormat format;
  const CMediaType& mt = m_pPin->CurrentMediaType();
  BITMAPINFOHEADER bih{};
  ReadBitmapHeader(mt, &bih);
  format.geometry.width = bih.biWidth;
  format.geometry.height = std::abs(bih.biHeight);
  format.geometry.format = FormatOfSubtype(mt.subtype).value_or(PackedFormat::YUY2);
  format.geometry.bottomUp = FormatInfo(format.geometry.format).isRgb && bih.biHeight > 0;
  // The output's rate: the input's, times the ratio of the frame times (2 at double rate).
  format.rate = m_inputRate;
  const int64_t outTime = AvgTimePerFrameOf(mt);
  if (outTime > 0 && m_inputAvgTime > 0) {
    const int64_t factor = std::llround(static_cast<double>(m_inputAvgTime) / static_cast<double>(outTime));
    if (factor > 1) format.rate.num *= factor;
  }
  m_geometry = format.geometry;
  m_imageSize = format.geometry.ImageSize();
  return format;
}

HRESULT CMediaSink::OnReceive(IMediaSample* pSample) {
  if (m_failed) return E_FAIL;
  BYTE* data = nullptr;
  if (FAILED(pSample->GetPointer(&data)) || data == nullptr || pSample->GetActualDataLength() < m_imageSize) {
    m_failed = true;
    if (m_pFailures) m_pFailures->Set(m_outputName, "the filter delivered a frame shorter than its format");
    NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
    return E_FAIL;
  }
  REFERENCE_TIME start = 0, stop = 0;
  if (FAILED(pSample->GetTime(&start, &stop))) {
    const int64_t n = m_written.load();
    start = n * m_inputAvgTime;
    stop = start + m_inputAvgTime;
  }
  try {
    if (m_pSnapshot) m_pSnapshot->OfferOutput(data, static_cast<size_t>(m_imageSize), start);
    if (m_pTally) m_pTally->OfferOutput(data, static_cast<size_t>(m_imageSize), start);
    m_pWriter->Write(data, start, stop);
  } catch (const HostError& e) {
    m_failed = true;
    if (m_pFailures) m_pFailures->Set(e.What(), e.Why());
    NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
    return E_FAIL;
  } catch (const std::bad_alloc&) {
    m_failed = true;
    if (m_pFailures) m_pFailures->Set(m_outputName, "out of memory");
    NotifyEvent(EC_ERRORABORT, E_OUTOFMEMORY, 0);
    return E_FAIL;
  }
  m_written.fetch_add(1, std::memory_order_relaxed);
  return S_OK;
}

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

HRESULT CMediaSink::Stop() {
  const HRESULT hr = CBaseFilter::Stop();
  std::lock_guard<std::mutex> lock(m_runLock);
  m_running = false;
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
