// The module's class objects and its unload answer, asked through its exports as any host
// asks them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "filter/ModuleIds.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Dispatch.h"
#include "platform/com/PropertyPage.h"
#include "platform/com/TaskMemory.h"
#include "platform/com/TypeLib.h"
#include "platform/dshow/Interfaces.h"

namespace {

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using CanUnloadNowFn = HRESULT (*)();

// Loads the module directly and calls it through its two exports, so no registry entry is
// involved. Every interface a test obtains must be released before TearDown closes the module,
// because the code behind it lives there; the tests hold them in local ComPtrs that end with the
// test body.
class ModuleClassObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW resolves symbols at load time, so an unresolved one fails here with a message and
    // not in the middle of a test. RTLD_LOCAL keeps the module's symbols from serving libraries
    // loaded later.
    m_pModule = ::dlopen(FILTER_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_pModule, nullptr) << ::dlerror();
    m_getClassObject = reinterpret_cast<GetClassObjectFn>(::dlsym(m_pModule, "DllGetClassObject"));
    m_canUnloadNow = reinterpret_cast<CanUnloadNowFn>(::dlsym(m_pModule, "DllCanUnloadNow"));
    ASSERT_NE(m_getClassObject, nullptr);
    ASSERT_NE(m_canUnloadNow, nullptr);
  }
  void TearDown() override {
    // TearDown runs even when SetUp stopped at a failed assertion, so the handle may be null.
    if (m_pModule) ::dlclose(m_pModule);
  }
  void* m_pModule = nullptr;
  GetClassObjectFn m_getClassObject = nullptr;
  CanUnloadNowFn m_canUnloadNow = nullptr;
};

TEST_F(ModuleClassObjects, TheFilterAndThePagesHaveClassObjectsOnlyAsFactories) {
  constexpr CLSID kUnknown = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
  const struct {
    const char* what;
    const CLSID* clsid;
    const IID* iid;
    HRESULT expected;
  } cases[] = {
      {"filter as IClassFactory", &CLSID_TMVDeinterlace, &IID_IClassFactory, S_OK},
      {"filter as IUnknown", &CLSID_TMVDeinterlace, &IID_IUnknown, S_OK},
      {"filter as IDispatch", &CLSID_TMVDeinterlace, &IID_IDispatch, E_NOINTERFACE},
      {"unknown class", &kUnknown, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
      {"settings page", &CLSID_DeinterlaceProperties, &IID_IClassFactory, S_OK},
      {"about page", &CLSID_AboutProperties, &IID_IClassFactory, S_OK},
      {"region page", &CLSID_DeinterlaceROIProperties, &IID_IClassFactory, S_OK},
      {"import/export page", &CLSID_DeinterlaceIOProperties, &IID_IClassFactory, S_OK},
      {"region page as IDispatch", &CLSID_DeinterlaceROIProperties, &IID_IDispatch, E_NOINTERFACE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A non-null start value, so that a failing call has to clear it to pass the next check.
    void* out = reinterpret_cast<void*>(uintptr_t{0x1});
    EXPECT_EQ(m_getClassObject(*c.clsid, *c.iid, &out), c.expected);
    EXPECT_EQ(out == nullptr, FAILED(c.expected));
    // Any COM interface begins with the IUnknown methods, so the pointer can be released without
    // knowing which one was asked for.
    if (out) static_cast<IUnknown*>(out)->Release();
  }
  EXPECT_EQ(m_getClassObject(CLSID_TMVDeinterlace, IID_IClassFactory, nullptr), E_POINTER);
}

TEST_F(ModuleClassObjects, UnloadIsRefusedWhileAFilterLivesOrAFactoryIsLocked) {
  // The starting point: nothing of the module is in use, so each later refusal is due to what the
  // test itself holds.
  ASSERT_EQ(m_canUnloadNow(), S_OK);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(m_getClassObject(CLSID_TMVDeinterlace, IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf())),
            S_OK);
  EXPECT_EQ(m_canUnloadNow(), S_FALSE);  // the factory itself is an object of the module

  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter.GetAddressOf())), S_OK);
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  // The lock taken through this factory must outlive it, so it has to be kept for the module and
  // not in the factory object.
  factory.Reset();
  EXPECT_EQ(m_canUnloadNow(), S_FALSE);  // the filter and the lock
  filter.Reset();
  EXPECT_EQ(m_canUnloadNow(), S_FALSE);  // the lock alone
  // Another request for the factory releases the lock taken through the first one, which again
  // shows a count shared across the module.
  ASSERT_EQ(m_getClassObject(CLSID_TMVDeinterlace, IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf())),
            S_OK);
  ASSERT_EQ(factory->LockServer(FALSE), S_OK);
  factory.Reset();
  EXPECT_EQ(m_canUnloadNow(), S_OK);
}

TEST_F(ModuleClassObjects, APageFromItsFactoryIsAPropertyPageAndKeepsTheModuleLoaded) {
  const struct {
    const char* what;
    const CLSID* clsid;
    const char16_t* title;  // from the module's own string table
  } pages[] = {
      {"about page", &CLSID_AboutProperties, u"About"},
      {"region page", &CLSID_DeinterlaceROIProperties, u"ROI Settings"},
      {"import/export page", &CLSID_DeinterlaceIOProperties, u"Import / Export Settings"},
  };
  for (const auto& p : pages) {
    SCOPED_TRACE(p.what);
    // Checked at the start of every round, so a page or factory left over from the round before is
    // noticed.
    ASSERT_EQ(m_canUnloadNow(), S_OK);
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(m_getClassObject(*p.clsid, IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf())), S_OK);
    ComPtr<IPropertyPage> page;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPropertyPage, reinterpret_cast<void**>(page.GetAddressOf())), S_OK);
    ASSERT_NE(page.Get(), nullptr);
    // Once the factory is released, the page is the one object that can cause the refusal below.
    factory.Reset();
    EXPECT_EQ(m_canUnloadNow(), S_FALSE) << "the page is an object of the module";
    // The strings come from the task allocator and belong to the caller. CoTaskMemFree accepts
    // null, so those that are not set need no test.
    PROPPAGEINFO info{};
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    ASSERT_NE(info.pszTitle, nullptr);
    EXPECT_EQ(std::u16string(info.pszTitle), p.title);
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszHelpFile);
    CoTaskMemFree(info.pszDocString);
    page.Reset();
    EXPECT_EQ(m_canUnloadNow(), S_OK);
  }
}

TEST_F(ModuleClassObjects, TypeInformationHandedOutKeepsTheModuleLoaded) {
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(m_getClassObject(CLSID_TMVDeinterlace, IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf())),
            S_OK);
  ComPtr<IDispatch> filter;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(filter.GetAddressOf())), S_OK);
  factory.Reset();
  ComPtr<ITypeInfo> info;
  ASSERT_EQ(filter->GetTypeInfo(0, 0, info.GetAddressOf()), S_OK);
  // Factory and filter are both gone now, which leaves the type information as the only thing
  // held.
  filter.Reset();
  // The description the type information reads lives in the module.
  EXPECT_EQ(m_canUnloadNow(), S_FALSE);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
  // The attributes go back to the object that handed them out, so this must come before its last
  // release.
  info->ReleaseTypeAttr(attr);
  info.Reset();
  EXPECT_EQ(m_canUnloadNow(), S_OK);
}

// The host's own objects are counted by the host's copy of the base classes, not the module's.
class CHostOnly final : public CUnknown {
 public:
  CHostOnly() : CUnknown("host object", nullptr) {}
};

TEST_F(ModuleClassObjects, TheHostsOwnObjectsAndLocksDoNotCount) {
  CUnknown* hostObject = new CHostOnly;
  // With no outer object the non-delegating calls count on the object itself. This reference is
  // given up at the end of the test.
  hostObject->NonDelegatingAddRef();
  ASSERT_EQ(ModuleLockServer(TRUE), S_OK);
  // The host's own check must say S_FALSE first; otherwise the module's S_OK below could simply
  // mean that nothing was counted anywhere.
  EXPECT_EQ(DllCanUnloadNowCheck(), S_FALSE);
  EXPECT_EQ(m_canUnloadNow(), S_OK);
  ASSERT_EQ(ModuleLockServer(FALSE), S_OK);
  hostObject->NonDelegatingRelease();
}

}  // namespace
