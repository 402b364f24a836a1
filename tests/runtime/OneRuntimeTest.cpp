// One platform runtime per process: what a host allocates, registers or holds is what every
// module it loads sees, because both call the same shared runtime rather than copies of it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "filter/DeinterlaceIds.h"
#include "platform/com/Activation.h"
#include "platform/com/Bstr.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"
#include "platform/com/TaskMemory.h"
#include "platform/com/TextConversion.h"
#include "platform/dshow/Interfaces.h"
#include "platform/win32/Registry.h"

// A host-side class, created through the runtime from inside the probe module.
struct IHostValue : IUnknown {
  virtual int GetValue() = 0;
};
inline constexpr IID IID_IHostValue = {0x5E2C71A1, 0x3D4B, 0x4A8F, {0x9B, 0x10, 0x6C, 0x22, 0xE1, 0x07, 0x3A, 0x52}};
DEINT_DECLARE_IID(IHostValue, IID_IHostValue);

namespace {

// Answers IID_IHostValue itself and leaves other interface ids to CUnknown. The outer object is
// passed through, so the class fits the creation function that a factory template expects.
class CHostObject final : public CUnknown, public IHostValue {
 public:
  explicit CHostObject(IUnknown* outer) : CUnknown("host object", outer) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IHostValue) return GetInterface(static_cast<IHostValue*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  // The test looks for this 7 after the module has created the object, which shows that the
  // pointer leads to the host's class.
  int GetValue() override { return 7; }
};

constexpr CLSID kClsidHostObject = {0x5E2C71A0, 0x3D4B, 0x4A8F, {0x9B, 0x10, 0x6C, 0x22, 0xE1, 0x07, 0x3A, 0x51}};

// Resolves an export and casts it to the function type F without a check. dlsym gives null for a
// name it does not find, so the tests assert the result before they call it.
template <typename F>
F Symbol(void* module, const char* name) {
  return reinterpret_cast<F>(::dlsym(module, name));
}

class OneRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    m_pProbe = ::dlopen(RUNTIME_PROBE_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_pProbe, nullptr) << ::dlerror();
  }
  void TearDown() override {
    // The handle is null here when dlopen failed, since TearDown runs after a failed SetUp too.
    if (m_pProbe) ::dlclose(m_pProbe);
  }
  void* m_pProbe = nullptr;
};

TEST_F(OneRuntime, TheTaskAllocatorAndTheRuntimeFunctionsAreTheSameOnBothSides) {
  IMalloc* hostAllocator = nullptr;
  ASSERT_EQ(CoGetMalloc(MEMCTX_TASK, &hostAllocator), S_OK);
  auto probeAllocator = Symbol<IMalloc* (*)()>(m_pProbe, "ProbeTaskAllocator");
  ASSERT_NE(probeAllocator, nullptr);
  // The allocators are compared by address: a second copy of the runtime inside the module would
  // hand out an allocator object of its own.
  EXPECT_EQ(probeAllocator(), hostAllocator);

  auto probeAddress = Symbol<void* (*)()>(m_pProbe, "ProbeSysAllocStringAddress");
  ASSERT_NE(probeAddress, nullptr);
  // The same argument for code: both sides see one address for SysAllocString only if they are
  // bound to one definition.
  EXPECT_EQ(probeAddress(), reinterpret_cast<void*>(&SysAllocString));
}

TEST_F(OneRuntime, StringsAndTaskMemoryCrossTheBoundaryBothWays) {
  auto probeAlloc = Symbol<BSTR (*)(const OLECHAR*)>(m_pProbe, "ProbeAllocString");
  auto probeFree = Symbol<void (*)(BSTR)>(m_pProbe, "ProbeFreeString");
  auto probeFreeTask = Symbol<void (*)(void*)>(m_pProbe, "ProbeFreeTaskMemory");
  // All three exports are checked before the first allocation, so a missing one ends the test with
  // nothing left to free.
  ASSERT_TRUE(probeAlloc && probeFree && probeFreeTask);

  BSTR fromModule = probeAlloc(u"made by the module");
  ASSERT_NE(fromModule, nullptr);
  EXPECT_EQ(Utf8FromBstr(fromModule), "made by the module");
  // This string was allocated in the module and is freed by the host. The string and the block
  // below go the other way: the host allocates them and the module's side frees them.
  SysFreeString(fromModule);

  BSTR fromHost = SysAllocString(u"made by the host");
  ASSERT_NE(fromHost, nullptr);
  probeFree(fromHost);

  void* block = CoTaskMemAlloc(64);
  ASSERT_NE(block, nullptr);
  probeFreeTask(block);
}

// The creation function behind the template. It writes phr only on failure, so a caller that reads
// the code must have set it to a success value beforehand.
CUnknown* CreateHostObject(IUnknown* outer, HRESULT* phr) {
  // The nothrow form returns null when memory runs out, which is what makes the check below
  // meaningful; plain new would throw through the factory.
  auto* object = new (std::nothrow) CHostObject(outer);
  if (!object) *phr = E_OUTOFMEMORY;
  return object;
}

TEST_F(OneRuntime, AClassObjectTheHostRegistersIsWhatTheModuleCreates) {
  static const CFactoryTemplate kTemplate = {u"host object", &kClsidHostObject, &CreateHostObject, nullptr, nullptr};
  ComPtr<IClassFactory> factory;
  // Taking a factory from the template table publishes nothing. That is why the module's first
  // attempt to create the class still ends in REGDB_E_CLASSNOTREG and leaves the pointer null.
  ASSERT_EQ(GetClassObjectFromTemplates(&kTemplate, 1, kClsidHostObject, IID_IClassFactory,
                                        reinterpret_cast<void**>(factory.GetAddressOf())),
            S_OK);
  auto probeCreate = Symbol<HRESULT (*)(const CLSID*, const IID*, void**)>(m_pProbe, "ProbeCreateInstance");
  ASSERT_NE(probeCreate, nullptr);

  ComPtr<IHostValue> created;
  EXPECT_EQ(probeCreate(&kClsidHostObject, &IID_IHostValue, reinterpret_cast<void**>(created.GetAddressOf())),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(created, nullptr);

  DWORD cookie = 0;
  // Now the class can be found by its CLSID from either side of the boundary. The cookie
  // identifies this registration and is what revokes it.
  ASSERT_EQ(CoRegisterClassObject(kClsidHostObject, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  EXPECT_NE(cookie, 0u);
  ASSERT_EQ(probeCreate(&kClsidHostObject, &IID_IHostValue, reinterpret_cast<void**>(created.GetAddressOf())), S_OK);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->GetValue(), 7);
  // The object is released while its class is still registered, so the last creation attempt
  // starts with an empty pointer.
  created.Reset();

  ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
  // A cookie is good for one revocation; the second use of the same value is refused.
  EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
  // The module is asked once more, because the revocation made by the host has to be visible there
  // as well.
  EXPECT_EQ(probeCreate(&kClsidHostObject, &IID_IHostValue, reinterpret_cast<void**>(created.GetAddressOf())),
            REGDB_E_CLASSNOTREG);
}

TEST_F(OneRuntime, TheFilterGraphManagerIsServedToModulesWithoutRegistration) {
  auto probeCreate = Symbol<HRESULT (*)(const CLSID*, const IID*, void**)>(m_pProbe, "ProbeCreateInstance");
  ASSERT_NE(probeCreate, nullptr);
  ComPtr<IGraphBuilder> graph;
  // Nothing was registered by this test, so the runtime itself has to supply the class when the
  // module asks for it.
  ASSERT_EQ(probeCreate(&CLSID_FilterGraph, &IID_IGraphBuilder, reinterpret_cast<void**>(graph.GetAddressOf())), S_OK);
  ComPtr<IMediaControl> control;
  EXPECT_EQ(QueryInterfaceT(graph.Get(), &control), S_OK);
}

// One registry: a value the host writes is what the module reads, by path and through the
// host's own open handle.
TEST_F(OneRuntime, AValueTheHostWritesIsReadByTheModule) {
  using ReadFn = LONG (*)(HKEY, const char*, const char*, char*, DWORD);
  auto probeRead = Symbol<ReadFn>(m_pProbe, "ProbeReadRegistryText");
  ASSERT_NE(probeRead, nullptr);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Tevolar\\DShow\\Filters\\Deinterlace2", 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const char text[] = "written by the host";
  // The size includes the terminating zero: the text has 19 characters and sizeof gives 20, so the
  // reader gets back a terminated string.
  ASSERT_EQ(RegSetValueExA(key, "Enable", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text), ERROR_SUCCESS);

  char read[64] = {};
  // The path and the value name are spelled in lower case, unlike when they were written, so this
  // read also requires the registry to ignore case.
  EXPECT_EQ(probeRead(HKEY_CURRENT_USER, "software\\tevolar\\dshow\\filters\\deinterlace2", "enable", read,
                      sizeof read),
            ERROR_SUCCESS);
  EXPECT_STREQ(read, text);
  char again[64] = {};
  // With a null path the probe queries the handle it is given, so the host's HKEY has to mean the
  // same key inside the module.
  EXPECT_EQ(probeRead(key, nullptr, "Enable", again, sizeof again), ERROR_SUCCESS);
  EXPECT_STREQ(again, text);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // The variable still holds the old handle value, but closing it in the host must make it invalid
  // for the module too.
  EXPECT_EQ(probeRead(key, nullptr, "Enable", again, sizeof again), ERROR_INVALID_HANDLE);
}

// The real module: a string it allocates is freed by the host, and it unloads cleanly after.
// (check-module-symbols shows it exports only its entry points and imports the runtime.)
TEST(FilterModule, SharesTheHostsRuntime) {
  void* module = ::dlopen(FILTER_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << ::dlerror();
  EXPECT_EQ(::dlsym(module, "SysAllocString"), nullptr) << "the module must not export runtime functions";

  using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
  auto getClassObject = reinterpret_cast<GetClassObjectFn>(::dlsym(module, "DllGetClassObject"));
  ASSERT_NE(getClassObject, nullptr);
  {
    // The inner block ends the life of the factory and the filter before the unload question. With
    // either still held, the answer would be S_FALSE.
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(getClassObject(CLSID_TMVDeinterlace, IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf())),
              S_OK);
    ComPtr<ITMAVBase> filter;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITMAVBase, reinterpret_cast<void**>(filter.GetAddressOf())), S_OK);
    BSTR name = nullptr;
    ASSERT_EQ(filter->GetDisplayName(&name), S_OK);
    EXPECT_EQ(Utf8FromBstr(name), "TEVO Video Deinterlace Filter (2.0)");
    SysFreeString(name);
  }
  auto canUnload = reinterpret_cast<HRESULT (*)()>(::dlsym(module, "DllCanUnloadNow"));
  ASSERT_NE(canUnload, nullptr);
  EXPECT_EQ(canUnload(), S_OK);
  ::dlclose(module);
}

}  // namespace
