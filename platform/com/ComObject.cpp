/*
 * Implements reference counting for component objects and the module-wide counts that decide
 * whether the module may unload. Delegating calls go to the owner, which is either the outer
 * object or the embedded InnerUnknown that forwards to the NonDelegating methods. Construction and
 * destruction move the live-object count, ModuleLockServer moves the lock count, and
 * DllCanUnloadNowCheck reads both.
 */
#include "platform/com/ComObject.h"

#include "platform/win32/FileApi.h"

namespace {

std::atomic<LONG> g_activeObjects{0};
std::atomic<LONG> g_serverLocks{0};
HINSTANCE g_hInstance = nullptr;

__attribute__((constructor)) void AttachProcess() {
  g_hInstance = RecordModuleInstance(reinterpret_cast<const void*>(&AttachProcess));
}

}  // namespace

// The outer pointer is stored without AddRef: the outer holds the inner, and a counted link back
// would keep both alive.
CUnknown::CUnknown(const char* name, IUnknown* outer)
    : m_oInner(this), m_pOuter(outer != nullptr ? outer : &m_oInner), m_pName(name) {
  g_activeObjects.fetch_add(1, std::memory_order_relaxed);
}

CUnknown::~CUnknown() { g_activeObjects.fetch_sub(1, std::memory_order_acq_rel); }

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) {
    return E_POINTER;
  }
  if (riid == IID_IUnknown) {
    return GetInterface(&m_oInner, ppv);
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() { return static_cast<ULONG>(m_cRef.fetch_add(1, std::memory_order_relaxed) + 1); }

ULONG CUnknown::NonDelegatingRelease() {
  // The ordering makes other threads' earlier writes to the object visible to the thread that runs
  // the destructor.
  const LONG remaining = m_cRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (remaining == 0) {
    // Hold the count above zero while destroying, so that a destructor which
    // hands out and drops a reference to this object does not delete it twice.
    m_cRef.store(1, std::memory_order_relaxed);
    delete this;
    return 0;
  }
  return static_cast<ULONG>(remaining > 0 ? remaining : 0);
}

HRESULT CUnknown::InnerUnknown::QueryInterface(REFIID riid, void** ppv) {
  return m_pObject->NonDelegatingQueryInterface(riid, ppv);
}
ULONG CUnknown::InnerUnknown::AddRef() { return m_pObject->NonDelegatingAddRef(); }
ULONG CUnknown::InnerUnknown::Release() { return m_pObject->NonDelegatingRelease(); }

HRESULT GetInterface(IUnknown* pUnk, void** ppv) {
  if (ppv == nullptr) {
    return E_POINTER;
  }
  *ppv = pUnk;
  if (pUnk == nullptr) {
    return E_POINTER;
  }
  // Counting through the pointer handed out puts the reference on the outer for an aggregated
  // object's interfaces, and on the object itself for its inner IUnknown.
  pUnk->AddRef();
  return S_OK;
}

LONG ActiveObjectCount() { return g_activeObjects.load(std::memory_order_acquire); }

LONG ServerLockCount() { return g_serverLocks.load(std::memory_order_acquire); }

HRESULT ModuleLockServer(BOOL fLock) {
  if (fLock) {
    g_serverLocks.fetch_add(1, std::memory_order_acq_rel);
    return S_OK;
  }
  LONG current = g_serverLocks.load(std::memory_order_acquire);
  // A failed exchange reloads current and tests it again, so the count cannot drop below 0. If two
  // threads remove a single lock, one gets S_OK and the other sees 0.
  while (current > 0) {
    if (g_serverLocks.compare_exchange_weak(current, current - 1, std::memory_order_acq_rel)) {
      return S_OK;
    }
  }
  return E_UNEXPECTED;
}

HRESULT DllCanUnloadNowCheck() { return ActiveObjectCount() == 0 && ServerLockCount() == 0 ? S_OK : S_FALSE; }

HINSTANCE ModuleInstance() { return g_hInstance; }
