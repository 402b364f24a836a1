#pragma once
// IMediaSeeking written once: the members an implementing class declares, and a base that
// forwards every call to a target the derived class names.
#include "platform/com/ComPtr.h"
#include "platform/dshow/Interfaces.h"

// The IMediaSeeking members, declared as overrides in the body of an implementing class.
#define DECLARE_IMEDIASEEKING \
  HRESULT GetCapabilities(DWORD* pCapabilities) override; \
  HRESULT CheckCapabilities(DWORD* pCapabilities) override; \
  HRESULT IsFormatSupported(const GUID* pFormat) override; \
  HRESULT QueryPreferredFormat(GUID* pFormat) override; \
  HRESULT GetTimeFormat(GUID* pFormat) override; \
  HRESULT IsUsingTimeFormat(const GUID* pFormat) override; \
  HRESULT SetTimeFormat(const GUID* pFormat) override; \
  HRESULT GetDuration(LONGLONG* pDuration) override; \
  HRESULT GetStopPosition(LONGLONG* pStop) override; \
  HRESULT GetCurrentPosition(LONGLONG* pCurrent) override; \
  HRESULT ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source, const GUID* pSourceFormat) \
      override; \
  HRESULT SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override; \
  HRESULT GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override; \
  HRESULT GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override; \
  HRESULT SetRate(double dRate) override; \
  HRESULT GetRate(double* pdRate) override; \
  HRESULT GetPreroll(LONGLONG* pllPreroll) override;

// IMediaSeeking passed on: every call goes unchanged to the interface SeekingTarget gives,
// and its answer is returned; when SeekingTarget fails, that failure is the answer and
// nothing is called. A derived class overrides the calls it does more for, and supplies
// IUnknown. Nothing here locks: SeekingTarget takes whatever lock its object needs.
class CSeekingForwarder : public IMediaSeeking {
 public:
  HRESULT GetCapabilities(DWORD* pCapabilities) override {
    return Forward(&IMediaSeeking::GetCapabilities, pCapabilities);
  }
  HRESULT CheckCapabilities(DWORD* pCapabilities) override {
    return Forward(&IMediaSeeking::CheckCapabilities, pCapabilities);
  }
  HRESULT IsFormatSupported(const GUID* pFormat) override {
    return Forward(&IMediaSeeking::IsFormatSupported, pFormat);
  }
  HRESULT QueryPreferredFormat(GUID* pFormat) override {
    return Forward(&IMediaSeeking::QueryPreferredFormat, pFormat);
  }
  HRESULT GetTimeFormat(GUID* pFormat) override { return Forward(&IMediaSeeking::GetTimeFormat, pFormat); }
  HRESULT IsUsingTimeFormat(const GUID* pFormat) override {
    return Forward(&IMediaSeeking::IsUsingTimeFormat, pFormat);
  }
  HRESULT SetTimeFormat(const GUID* pFormat) override { return Forward(&IMediaSeeking::SetTimeFormat, pFormat); }
  HRESULT GetDuration(LONGLONG* pDuration) override { return Forward(&IMediaSeeking::GetDuration, pDuration); }
  HRESULT GetStopPosition(LONGLONG* pStop) override { return Forward(&IMediaSeeking::GetStopPosition, pStop); }
  HRESULT GetCurrentPosition(LONGLONG* pCurrent) override {
    return Forward(&IMediaSeeking::GetCurrentPosition, pCurrent);
  }
  HRESULT ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                            const GUID* pSourceFormat) override {
    return Forward(&IMediaSeeking::ConvertTimeFormat, pTarget, pTargetFormat, Source, pSourceFormat);
  }
  HRESULT SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override {
    return Forward(&IMediaSeeking::SetPositions, pCurrent, dwCurrentFlags, pStop, dwStopFlags);
  }
  HRESULT GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override {
    return Forward(&IMediaSeeking::GetPositions, pCurrent, pStop);
  }
  HRESULT GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override {
    return Forward(&IMediaSeeking::GetAvailable, pEarliest, pLatest);
  }
  HRESULT SetRate(double dRate) override { return Forward(&IMediaSeeking::SetRate, dRate); }
  HRESULT GetRate(double* pdRate) override { return Forward(&IMediaSeeking::GetRate, pdRate); }
  HRESULT GetPreroll(LONGLONG* pllPreroll) override { return Forward(&IMediaSeeking::GetPreroll, pllPreroll); }

 protected:
  ~CSeekingForwarder() = default;
  // The interface the calls go to, with a reference the caller releases; on failure
  // *ppTarget is null and the failure is the call's answer.
  virtual HRESULT SeekingTarget(IMediaSeeking** ppTarget) = 0;

 private:
  template <class... Params, class... Args>
  HRESULT Forward(HRESULT (IMediaSeeking::*method)(Params...), Args... args) {
    ComPtr<IMediaSeeking> target;
    const HRESULT hr = SeekingTarget(target.GetAddressOf());
    if (FAILED(hr)) return hr;
    return (target.Get()->*method)(args...);
  }
};
