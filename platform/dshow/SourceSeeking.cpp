/*
 * Implements IMediaSeeking for a source that does its own positioning. Start, stop, current
 * position and duration are kept as 100 ns media times; values in the caller's format pass through
 * ToMediaTime on the way in and FromMediaTime on the way out. One lock guards this state and is
 * taken again by nested calls, so it must allow re-entry by the same thread. SetPositions and
 * SetRate store the new values first, then leave their locked block and call ChangeStop,
 * ChangeStart or ChangeRate to act on them.
 */
#include "platform/dshow/SourceSeeking.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using Wide = __int128;

// Products of two 64-bit values are formed in 128 bits, so one range check on the final result is
// enough.
bool Fits(Wide v) { return v >= std::numeric_limits<LONGLONG>::min() && v <= std::numeric_limits<LONGLONG>::max(); }

// a / b rounded down, b > 0.
Wide FloorDiv(Wide a, Wide b) {
  // Integer division cuts toward zero: -7 / 2 gives -3 with a remainder, and the step down makes
  // it -4.
  Wide q = a / b;
  if (a % b != 0 && a < 0) --q;
  return q;
}

// a / b rounded to nearest, halves away from zero, b > 0.
Wide RoundDiv(Wide a, Wide b) { return a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b); }

bool Add(LONGLONG a, LONGLONG b, LONGLONG* out) { return !__builtin_add_overflow(a, b, out); }

}  // namespace

// A lock passed in is shared, not owned, and must outlive this object.
CSourceSeeking::CSourceSeeking(const char* pName, IUnknown* pUnk, HRESULT* phr, CCritSec* pLock)
    : CUnknown(pName, pUnk, phr), m_pLock(pLock != nullptr ? pLock : &m_csOwn) {}

HRESULT CSourceSeeking::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// ---------------------------------------------------------------------------
// Frames and conversions

HRESULT CSourceSeeking::SetFrameDuration(LONGLONG llNumerator, LONGLONG llDenominator) {
  // Both must be positive because FrameStart divides by the denominator and FrameAt by the
  // numerator. A refused pair leaves the old one in force.
  if (llNumerator <= 0 || llDenominator <= 0) return E_INVALIDARG;
  CAutoLock lock(m_pLock);
  m_llFrameNumerator = llNumerator;
  m_llFrameDenominator = llDenominator;
  return S_OK;
}

void CSourceSeeking::SetDuration(REFERENCE_TIME rtDuration, LONGLONG llFrames) {
  CAutoLock lock(m_pLock);
  // This has to come before m_rtDuration changes, as the test compares the stop with the old
  // duration. With stop and duration both 50, a new duration of 80 moves the stop to 80; a stop of
  // 30 would stay 30.
  if (StopIsEnd()) m_rtStop = rtDuration;
  m_rtDuration = rtDuration;
  m_llFrames = llFrames;
}

bool CSourceSeeking::StopIsEnd() const {
  CAutoLock lock(m_pLock);
  return m_rtStop == m_rtDuration;
}

// The start is worked out from the frame number, not by adding up rounded lengths, so no error
// builds up. With a frame length of 1001000/3 units, frames 1, 2 and 3 start at 333667, 667333 and
// 1001000.
bool CSourceSeeking::FrameStart(LONGLONG llFrame, REFERENCE_TIME* prt) const {
  const Wide start = RoundDiv(Wide{llFrame} * m_llFrameNumerator, m_llFrameDenominator);
  if (!Fits(start)) return false;
  *prt = static_cast<REFERENCE_TIME>(start);
  return true;
}

bool CSourceSeeking::FrameAt(REFERENCE_TIME rt, LONGLONG* pllFrame) const {
  // The estimate from the exact quotient is off by at most one frame, since a frame's
  // start is rounded by less than a unit.
  auto start = [&](Wide n) { return RoundDiv(n * m_llFrameNumerator, m_llFrameDenominator); };
  // Finds the last frame whose rounded start is not after rt. With a length of 1001000/3 and rt
  // 667333, the quotient 2001999 / 1001000 gives 1, but frame 2 starts at exactly 667333, so the
  // second loop steps up to 2.
  Wide n = FloorDiv(Wide{rt} * m_llFrameDenominator, m_llFrameNumerator);
  while (start(n) > rt) --n;
  while (start(n + 1) <= rt) ++n;
  if (!Fits(n)) return false;
  *pllFrame = static_cast<LONGLONG>(n);
  return true;
}

HRESULT CSourceSeeking::ToMediaTime(LONGLONG llValue, const GUID& format, REFERENCE_TIME* prtOut) const {
  if (format == TIME_FORMAT_MEDIA_TIME) {
    *prtOut = llValue;
    return S_OK;
  }
  // A frame number is refused while FramesOffered is false or when its start does not fit 64 bits.
  if (format == TIME_FORMAT_FRAME && FramesOffered()) return FrameStart(llValue, prtOut) ? S_OK : E_INVALIDARG;
  return E_INVALIDARG;
}

HRESULT CSourceSeeking::FromMediaTime(REFERENCE_TIME rtValue, const GUID& format, LONGLONG* pllOut) const {
  if (format == TIME_FORMAT_MEDIA_TIME) {
    *pllOut = rtValue;
    return S_OK;
  }
  // Gives the frame that contains the time: with a length of 1001000/3, time 500000 is frame 1.
  // Frame numbers survive the trip to media time and back as long as a frame lasts at least one
  // unit.
  if (format == TIME_FORMAT_FRAME && FramesOffered()) return FrameAt(rtValue, pllOut) ? S_OK : E_INVALIDARG;
  return E_INVALIDARG;
}

// ---------------------------------------------------------------------------
// Capabilities and formats

HRESULT CSourceSeeking::GetCapabilities(DWORD* pCapabilities) {
  if (pCapabilities == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  *pCapabilities = m_dwSeekingCaps;
  return S_OK;
}

HRESULT CSourceSeeking::CheckCapabilities(DWORD* pCapabilities) {
  if (pCapabilities == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  const DWORD asked = *pCapabilities;
  *pCapabilities = asked & m_dwSeekingCaps;
  // Tested first so that asking for nothing gives S_OK. Asking for bits 0x5 when only 0x1 is held
  // writes back 0x1 and gives S_FALSE; no match at all gives E_FAIL.
  if (*pCapabilities == asked) return S_OK;
  return *pCapabilities == 0 ? E_FAIL : S_FALSE;
}

HRESULT CSourceSeeking::IsFormatSupported(const GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (*pFormat == TIME_FORMAT_MEDIA_TIME) return S_OK;
  return *pFormat == TIME_FORMAT_FRAME && FramesOffered() ? S_OK : S_FALSE;
}

HRESULT CSourceSeeking::QueryPreferredFormat(GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  *pFormat = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

HRESULT CSourceSeeking::GetTimeFormat(GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  *pFormat = m_oTimeFormat;
  return S_OK;
}

HRESULT CSourceSeeking::IsUsingTimeFormat(const GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  return m_oTimeFormat == *pFormat ? S_OK : S_FALSE;
}

HRESULT CSourceSeeking::SetTimeFormat(const GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  // An unsupported format gives S_FALSE, which SUCCEEDED would accept, hence the comparison with
  // S_OK.
  if (IsFormatSupported(pFormat) != S_OK) return E_INVALIDARG;
  // The stored positions need no conversion, since they are media times whatever the format.
  m_oTimeFormat = *pFormat;
  return S_OK;
}

HRESULT CSourceSeeking::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                          const GUID* pSourceFormat) {
  if (pTarget == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  // A null format means the current one. The reference may then point at m_oTimeFormat itself, so
  // the lock stays held through both conversions.
  const GUID& target = pTargetFormat != nullptr ? *pTargetFormat : m_oTimeFormat;
  const GUID& source = pSourceFormat != nullptr ? *pSourceFormat : m_oTimeFormat;
  REFERENCE_TIME media = 0;
  const HRESULT hr = ToMediaTime(Source, source, &media);
  if (FAILED(hr)) return hr;
  return FromMediaTime(media, target, pTarget);
}

// ---------------------------------------------------------------------------
// Positions

HRESULT CSourceSeeking::GetDuration(LONGLONG* pDuration) {
  if (pDuration == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (!Has(AM_SEEKING_CanGetDuration)) return E_NOTIMPL;
  // A known frame count is given as it is, because deriving it can fall short: three frames of
  // 1001000/3 with a duration noted as 1000000 would convert to 2. A negative m_llFrames means the
  // count is unknown.
  if (m_oTimeFormat == TIME_FORMAT_FRAME && m_llFrames >= 0) {
    *pDuration = m_llFrames;
    return S_OK;
  }
  return FromMediaTime(m_rtDuration, m_oTimeFormat, pDuration);
}

HRESULT CSourceSeeking::GetStopPosition(LONGLONG* pStop) {
  if (pStop == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (StopUnknown()) return E_NOTIMPL;
  return FromMediaTime(m_rtStop, m_oTimeFormat, pStop);
}

HRESULT CSourceSeeking::GetCurrentPosition(LONGLONG* pCurrent) {
  if (pCurrent == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (!Has(AM_SEEKING_CanGetCurrentPos)) return E_NOTIMPL;
  return FromMediaTime(m_rtCurrent, m_oTimeFormat, pCurrent);
}

HRESULT CSourceSeeking::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  CAutoLock lock(m_pLock);
  if (pCurrent != nullptr) {
    const HRESULT hr = FromMediaTime(CurrentLocked(), m_oTimeFormat, pCurrent);
    if (FAILED(hr)) return hr;
  }
  // The current position may already have been written when the stop fails.
  if (pStop != nullptr) {
    if (StopUnknown()) return E_NOTIMPL;
    return FromMediaTime(m_rtStop, m_oTimeFormat, pStop);
  }
  return S_OK;
}

HRESULT CSourceSeeking::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  CAutoLock lock(m_pLock);
  // Zero needs no conversion, as frame 0 starts at time 0.
  if (pEarliest != nullptr) *pEarliest = 0;
  if (pLatest != nullptr) return FromMediaTime(m_rtDuration, m_oTimeFormat, pLatest);
  return S_OK;
}

HRESULT CSourceSeeking::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) {
  const DWORD currentMode = dwCurrentFlags & AM_SEEKING_PositioningBitsMask;
  const DWORD stopMode = dwStopFlags & AM_SEEKING_PositioningBitsMask;
  const bool setStart = currentMode != AM_SEEKING_NoPositioning;
  const bool setStop = stopMode != AM_SEEKING_NoPositioning;
  if ((setStart && pCurrent == nullptr) || (setStop && pStop == nullptr)) return E_POINTER;
  // Incremental means measured from the start position, so it applies to a stop only.
  if (currentMode == AM_SEEKING_IncrementalPositioning) return E_INVALIDARG;
  {
    CAutoLock lock(m_pLock);
    // All work is done on local copies, so a failure in either half leaves both stored positions
    // as they were.
    REFERENCE_TIME start = m_rtStart;
    REFERENCE_TIME stop = m_rtStop;
    REFERENCE_TIME value = 0;
    if (setStart) {
      HRESULT hr = ToMediaTime(*pCurrent, m_oTimeFormat, &value);
      if (FAILED(hr)) return hr;
      const REFERENCE_TIME current = CurrentLocked();
      if (currentMode == AM_SEEKING_RelativePositioning) {
        if (!Add(current, value, &start)) return E_INVALIDARG;
      } else {
        start = value;
      }
      // A relative seek past the beginning lands on it: from 20000000, a move of -30000000 gives
      // 0, not -10000000.
      start = std::max<REFERENCE_TIME>(start, 0);
      // Compared after the clamp; seeking to the current position itself is not a backward move.
      if (!Has(AM_SEEKING_CanSeekBackwards) && start < current) return E_NOTIMPL;
    }
    if (setStop) {
      HRESULT hr = ToMediaTime(*pStop, m_oTimeFormat, &value);
      if (FAILED(hr)) return hr;
      // A relative stop counts from the old stop, an incremental one from the start just worked
      // out: start 50000000 with an increment of 20000000 stops at 70000000.
      if (stopMode == AM_SEEKING_AbsolutePositioning) {
        stop = value;
      } else if (!Add(stopMode == AM_SEEKING_RelativePositioning ? m_rtStop : start, value, &stop)) {
        return E_INVALIDARG;
      }
    }
    if (setStart) {
      m_rtStart = start;
      m_rtCurrent = start;
    }
    if (setStop) m_rtStop = stop;
    // The times are written back even when their position was not changed.
    if ((dwCurrentFlags & AM_SEEKING_ReturnTime) && pCurrent != nullptr)
      FromMediaTime(m_rtStart, m_oTimeFormat, pCurrent);
    // What goes back is the stored position, so a clamped start is returned as 0.
    if ((dwStopFlags & AM_SEEKING_ReturnTime) && pStop != nullptr) FromMediaTime(m_rtStop, m_oTimeFormat, pStop);
  }
  HRESULT hr = S_OK;
  // The block above has released its lock, so a hook may wait for another thread that needs it.
  // Both new positions are already stored when the first hook runs.
  if (setStop) hr = ChangeStop();
  if (setStart) {
    // Runs even when ChangeStop failed, but the earlier failure is the one returned. Neither
    // failure restores the old positions.
    const HRESULT started = ChangeStart();
    if (SUCCEEDED(hr)) hr = started;
  }
  return hr;
}

// ---------------------------------------------------------------------------
// Rate

HRESULT CSourceSeeking::SetRate(double dRate) {
  // Written as a negated comparison so that NaN is refused along with zero and negative rates.
  if (!(dRate > 0.0) || !std::isfinite(dRate)) return E_INVALIDARG;
  {
    CAutoLock lock(m_pLock);
    m_dRateSeeking = dRate;
  }
  // Called after the lock is released, as in SetPositions; the new rate stays stored even if this
  // fails.
  return ChangeRate();
}

HRESULT CSourceSeeking::GetRate(double* pdRate) {
  if (pdRate == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  *pdRate = m_dRateSeeking;
  return S_OK;
}

HRESULT CSourceSeeking::GetPreroll(LONGLONG* pllPreroll) {
  // The answer is a constant and reads no shared state, so no lock is taken.
  if (pllPreroll == nullptr) return E_POINTER;
  *pllPreroll = 0;
  return S_OK;
}
