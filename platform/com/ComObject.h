#pragma once
// Reference-counted component objects that can be aggregated, and the module's
// count of live objects and server locks.
//
// An object derives from CUnknown and from its interfaces, puts DECLARE_IUNKNOWN
// in its class body and overrides NonDelegatingQueryInterface:
//
//   HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
//     if (riid == IID_IFoo) return GetInterface(static_cast<IFoo*>(this), ppv);
//     return CUnknown::NonDelegatingQueryInterface(riid, ppv);
//   }
//
// Its interfaces' QueryInterface/AddRef/Release go to the owner: the outer object
// when aggregated, otherwise the object's own non-delegating IUnknown. The object
// starts with a count of 0 and deletes itself when the non-delegating count
// returns to 0.
#include <atomic>

#include "platform/com/Types.h"
#include "platform/com/Unknown.h"

struct INonDelegatingUnknown {
  virtual HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG NonDelegatingAddRef() = 0;
  virtual ULONG NonDelegatingRelease() = 0;

 protected:
  ~INonDelegatingUnknown() = default;
};

class CUnknown : public INonDelegatingUnknown {
 public:
  // name: for diagnostics only, not copied (a literal). outer: the controlling
  // unknown when aggregated, else null. Counts as a live object of the module.
  CUnknown(const char* name, IUnknown* outer);
  // The same; the base cannot fail, so *phr is left as the caller set it.
  CUnknown(const char* name, IUnknown* outer, HRESULT* phr) : CUnknown(name, outer) { (void)phr; }
  virtual ~CUnknown();

  CUnknown(const CUnknown&) = delete;
  CUnknown& operator=(const CUnknown&) = delete;

  // IID_IUnknown gives the inner (non-delegating) IUnknown; anything else
  // E_NOINTERFACE with *ppv null; a null ppv E_POINTER.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  ULONG NonDelegatingAddRef() override;
  // Deletes the object when the count reaches 0.
  ULONG NonDelegatingRelease() override;

  // Where the delegating IUnknown calls go: the outer unknown, or the inner one.
  IUnknown* GetOwner() const { return m_pOuter; }
  // The object's own non-delegating IUnknown (what an aggregating outer holds).
  IUnknown* GetInner() { return &m_oInner; }
  const char* Name() const { return m_pName; }

 protected:
  std::atomic<LONG> m_cRef{0};

 private:
  // A real IUnknown whose methods are the non-delegating ones.
  class InnerUnknown final : public IUnknown {
   public:
    explicit InnerUnknown(CUnknown* object) : m_pObject(object) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

   private:
    CUnknown* m_pObject;
  };

  InnerUnknown m_oInner;
  IUnknown* m_pOuter;
  const char* m_pName;
};

// Hands out an interface pointer: AddRef through it and store it. E_POINTER on a
// null ppv or a null pUnk (then *ppv is null).
HRESULT GetInterface(IUnknown* pUnk, void** ppv);

// The delegating IUnknown of a class deriving from CUnknown and interfaces.
#define DECLARE_IUNKNOWN \
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); } \
  ULONG AddRef() override { return GetOwner()->AddRef(); } \
  ULONG Release() override { return GetOwner()->Release(); }

// Module-wide counts behind DllCanUnloadNow. Each module that links the platform
// library statically has its own counts.
LONG ActiveObjectCount();
LONG ServerLockCount();
// IClassFactory::LockServer: TRUE adds a lock, FALSE removes one. Removing a lock
// that is not held leaves the count at 0 and gives E_UNEXPECTED.
HRESULT ModuleLockServer(BOOL fLock);
// S_OK when no object is alive and no lock is held, otherwise S_FALSE.
HRESULT DllCanUnloadNowCheck();
// The instance of the module or executable this copy is linked into, recorded when it is
// loaded, as process attach hands it over (GetModuleFileNameA names its file).
HINSTANCE ModuleInstance();
