/*
 * Hands out a fixed set of media samples from a free list and takes them back when they are
 * released. A caller sets counts and sizes, then commits, which builds the samples; buffers then
 * circulate between GetBuffer and ReleaseBuffer until a decommit. The base class keeps the list,
 * the counters and the commit state under one mutex, while the memory-backed class supplies the
 * storage by overriding Alloc and Free. Both overrides run with that mutex already held, so they
 * must not lock it again. Storage is freed only once all samples are back, either in Decommit or
 * in the last ReleaseBuffer.
 */
#include "platform/dshow/Allocator.h"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>

namespace {

constexpr LONG kMaxAlignment = 65536;  // the platform's allocation granularity

// Clearing the lowest set bit leaves zero only for a power of two: 16 & 15 is 0, but 12 & 11 is 8.
// Zero and negative values are refused first.
bool IsPowerOfTwo(LONG value) { return value > 0 && (value & (value - 1)) == 0; }

}  // namespace

// ---------------------------------------------------------------------------
// CBaseAllocator

CBaseAllocator::CBaseAllocator(const char* pName, IUnknown* pUnk, HRESULT* /*phr*/, BOOL /*bEvent*/,
                               BOOL /*fEnableReleaseCallback*/)
    : CUnknown(pName, pUnk) {}

CBaseAllocator::~CBaseAllocator() {
  // Derived destructors free the samples; nothing may be outstanding by now.
}

HRESULT CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
  if (!pRequest || !pActual) return E_POINTER;
  std::lock_guard<std::mutex> lock(m_csAllocator);
  *pActual = ALLOCATOR_PROPERTIES{};
  if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
  // A free list shorter than the allocated count means samples are still out, for example 3 free
  // of 4. This can hold after a decommit too, so the committed check alone is not enough.
  if (static_cast<LONG>(m_lFree.size()) < m_lAllocated) return VFW_E_BUFFERS_OUTSTANDING;
  if (pRequest->cBuffers < 0 || pRequest->cbBuffer < 0 || pRequest->cbAlign < 0 || pRequest->cbPrefix < 0)
    return E_INVALIDARG;
  pActual->cBuffers = m_lCount = pRequest->cBuffers;
  pActual->cbBuffer = m_lSize = pRequest->cbBuffer;
  pActual->cbAlign = m_lAlignment = pRequest->cbAlign;
  pActual->cbPrefix = m_lPrefix = pRequest->cbPrefix;
  m_bChanged = TRUE;
  return S_OK;
}

HRESULT CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
  if (!pProps) return E_POINTER;
  std::lock_guard<std::mutex> lock(m_csAllocator);
  pProps->cBuffers = m_lCount;
  pProps->cbBuffer = m_lSize;
  pProps->cbAlign = m_lAlignment;
  pProps->cbPrefix = m_lPrefix;
  return S_OK;
}

// Zero counts and sizes pass SetProperties and are refused here, at commit time. S_FALSE means the
// properties are unchanged since the last allocation; it is still a success code, so callers must
// test with FAILED.
HRESULT CBaseAllocator::Alloc() {
  if (m_lCount <= 0 || m_lSize <= 0 || m_lAlignment <= 0) return VFW_E_SIZENOTSET;
  return m_bChanged ? S_OK : S_FALSE;
}

HRESULT CBaseAllocator::Commit() {
  {
    std::lock_guard<std::mutex> lock(m_csAllocator);
    if (m_bCommitted) return S_OK;
    if (m_bDecommitInProgress) {
      // The samples still out keep their memory; committing again just cancels
      // the pending free. The self-reference of the earlier commit still stands.
      m_bDecommitInProgress = FALSE;
      m_bCommitted = TRUE;
      return S_OK;
    }
    HRESULT hr = Alloc();
    if (FAILED(hr)) return hr;
    m_bCommitted = TRUE;
  }
  // Outlive the samples handed out until the decommit completes.
  NonDelegatingAddRef();
  return S_OK;
}

HRESULT CBaseAllocator::Decommit() {
  bool release = false;
  {
    std::lock_guard<std::mutex> lock(m_csAllocator);
    if (!m_bCommitted) return S_OK;
    m_bCommitted = FALSE;
    // The flag is cleared before the wake-up, so each waiter rechecks it in GetBuffer's loop and
    // returns VFW_E_NOT_COMMITTED.
    m_cvSampleFree.notify_all();  // blocked GetBuffer calls now fail
    if (static_cast<LONG>(m_lFree.size()) < m_lAllocated) {
      m_bDecommitInProgress = TRUE;  // the last returned sample completes it
    } else {
      Free();
      release = true;
    }
  }
  // Runs after the lock scope ends, because deleting the object destroys the mutex, and the
  // CMemAllocator destructor locks it as well.
  if (release) NonDelegatingRelease();  // may delete this
  return S_OK;
}

HRESULT CBaseAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* /*pStartTime*/, REFERENCE_TIME* /*pEndTime*/,
                                  DWORD dwFlags) {
  if (!ppBuffer) return E_POINTER;
  *ppBuffer = nullptr;
  std::unique_lock<std::mutex> lock(m_csAllocator);
  // All conditions are tested again after each wake-up, since the wait drops the mutex: meanwhile
  // another thread may take the sample, or a decommit may start. Spurious wake-ups are absorbed
  // the same way.
  for (;;) {
    if (m_lCount <= 0 || m_lSize <= 0) return VFW_E_SIZENOTSET;
    if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
    if (!m_lFree.empty()) break;
    if (dwFlags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
    ++m_lWaiting;
    m_cvSampleFree.wait(lock);
    --m_lWaiting;
  }
  // Takes the most recently returned sample first.
  CMediaSample* sample = m_lFree.back();
  m_lFree.pop_back();
  sample->m_dwRequestFlags = dwFlags & (AM_GBF_PREVFRAMESKIPPED | AM_GBF_NOTASYNCPOINT);
  // The count is set directly to 1, the caller's reference. Relaxed order is enough because the
  // mutex already orders the handover from the thread that returned the sample.
  sample->m_cRef.store(1, std::memory_order_relaxed);
  *ppBuffer = sample;
  return S_OK;
}

HRESULT CBaseAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
  if (!pBuffer) return E_POINTER;
  bool release = false;
  {
    std::lock_guard<std::mutex> lock(m_csAllocator);
    // Only samples of this allocator come here (from CMediaSample::Release).
    m_lFree.push_back(static_cast<CMediaSample*>(static_cast<IMediaSample2*>(pBuffer)));
    // One returned sample can satisfy one waiter, so a single wake-up is enough.
    if (m_lWaiting > 0) m_cvSampleFree.notify_one();
    // With 4 samples allocated, the fourth to come home during a pending decommit frees the
    // storage and gives up the reference taken by Commit.
    if (m_bDecommitInProgress && static_cast<LONG>(m_lFree.size()) == m_lAllocated) {
      Free();
      m_bDecommitInProgress = FALSE;
      release = true;
    }
  }
  if (release) NonDelegatingRelease();  // may delete this
  return S_OK;
}

LONG CBaseAllocator::FreeCount() {
  std::lock_guard<std::mutex> lock(m_csAllocator);
  return static_cast<LONG>(m_lFree.size());
}

LONG CBaseAllocator::AllocatedCount() {
  std::lock_guard<std::mutex> lock(m_csAllocator);
  return m_lAllocated;
}

LONG CBaseAllocator::WaitingCount() {
  std::lock_guard<std::mutex> lock(m_csAllocator);
  return m_lWaiting;
}

// Already false while a decommit is still waiting for samples to return.
BOOL CBaseAllocator::IsCommitted() {
  std::lock_guard<std::mutex> lock(m_csAllocator);
  return m_bCommitted;
}

// Takes no lock itself; the caller must hold the mutex, as Commit does around Alloc.
void CBaseAllocator::AddFreeSample(CMediaSample* pSample) {
  m_lFree.push_back(pSample);
  ++m_lAllocated;
}

// Deletes only the samples at home and lowers the count by that number, so samples still out would
// stay counted.
void CBaseAllocator::DeleteFreeSamples() {
  for (CMediaSample* sample : m_lFree) delete sample;
  m_lAllocated -= static_cast<LONG>(m_lFree.size());
  m_lFree.clear();
}

// ---------------------------------------------------------------------------
// CMemAllocator

CMemAllocator::CMemAllocator(const char* pName, IUnknown* pUnk, HRESULT* phr)
    : CBaseAllocator(pName, pUnk, phr, TRUE, FALSE) {}

// The storage must be released here: by the time the base destructor runs, virtual calls no longer
// reach this class.
CMemAllocator::~CMemAllocator() {
  std::lock_guard<std::mutex> lock(m_csAllocator);
  ReallyFree();
}

CUnknown* CMemAllocator::CreateInstance(IUnknown* pUnk, HRESULT* phr) {
  CUnknown* object = new (std::nothrow) CMemAllocator("CMemAllocator", pUnk, phr);
  if (!object && phr) *phr = E_OUTOFMEMORY;
  return object;
}

HRESULT CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
  if (!pRequest || !pActual) return E_POINTER;
  std::lock_guard<std::mutex> lock(m_csAllocator);
  *pActual = ALLOCATOR_PROPERTIES{};
  // Also guarantees a nonzero divisor for the rounding below.
  if (!IsPowerOfTwo(pRequest->cbAlign) || pRequest->cbAlign > kMaxAlignment) return VFW_E_BADALIGN;
  if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
  if (static_cast<LONG>(m_lFree.size()) < m_lAllocated) return VFW_E_BUFFERS_OUTSTANDING;
  if (pRequest->cBuffers < 0 || pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0) return E_INVALIDARG;

  // The prefix counts towards the alignment: each buffer start minus its prefix
  // is aligned, so the stride (prefix + buffer) is rounded up.
  const int64_t align = pRequest->cbAlign;
  // Summed in 64 bits so that two large values cannot overflow before the range check. With a
  // buffer of 1000, a prefix of 4 and an alignment of 16, 1004 rounds up to 1008, and the reported
  // buffer size becomes 1004.
  int64_t stride = static_cast<int64_t>(pRequest->cbBuffer) + pRequest->cbPrefix;
  stride = (stride + align - 1) / align * align;
  if (stride > std::numeric_limits<LONG>::max()) return E_INVALIDARG;

  pActual->cBuffers = m_lCount = pRequest->cBuffers;
  pActual->cbBuffer = m_lSize = static_cast<LONG>(stride - pRequest->cbPrefix);
  pActual->cbAlign = m_lAlignment = pRequest->cbAlign;
  pActual->cbPrefix = m_lPrefix = pRequest->cbPrefix;
  m_bChanged = TRUE;
  return S_OK;
}

HRESULT CMemAllocator::Alloc() {
  HRESULT hr = CBaseAllocator::Alloc();
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE && m_pBuffer) return S_OK;  // the samples from before still fit
  ReallyFree();

  const int64_t stride = static_cast<int64_t>(m_lSize) + m_lPrefix;
  const int64_t total = stride * m_lCount;
  // Keeping to half the size_t range leaves room for the rounding up below.
  if (total <= 0 || static_cast<uint64_t>(total) > std::numeric_limits<size_t>::max() / 2) return E_OUTOFMEMORY;
  // aligned_alloc wants a size that is a multiple of the alignment.
  size_t bytes = static_cast<size_t>(total);
  // aligned_alloc may refuse alignments smaller than a pointer, so an alignment of 1 is raised to
  // 8 where pointers have 8 bytes. Both are powers of two, so the larger one satisfies the
  // requested alignment too.
  const size_t align =
      static_cast<size_t>(m_lAlignment < static_cast<LONG>(sizeof(void*)) ? static_cast<LONG>(sizeof(void*))
                                                                          : m_lAlignment);
  bytes = (bytes + align - 1) / align * align;
  m_pBuffer = static_cast<BYTE*>(std::aligned_alloc(align, bytes));
  if (!m_pBuffer) return E_OUTOFMEMORY;

  try {
    // Reserving first means adding a sample needs no reallocation, so no exception can strike
    // between creating a sample and the list owning it.
    m_lFree.reserve(static_cast<size_t>(m_lCount));
    BYTE* next = m_pBuffer;
    for (LONG i = 0; i < m_lCount; ++i, next += stride) {
      HRESULT ignored = S_OK;
      // Each sample points past its prefix: with a stride of 1008 and a prefix of 4, the data
      // starts at offsets 4, 1012 and 2020.
      AddFreeSample(new CMediaSample("CMemAllocator sample", this, &ignored, next + m_lPrefix, m_lSize));
    }
  } catch (const std::bad_alloc&) {
    // Samples built before the failure are already in the free list, so this removes them along
    // with the block.
    ReallyFree();
    return E_OUTOFMEMORY;
  }
  m_bChanged = FALSE;
  return S_OK;
}

void CMemAllocator::Free() {
  // Decommitted with every sample back: the memory goes now, and the next Commit
  // allocates afresh.
  ReallyFree();
  m_bChanged = TRUE;
}

// Deletes the samples before the block they point into. Repeated calls are harmless, since the
// list is then empty and the pointer null.
void CMemAllocator::ReallyFree() {
  DeleteFreeSamples();
  std::free(m_pBuffer);
  m_pBuffer = nullptr;
}

HRESULT CreateMemoryAllocator(IMemAllocator** ppAllocator) {
  if (!ppAllocator) return E_POINTER;
  *ppAllocator = nullptr;
  HRESULT hr = S_OK;
  CUnknown* object = CMemAllocator::CreateInstance(nullptr, &hr);
  if (!object) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  hr = object->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(ppAllocator));
  // No reference was handed out on this path, so the object is deleted directly.
  if (FAILED(hr)) delete object;
  return hr;
}
