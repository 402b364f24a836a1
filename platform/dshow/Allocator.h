#pragma once
// Memory allocators: a fixed set of samples handed out by GetBuffer and returned
// when their last reference goes.
//
// Lifecycle: SetProperties (only while decommitted with every sample back) ->
// Commit (allocates) -> GetBuffer/release ... -> Decommit. Decommit wakes every
// blocked GetBuffer (VFW_E_NOT_COMMITTED) and frees the memory once the last
// outstanding sample is back. A committed allocator keeps a reference to itself
// so that it outlives the samples it has handed out.
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/com/ComObject.h"
#include "platform/dshow/Interfaces.h"
#include "platform/dshow/MediaSample.h"

class CBaseAllocator : public CUnknown, public IMemAllocator {
 public:
  // bEvent and fEnableReleaseCallback are accepted for the platform's signature;
  // waiting never needs an event here and release callbacks are not offered.
  CBaseAllocator(const char* pName, IUnknown* pUnk, HRESULT* phr, BOOL bEvent = TRUE,
                 BOOL fEnableReleaseCallback = FALSE);
  ~CBaseAllocator() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IMemAllocator
  // Records the request as given (no rounding): VFW_E_ALREADY_COMMITTED while
  // committed, VFW_E_BUFFERS_OUTSTANDING while samples are still out, E_INVALIDARG
  // for negative values.
  HRESULT SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;
  HRESULT GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
  // VFW_E_SIZENOTSET before SetProperties; allocation failures are returned and
  // leave the allocator decommitted. Committing again is S_OK.
  HRESULT Commit() override;
  HRESULT Decommit() override;
  // Blocks until a sample is free unless AM_GBF_NOWAIT (then VFW_E_TIMEOUT).
  // VFW_E_SIZENOTSET before SetProperties, VFW_E_NOT_COMMITTED while decommitted.
  // The sample comes with one reference and its request flags recorded.
  HRESULT GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                    DWORD dwFlags) override;
  // Called by a sample whose count reached 0: puts it back on the free list.
  HRESULT ReleaseBuffer(IMediaSample* pBuffer) override;

  // Inspection for tests and diagnostics.
  LONG FreeCount();
  LONG AllocatedCount();
  LONG WaitingCount();  // threads blocked in GetBuffer
  BOOL IsCommitted();

 protected:
  // Called with m_csAllocator held. Alloc checks the properties: VFW_E_SIZENOTSET when
  // unusable, S_FALSE when the current samples still fit (nothing to do).
  virtual HRESULT Alloc();
  // Called with m_csAllocator held when every sample is back: releases the memory.
  virtual void Free() = 0;

  // Puts a new sample on the free list (inside Alloc).
  void AddFreeSample(CMediaSample* pSample);
  // Deletes every sample on the free list (inside Free).
  void DeleteFreeSamples();

  std::mutex m_csAllocator;
  std::condition_variable m_cvSampleFree;
  std::vector<CMediaSample*> m_lFree;  // owned
  LONG m_lWaiting = 0;                 // threads blocked in GetBuffer
  LONG m_lAllocated = 0;               // samples in existence
  LONG m_lCount = 0;
  LONG m_lSize = 0;
  LONG m_lAlignment = 0;
  LONG m_lPrefix = 0;
  BOOL m_bChanged = FALSE;
  BOOL m_bCommitted = FALSE;
  BOOL m_bDecommitInProgress = FALSE;
};

// Samples in one block of memory: each buffer of cbBuffer bytes follows a prefix
// of cbPrefix bytes, and the buffer start (prefix included) is aligned to cbAlign.
class CMemAllocator : public CBaseAllocator {
 public:
  CMemAllocator(const char* pName, IUnknown* pUnk, HRESULT* phr);
  ~CMemAllocator() override;

  // For class-factory templates.
  static CUnknown* CreateInstance(IUnknown* pUnk, HRESULT* phr);

  // Alignment must be a power of two no larger than 64 KiB (VFW_E_BADALIGN);
  // cbBuffer + cbPrefix is rounded up to the alignment, and the actual buffer
  // size reported excludes the prefix.
  HRESULT SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;

 protected:
  HRESULT Alloc() override;
  void Free() override;
  void ReallyFree();

  BYTE* m_pBuffer = nullptr;  // the aligned block
};

// A new CMemAllocator with one reference.
HRESULT CreateMemoryAllocator(IMemAllocator** ppAllocator);
