/*
 * Turns a module's template table into class objects, and class objects into new instances.
 * GetClassObjectFromTemplates wraps the matching entry in a CClassFactory, which keeps only a
 * pointer to it, so the table must outlive the factory. CClassFactory::CreateInstance then runs
 * that entry's creation routine and queries the result for the requested interface.
 */
#include "platform/com/ClassFactory.h"

#include <new>

CUnknown* CFactoryTemplate::CreateInstance(IUnknown* pUnkOuter, HRESULT* phr) const {
  if (phr == nullptr) {
    return nullptr;
  }
  if (m_lpfnNew == nullptr) {
    *phr = E_UNEXPECTED;
    return nullptr;
  }
  return m_lpfnNew(pUnkOuter, phr);
}

CClassFactory::CClassFactory(const CFactoryTemplate* pTemplate)
    : CUnknown("class factory", nullptr), m_pTemplate(pTemplate) {}

HRESULT CClassFactory::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) {
    return E_POINTER;
  }
  if (riid == IID_IClassFactory) {
    return GetInterface(static_cast<IClassFactory*>(this), ppv);
  }
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
  if (ppv == nullptr) {
    return E_POINTER;
  }
  *ppv = nullptr;
  // Any interface but the inner IUnknown would send its reference calls to the outer object,
  // leaving it no handle on the new object's own count.
  if (pUnkOuter != nullptr && riid != IID_IUnknown) {
    return CLASS_E_NOAGGREGATION;
  }
  if (m_pTemplate == nullptr) {
    return E_UNEXPECTED;
  }
  HRESULT hr = S_OK;
  CUnknown* object = nullptr;
  try {
    object = m_pTemplate->CreateInstance(pUnkOuter, &hr);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
  if (object == nullptr) {
    return FAILED(hr) ? hr : E_OUTOFMEMORY;
  }
  if (FAILED(hr)) {
    // A new object's count starts at 0, so a release would take it to -1 and delete nothing.
    delete object;
    return hr;
  }
  // Hold a reference across the query so a failed query deletes the object.
  object->NonDelegatingAddRef();
  hr = object->NonDelegatingQueryInterface(riid, ppv);
  // On success the count goes 0, 1 with the hold, 2 after the query, then 1, which is the caller's
  // reference. After a failed query it drops from 1 to 0.
  object->NonDelegatingRelease();
  return hr;
}

HRESULT CClassFactory::LockServer(BOOL fLock) { return ModuleLockServer(fLock); }

HRESULT GetClassObjectFromTemplates(const CFactoryTemplate* templates, int count, REFCLSID rclsid, REFIID riid,
                                    void** ppv) {
  if (ppv == nullptr) {
    return E_POINTER;
  }
  *ppv = nullptr;
  if (riid != IID_IUnknown && riid != IID_IClassFactory) {
    return E_NOINTERFACE;
  }
  if (templates == nullptr) {
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  // The first entry with both the CLSID and a creation routine wins; one without a routine does
  // not hide a later duplicate.
  for (int i = 0; i < count; ++i) {
    // A template without a creation routine is registered but serves no objects yet.
    if (!templates[i].IsClassID(rclsid) || templates[i].m_lpfnNew == nullptr) {
      continue;
    }
    auto* factory = new (std::nothrow) CClassFactory(&templates[i]);
    if (factory == nullptr) {
      return E_OUTOFMEMORY;
    }
    factory->NonDelegatingAddRef();
    const HRESULT hr = factory->NonDelegatingQueryInterface(riid, ppv);
    factory->NonDelegatingRelease();
    return hr;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

void RunTemplateInitRoutines(const CFactoryTemplate* templates, int count, BOOL bLoading) {
  if (templates == nullptr) {
    return;
  }
  for (int i = 0; i < count; ++i) {
    if (templates[i].m_lpfnInit != nullptr) {
      templates[i].m_lpfnInit(bLoading, templates[i].m_ClsID);
    }
  }
}
