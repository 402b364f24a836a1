#include <gtest/gtest.h>

#include <utility>

#include "ComTestObjects.h"
#include "platform/com/Stream.h"

namespace {

// One object with a reference held by the fixture; RefCount() shows what the
// ComPtr operations under test did to it.
class ComPtrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    liveBefore = ActiveObjectCount();
    object = new CPlatformTestObject(nullptr, 5, &deleted);
    object->NonDelegatingAddRef();
    raw = object;
  }
  void TearDown() override {
    if (!deleted) {
      EXPECT_EQ(object->RefCount(), 1) << "references left over";
      object->NonDelegatingRelease();
    }
    EXPECT_TRUE(deleted);
    EXPECT_EQ(ActiveObjectCount(), liveBefore);
  }
  LONG Refs() const { return object->RefCount(); }

  LONG liveBefore = 0;
  bool deleted = false;
  CPlatformTestObject* object = nullptr;
  IPlatformTestValue* raw = nullptr;
};

TEST_F(ComPtrTest, ConstructionCopyAndMoveKeepCountsBalanced) {
  {
    ComPtr<IPlatformTestValue> a(raw);
    EXPECT_EQ(Refs(), 2);
    ComPtr<IPlatformTestValue> b(a);
    EXPECT_EQ(Refs(), 3);
    ComPtr<IPlatformTestValue> c(std::move(a));
    EXPECT_EQ(Refs(), 3);
    EXPECT_FALSE(a);
    EXPECT_EQ(c.Get(), raw);
    EXPECT_EQ(c->GetValue(), 5);
    ComPtr<IUnknown> up(c);  // derived to base
    EXPECT_EQ(Refs(), 4);
    ComPtr<IUnknown> moved(std::move(b));
    EXPECT_EQ(Refs(), 4);
    EXPECT_FALSE(b);
    ComPtr<IPlatformTestValue> empty(nullptr);
    EXPECT_FALSE(empty);
    EXPECT_TRUE(empty == nullptr);
  }
  EXPECT_EQ(Refs(), 1);
}

TEST_F(ComPtrTest, AssignmentsReleaseTheOldReferenceOnce) {
  ComPtr<IPlatformTestValue> a;
  a = raw;
  EXPECT_EQ(Refs(), 2);
  a = raw;  // same pointer: no change
  EXPECT_EQ(Refs(), 2);
  ComPtr<IPlatformTestValue> b;
  b = a;
  EXPECT_EQ(Refs(), 3);
  b = b;  // self-assignment
  EXPECT_EQ(Refs(), 3);
  b = std::move(b);  // self-move keeps the reference
  EXPECT_EQ(Refs(), 3);
  EXPECT_TRUE(b);
  ComPtr<IPlatformTestValue> c;
  c = std::move(a);
  EXPECT_EQ(Refs(), 3);
  EXPECT_FALSE(a);
  b = nullptr;
  EXPECT_EQ(Refs(), 2);
  c.Reset();
  EXPECT_EQ(Refs(), 1);
  c.Reset();  // twice is harmless
  EXPECT_EQ(Refs(), 1);
}

TEST_F(ComPtrTest, AttachDetachAndAddressOf) {
  raw->AddRef();
  ComPtr<IPlatformTestValue> a;
  a.Attach(raw);  // takes the reference just made
  EXPECT_EQ(Refs(), 2);
  IPlatformTestValue* detached = a.Detach();
  EXPECT_EQ(detached, raw);
  EXPECT_FALSE(a);
  EXPECT_EQ(Refs(), 2);
  a.Attach(detached);
  raw->AddRef();
  a.Attach(raw);  // attaching the held pointer again hands over the second reference
  EXPECT_EQ(Refs(), 2);

  // ReleaseAndGetAddressOf drops the held reference before the out call.
  IPlatformTestValue** slot = a.ReleaseAndGetAddressOf();
  EXPECT_EQ(Refs(), 1);
  EXPECT_EQ(*slot, nullptr);
  ASSERT_EQ(object->NonDelegatingQueryInterface(IID_IPlatformTestValue, reinterpret_cast<void**>(slot)), S_OK);
  EXPECT_EQ(Refs(), 2);
  EXPECT_EQ(a.Get(), raw);

  // GetAddressOf does not release: use it only on an empty pointer.
  ComPtr<IPlatformTestValue> b;
  ASSERT_EQ(object->NonDelegatingQueryInterface(IID_IPlatformTestValue, reinterpret_cast<void**>(b.GetAddressOf())),
            S_OK);
  EXPECT_EQ(Refs(), 3);
  a.Reset();
  b.Reset();
}

TEST_F(ComPtrTest, AsAndQueryInterfaceT) {
  ComPtr<IUnknown> unknown;
  ASSERT_EQ(object->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(unknown.GetAddressOf())), S_OK);
  EXPECT_EQ(Refs(), 2);

  ComPtr<IPlatformTestValue> value;
  ASSERT_EQ(unknown.As(&value), S_OK);
  EXPECT_EQ(value.Get(), raw);
  EXPECT_EQ(Refs(), 3);
  ASSERT_EQ(unknown.As(&value), S_OK);  // replaces, the old reference is released
  EXPECT_EQ(Refs(), 3);

  ComPtr<IPlatformTestValue> fromHelper;
  EXPECT_EQ(QueryInterfaceT(unknown.Get(), &fromHelper), S_OK);
  EXPECT_EQ(Refs(), 4);

  // A failed query leaves the target empty and releases what it held.
  ComPtr<IStream> stream;
  ASSERT_EQ(CreateMemoryStream(stream.GetAddressOf()), S_OK);
  EXPECT_EQ(unknown.As(&stream), E_NOINTERFACE);
  EXPECT_FALSE(stream);
  ComPtr<IPlatformTestValue> cleared(raw);
  EXPECT_EQ(Refs(), 5);
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(value.AsIID(IID_PlatformTestNothing, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(Refs(), 5);

  // As into the pointer itself keeps the object alive.
  value.Reset();
  ComPtr<IUnknown> self;
  ASSERT_EQ(cleared.As(&self), S_OK);
  ASSERT_EQ(self.As(&self), S_OK);
  EXPECT_EQ(self.Get(), object->GetInner());
  EXPECT_EQ(Refs(), 5);

  EXPECT_EQ(QueryInterfaceT<IPlatformTestValue>(nullptr, &fromHelper), E_POINTER);
  EXPECT_FALSE(fromHelper);
  EXPECT_EQ(QueryInterfaceT<IPlatformTestValue>(unknown.Get(), nullptr), E_POINTER);
  ComPtr<IUnknown> emptyUnknown;
  EXPECT_EQ(emptyUnknown.As(&value), E_POINTER);
  EXPECT_EQ(Refs(), 4);
}

TEST_F(ComPtrTest, CopyToHandsOutANewReference) {
  ComPtr<IPlatformTestValue> a(raw);
  IPlatformTestValue* out = nullptr;
  EXPECT_EQ(a.CopyTo(&out), S_OK);
  EXPECT_EQ(out, raw);
  EXPECT_EQ(Refs(), 3);
  out->Release();
  EXPECT_EQ(a.CopyTo(nullptr), E_POINTER);
  ComPtr<IPlatformTestValue> empty;
  out = raw;
  EXPECT_EQ(empty.CopyTo(&out), S_OK);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(Refs(), 2);
}

TEST_F(ComPtrTest, LastComPtrDeletesTheObject) {
  ComPtr<IPlatformTestValue> a(raw);
  object->NonDelegatingRelease();  // the fixture's own reference
  EXPECT_FALSE(deleted);
  a.Reset();
  EXPECT_TRUE(deleted);
}

}  // namespace
