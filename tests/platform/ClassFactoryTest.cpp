#include <gtest/gtest.h>

#include <new>

#include "ComTestObjects.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/Stream.h"

namespace {

constexpr CLSID kClsidValue = {0x3B0F9A11, 0x0C2D, 0x4F7E, {0x8A, 0x61, 0x27, 0x5C, 0x90, 0x13, 0xD4, 0x01}};
constexpr CLSID kClsidFailing = {0x3B0F9A12, 0x0C2D, 0x4F7E, {0x8A, 0x61, 0x27, 0x5C, 0x90, 0x13, 0xD4, 0x02}};
constexpr CLSID kClsidHalfBuilt = {0x3B0F9A13, 0x0C2D, 0x4F7E, {0x8A, 0x61, 0x27, 0x5C, 0x90, 0x13, 0xD4, 0x03}};
constexpr CLSID kClsidThrowing = {0x3B0F9A14, 0x0C2D, 0x4F7E, {0x8A, 0x61, 0x27, 0x5C, 0x90, 0x13, 0xD4, 0x04}};
constexpr CLSID kClsidUnknown = {0x3B0F9A1F, 0x0C2D, 0x4F7E, {0x8A, 0x61, 0x27, 0x5C, 0x90, 0x13, 0xD4, 0x0F}};

// Counts entries into the creators that increment it; the throwing creator leaves it alone. A
// value of zero after a refused request shows that no object was built.
int g_created = 0;
IUnknown* g_lastOuter = nullptr;

// The object is returned without a reference. The factory's query for the requested interface has
// to supply the one the caller receives.
CUnknown* CreateValue(IUnknown* outer, HRESULT* phr) {
  ++g_created;
  g_lastOuter = outer;
  auto* object = new (std::nothrow) CPlatformTestObject(outer, 42);
  if (object == nullptr) *phr = E_OUTOFMEMORY;
  return object;
}
CUnknown* CreateFailing(IUnknown*, HRESULT* phr) {
  ++g_created;
  *phr = E_ACCESSDENIED;
  // No object comes back, so the error code is all the factory has to go on.
  return nullptr;
}
// Constructed, but its constructor reported a failure.
CUnknown* CreateHalfBuilt(IUnknown* outer, HRESULT* phr) {
  ++g_created;
  *phr = VFW_E_RUNTIME_ERROR;
  // Both an object and a failure code reach the factory, which must destroy the object as well as
  // return the code. Checking the pointer alone would miss the failure, and returning early on the
  // code would leak the object.
  return new CPlatformTestObject(outer, 0);
}
// The exception must not cross the COM call; the factory is expected to turn it into
// E_OUTOFMEMORY.
CUnknown* CreateThrowing(IUnknown*, HRESULT*) { throw std::bad_alloc(); }

int g_initCalls = 0;
BOOL g_initLoading = FALSE;
// Holds the address passed in, not a copy, so a test can check that the template's own class id
// pointer was handed on.
const CLSID* g_initClsid = nullptr;
void InitRoutine(BOOL loading, const CLSID* clsid) {
  ++g_initCalls;
  g_initLoading = loading;
  g_initClsid = clsid;
}

// Tests depend on this table's contents: index 0 must stay the Value class, and a second init
// routine would change the expected call counts.
const CFactoryTemplate kTemplates[] = {
    {u"Value", &kClsidValue, CreateValue, InitRoutine, nullptr},
    {u"Failing", &kClsidFailing, CreateFailing, nullptr, nullptr},
    {u"Half built", &kClsidHalfBuilt, CreateHalfBuilt, nullptr, nullptr},
    {u"Throwing", &kClsidThrowing, CreateThrowing, nullptr, nullptr},
};
constexpr int kTemplateCount = static_cast<int>(sizeof(kTemplates) / sizeof(kTemplates[0]));

// Compares the live object count with its value at the start, so a test passes even if the count
// was not zero beforehand. The init routine's globals are not reset here; the test that uses them
// clears its own counter.
class ClassFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    liveBefore = ActiveObjectCount();
    g_created = 0;
    g_lastOuter = nullptr;
  }
  // Runs after the test body has returned, when its local ComPtr variables have already released
  // their objects.
  void TearDown() override { EXPECT_EQ(ActiveObjectCount(), liveBefore) << "objects leaked"; }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. Callers
  // therefore check the returned pointer before using it.
  ComPtr<IClassFactory> FactoryFor(REFCLSID clsid) {
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(GetClassObjectFromTemplates(kTemplates, kTemplateCount, clsid, IID_IClassFactory,
                                          reinterpret_cast<void**>(factory.GetAddressOf())),
              S_OK);
    return factory;
  }

  LONG liveBefore = 0;
};

TEST_F(ClassFactoryTest, GetClassObjectChecksInterfaceThenClass) {
  struct Case {
    const CLSID* clsid;
    const IID* iid;
    HRESULT expected;
  };
  const Case cases[] = {
      {&kClsidValue, &IID_IClassFactory, S_OK},      {&kClsidValue, &IID_IUnknown, S_OK},
      {&kClsidValue, &IID_IStream, E_NOINTERFACE},   {&kClsidUnknown, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
      {&kClsidUnknown, &IID_IStream, E_NOINTERFACE},
  };
  for (const Case& c : cases) {
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(GetClassObjectFromTemplates(kTemplates, kTemplateCount, *c.clsid, *c.iid, &out), c.expected)
        << GuidToString(*c.clsid) << " " << GuidToString(*c.iid);
    if (c.expected == S_OK) {
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(ActiveObjectCount(), liveBefore + 1);  // the class object itself
      EXPECT_EQ(DllCanUnloadNowCheck(), S_FALSE);
      static_cast<IUnknown*>(out)->Release();
    } else {
      EXPECT_EQ(out, nullptr);
    }
  }
  EXPECT_EQ(GetClassObjectFromTemplates(kTemplates, kTemplateCount, kClsidValue, IID_IClassFactory, nullptr),
            E_POINTER);
  void* out = nullptr;
  EXPECT_EQ(GetClassObjectFromTemplates(nullptr, 0, kClsidValue, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(g_created, 0);
}

TEST_F(ClassFactoryTest, CreatesTheClassOfItsTemplate) {
  ComPtr<IClassFactory> factory = FactoryFor(kClsidValue);
  ASSERT_TRUE(factory);
  ComPtr<IPlatformTestValue> value;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPlatformTestValue, reinterpret_cast<void**>(value.GetAddressOf())),
            S_OK);
  EXPECT_EQ(value->GetValue(), 42);
  // One reference, held by value: the factory has kept none for itself.
  EXPECT_EQ(static_cast<CPlatformTestObject*>(value.Get())->RefCount(), 1);
  EXPECT_EQ(g_lastOuter, nullptr);

  // An interface the object lacks: E_NOINTERFACE, and the object is gone again.
  const LONG live = ActiveObjectCount();
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_PlatformTestNothing, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // The second request did build an object before its query failed, unlike the refused
  // aggregation, which stops before the creator.
  EXPECT_EQ(g_created, 2);
  EXPECT_EQ(ActiveObjectCount(), live);

  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IPlatformTestValue, nullptr), E_POINTER);
}

TEST_F(ClassFactoryTest, AggregationOnlyThroughIUnknown) {
  ComPtr<IClassFactory> factory = FactoryFor(kClsidValue);
  ASSERT_TRUE(factory);
  RecordingOuter outer;

  void* out = reinterpret_cast<void*>(0x1);
  // With an outer object, the first interface must be IUnknown, since the outer needs the inner
  // object's own unknown to control its lifetime. Any other interface would delegate its reference
  // counting to the outer.
  EXPECT_EQ(factory->CreateInstance(&outer, IID_IPlatformTestValue, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(g_created, 0);  // refused before anything was built

  IUnknown* inner = nullptr;
  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  EXPECT_EQ(g_lastOuter, &outer);
  ASSERT_NE(inner, nullptr);
  EXPECT_NE(inner, static_cast<IUnknown*>(&outer));  // the inner, non-delegating unknown
  // The outer needs this pointer before the query below, which it answers by asking the inner
  // object.
  outer.inner = inner;
  // Creating the inner object has left no reference on the outer; a lasting one would form a
  // cycle.
  EXPECT_EQ(outer.refs, 1);

  ComPtr<IPlatformTestValue> value;
  ASSERT_EQ(QueryInterfaceT(&outer, &value), S_OK);
  EXPECT_EQ(value->GetValue(), 42);
  EXPECT_EQ(outer.refs, 2);  // the inner object's interface counts on the outer
  // Must come before the inner release: value points into the inner object, which that release
  // destroys.
  value.Reset();
  EXPECT_EQ(inner->Release(), 0u);
}

TEST_F(ClassFactoryTest, CreationFailuresAreReturnedAndNothingLeaks) {
  struct Case {
    const CLSID* clsid;
    HRESULT expected;
  };
  const Case cases[] = {
      {&kClsidFailing, E_ACCESSDENIED},
      {&kClsidHalfBuilt, VFW_E_RUNTIME_ERROR},
      {&kClsidThrowing, E_OUTOFMEMORY},
  };
  for (const Case& c : cases) {
    ComPtr<IClassFactory> factory = FactoryFor(*c.clsid);
    ASSERT_TRUE(factory);
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, &out), c.expected) << GuidToString(*c.clsid);
    EXPECT_EQ(out, nullptr);
    // The factory is still held here, hence one above the starting count; a half-built object left
    // alive would make it two.
    EXPECT_EQ(ActiveObjectCount(), liveBefore + 1) << "only the class object may remain";
  }
}

TEST_F(ClassFactoryTest, LockServerHoldsTheModule) {
  ComPtr<IClassFactory> factory = FactoryFor(kClsidValue);
  ASSERT_TRUE(factory);
  const LONG locks = ServerLockCount();
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(ServerLockCount(), locks + 1);
  factory.Reset();  // the lock outlives the class object
  EXPECT_EQ(ActiveObjectCount(), liveBefore);
  EXPECT_EQ(DllCanUnloadNowCheck(), S_FALSE);
  // The lock belongs to the module, not to the factory that took it, so a new class object can
  // undo it.
  factory = FactoryFor(kClsidValue);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(ServerLockCount(), locks);
}

TEST_F(ClassFactoryTest, TemplatesMatchTheirClassAndRunInitRoutines) {
  EXPECT_TRUE(kTemplates[0].IsClassID(kClsidValue));
  EXPECT_FALSE(kTemplates[0].IsClassID(kClsidFailing));
  // A template without a class id matches nothing, not even the all-zero id.
  const CFactoryTemplate noClass = {u"none", nullptr, nullptr, nullptr, nullptr};
  EXPECT_FALSE(noClass.IsClassID(GUID_NULL));
  // Starts as success, so the failure seen below must have been written by CreateInstance when it
  // found no creator function.
  HRESULT hr = S_OK;
  EXPECT_EQ(noClass.CreateInstance(nullptr, &hr), nullptr);
  EXPECT_TRUE(FAILED(hr));

  g_initCalls = 0;
  RunTemplateInitRoutines(kTemplates, kTemplateCount, TRUE);
  // Four templates are walked but one has a routine, so the null entries must be skipped.
  EXPECT_EQ(g_initCalls, 1);
  EXPECT_EQ(g_initLoading, TRUE);
  EXPECT_EQ(g_initClsid, &kClsidValue);
  RunTemplateInitRoutines(kTemplates, kTemplateCount, FALSE);
  EXPECT_EQ(g_initCalls, 2);
  EXPECT_EQ(g_initLoading, FALSE);
}

}  // namespace
