/*
 * Keeps premultiplied samples in one zero-filled heap block and hands out counted pointers to
 * rectangles of it. LockSurface checks the request, records the lock under m_csLock and builds a
 * CDXMemorySurfacePointer, whose destructor ends the lock through Unlock. The mutex guards only
 * the lock state and the generation, and is not held while samples are copied. Writers exclude
 * each other through m_bWriteLocked and m_cvUnlocked, while readers are merely counted. A caller
 * moves to a row, then reads or writes runs, which advance the pixel when asked.
 */
#include "platform/dxt/MemorySurface.h"

#include <chrono>
#include <cstring>
#include <new>

#include "platform/win32/WinError.h"

// A pointer into one locked area of a memory surface: the area's origin and size, the current
// row and pixel. Every move and run is checked against the area before a byte is touched.
class CDXMemorySurfacePointer final : public CUnknown, public IDXARGBReadWritePtr {
 public:
  // The caller must already have recorded the lock and checked the rectangle, since nothing is
  // tested here and the destructor unlocks unconditionally.
  CDXMemorySurfacePointer(CDXMemorySurface* surface, bool write, LONG left, LONG top, LONG width, LONG height)
      : CUnknown("CDXMemorySurfacePointer", nullptr),
        m_pSurface(surface),
        m_bWrite(write),
        m_lLeft(left),
        m_lTop(top),
        m_lWidth(width),
        m_lHeight(height) {}
  // The body runs before the members are destroyed, so m_pSurface still keeps the surface alive
  // throughout Unlock, even when this pointer holds the last reference.
  ~CDXMemorySurfacePointer() override { m_pSurface->Unlock(m_bWrite); }

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IDXARGBReadPtr) return GetInterface(static_cast<IDXARGBReadPtr*>(this), ppv);
    // A pointer from a read lock does not reveal the writing interface, so a reader cannot turn
    // into a writer by querying for it.
    if (riid == IID_IDXARGBReadWritePtr && m_bWrite) return GetInterface(static_cast<IDXARGBReadWritePtr*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT MoveToRow(ULONG y) override {
    // Rows count from the top of the locked area, not of the surface: an area of height 10 takes 0
    // to 9.
    if (y >= static_cast<ULONG>(m_lHeight)) return E_INVALIDARG;
    m_lRow = static_cast<LONG>(y);
    m_lPixel = 0;
    return S_OK;
  }

  HRESULT UnpackPremult(DXPMSAMPLE* pSamples, ULONG cSamples, BOOL bMove) override {
    BYTE* at = nullptr;
    const HRESULT hr = Run(pSamples, cSamples, bMove, &at);
    if (hr == S_OK && cSamples != 0) std::memcpy(pSamples, at, static_cast<size_t>(cSamples) * sizeof(DXPMSAMPLE));
    return hr;
  }

  HRESULT PackPremult(const DXPMSAMPLE* pSamples, ULONG cSamples, BOOL bMove) override {
    if (!m_bWrite) return E_ACCESSDENIED;
    BYTE* at = nullptr;
    const HRESULT hr = Run(pSamples, cSamples, bMove, &at);
    if (hr == S_OK && cSamples != 0) std::memcpy(at, pSamples, static_cast<size_t>(cSamples) * sizeof(DXPMSAMPLE));
    return hr;
  }

 private:
  // Where a run of cSamples from the current pixel lies, the pixel moved past it when asked.
  HRESULT Run(const void* samples, ULONG cSamples, BOOL bMove, BYTE** at) {
    // A null buffer is refused even for a run of no samples.
    if (!samples) return E_POINTER;
    // m_lPixel never exceeds m_lWidth, so the difference cannot go negative and the cast is sound.
    // Once a run has reached the end of the row the rest is 0, and only empty runs pass until
    // MoveToRow is called.
    if (cSamples > static_cast<ULONG>(m_lWidth - m_lPixel)) return E_INVALIDARG;
    // Area coordinates become surface coordinates before scaling to bytes. In a surface 8 wide, an
    // area at left 2, top 1 with row 3 and pixel 4 gives ((1 + 3) * 8 + 2 + 4) * 4 = 152.
    const size_t offset = (static_cast<size_t>(m_lTop + m_lRow) * static_cast<size_t>(m_pSurface->Width()) +
                           static_cast<size_t>(m_lLeft + m_lPixel)) *
                          sizeof(DXPMSAMPLE);
    *at = m_pSurface->Bytes() + offset;
    // Without bMove the position stays, so a caller can unpack a run, change it and pack it back
    // to the same place.
    if (bMove) m_lPixel += static_cast<LONG>(cSamples);
    return S_OK;
  }

  const ComPtr<CDXMemorySurface> m_pSurface;
  const bool m_bWrite;
  const LONG m_lLeft, m_lTop, m_lWidth, m_lHeight;
  LONG m_lRow = 0;
  LONG m_lPixel = 0;
};

CDXMemorySurface::CDXMemorySurface(LONG width, LONG height, std::unique_ptr<BYTE[]> bytes, size_t byteCount)
    : CUnknown("CDXMemorySurface", nullptr),
      m_lWidth(width),
      m_lHeight(height),
      m_pBytes(std::move(bytes)),
      m_cbBytes(byteCount) {}

HRESULT CDXMemorySurface::Create(LONG width, LONG height, ComPtr<CDXMemorySurface>* surface) {
  if (!surface) return E_POINTER;
  *surface = nullptr;
  // This must come before the casts below, which would turn a negative size into a huge one.
  if (width < 1 || height < 1) return E_INVALIDARG;
  // Both factors are below 2^31, so the product of three cannot wrap a 64-bit size.
  const uint64_t bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * sizeof(DXPMSAMPLE);
  // The limit itself is allowed: 16384 x 16384 x 4 is exactly 2^30 bytes.
  if (bytes > kMaxBytes) return E_INVALIDARG;
  // The trailing parentheses zero the block; without them the samples would start out
  // indeterminate.
  std::unique_ptr<BYTE[]> samples(new (std::nothrow) BYTE[static_cast<size_t>(bytes)]());
  if (!samples) return E_OUTOFMEMORY;
  try {
    *surface =
        ComPtr<CDXMemorySurface>(new CDXMemorySurface(width, height, std::move(samples), static_cast<size_t>(bytes)));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CDXMemorySurface::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IDXSurface) return GetInterface(static_cast<IDXSurface*>(this), ppv);
  if (riid == IID_IDXBaseObject) return GetInterface(static_cast<IDXBaseObject*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CDXMemorySurface::GetGenerationId(ULONG* pID) {
  if (!pID) return E_POINTER;
  std::lock_guard<std::mutex> lock(m_csLock);
  *pID = m_dwGeneration;
  return S_OK;
}

HRESULT CDXMemorySurface::IncrementGenerationId(BOOL /*bRefresh*/) {
  std::lock_guard<std::mutex> lock(m_csLock);
  ++m_dwGeneration;
  return S_OK;
}

HRESULT CDXMemorySurface::GetObjectSize(ULONG* pcbSize) {
  if (!pcbSize) return E_POINTER;
  *pcbSize = static_cast<ULONG>(m_cbBytes);  // at most kMaxBytes
  return S_OK;
}

HRESULT CDXMemorySurface::GetBounds(DXBNDS* pBounds) {
  if (!pBounds) return E_POINTER;
  *pBounds = DXBNDS{};
  pBounds->eType = DXBT_DISCRETE;
  pBounds->u.D[DXB_X] = {0, m_lWidth};
  pBounds->u.D[DXB_Y] = {0, m_lHeight};
  // Z and T are one unit thick, as the surface is a single flat image.
  pBounds->u.D[DXB_Z] = {0, 1};
  pBounds->u.D[DXB_T] = {0, 1};
  return S_OK;
}

HRESULT CDXMemorySurface::LockSurface(const DXBNDS* pBounds, ULONG ulTimeOut, DWORD dwFlags, REFIID riid,
                                      void** ppPointer, ULONG* pulGenerationId) {
  if (!ppPointer) return E_POINTER;
  *ppPointer = nullptr;
  if (dwFlags != DXLOCKF_READ && dwFlags != DXLOCKF_READWRITE) return E_INVALIDARG;
  const bool write = dwFlags == DXLOCKF_READWRITE;
  if (riid == IID_IDXARGBReadWritePtr) {
    if (!write) return E_INVALIDARG;
  } else if (riid != IID_IDXARGBReadPtr) {
    return E_NOINTERFACE;
  }
  LONG left = 0, top = 0, width = m_lWidth, height = m_lHeight;
  if (pBounds) {
    // The type is checked first because it tells which union member holds the edges.
    if (pBounds->eType != DXBT_DISCRETE) return E_INVALIDARG;
    const DXDBND x = pBounds->u.D[DXB_X], y = pBounds->u.D[DXB_Y];
    // Empty and reversed ranges are refused as well as those outside. On a surface 100 wide, [90,
    // 100) passes and gives width 10, while [90, 101) fails. Z and T are not looked at.
    if (x.Min < 0 || x.Min >= x.Max || x.Max > m_lWidth || y.Min < 0 || y.Min >= y.Max || y.Max > m_lHeight)
      return E_INVALIDARG;
    left = x.Min, top = y.Min, width = x.Max - x.Min, height = y.Max - y.Min;
  }

  ULONG generation = 0;
  {
    std::unique_lock<std::mutex> lock(m_csLock);
    if (write) {
      const auto free = [this] { return !m_bWriteLocked; };
      // Infinity needs its own branch, since as a plain number of milliseconds it would run out
      // after about 49 days. A time-out of 0 tests the condition once and gives up at once if
      // another writer holds the lock.
      if (ulTimeOut == DXTIMEOUT_INFINITE) {
        m_cvUnlocked.wait(lock, free);
      } else if (!m_cvUnlocked.wait_for(lock, std::chrono::milliseconds(ulTimeOut), free)) {
        return HRESULT_FROM_WIN32(ERROR_BUSY);
      }
      m_bWriteLocked = true;
    } else {
      ++m_cReadLocks;
    }
    generation = m_dwGeneration;
  }

  ComPtr<CDXMemorySurfacePointer> pointer;
  try {
    pointer = ComPtr<CDXMemorySurfacePointer>(new CDXMemorySurfacePointer(this, write, left, top, width, height));
  } catch (const std::bad_alloc&) {
    // No pointer exists to end the lock, so it is undone here. Passing false keeps the generation
    // unchanged, as nothing was written.
    Unlock(write, false);
    return E_OUTOFMEMORY;
  }
  // The caller gets a reference of its own; the local one goes at return, leaving the lock's life
  // to the caller.
  const HRESULT hr = pointer->NonDelegatingQueryInterface(riid, ppPointer);
  if (SUCCEEDED(hr) && pulGenerationId) *pulGenerationId = generation;
  return hr;
}

void CDXMemorySurface::Unlock(bool write, bool written) {
  {
    std::lock_guard<std::mutex> lock(m_csLock);
    if (write) {
      m_bWriteLocked = false;
      // The number grows in the same critical section that frees the lock, so the next writer
      // already sees the new generation.
      if (written) ++m_dwGeneration;
    } else {
      --m_cReadLocks;
    }
  }
  // Only writers wait and only one can proceed, so waking one is enough. Notifying after the mutex
  // is released spares that thread from blocking on it again.
  if (write) m_cvUnlocked.notify_one();
}

// A snapshot: other threads may change the count before the caller looks at it.
ULONG CDXMemorySurface::ReadLockCount() {
  std::lock_guard<std::mutex> lock(m_csLock);
  return m_cReadLocks;
}

bool CDXMemorySurface::IsWriteLocked() {
  std::lock_guard<std::mutex> lock(m_csLock);
  return m_bWriteLocked;
}
