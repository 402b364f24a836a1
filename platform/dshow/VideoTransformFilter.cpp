/*
 * Runs each media sample through Transform and delivers the result downstream. Receive passes
 * samples of other streams straight on, counts frames since the last sync point, offers the frame
 * to ShouldSkipFrame, then gets an output buffer, adopts any format attached to it, transforms and
 * delivers. StartStreaming clears the lateness and frame state that AlterQuality and Receive
 * update, before the base class starts.
 */
#include "platform/dshow/VideoTransformFilter.h"

#include "platform/com/ComPtr.h"

CVideoTransformFilter::CVideoTransformFilter(const char* pName, IUnknown* pUnk, REFCLSID clsid)
    : CTransformFilter(pName, pUnk, clsid) {}

CVideoTransformFilter::~CVideoTransformFilter() = default;

BOOL CVideoTransformFilter::ShouldSkipFrame(IMediaSample* /*pIn*/) { return FALSE; }

HRESULT CVideoTransformFilter::StartStreaming() {
  m_itrLate = 0;
  m_nFramesSinceKeyFrame = 0;
  m_bSkipping = FALSE;
  return CTransformFilter::StartStreaming();
}

HRESULT CVideoTransformFilter::Receive(IMediaSample* pSample) {
  AM_SAMPLE2_PROPERTIES* const props = m_pInput->SampleProps();
  if (props->dwStreamId != AM_STREAM_MEDIA) return m_pOutput->Deliver(pSample);

  if (props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT)
    m_nFramesSinceKeyFrame = 0;
  else
    ++m_nFramesSinceKeyFrame;

  if (!m_bNoSkip && ShouldSkipFrame(pSample)) {
    m_bSampleSkipped = TRUE;
    m_bSkipping = TRUE;
    if (!m_bQualityChanged) {
      NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
      m_bQualityChanged = TRUE;
    }
    return S_OK;
  }
  m_bSkipping = FALSE;

  IMediaSample* out = nullptr;
  HRESULT hr = InitializeOutputSample(pSample, &out);
  if (FAILED(hr)) return hr;

  // Downstream may hand out a buffer in a new format (a renderer changing its
  // surface); from now on the output pin's type is that one.
  AM_MEDIA_TYPE* newType = nullptr;
  if (out->GetMediaType(&newType) == S_OK && newType) {
    CMediaType type;
    hr = type.Set(*newType);
    // Set has made its own copy, so the attached type is freed before either result is tested and
    // no path leaks it.
    DeleteMediaType(newType);
    if (SUCCEEDED(hr)) hr = m_pOutput->SetMediaType(&type);
    if (FAILED(hr)) {
      out->Release();
      return AbortPlayback(hr);
    }
  }

  hr = Transform(pSample, out);
  if (hr == S_OK) {
    hr = m_pOutput->Deliver(out);
    m_bSampleSkipped = FALSE;
  } else if (hr == S_FALSE) {
    // S_FALSE from Transform drops the frame: the buffer goes back undelivered and upstream gets
    // S_OK.
    out->Release();
    m_bSampleSkipped = TRUE;
    if (!m_bQualityChanged) {
      NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
      m_bQualityChanged = TRUE;
    }
    return S_OK;
  }
  out->Release();
  return hr;
}

HRESULT CVideoTransformFilter::AlterQuality(Quality q) {
  constexpr REFERENCE_TIME kMaxLate = 300000000;  // 30 s: anything later is hopeless anyway
  // The clamp makes the cast fit: 30 s is 300,000,000 units, below the int limit of 2,147,483,647.
  m_itrLate = static_cast<int>(q.Late > kMaxLate ? kMaxLate : (q.Late < -kMaxLate ? -kMaxLate : q.Late));
  return E_FAIL;
}

HRESULT CVideoTransformFilter::EndFlush() {
  m_itrLate = 0;
  return CTransformFilter::EndFlush();
}

HRESULT CVideoTransformFilter::AbortPlayback(HRESULT hr) {
  NotifyEvent(EC_ERRORABORT, hr, 0);
  if (m_pOutput) m_pOutput->DeliverEndOfStream();
  return hr;
}
