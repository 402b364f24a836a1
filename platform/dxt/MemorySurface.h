#pragma once
// An effect surface in memory, for tests and hosts: Width x Height premultiplied 32-bit
// samples, top row first, rows of Width x 4 bytes, discrete bounds [0, Width) x [0, Height).
//
// Locks: any number of read locks and one read-write lock at a time; a read-write lock
// waits up to its time-out for the one before it to end and is refused after that. Each
// lock lasts as long as its pointer, and a pointer holds a reference to its surface, so the
// surface may be released before its pointers. The generation grows with every read-write
// unlock and every IncrementGenerationId.
//
// The owner (whoever created the surface) reads and writes the samples directly through
// Bytes(); doing so while a pointer writes is the owner's own race to avoid.
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"
#include "platform/dxt/Interfaces.h"

class CDXMemorySurface final : public CUnknown, public IDXSurface {
 public:
  // The largest surface Create makes: 1 GiB of samples.
  static constexpr size_t kMaxBytes = size_t{1} << 30;

  // A zero-filled surface. E_POINTER for a null result; E_INVALIDARG for a width or height
  // below 1 or Width x Height x 4 above kMaxBytes; E_OUTOFMEMORY when the samples cannot be
  // had. On failure *surface is null.
  static HRESULT Create(LONG width, LONG height, ComPtr<CDXMemorySurface>* surface);

  DECLARE_IUNKNOWN
  // IDXSurface and IDXBaseObject besides IUnknown.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IDXBaseObject
  HRESULT GetGenerationId(ULONG* pID) override;
  HRESULT IncrementGenerationId(BOOL bRefresh) override;
  // The bytes of the samples.
  HRESULT GetObjectSize(ULONG* pcbSize) override;

  // IDXSurface
  HRESULT GetBounds(DXBNDS* pBounds) override;
  // Bounds (when given) must be discrete and inside the surface in x and y, else
  // E_INVALIDARG; flags other than DXLOCKF_READ and DXLOCKF_READWRITE, or the read-write
  // pointer's identifier with DXLOCKF_READ, E_INVALIDARG; another identifier E_NOINTERFACE.
  // A read-write lock still held when the time-out ends: HRESULT_FROM_WIN32(ERROR_BUSY).
  HRESULT LockSurface(const DXBNDS* pBounds, ULONG ulTimeOut, DWORD dwFlags, REFIID riid, void** ppPointer,
                      ULONG* pulGenerationId) override;

  // The owner's view of the samples.
  BYTE* Bytes() { return m_pBytes.get(); }
  const BYTE* Bytes() const { return m_pBytes.get(); }
  size_t ByteCount() const { return m_cbBytes; }
  LONG Width() const { return m_lWidth; }
  LONG Height() const { return m_lHeight; }
  size_t RowBytes() const { return static_cast<size_t>(m_lWidth) * sizeof(DXPMSAMPLE); }

  // Locks held now.
  ULONG ReadLockCount();
  bool IsWriteLocked();

 private:
  friend class CDXMemorySurfacePointer;

  CDXMemorySurface(LONG width, LONG height, std::unique_ptr<BYTE[]> bytes, size_t byteCount);
  // A lock ends; the generation grows when a read-write pointer was handed out.
  void Unlock(bool write, bool written = true);

  const LONG m_lWidth;
  const LONG m_lHeight;
  const std::unique_ptr<BYTE[]> m_pBytes;
  const size_t m_cbBytes;

  std::mutex m_csLock;  // guards the lock counts and the generation
  std::condition_variable m_cvUnlocked;
  ULONG m_cReadLocks = 0;
  bool m_bWriteLocked = false;
  ULONG m_dwGeneration = 0;
};
