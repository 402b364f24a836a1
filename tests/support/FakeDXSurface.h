/*
 * Wraps a CDXMemorySurface so that tests can make a chosen operation fail and can check lock
 * handling. LockSurface locks the storage and puts the pointer it gets into a CFakeDXPointer,
 * whose constructor and destructor report the lock to the surface as taken and released. Row moves
 * and pixel transfers on that pointer first ask the surface's Fails whether to return the fault
 * code, and otherwise go on to the storage's pointer. Each pointer holds a reference to its
 * surface, so the counters are still there when the last lock ends.
 */
#pragma once
// An effect surface over a memory surface that reports the bounds it is given, fails at a
// chosen step with a chosen code, and counts the locks it has handed out and not yet seen
// released, so that a test sees every lock a caller forgot.
#include <atomic>

#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"
#include "platform/dxt/MemorySurface.h"

namespace dxttest {

enum class FaultStep { None, Bounds, ReadLock, WriteLock, Move, Unpack, Pack };

// Describes the one fault of a surface. The bounds and lock steps ignore the count of calls that
// succeed first and fail each time; with step None nothing is made to fail.
struct SurfaceFault {
  FaultStep step = FaultStep::None;
  int after = 0;  // for Move, Unpack and Pack: that many calls succeed first
  HRESULT code = static_cast<HRESULT>(0x8004F00Du);
};

class CFakeDXSurface;

// Stands for one lock. The read pointer is set for both kinds of lock, the write pointer only for
// a write lock.
class CFakeDXPointer final : public CUnknown, public IDXARGBReadWritePtr {
 public:
  CFakeDXPointer(CFakeDXSurface* owner, ComPtr<IDXARGBReadPtr> read, ComPtr<IDXARGBReadWritePtr> write);
  ~CFakeDXPointer() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IDXARGBReadPtr) return GetInterface(static_cast<IDXARGBReadPtr*>(this), ppv);
    // A read lock does not offer the write interface; the request falls through to CUnknown.
    if (riid == IID_IDXARGBReadWritePtr && m_pWrite) return GetInterface(static_cast<IDXARGBReadWritePtr*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  HRESULT MoveToRow(ULONG y) override;
  HRESULT UnpackPremult(DXPMSAMPLE* samples, ULONG count, BOOL move) override;
  HRESULT PackPremult(const DXPMSAMPLE* samples, ULONG count, BOOL move) override;

 private:
  // This reference keeps the surface alive until the destructor has reported the release, even if
  // the test has let go of the surface already.
  ComPtr<CFakeDXSurface> m_pOwner;
  ComPtr<IDXARGBReadPtr> m_pRead;
  ComPtr<IDXARGBReadWritePtr> m_pWrite;
};

class CFakeDXSurface final : public CUnknown, public IDXSurface {
 public:
  // Reports `storage`'s own bounds.
  CFakeDXSurface(ComPtr<CDXMemorySurface> storage, SurfaceFault fault)
      : CUnknown("CFakeDXSurface", nullptr), m_pStorage(std::move(storage)), m_fault(fault) {
    m_pStorage->GetBounds(&m_bounds);
  }
  CFakeDXSurface(ComPtr<CDXMemorySurface> storage, SurfaceFault fault, const DXBNDS& bounds)
      : CFakeDXSurface(std::move(storage), fault) {
    // The delegated constructor has already stored the storage's bounds. Replacing them changes
    // what GetBounds reports and nothing else: locks still go to the storage with the caller's
    // bounds.
    m_bounds = bounds;
  }

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IDXSurface) return GetInterface(static_cast<IDXSurface*>(this), ppv);
    if (riid == IID_IDXBaseObject) return GetInterface(static_cast<IDXBaseObject*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT GetGenerationId(ULONG* id) override { return m_pStorage->GetGenerationId(id); }
  HRESULT IncrementGenerationId(BOOL refresh) override { return m_pStorage->IncrementGenerationId(refresh); }
  HRESULT GetObjectSize(ULONG* size) override { return m_pStorage->GetObjectSize(size); }
  HRESULT GetBounds(DXBNDS* bounds) override {
    if (m_fault.step == FaultStep::Bounds) return m_fault.code;
    *bounds = m_bounds;
    return S_OK;
  }
  HRESULT LockSurface(const DXBNDS* bounds, ULONG timeout, DWORD flags, REFIID riid, void** pointer,
                      ULONG* generation) override {
    if (!pointer) return E_POINTER;
    *pointer = nullptr;
    // Only this exact flag value makes a write lock; any other flags are treated as a read.
    const bool write = flags == DXLOCKF_READWRITE;
    // The fault is returned before the storage is locked, so a failed lock adds nothing to either
    // counter.
    if (m_fault.step == (write ? FaultStep::WriteLock : FaultStep::ReadLock)) return m_fault.code;
    ComPtr<IDXARGBReadPtr> read;
    ComPtr<IDXARGBReadWritePtr> readWrite;
    HRESULT hr = write ? m_pStorage->LockSurface(bounds, timeout, flags, IID_IDXARGBReadWritePtr,
                                                 reinterpret_cast<void**>(readWrite.GetAddressOf()), generation)
                       : m_pStorage->LockSurface(bounds, timeout, flags, IID_IDXARGBReadPtr,
                                                 reinterpret_cast<void**>(read.GetAddressOf()), generation);
    if (FAILED(hr)) return hr;
    // For a write lock both members refer to the same storage pointer, so moves and unpacking can
    // go through m_pRead in either case.
    if (readWrite) read = readWrite;
    // p holds the new pointer while the query adds the caller's reference. If riid is not
    // supported, p is the last holder and the lock is released on return, though LocksTaken has
    // still counted it.
    ComPtr<CFakeDXPointer> p(new CFakeDXPointer(this, read, readWrite));
    return p->NonDelegatingQueryInterface(riid, pointer);
  }

  CDXMemorySurface* Storage() const { return m_pStorage.Get(); }
  // Zero means that each lock handed out has been released; LocksTaken never goes down and shows
  // that locking happened at all.
  int LiveLocks() const { return m_cLocks.load(); }
  int LocksTaken() const { return m_cTaken.load(); }

  // For the pointers: whether this call of `step` is to fail.
  bool Fails(FaultStep step) {
    // Calls of other steps return here without advancing the count, so it covers the chosen step
    // alone.
    if (m_fault.step != step) return false;
    // The old count is compared: with after set to 2, the counts 0 and 1 succeed, and the third
    // call and those that follow fail. The count belongs to the surface and runs on across its
    // locks.
    return m_cCalls++ >= m_fault.after;
  }
  HRESULT Code() const { return m_fault.code; }
  void LockTaken() {
    ++m_cLocks;
    ++m_cTaken;
  }
  void LockReleased() { --m_cLocks; }

 private:
  ComPtr<CDXMemorySurface> m_pStorage;
  SurfaceFault m_fault;
  DXBNDS m_bounds{};
  int m_cCalls = 0;
  std::atomic<int> m_cLocks{0};
  std::atomic<int> m_cTaken{0};
};

inline CFakeDXPointer::CFakeDXPointer(CFakeDXSurface* owner, ComPtr<IDXARGBReadPtr> read,
                                      ComPtr<IDXARGBReadWritePtr> write)
    : CUnknown("CFakeDXPointer", nullptr), m_pOwner(owner), m_pRead(std::move(read)), m_pWrite(std::move(write)) {
  m_pOwner->LockTaken();
}
// The body runs before the members are destroyed, so m_pOwner is still valid here.
inline CFakeDXPointer::~CFakeDXPointer() { m_pOwner->LockReleased(); }
inline HRESULT CFakeDXPointer::MoveToRow(ULONG y) {
  // An injected failure returns before the storage's pointer is touched, so its position stays
  // where it was.
  return m_pOwner->Fails(FaultStep::Move) ? m_pOwner->Code() : m_pRead->MoveToRow(y);
}
inline HRESULT CFakeDXPointer::UnpackPremult(DXPMSAMPLE* samples, ULONG count, BOOL move) {
  return m_pOwner->Fails(FaultStep::Unpack) ? m_pOwner->Code() : m_pRead->UnpackPremult(samples, count, move);
}
inline HRESULT CFakeDXPointer::PackPremult(const DXPMSAMPLE* samples, ULONG count, BOOL move) {
  // Tested before Fails, so a write attempted through a read lock does not use up one of the calls
  // that are to succeed.
  if (!m_pWrite) return E_ACCESSDENIED;
  return m_pOwner->Fails(FaultStep::Pack) ? m_pOwner->Code() : m_pWrite->PackPremult(samples, count, move);
}

// The reference count of an object, seen through a pair of AddRef and Release.
inline ULONG RefCount(IUnknown* p) {
  // Release returns the count after its own decrement, which is the count before this AddRef: with
  // two holders it goes to 3 and back, and 2 is returned. The caller must hold a reference itself.
  p->AddRef();
  return p->Release();
}

// Bounds for a flat image: x and y as given, while z and t each run from 0 to 1, a single step.
// The type tag has to be DXBT_DISCRETE because the ranges are stored in the D member of the union.
inline DXBNDS DiscreteBounds(LONG x0, LONG x1, LONG y0, LONG y1) {
  DXBNDS b{};
  b.eType = DXBT_DISCRETE;
  b.u.D[DXB_X] = {x0, x1};
  b.u.D[DXB_Y] = {y0, y1};
  b.u.D[DXB_Z] = {0, 1};
  b.u.D[DXB_T] = {0, 1};
  return b;
}

}  // namespace dxttest
