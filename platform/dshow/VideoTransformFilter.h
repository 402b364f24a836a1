#pragma once
// The video flavour of the transform filter. It keeps the lateness reported by
// quality messages and offers the frame-skipping hook, but this platform's
// version never skips: ShouldSkipFrame is false unless a derived filter says
// otherwise, and quality is left to the renderer.
#include "platform/dshow/TransformFilter.h"

class CVideoTransformFilter : public CTransformFilter {
 public:
  CVideoTransformFilter(const char* pName, IUnknown* pUnk, REFCLSID clsid);
  ~CVideoTransformFilter() override;

  // As the transform filter's, with two additions: a frame for which
  // ShouldSkipFrame is true is dropped (S_OK, EC_QUALITY_CHANGE once per run), and
  // an output buffer that arrives with a media type attached (downstream changed
  // the format) makes that type the output pin's type before Transform runs.
  HRESULT Receive(IMediaSample* pSample) override;
  // Keeps q.Late (clamped to 30 s) and answers E_FAIL: the renderer should handle
  // quality itself.
  HRESULT AlterQuality(Quality q) override;
  // Forgets the lateness, then the transform filter's EndFlush.
  HRESULT EndFlush() override;
  HRESULT StartStreaming() override;

  // Sends EC_ERRORABORT with hr, delivers end of stream, returns hr.
  HRESULT AbortPlayback(HRESULT hr);
  // False here: frames are never skipped for lateness.
  virtual BOOL ShouldSkipFrame(IMediaSample* pIn);

 protected:
  int m_itrLate = 0;               // lateness of the last quality message, 100 ns
  int m_nFramesSinceKeyFrame = 0;  // frames since the last sync point
  BOOL m_bSkipping = FALSE;
  BOOL m_bNoSkip = FALSE;
};
