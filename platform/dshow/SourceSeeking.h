#pragma once
// IMediaSeeking for the output pin of a source filter. The object keeps the stream's
// duration, start, stop and rate, answers every query from them, and calls ChangeStart,
// ChangeStop and ChangeRate when a caller changes them, so that the source only has to
// move its delivery.
//
// Time formats: TIME_FORMAT_MEDIA_TIME always; TIME_FORMAT_FRAME once the source gives
// the length of a frame (SetFrameDuration), as a fraction of 100 ns units so that rates
// such as 30000/1001 convert exactly. Frame n starts at n frame lengths rounded to the
// nearest unit (halves away from zero); a time belongs to the frame whose interval
// [start(n), start(n + 1)) holds it, so a frame's start converts back to that frame.
// A value that does not fit 64 bits after conversion is E_INVALIDARG.
//
// What the capabilities (m_dwSeekingCaps) change:
// - without AM_SEEKING_CanGetDuration the length is unknown: GetDuration is E_NOTIMPL,
//   and so is GetStopPosition while the stop is still the end of the stream;
// - with AM_SEEKING_CanGetCurrentPos the source keeps m_rtCurrent (the position it has
//   delivered up to): GetCurrentPosition and GetPositions report it and relative seeks
//   start from it; without, GetCurrentPosition is E_NOTIMPL and the current position of
//   GetPositions and of relative seeks is m_rtStart, the latest seek;
// - without AM_SEEKING_CanSeekBackwards a start before the current position is E_NOTIMPL.
//
// Positions: a start below 0 becomes 0; a stop before the start is kept as given (the
// run is then empty). AM_SEEKING_IncrementalPositioning places the stop relative to the
// new start and is E_INVALIDARG for the start. A rate that is not positive and finite is
// refused (E_INVALIDARG).
//
// Locking: every member is read and written under *m_pLock, which the source shares
// for its own streaming state. The Change virtuals run after it is released (ChangeStop
// before ChangeStart, so that a restart at the new start sees the new stop), so they may
// stop and restart a streaming thread that takes the lock; SetPositions and SetRate
// return their result.
#include "platform/com/ComObject.h"
#include "platform/dshow/Interfaces.h"
#include "platform/dshow/MediaSeeking.h"
#include "platform/dshow/MediaTypes.h"
#include "platform/dshow/Sync.h"

// The largest time: a stop that is the end of a stream of unknown length.
inline constexpr REFERENCE_TIME MAX_TIME = 0x7FFFFFFFFFFFFFFF;

class CSourceSeeking : public IMediaSeeking, public CUnknown {
 public:
  DECLARE_IUNKNOWN
  // IMediaSeeking, then the rest from CUnknown.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IMediaSeeking, answered from the members:
  // - CheckCapabilities: S_OK when every asked capability is there, S_FALSE for some,
  //   E_FAIL for none; *pCapabilities keeps the ones there;
  // - QueryPreferredFormat: TIME_FORMAT_MEDIA_TIME;
  // - SetTimeFormat: any supported format, in any state; E_INVALIDARG for the others;
  // - GetDuration in frames: the source's frame count when it gave one, else the converted
  //   length;
  // - ConvertTimeFormat: a null format is the current one;
  // - GetPositions, GetAvailable (0 and the duration): either pointer may be null;
  // - GetPreroll: 0.
  DECLARE_IMEDIASEEKING

 protected:
  // pUnk: the object whose IUnknown this one's interface uses (the pin), or null for
  // an object of its own. pLock: the lock of the members; null gives the object one of
  // its own.
  CSourceSeeking(const char* pName, IUnknown* pUnk, HRESULT* phr, CCritSec* pLock);

  // Called after the start (ChangeStart), the stop (ChangeStop) or the rate
  // (ChangeRate) was changed, without m_pLock held.
  virtual HRESULT ChangeStart() = 0;
  virtual HRESULT ChangeStop() = 0;
  virtual HRESULT ChangeRate() = 0;

  // The length of one frame: llNumerator / llDenominator 100 ns units, both positive
  // (else E_INVALIDARG and nothing changes). Offers TIME_FORMAT_FRAME.
  HRESULT SetFrameDuration(LONGLONG llNumerator, LONGLONG llDenominator = 1);
  // The stream's length, and its frame count when the source counts frames (-1: the
  // length converted). A stop at the end of the stream moves to the new end.
  void SetDuration(REFERENCE_TIME rtDuration, LONGLONG llFrames = -1);
  // True while the stop is the end of the stream (none set, or set to the end).
  bool StopIsEnd() const;

  // A value in `format` <-> media time; E_INVALIDARG for a format not supported or a
  // result out of range. Under m_pLock.
  HRESULT ToMediaTime(LONGLONG llValue, const GUID& format, REFERENCE_TIME* prtOut) const;
  HRESULT FromMediaTime(REFERENCE_TIME rtValue, const GUID& format, LONGLONG* pllOut) const;

  REFERENCE_TIME m_rtDuration = MAX_TIME;
  REFERENCE_TIME m_rtStart = 0;
  REFERENCE_TIME m_rtStop = MAX_TIME;
  double m_dRateSeeking = 1.0;
  DWORD m_dwSeekingCaps = AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanSeekAbsolute |
                          AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
  CCritSec* m_pLock;
  // With AM_SEEKING_CanGetCurrentPos: the position delivery has reached, kept by the
  // source; a seek sets it to the new start.
  REFERENCE_TIME m_rtCurrent = 0;

 private:
  bool FramesOffered() const { return m_llFrameNumerator > 0; }
  bool Has(DWORD capability) const { return (m_dwSeekingCaps & capability) != 0; }
  // The stop is the end of a stream whose length nobody knows.
  bool StopUnknown() const { return !Has(AM_SEEKING_CanGetDuration) && StopIsEnd(); }
  REFERENCE_TIME CurrentLocked() const { return Has(AM_SEEKING_CanGetCurrentPos) ? m_rtCurrent : m_rtStart; }
  bool FrameStart(LONGLONG llFrame, REFERENCE_TIME* prt) const;
  bool FrameAt(REFERENCE_TIME rt, LONGLONG* pllFrame) const;

  CCritSec m_csOwn;  // the lock when none is given
  GUID m_oTimeFormat = TIME_FORMAT_MEDIA_TIME;
  LONGLONG m_llFrameNumerator = 0;  // 0: no frame format
  LONGLONG m_llFrameDenominator = 1;
  LONGLONG m_llFrames = -1;  // the source's frame count, -1 when not given
};
