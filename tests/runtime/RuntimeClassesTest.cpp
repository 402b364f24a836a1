// The runtime's own classes, served by CoGetClassObject without registration.
#include <gtest/gtest.h>

#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/com/ProcessObject.h"
#include "platform/dshow/FilterGraph.h"
#include "platform/dshow/FilterMapper.h"
#include "platform/xml/XmlDom.h"

namespace {

// The identifiers are references, so a copied case still names the same constants, which must
// outlive the tests. The name becomes part of a test's name, so it must be unique and hold only
// letters, digits or underscores.
struct RuntimeClassCase {
  const char* name;
  const CLSID& clsid;
  const IID& served;  // an interface of the class's objects
  const IID& absent;  // one they lack
};

// GoogleTest finds this by argument-dependent lookup and shows the name in its messages; without
// it a case would print as raw bytes.
void PrintTo(const RuntimeClassCase& c, std::ostream* os) { *os << c.name; }

// The absent interface of each row is one that another row serves, so a refusal shows that this
// class lacks it, not that the runtime doesn't know it.
const RuntimeClassCase kCases[] = {
    {"FilterGraph", CLSID_FilterGraph, IID_IGraphBuilder, IID_IXMLDOMDocument},
    {"DOMDocument", CLSID_DOMDocument, IID_IXMLDOMDocument, IID_IGraphBuilder},
    {"FilterMapper2", CLSID_FilterMapper2, IID_IFilterMapper2, IID_IXMLDOMDocument},
};

class RuntimeClasses : public ::testing::TestWithParam<RuntimeClassCase> {
 protected:
  static HRESULT ClassObject(DWORD context, ComPtr<IClassFactory>* factory) {
    return CoGetClassObject(GetParam().clsid, context, nullptr, IID_IClassFactory,
                            reinterpret_cast<void**>(factory->GetAddressOf()));
  }
};

// A class object a test registers over the runtime's; it makes nothing.
class CRefusingFactory final : public CProcessObject<IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown*, REFIID, void** ppv) override {
    *ppv = nullptr;
    // Unlike the codes the runtime's own classes are tested for here, so a caller that sees it
    // knows the call reached this factory.
    return E_ACCESSDENIED;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

TEST_P(RuntimeClasses, TheClassObjectLastsAndMakesNewObjectsOfTheClass) {
  ComPtr<IClassFactory> factory, again;
  ASSERT_EQ(ClassObject(CLSCTX_INPROC_SERVER, &factory), S_OK);
  ASSERT_TRUE(factory);
  // CLSCTX_ALL includes the in-process bit, so the wider mask must find the same class object.
  ASSERT_EQ(ClassObject(CLSCTX_ALL, &again), S_OK);
  EXPECT_EQ(again.Get(), factory.Get());  // one per process
  again.Reset();

  // Both objects are held at once, so different addresses prove different objects; had the first
  // been released, its address could be used again.
  ComPtr<IUnknown> first, second;
  ASSERT_EQ(factory->CreateInstance(nullptr, GetParam().served, reinterpret_cast<void**>(first.GetAddressOf())), S_OK);
  ASSERT_EQ(factory->CreateInstance(nullptr, GetParam().served, reinterpret_cast<void**>(second.GetAddressOf())), S_OK);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first.Get(), second.Get());

  ComPtr<IUnknown> through;
  EXPECT_EQ(CoCreateInstance(GetParam().clsid, nullptr, CLSCTX_INPROC_SERVER, GetParam().served,
                             reinterpret_cast<void**>(through.GetAddressOf())),
            S_OK);
  EXPECT_TRUE(through);
}

TEST_P(RuntimeClasses, RefusalsLeaveNothingBehind) {
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(ClassObject(CLSCTX_INPROC_SERVER, &factory), S_OK);
  ComPtr<IClassFactory> sentinel = factory;  // no refusal may release what the caller holds

  // The pointer starts out non-null before each refusal, so finding null afterwards proves that
  // the callee cleared it.
  void* object = &factory;
  ComPtr<IUnknown> outer;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(outer.GetAddressOf())),
            S_OK);
  // COM lets an aggregating caller ask only for IUnknown. Asking for just that leaves the outer
  // object as the one ground for refusal.
  EXPECT_EQ(factory->CreateInstance(outer.Get(), IID_IUnknown, &object), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(object, nullptr);

  object = &factory;
  EXPECT_EQ(factory->CreateInstance(nullptr, GetParam().absent, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);

  object = &factory;
  EXPECT_EQ(CoGetClassObject(GetParam().clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IMalloc, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);

  // Only in-process servers are served.
  ComPtr<IClassFactory> remote;
  EXPECT_EQ(ClassObject(CLSCTX_LOCAL_SERVER, &remote), REGDB_E_CLASSNOTREG);
  EXPECT_FALSE(remote);
}

TEST_P(RuntimeClasses, ARegisteredClassObjectComesFirstUntilRevoked) {
  // Static, so the object outlives the test body: if the revocation fails, the assertion returns
  // early and the registration may still refer to it.
  static CRefusingFactory refusing;
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(GetParam().clsid, &refusing, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  ComPtr<IUnknown> object;
  EXPECT_EQ(CoCreateInstance(GetParam().clsid, nullptr, CLSCTX_INPROC_SERVER, GetParam().served,
                             reinterpret_cast<void**>(object.GetAddressOf())),
            E_ACCESSDENIED);
  ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
  // The same call as before the revocation, with only the registration gone, so success shows that
  // the runtime's own class object is back in use.
  EXPECT_EQ(CoCreateInstance(GetParam().clsid, nullptr, CLSCTX_INPROC_SERVER, GetParam().served,
                             reinterpret_cast<void**>(object.GetAddressOf())),
            S_OK);
  EXPECT_TRUE(object);
}

INSTANTIATE_TEST_SUITE_P(Each, RuntimeClasses, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
