/*
 * Takes samples and stream events from upstream, decides whether the stream may accept them, and
 * hands them to the framework filter. Each sample first has its announced format adopted under the
 * filter lock, then goes through the base checks and the filter's Receive under the receive lock.
 * The filter lock is released before the receive lock is taken.
 */
#include "framework/TEVOTransformInputPin.h"

#include "framework/TEVOOutputPin.h"
#include "framework/TEVOTransformFilter.h"

CTEVOTransformInputPin::CTEVOTransformInputPin(const char* pObjectName, CTEVOTransformFilterBase* pFilter, HRESULT* phr,
                                               LPCWSTR pName)
    : CTransformInputPin(pObjectName, pFilter, phr, pName), m_pTevoFilter(pFilter) {}

CTEVOTransformInputPin::~CTEVOTransformInputPin() = default;

HRESULT CTEVOTransformInputPin::CheckMediaType(const CMediaType* pmt) {
  const HRESULT hr = m_pTevoFilter->CheckInputType(pmt);
  // S_FALSE refuses the type as well, so only an exact S_OK goes on to the output check.
  if (hr != S_OK) return hr;
  CTEVODynamicOutputPin* output = m_pTevoFilter->OutputPin();
  if (output && output->IsConnected()) return m_pTevoFilter->CheckTransform(pmt, &output->CurrentMediaType());
  return S_OK;
}

HRESULT CTEVOTransformInputPin::SetMediaType(const CMediaType* pmt) {
  // Names CBasePin directly, past the platform transform pin's own version, so that the filter is
  // told once, by the next line.
  CBasePin::SetMediaType(pmt);
  return m_pTevoFilter->SetMediaType(PINDIR_INPUT, pmt);
}

HRESULT CTEVOTransformInputPin::CheckStreaming() {
  CTEVODynamicOutputPin* output = m_pTevoFilter->OutputPin();
  if (!output || !output->IsConnected()) return VFW_E_NOT_CONNECTED;
  if (IsFlushing()) return S_FALSE;
  if (IsStopped()) return VFW_E_WRONG_STATE;
  if (RunTimeErrorBlocks()) return VFW_E_RUNTIME_ERROR;
  return S_OK;
}

HRESULT CTEVOTransformInputPin::EndOfStream() {
  HRESULT hr;
  if (m_pTevoFilter->ReceiveLock()->IsOwnedByCurrentThread()) {
    // Called from inside Receive (a sample in a format the pin refuses): taking the filter
    // lock under the receive lock would invert the lock order against Stop.
    hr = CheckStreaming();
  } else {
    CAutoLock lock(m_pLock);
    hr = CheckStreaming();
  }
  if (FAILED(hr)) return hr;
  return m_pTevoFilter->EndOfStream();
}

HRESULT CTEVOTransformInputPin::BeginFlush() {
  CAutoLock lock(m_pLock);
  CTEVODynamicOutputPin* output = m_pTevoFilter->OutputPin();
  if (!IsConnected() || !output || !output->IsConnected()) return VFW_E_NOT_CONNECTED;
  // The pin enters the flushing state first, so new samples are turned away before downstream
  // begins to flush.
  const HRESULT hr = CBaseInputPin::BeginFlush();
  if (FAILED(hr)) return hr;
  return m_pTevoFilter->BeginFlush();
}

HRESULT CTEVOTransformInputPin::EndFlush() {
  CAutoLock lock(m_pLock);
  CTEVODynamicOutputPin* output = m_pTevoFilter->OutputPin();
  if (!IsConnected() || !output || !output->IsConnected()) return VFW_E_NOT_CONNECTED;
  // The reverse of BeginFlush: downstream finishes first, and only then does this pin accept
  // samples again.
  const HRESULT hr = m_pTevoFilter->EndFlush();
  if (FAILED(hr)) return hr;
  return CBaseInputPin::EndFlush();
}

void CTEVOTransformInputPin::AdoptAnnouncedType(IMediaSample* pSample) {
  AM_MEDIA_TYPE* announced = nullptr;
  if (pSample->GetMediaType(&announced) != S_OK || !announced) return;
  CMediaType type;
  const HRESULT copied = type.Set(*announced);
  // The announced type is this method's to free; freeing it before the copy's result is tested
  // covers both outcomes.
  DeleteMediaType(announced);
  if (FAILED(copied)) return;  // the receive check decides on the sample as it stands

  CAutoLock lock(m_pLock);
  // An announced type equal to the current one stops here, so the filter is not set up again for
  // it.
  if (CheckStreaming() != S_OK || type == CurrentMediaType() || CheckMediaType(&type) != S_OK) return;
  SetMediaType(&type);
  // The output's connection type follows: what the filter offers for the new input.
  CTEVODynamicOutputPin* output = m_pTevoFilter->OutputPin();
  CMediaType outputType;
  if (output && output->IsConnected() && m_pTevoFilter->GetMediaType(0, &outputType) == S_OK)
    output->SetMediaType(&outputType);
}

HRESULT CTEVOTransformInputPin::Receive(IMediaSample* pSample) {
  if (!pSample) return E_POINTER;
  AdoptAnnouncedType(pSample);
  CAutoLock lock(m_pTevoFilter->ReceiveLock());
  HRESULT hr = CBaseInputPin::Receive(pSample);
  // S_FALSE, as while flushing, also ends the sample here and goes back upstream.
  if (hr == S_OK) hr = m_pTevoFilter->Receive(pSample);
  return hr;
}
