#include "platform/com/Activation.h"

#include <malloc.h>

#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/com/TaskMemory.h"
#include "platform/dshow/FilterGraph.h"
#include "platform/dshow/Interfaces.h"
#include "platform/xml/XmlDom.h"

namespace {

// An object of the runtime that lives as long as the process: its reference count does not
// govern its life, so it is never destroyed while a caller still holds it.
template <class I>
class CProcessObject : public I {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_of<I>) {
      *ppv = static_cast<I*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
};

class CTaskAllocator final : public CProcessObject<IMalloc> {
 public:
  // A zero-byte request still returns a unique block, as callers may test the result for null.
  void* Alloc(size_t cb) override { return std::malloc(cb ? cb : 1); }
  void* Realloc(void* pv, size_t cb) override { return std::realloc(pv, cb ? cb : 1); }
  void Free(void* pv) override { std::free(pv); }
  size_t GetSize(void* pv) override { return pv ? malloc_usable_size(pv) : static_cast<size_t>(-1); }
  int DidAlloc(void* pv) override { return pv ? -1 : 0; }
  void HeapMinimize() override {}
};

CTaskAllocator& TaskAllocator() {
  static CTaskAllocator allocator;
  return allocator;
}

struct Registration {
  DWORD cookie;
  CLSID clsid;
  ComPtr<IUnknown> object;
};

struct ClassTable {
  std::mutex lock;
  std::vector<Registration> entries;
  DWORD nextCookie = 1;
};

ClassTable& Classes() {
  static ClassTable* table = new ClassTable;  // outlives every static destructor that may revoke
  return *table;
}

// The platform's own classes, served without registration.
class CFilterGraphFactory final : public CProcessObject<IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    ComPtr<IGraphBuilder> graph;
    const HRESULT hr = CreateFilterGraph(graph.GetAddressOf());
    if (FAILED(hr)) return hr;
    return graph->QueryInterface(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

class CDomDocumentFactory final : public CProcessObject<IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    ComPtr<IXMLDOMDocument> document;
    const HRESULT hr = CreateXmlDomDocument(document.GetAddressOf());
    if (FAILED(hr)) return hr;
    return document->QueryInterface(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

}  // namespace

HRESULT CoGetMalloc(DWORD dwMemContext, IMalloc** ppMalloc) {
  if (!ppMalloc) return E_POINTER;
  *ppMalloc = nullptr;
  if (dwMemContext != MEMCTX_TASK) return E_INVALIDARG;
  *ppMalloc = &TaskAllocator();
  return S_OK;
}

void* CoTaskMemAlloc(size_t bytes) { return TaskAllocator().Alloc(bytes); }
void* CoTaskMemRealloc(void* block, size_t bytes) { return TaskAllocator().Realloc(block, bytes); }
void CoTaskMemFree(void* block) { TaskAllocator().Free(block); }

HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD dwClsContext, DWORD flags, DWORD* lpdwRegister) {
  if (!pUnk || !lpdwRegister) return E_POINTER;
  *lpdwRegister = 0;
  if ((dwClsContext & CLSCTX_ALL) == 0 || flags > REGCLS_MULTIPLEUSE) return E_INVALIDARG;
  ClassTable& table = Classes();
  try {
    std::lock_guard<std::mutex> hold(table.lock);
    const DWORD cookie = table.nextCookie++;
    if (table.nextCookie == 0) table.nextCookie = 1;
    table.entries.push_back(Registration{cookie, rclsid, ComPtr<IUnknown>(pUnk)});
    *lpdwRegister = cookie;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD dwRegister) {
  ComPtr<IUnknown> released;  // let go outside the lock: the release may reenter the table
  {
    ClassTable& table = Classes();
    std::lock_guard<std::mutex> hold(table.lock);
    for (auto it = table.entries.begin(); it != table.entries.end(); ++it) {
      if (it->cookie == dwRegister) {
        released = std::move(it->object);
        table.entries.erase(it);
        return S_OK;
      }
    }
  }
  return E_INVALIDARG;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void* /*pServerInfo*/, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if ((dwClsContext & CLSCTX_ALL) == 0) return E_INVALIDARG;
  ComPtr<IUnknown> found;
  {
    ClassTable& table = Classes();
    std::lock_guard<std::mutex> hold(table.lock);
    for (auto it = table.entries.rbegin(); it != table.entries.rend(); ++it) {
      if (it->clsid == rclsid) {
        found = it->object;
        break;
      }
    }
  }
  if (found) return found->QueryInterface(riid, ppv);
  if (rclsid == CLSID_FilterGraph && (dwClsContext & CLSCTX_INPROC_SERVER)) {
    static CFilterGraphFactory graphFactory;
    return graphFactory.QueryInterface(riid, ppv);
  }
  if (rclsid == CLSID_DOMDocument && (dwClsContext & CLSCTX_INPROC_SERVER)) {
    static CDomDocumentFactory documentFactory;
    return documentFactory.QueryInterface(riid, ppv);
  }
  return REGDB_E_CLASSNOTREG;
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  ComPtr<IClassFactory> factory;
  HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory,
                                reinterpret_cast<void**>(factory.GetAddressOf()));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(pUnkOuter, riid, ppv);
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}
