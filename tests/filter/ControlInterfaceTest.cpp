// The deinterlace filter's control interface as a client meets it: asked for through the
// filter's IUnknown (also when the filter is aggregated), sharing its identity and
// reference count, and reading the real pins, size limits and graph state.
#include <atomic>
#include <string>

#include "FilterTestSupport.h"
#include "control/ITMVDeinterlace.h"

namespace filtertest {
namespace {

// The identity test walks this list twice, one loop inside the other, so each id is also asked for
// through the pointer got for each id: 4 x 4 = 16 queries.
const IID* const kControlIds[] = {&IID_IDispatch, &IID_ITMVDeinterlace1, &IID_ITMVDeinterlace2, &IID_ITMVDeinterlace};

// The object's current reference count, through any of its interfaces.
ULONG RefCount(IUnknown* unknown) {
  // Release returns the count left after its own decrement, so the pair reads the count without
  // changing it. The caller's own reference is included, and the number is exact as long as no
  // other thread touches the object.
  unknown->AddRef();
  return unknown->Release();
}

ComPtr<ITMVDeinterlace> ControlOf(IUnknown* filter) {
  ComPtr<ITMVDeinterlace> control;
  // A failed query is recorded but does not stop the test, so the result can be null; callers
  // assert on it before use.
  EXPECT_EQ(QueryInterfaceT(filter, &control), S_OK);
  return control;
}

// An object that aggregates a deinterlace filter and hands out its interfaces as its own.
class CAggregatingObject final : public IUnknown {
 public:
  // Passes itself as the outer unknown while its own count is already 1. Fatal assertions cannot
  // be used in a constructor, so a failed creation leaves m_pInner null and the test checks
  // HasInner().
  CAggregatingObject() {
    HRESULT hr = S_OK;
    CUnknown* inner = CDeinterlaceFilter::CreateInstance(this, &hr);
    EXPECT_EQ(hr, S_OK);
    if (inner) {
      m_pInner = inner->GetInner();
      // This reference keeps the filter alive for as long as the outer object; the last Release
      // gives it back.
      m_pInner->AddRef();
    }
  }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // Identity has to be answered here: passed on to the inner unknown, the query would yield the
    // filter's own IUnknown and the aggregate would have two identities.
    if (riid == IID_IUnknown) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    if (!m_pInner) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    // No AddRef here, because the inner object counts the reference it hands out. For the control
    // interface that count lands on this outer object, which the aggregation test checks as start
    // + 1.
    return m_pInner->QueryInterface(riid, ppv);
  }
  ULONG AddRef() override { return static_cast<ULONG>(++m_refs); }
  ULONG Release() override {
    // The new count is kept in a local because m_refs no longer exists after delete this, yet the
    // value must still be returned.
    const LONG left = --m_refs;
    if (left == 0) {
      if (m_pInner) m_pInner->Release();
      delete this;
    }
    return static_cast<ULONG>(left);
  }

  bool HasInner() const { return m_pInner != nullptr; }

 private:
  // Private, so that the object can be destroyed through Release alone; a stack instance or a
  // delete from outside does not compile.
  ~CAggregatingObject() = default;
  // Starts at 1 for the creator, so the pointer from new must be attached to a smart pointer, not
  // copied into one, or the object would never be freed.
  std::atomic<LONG> m_refs{1};
  IUnknown* m_pInner = nullptr;
};

TEST(ControlInterfaceIdentity, EveryLevelIsOneObjectWithTheFiltersIdentityAndCount) {
  // Taken before the inner block and compared after it, when the smart pointers declared inside
  // have released their references.
  const LONG liveBefore = ActiveObjectCount();
  {
    HRESULT hr = S_OK;
    CUnknown* object = CDeinterlaceFilter::CreateInstance(nullptr, &hr);
    ASSERT_NE(object, nullptr);
    ComPtr<IUnknown> identity;
    ASSERT_EQ(object->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(identity.GetAddressOf())),
              S_OK);
    ComPtr<IBaseFilter> base;
    ASSERT_EQ(identity.As(&base), S_OK);
    // The baseline includes the references of identity and base; later checks are relative to it.
    const ULONG start = RefCount(identity.Get());

    void* first = nullptr;
    ULONG held = 0;
    for (const IID* iid : kControlIds) {
      void* p = nullptr;
      ASSERT_EQ(identity->QueryInterface(*iid, &p), S_OK);
      ASSERT_NE(p, nullptr);
      // The reference in p is kept on purpose, while back, filterAgain and each q are released
      // within the round. The count therefore grows by one per round, from start + 1 to start + 4.
      ++held;
      // The three levels and IDispatch are one dual interface: one pointer for all.
      if (!first) first = p;
      EXPECT_EQ(p, first);
      auto* dispatch = static_cast<IDispatch*>(p);
      EXPECT_EQ(RefCount(identity.Get()), start + held) << "a reference on the filter itself";

      ComPtr<IUnknown> back;
      ASSERT_EQ(dispatch->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(back.GetAddressOf())), S_OK);
      EXPECT_EQ(back.Get(), identity.Get());
      ComPtr<IBaseFilter> filterAgain;
      ASSERT_EQ(dispatch->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(filterAgain.GetAddressOf())), S_OK);
      EXPECT_EQ(filterAgain.Get(), base.Get());
      for (const IID* other : kControlIds) {
        void* q = nullptr;
        ASSERT_EQ(dispatch->QueryInterface(*other, &q), S_OK);
        EXPECT_EQ(q, first);
        // A void pointer must go back to the type it was obtained as before it is converted to a
        // base, hence the two casts.
        static_cast<IUnknown*>(static_cast<IDispatch*>(q))->Release();
      }
      // The refused query must not leak a reference either; the count check after the loop would
      // show it.
      EXPECT_EQ(identity->QueryInterface(*iid, nullptr), E_POINTER);
    }
    EXPECT_EQ(RefCount(identity.Get()), start + held);
    auto* dispatch = static_cast<IDispatch*>(first);
    // All references can be dropped through one pointer because the four interfaces share it and
    // its count.
    for (ULONG i = 0; i < held; ++i) dispatch->Release();
    EXPECT_EQ(RefCount(identity.Get()), start);

    // Other interfaces are answered as before.
    void* none = reinterpret_cast<void*>(0x1);
    // The pointer starts non-null so that the next check proves a refused query clears it.
    EXPECT_EQ(identity->QueryInterface(IID_IMediaSeeking, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    ComPtr<ITMAVBase> named;
    EXPECT_EQ(base.As(&named), S_OK);
  }
  EXPECT_EQ(ActiveObjectCount(), liveBefore) << "the filter is gone with its last reference";
}

TEST(ControlInterfaceIdentity, AnAggregatedFilterAnswersThroughTheOuterObject) {
  const LONG liveBefore = ActiveObjectCount();
  {
    auto* outer = new CAggregatingObject();
    ASSERT_TRUE(outer->HasInner());
    ComPtr<IUnknown> identity;
    // Attach takes over the initial reference without adding one.
    identity.Attach(outer);
    const ULONG start = RefCount(identity.Get());

    ComPtr<ITMVDeinterlace> control = ControlOf(identity.Get());
    ASSERT_TRUE(control);
    EXPECT_EQ(RefCount(identity.Get()), start + 1) << "the control interface counts on the outer object";
    ComPtr<IUnknown> back;
    ASSERT_EQ(control->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(back.GetAddressOf())), S_OK);
    EXPECT_EQ(back.Get(), identity.Get());
    // Dropped before the next count, so that start + 2 stands for control and dispatch alone.
    back.Reset();
    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(control.As(&dispatch), S_OK);
    EXPECT_EQ(static_cast<IDispatch*>(control.Get()), dispatch.Get());
    EXPECT_EQ(RefCount(identity.Get()), start + 2);
    VARIANT_BOOL enabled = 0;
    EXPECT_EQ(control->get_Enabled(&enabled), S_OK);
    EXPECT_EQ(enabled, VARIANT_TRUE);
  }
  EXPECT_EQ(ActiveObjectCount(), liveBefore);
}

using ControlInterfaceTest = FilterGraphTest;

VARIANT InvokeGet(IDispatch* dispatch, const char16_t* name) {
  // GetIDsOfNames takes non-const strings, so the name is copied into a writable buffer.
  std::u16string text(name);
  LPOLESTR names[1] = {text.data()};
  DISPID id = DISPID_UNKNOWN;
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
            S_OK);
  return result;
}

// The VARIANT is copied shallowly: a string in it still belongs to the caller, who clears it after
// the call. An unknown name is returned as the lookup's error instead of failing the test here.
HRESULT InvokePut(IDispatch* dispatch, const char16_t* name, VARIANT value) {
  std::u16string text(name);
  LPOLESTR names[1] = {text.data()};
  DISPID id = DISPID_UNKNOWN;
  const HRESULT hr = dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return hr;
  // Automation requires the new value of a property put to be passed as a named argument with this
  // id.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{&value, &named, 1, 1};
  return dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
}

TEST_F(ControlInterfaceTest, InvokeByNameReachesTheFiltersPinsAndItsSettings) {
  Build(MakeVideoType(MEDIASUBTYPE_YUY2, 40, 12, 16));
  ComPtr<IDispatch> dispatch;
  ASSERT_EQ(QueryInterfaceT(static_cast<IBaseFilter*>(filter.Get()), &dispatch), S_OK);

  // A read-only property answered from the input connection.
  VARIANT width = InvokeGet(dispatch.Get(), u"InWidth");
  EXPECT_EQ(width.vt, VT_I4);
  EXPECT_EQ(width.lVal, 40);

  // A put, given as text, clamped to the connected input's width.
  VARIANT right;
  VariantInit(&right);
  // The property is a LONG, so the text has to be converted before the limit applies: "5000"
  // becomes 5000, then 40.
  right.vt = VT_BSTR;
  right.bstrVal = SysAllocString(u"5000");
  EXPECT_EQ(InvokePut(dispatch.Get(), u"ROIRight", right), S_OK);
  VariantClear(&right);
  EXPECT_EQ(Settings().ROIRight, 40);
  VARIANT stored = InvokeGet(dispatch.Get(), u"ROIRight");
  EXPECT_EQ(stored.vt, VT_I4);
  EXPECT_EQ(stored.lVal, 40);
}

TEST_F(ControlInterfaceTest, ConnectionPropertiesFollowThePinsThroughTheirLife) {
  const CMediaType type = MakeVideoType(MEDIASUBTYPE_RGB24, 24, -10, 24);  // top-down
  filter = NewFilter();
  ComPtr<ITMVDeinterlace> control = ControlOf(static_cast<IBaseFilter*>(filter.Get()));
  ASSERT_TRUE(control);
  struct Reading {
    VARIANT_BOOL inConnected, outConnected;
    HRESULT inResult, outResult;
    LONG inWidth, inHeight, inBits, outWidth, outHeight, outBits;
  };
  // The size getters must return S_OK even with nothing connected, when they report -1. The two
  // pin results are recorded instead of checked, because they change from S_FALSE to S_OK during
  // the test.
  auto read = [&] {
    Reading r{};
    r.inConnected = r.outConnected = 7;  // a value no answer leaves
    r.inResult = control->get_IsTEVOInputPinConnected(&r.inConnected);
    r.outResult = control->get_IsTEVOOutputPinConnected(&r.outConnected);
    EXPECT_EQ(control->get_InWidth(&r.inWidth), S_OK);
    EXPECT_EQ(control->get_InHeight(&r.inHeight), S_OK);
    EXPECT_EQ(control->get_InBits(&r.inBits), S_OK);
    EXPECT_EQ(control->get_OutWidth(&r.outWidth), S_OK);
    EXPECT_EQ(control->get_OutHeight(&r.outHeight), S_OK);
    EXPECT_EQ(control->get_OutBits(&r.outBits), S_OK);
    return r;
  };

  Reading r = read();  // no pin objects yet
  EXPECT_EQ(r.inResult, S_FALSE);
  EXPECT_EQ(r.outResult, S_FALSE);
  EXPECT_EQ(r.inConnected, 7);
  EXPECT_EQ(r.outConnected, 7);
  EXPECT_EQ(r.inWidth, -1);
  EXPECT_EQ(r.outBits, -1);
  EXPECT_FALSE(filter->PinsExist()) << "reading the connection does not create the pins";

  AddFilters(type, filter);
  ASSERT_NE(FilterIn(), nullptr);
  r = read();
  EXPECT_EQ(r.inResult, S_OK);
  EXPECT_EQ(r.inConnected, VARIANT_FALSE);
  EXPECT_EQ(r.outConnected, VARIANT_FALSE);
  EXPECT_EQ(r.inHeight, -1);

  ASSERT_EQ(ConnectInput(), S_OK);
  r = read();
  EXPECT_EQ(r.inConnected, VARIANT_TRUE);
  EXPECT_EQ(r.outConnected, VARIANT_FALSE);
  EXPECT_EQ(r.inWidth, 24);
  // The sign of a top-down height is reported as it is, while the limits below use its magnitude,
  // 10.
  EXPECT_EQ(r.inHeight, -10);
  EXPECT_EQ(r.inBits, 24);
  EXPECT_EQ(r.outWidth, -1);
  // The limits are now the input's size: 24 x 10.
  EXPECT_EQ(control->put_ROIRight(100), S_OK);
  EXPECT_EQ(control->put_ROIBottom(100), S_OK);
  // The arguments are left, right, top, bottom, so the two 100s are cut to 24 and 10.
  EXPECT_EQ(control->SetProtectedAreaParams(0, 100, 0, 100), S_OK);
  const DeinterlaceSettings s = Settings();
  EXPECT_EQ(s.ROIRight, 24);
  EXPECT_EQ(s.ROIBottom, 10);
  EXPECT_EQ(s.ProtectedAreaRight, 24);
  EXPECT_EQ(s.ProtectedAreaBottom, 10);

  ASSERT_EQ(ConnectOutput(), S_OK);
  r = read();
  EXPECT_EQ(r.outConnected, VARIANT_TRUE);
  EXPECT_EQ(r.outWidth, 24);
  EXPECT_EQ(r.outHeight, -10);
  EXPECT_EQ(r.outBits, 24);
}

TEST_F(ControlInterfaceTest, ResetsAreRefusedOnlyWhileTheGraphRuns) {
  const CMediaType type = MakeVideoType(MEDIASUBTYPE_YUY2, 16, 4, 16);
  Build(type);
  source->SetFrames(CombedFrames(type, 2));
  ComPtr<ITMVDeinterlace> deint = ControlOf(static_cast<IBaseFilter*>(filter.Get()));
  ASSERT_TRUE(deint);
  // The level-2 default is 1, so a reset that wrongly went through would show in this field.
  ASSERT_EQ(deint->put_MergeFields(0), S_OK);

  RunToStreamEnd();
  // The end of the stream does not stop the graph: it is still in the running state here, which is
  // what refuses the reset.
  EXPECT_EQ(deint->ResetToDefaultsEx(TMVDeinterlace_APILEVEL_2), VFW_E_WRONG_STATE);
  EXPECT_EQ(deint->ResetToDefaults(), VFW_E_WRONG_STATE);
  EXPECT_EQ(Settings().MergeFields, 0) << "nothing changed";

  ASSERT_EQ(control->Pause(), S_OK);
  EXPECT_EQ(deint->ResetToDefaultsEx(TMVDeinterlace_APILEVEL_2), S_OK);
  EXPECT_EQ(Settings().MergeFields, 1);
  EXPECT_EQ(Settings().AutoDeinterlace, VARIANT_TRUE);
  ASSERT_EQ(control->Stop(), S_OK);
  // The level-2 reset left both fields set, so this one visibly changes them: MergeFields from 1
  // to 0 and AutoDeinterlace from true to false.
  EXPECT_EQ(deint->ResetToDefaults(), S_OK);
  EXPECT_EQ(Settings().MergeFields, 0) << "the level-1 defaults";
  EXPECT_EQ(Settings().AutoDeinterlace, VARIANT_FALSE);
}

}  // namespace
}  // namespace filtertest
