#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ComTestObjects.h"

namespace {

TEST(CUnknown, StandaloneObjectCountsReferencesAndDeletesAtZero) {
  const LONG liveBefore = ActiveObjectCount();
  bool deleted = false;
  auto* object = new CPlatformTestObject(nullptr, 7, &deleted);
  EXPECT_EQ(ActiveObjectCount(), liveBefore + 1);
  // Construction counts the object as alive but gives it no reference, so the query below takes
  // the count from 0 to 1.
  EXPECT_EQ(object->RefCount(), 0);

  IPlatformTestValue* value = nullptr;
  ASSERT_EQ(object->NonDelegatingQueryInterface(IID_IPlatformTestValue, reinterpret_cast<void**>(&value)), S_OK);
  ASSERT_EQ(value, static_cast<IPlatformTestValue*>(object));
  EXPECT_EQ(value->GetValue(), 7);
  EXPECT_EQ(value->AddRef(), 2u);
  EXPECT_EQ(object->RefCount(), 2);

  // Not aggregated: the owner is the object's own inner unknown, which is what
  // IID_IUnknown gives through any interface (one identity).
  EXPECT_EQ(object->GetOwner(), object->GetInner());
  IUnknown* identity = nullptr;
  ASSERT_EQ(value->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, object->GetInner());
  EXPECT_EQ(object->RefCount(), 3);
  EXPECT_EQ(identity->Release(), 2u);

  EXPECT_EQ(value->Release(), 1u);
  EXPECT_FALSE(deleted);
  // The three references came from two queries and one AddRef. Identity was released above and
  // value once, so this one reaches zero and deletes the object.
  EXPECT_EQ(value->Release(), 0u);
  EXPECT_TRUE(deleted);
  EXPECT_EQ(ActiveObjectCount(), liveBefore);
}

TEST(CUnknown, QueryInterfaceFailuresClearTheOutPointer) {
  ComPtr<IPlatformTestValue> value;
  {
    auto* object = new CPlatformTestObject(nullptr, 1);
    ASSERT_EQ(object->NonDelegatingQueryInterface(IID_IPlatformTestValue,
                                                  reinterpret_cast<void**>(value.GetAddressOf())),
              S_OK);
  }
  void* out = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(value->QueryInterface(IID_PlatformTestNothing, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(value->QueryInterface(IID_IPlatformTestValue, nullptr), E_POINTER);
  EXPECT_EQ(static_cast<CPlatformTestObject*>(value.Get())->RefCount(), 1);
}

TEST(CUnknown, AggregatedObjectDelegatesToTheOuterAndLivesByItsInnerUnknown) {
  const LONG liveBefore = ActiveObjectCount();
  RecordingOuter outer;
  bool deleted = false;
  auto* object = new CPlatformTestObject(&outer, 3, &deleted);
  EXPECT_EQ(object->GetOwner(), &outer);

  // What the outer keeps: the inner non-delegating unknown with one reference.
  IUnknown* inner = nullptr;
  ASSERT_EQ(object->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  ASSERT_EQ(inner, object->GetInner());
  ASSERT_NE(inner, static_cast<IUnknown*>(&outer));
  outer.inner = inner;
  // Asking for IUnknown non-delegatingly counts on the object itself, whereas the interface query
  // below counts on the outer.
  EXPECT_EQ(object->RefCount(), 1);

  // The outer hands out the inner interface: inner QI through the inner unknown
  // AddRefs through the interface, i.e. on the outer.
  IPlatformTestValue* value = nullptr;
  ASSERT_EQ(outer.QueryInterface(IID_IPlatformTestValue, reinterpret_cast<void**>(&value)), S_OK);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(outer.refs, 2);
  EXPECT_EQ(object->RefCount(), 1);

  // Calls on the inner object's interfaces go to the outer.
  const int queriesBefore = outer.queries;
  IUnknown* identity = nullptr;
  ASSERT_EQ(value->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
  EXPECT_EQ(outer.queries, queriesBefore + 1);
  value->AddRef();
  // From 2, the identity query and the AddRef each add one to the outer. The three releases that
  // follow bring it back to 1, its own starting reference.
  EXPECT_EQ(outer.refs, 4);
  value->Release();
  value->Release();
  identity->Release();
  EXPECT_EQ(outer.refs, 1);
  EXPECT_EQ(object->RefCount(), 1);
  EXPECT_FALSE(deleted);

  // The outer's release of the inner unknown ends the inner object.
  EXPECT_EQ(inner->Release(), 0u);
  EXPECT_TRUE(deleted);
  EXPECT_EQ(ActiveObjectCount(), liveBefore);
}

// An object whose destructor takes and drops a reference to itself, as a
// teardown that hands the object to a helper would.
class CSelfReferencingOnTeardown : public CPlatformTestObject {
 public:
  explicit CSelfReferencingOnTeardown(int* deletions) : CPlatformTestObject(nullptr, 0), m_pDeletions(deletions) {}
  // The AddRef and Release pair runs while the object is already being deleted. If the count went
  // from 0 to 1 and back to 0 here, the release would start a second deletion, so the base class
  // must keep such a pair from reaching zero.
  ~CSelfReferencingOnTeardown() override {
    AddRef();
    Release();
    ++*m_pDeletions;
  }

 private:
  // Points to a counter outside the object, which can still be read after the deletion.
  int* m_pDeletions;
};

TEST(CUnknown, ReferenceTakenDuringDestructionDoesNotDeleteTwice) {
  int deletions = 0;
  auto* object = new CSelfReferencingOnTeardown(&deletions);
  // Takes the first reference, so that the release below is the one that reaches zero.
  object->NonDelegatingAddRef();
  EXPECT_EQ(object->NonDelegatingRelease(), 0u);
  EXPECT_EQ(deletions, 1);
}

TEST(CUnknown, ConcurrentAddRefReleaseBalances) {
  const LONG liveBefore = ActiveObjectCount();
  bool deleted = false;
  auto* object = new CPlatformTestObject(nullptr, 0, &deleted);
  // This base reference keeps the count at 1 or more while the threads run. With four threads each
  // holding at most one extra, it moves between 1 and 5, and no thread can delete the object under
  // another.
  object->NonDelegatingAddRef();
  IPlatformTestValue* value = object;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([value] {
      for (int i = 0; i < 20000; ++i) {
        value->AddRef();
        value->Release();
      }
    });
  }
  // Joining first makes the count final: 80,000 balanced pairs must leave exactly the base
  // reference, and a lost update would show as another value.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(object->RefCount(), 1);
  EXPECT_FALSE(deleted);
  value->Release();
  EXPECT_TRUE(deleted);
  EXPECT_EQ(ActiveObjectCount(), liveBefore);
}

TEST(GetInterface, AddsAReferenceAndRejectsNulls) {
  ComPtr<IPlatformTestValue> value;
  auto* object = new CPlatformTestObject(nullptr, 0);
  ASSERT_EQ(object->NonDelegatingQueryInterface(IID_IPlatformTestValue, reinterpret_cast<void**>(value.GetAddressOf())),
            S_OK);
  void* out = nullptr;
  EXPECT_EQ(GetInterface(value.Get(), &out), S_OK);
  EXPECT_EQ(out, value.Get());
  EXPECT_EQ(object->RefCount(), 2);
  // Drops the reference that GetInterface added; out is a raw pointer and releases nothing itself.
  value->Release();
  EXPECT_EQ(GetInterface(value.Get(), nullptr), E_POINTER);
  out = reinterpret_cast<void*>(0x1);
  // A null interface is an error that still clears the out pointer.
  EXPECT_EQ(GetInterface(nullptr, &out), E_POINTER);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(object->RefCount(), 1);
}

TEST(ModuleCounts, UnloadOnlyWithoutLiveObjectsOrLocks) {
  ASSERT_EQ(ActiveObjectCount(), 0) << "an earlier test left objects alive";
  ASSERT_EQ(ServerLockCount(), 0) << "an earlier test left the server locked";
  EXPECT_EQ(DllCanUnloadNowCheck(), S_OK);

  {
    ComPtr<IPlatformTestValue> value;
    auto* object = new CPlatformTestObject(nullptr, 0);
    EXPECT_EQ(DllCanUnloadNowCheck(), S_FALSE);  // alive with no reference yet
    ASSERT_EQ(object->NonDelegatingQueryInterface(IID_IPlatformTestValue,
                                                  reinterpret_cast<void**>(value.GetAddressOf())),
              S_OK);
    EXPECT_EQ(ActiveObjectCount(), 1);
    EXPECT_EQ(DllCanUnloadNowCheck(), S_FALSE);
  }
  EXPECT_EQ(DllCanUnloadNowCheck(), S_OK);

  EXPECT_EQ(ModuleLockServer(TRUE), S_OK);
  EXPECT_EQ(ModuleLockServer(TRUE), S_OK);
  EXPECT_EQ(ServerLockCount(), 2);
  EXPECT_EQ(DllCanUnloadNowCheck(), S_FALSE);
  EXPECT_EQ(ModuleLockServer(FALSE), S_OK);
  EXPECT_EQ(DllCanUnloadNowCheck(), S_FALSE);
  EXPECT_EQ(ModuleLockServer(FALSE), S_OK);
  EXPECT_EQ(DllCanUnloadNowCheck(), S_OK);
  // An unlock without a lock must not drive the count negative.
  EXPECT_EQ(ModuleLockServer(FALSE), E_UNEXPECTED);
  EXPECT_EQ(ServerLockCount(), 0);
  EXPECT_EQ(ModuleLockServer(TRUE), S_OK);
  EXPECT_EQ(DllCanUnloadNowCheck(), S_FALSE);
  EXPECT_EQ(ModuleLockServer(FALSE), S_OK);
}

}  // namespace
