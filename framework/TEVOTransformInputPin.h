#pragma once
// The framework's transform input pin "XForm In": the platform transform input pin, but
// reaching the output pin, the locks and the negotiation through the framework filter.
#include "platform/dshow/TransformFilter.h"

class CTEVOTransformFilterBase;

class CTEVOTransformInputPin : public CTransformInputPin {
 public:
  CTEVOTransformInputPin(const char* pObjectName, CTEVOTransformFilterBase* pFilter, HRESULT* phr, LPCWSTR pName);
  ~CTEVOTransformInputPin() override;

  // The filter's CheckInputType; when it is S_OK and the output is connected, the
  // filter's CheckTransform against the output type.
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  // Stores the type, then the filter's SetMediaType(PINDIR_INPUT).
  HRESULT SetMediaType(const CMediaType* pmt) override;
  // In this order: output unconnected VFW_E_NOT_CONNECTED, flushing S_FALSE, filter
  // stopped VFW_E_WRONG_STATE, a recorded run-time error VFW_E_RUNTIME_ERROR, S_OK.
  HRESULT CheckStreaming() override;

  // The streaming check under the filter lock (not taken when the calling thread is inside
  // Receive, which holds the receive lock); any success (S_FALSE while flushing too) goes
  // on to the filter's EndOfStream, called with no pin lock held.
  HRESULT EndOfStream() override;
  // Under the filter lock; VFW_E_NOT_CONNECTED unless both pins are connected.
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  // A sample announcing a format the pin accepts first makes it the connection's type;
  // then, under the receive lock, the base pin's checks and (on S_OK) the filter's Receive.
  HRESULT Receive(IMediaSample* pSample) override;

 private:
  // A dynamic format change from upstream: the announced type, when the pin accepts it,
  // becomes the input's connection type (so the size limits, the next streaming start and
  // reconnections use it) and the output's type becomes the filter's offer for it. Under
  // the filter lock, before the receive lock is taken (the lock order); the base pin's
  // check that follows then finds the type current.
  void AdoptAnnouncedType(IMediaSample* pSample);

  CTEVOTransformFilterBase* m_pTevoFilter;
};
