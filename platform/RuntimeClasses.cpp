/*
 * Supplies the class objects of the classes built into the runtime, found by CLSID in a fixed
 * table. CoGetClassObject asks here after the registered class objects and before the registry,
 * and creation then goes through the factory's CreateInstance.
 */
#include "platform/com/RuntimeClasses.h"

#include <iterator>

#include "platform/com/ComPtr.h"
#include "platform/com/ProcessObject.h"
#include "platform/dshow/FilterGraph.h"
#include "platform/dshow/FilterMapper.h"
#include "platform/xml/XmlDom.h"

namespace {

// The class object of a runtime class made by Create, which hands out interface I with
// one reference; instances are asked for the caller's interface from there.
template <class I, HRESULT (*Create)(I**)>
class CRuntimeClassFactory final : public CProcessObject<IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    // Holds Create's reference and drops it on return, so an object lacking the requested
    // interface is freed and otherwise the caller's reference remains.
    ComPtr<I> object;
    const HRESULT hr = Create(object.GetAddressOf());
    if (FAILED(hr)) return hr;
    return object->QueryInterface(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

  static IClassFactory* Instance() {
    // One shared factory per class, constructed at the first request for it.
    static CRuntimeClassFactory factory;
    return &factory;
  }
};

struct RuntimeClass {
  const CLSID& clsid;
  IClassFactory* (*factory)();
};

constexpr RuntimeClass kRuntimeClasses[] = {
    {CLSID_FilterGraph, CRuntimeClassFactory<IGraphBuilder, CreateFilterGraph>::Instance},
    {CLSID_DOMDocument, CRuntimeClassFactory<IXMLDOMDocument, CreateXmlDomDocument>::Instance},
    {CLSID_FilterMapper2, CRuntimeClassFactory<IFilterMapper2, CreateFilterMapper>::Instance},
};

}  // namespace

// The pointer carries no reference for the caller, who takes one through QueryInterface. Null
// sends CoGetClassObject on to the registry.
IClassFactory* FindRuntimeClass(REFCLSID rclsid) {
  for (const RuntimeClass& c : kRuntimeClasses) {
    if (c.clsid == rclsid) return c.factory();
  }
  return nullptr;
}
