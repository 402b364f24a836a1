// The table-driven dispatcher over a small test interface.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "platform/com/DispatchTable.h"
#include "platform/com/TextConversion.h"

namespace {

// The members cover the shapes a row can take: a property with get and put, a read-only property,
// two outs, a result chosen by the caller, text with a 64-bit number, and an operation that
// throws.
struct ITableTest : IDispatch {
  virtual HRESULT get_Value(LONG* pVal) = 0;
  virtual HRESULT put_Value(LONG newVal) = 0;
  virtual HRESULT get_Ratio(double* pVal) = 0;
  virtual HRESULT Divide(LONG Dividend, LONG Divisor, LONG* pQuotient, LONG* pRemainder) = 0;
  virtual HRESULT Probe(LONG Result, LONG* pWritten) = 0;
  virtual HRESULT Label(BSTR Prefix, LONGLONG Number, BSTR* pText) = 0;
  virtual HRESULT Fail() = 0;
};

class CTableTest final : public ITableTest {
 public:
  HRESULT QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The tests keep these objects on the stack, so the reference counts are constants and Release
  // deletes nothing.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT GetTypeInfoCount(UINT* p) override { return p ? (*p = 0, S_OK) : E_POINTER; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  // This and Invoke are defined below the table, because their bodies use kTestTable, which is
  // built from the interface's members.
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                 UINT* argErr) override;

  HRESULT get_Value(LONG* pVal) override { return pVal ? (*pVal = value, S_OK) : E_POINTER; }
  HRESULT put_Value(LONG newVal) override {
    value = newVal;
    return S_OK;
  }
  HRESULT get_Ratio(double* pVal) override { return pVal ? (*pVal = 0.25, S_OK) : E_POINTER; }
  HRESULT Divide(LONG a, LONG b, LONG* q, LONG* r) override {
    // The pointers are checked before the divisor and before any write, so a null remainder gives
    // E_POINTER and leaves the quotient untouched.
    if (q == nullptr || r == nullptr) return E_POINTER;
    if (b == 0) return E_INVALIDARG;
    *q = a / b;
    *r = a % b;
    return S_OK;
  }
  // Writes its out whatever it returns.
  HRESULT Probe(LONG result, LONG* written) override {
    // Writing even on failure lets a test tell whether the dispatcher holds the value back from
    // the caller.
    if (written) *written = 99;
    return result;
  }
  // The new string belongs to the caller, which has to free it.
  HRESULT Label(BSTR prefix, LONGLONG number, BSTR* text) override {
    if (text == nullptr) return E_POINTER;
    *text = BstrFromUtf8(Utf8FromBstr(prefix) + std::to_string(number));
    return *text ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT Fail() override { throw std::bad_alloc(); }

  LONG value = 0;
};

using Rows = DispRows<ITableTest>;
// Get and put of "Value" are two rows sharing one name and one DISPID. The Validate test picks
// rows by index (0 is the get of "Value", 2 is "Ratio", 3 is "Divide"), so new rows belong at the
// end.
constexpr DispMember kTestMembers[] = {
    Rows::Get<&ITableTest::get_Value>("Value", 1, VT_I4),
    Rows::Put<&ITableTest::put_Value>("Value", 1, VT_I4),
    Rows::Get<&ITableTest::get_Ratio>("Ratio", 2, VT_R8),
    Rows::Method<&ITableTest::Divide>(
        "Divide", 3, {{"Dividend", VT_I4}, {"Divisor", VT_I4}, {"pQuotient", VT_I4}, {"pRemainder", VT_I4}}),
    Rows::Method<&ITableTest::Probe>("Probe", 4, {{"Result", VT_I4}, {"pWritten", VT_I4}}),
    Rows::Method<&ITableTest::Label>("Label", 5, {{"Prefix", VT_BSTR}, {"Number", VT_I8}, {"pText", VT_BSTR}}),
    Rows::Method<&ITableTest::Fail>("Fail", 6),
};
constexpr CDispatchTable kTestTable{kTestMembers};

HRESULT CTableTest::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) {
  return kTestTable.GetIDsOfNames(riid, names, count, lcid, ids);
}
HRESULT CTableTest::Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO* excep, UINT* argErr) {
  // The rows hold member functions of ITableTest, so the object is passed as that type.
  return kTestTable.Invoke(static_cast<ITableTest*>(this), id, riid, lcid, flags, params, result, excep, argErr);
}

VARIANT I4(LONG v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_I4;
  x.lVal = v;
  return x;
}
// The variant refers to the caller's LONG, which has to outlive the call. Clearing such a variant
// does not touch the LONG, and a null pointer makes a null reference.
VARIANT RefI4(LONG* p) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_BYREF | VT_I4;
  x.plVal = p;
  return x;
}
// An out can also go through a VARIANT of the caller's; the dispatcher then sets its type along
// with its value.
VARIANT RefVariant(VARIANT* p) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_BYREF | VT_VARIANT;
  x.pvarVal = p;
  return x;
}

// Arguments given first to last; stored last to first as the call expects.
struct Call {
  // Argument i of n ends up at rgvarg[n-1-i], so the second of four sits at index 2. The variants
  // are copied bit by bit, which hands any BSTR inside them to this object.
  explicit Call(std::vector<VARIANT> firstToLast) : args(firstToLast.rbegin(), firstToLast.rend()) {}
  ~Call() {
    // This frees the strings passed in, so a test must not clear those variants itself.
    // By-reference variants leave their targets alone.
    for (VARIANT& v : args) VariantClear(&v);
  }
  HRESULT Invoke(CTableTest& t, DISPID id, WORD flags, VARIANT* result = nullptr, EXCEPINFO* excep = nullptr) {
    // Empty lists are passed as null pointers with a count of zero.
    DISPPARAMS dp{args.empty() ? nullptr : args.data(), named.empty() ? nullptr : named.data(),
                  static_cast<UINT>(args.size()), static_cast<UINT>(named.size())};
    return t.Invoke(id, IID_NULL, LOCALE_INVARIANT, flags, &dp, result, excep, &argErr);
  }
  std::vector<VARIANT> args;
  // Named DISPIDs pair with the front of args, that is, with the arguments given last.
  std::vector<DISPID> named;
  // The start value shows whether Invoke wrote an index. It is not reset between calls on the same
  // object.
  UINT argErr = 12345;
};

TEST(DispatchTable, TheTestTableIsConsistent) { EXPECT_EQ(kTestTable.Validate(), ""); }

TEST(DispatchTable, ValidateFindsContradictoryRows) {
  const DispMember twoNames[] = {kTestMembers[0], kTestMembers[2]};
  DispMember renamed[] = {kTestMembers[0], kTestMembers[2]};
  // The changed copy differs from the accepted pair above it only in this DISPID, so the complaint
  // can only come from two names sharing one number.
  renamed[1].dispid = 1;  // "Ratio" with the DISPID of "Value"
  EXPECT_EQ(CDispatchTable(twoNames).Validate(), "");
  EXPECT_NE(CDispatchTable(renamed).Validate(), "");
  // The same property get listed twice is refused, although get and put of one property may share
  // name and DISPID.
  const DispMember twice[] = {kTestMembers[0], kTestMembers[0]};
  EXPECT_NE(CDispatchTable(twice).Validate(), "");
  // A method and a property get under the same name and DISPID contradict each other, so they must
  // not pass either.
  DispMember mixed[] = {kTestMembers[3], kTestMembers[0]};
  mixed[1].dispid = 3;
  mixed[1].name = "Divide";
  EXPECT_NE(CDispatchTable(mixed).Validate(), "");
}

TEST(DispatchTable, NamesMatchWithoutCaseAndArgumentNamesGiveTheirPositions) {
  CTableTest t;
  // The first name selects the member and the others its arguments. Both 3s below are right for
  // different reasons: one is the DISPID of "Divide", the other the zero-based position of
  // "pRemainder".
  std::u16string n0 = u"dIVIDE", n1 = u"PREMAINDER", n2 = u"divisor", n3 = u"nonsense";
  LPOLESTR names[] = {n0.data(), n1.data(), n2.data(), n3.data()};
  DISPID ids[4] = {7, 7, 7, 7};
  // One unknown name makes the whole call fail, yet the names that were found still get their
  // numbers.
  EXPECT_EQ(t.GetIDsOfNames(IID_NULL, names, 4, LOCALE_INVARIANT, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], 3);
  EXPECT_EQ(ids[1], 3);
  EXPECT_EQ(ids[2], 1);
  EXPECT_EQ(ids[3], DISPID_UNKNOWN);
  EXPECT_EQ(t.GetIDsOfNames(IID_NULL, names, 3, LOCALE_INVARIANT, ids), S_OK);

  // A known name with one more letter must not match.
  std::u16string unknown = u"Values";
  LPOLESTR bad[] = {unknown.data()};
  EXPECT_EQ(t.GetIDsOfNames(IID_NULL, bad, 1, LOCALE_INVARIANT, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], DISPID_UNKNOWN);
  EXPECT_EQ(t.GetIDsOfNames(IID_IDispatch, names, 1, LOCALE_INVARIANT, ids), DISP_E_UNKNOWNINTERFACE);
  EXPECT_EQ(t.GetIDsOfNames(IID_NULL, nullptr, 1, LOCALE_INVARIANT, ids), E_POINTER);
  EXPECT_EQ(t.GetIDsOfNames(IID_NULL, names, 1, LOCALE_INVARIANT, nullptr), E_POINTER);
  EXPECT_EQ(t.GetIDsOfNames(IID_NULL, names, 0, LOCALE_INVARIANT, ids), E_INVALIDARG);
  LPOLESTR nullName[] = {nullptr};
  EXPECT_EQ(t.GetIDsOfNames(IID_NULL, nullName, 1, LOCALE_INVARIANT, ids), DISP_E_UNKNOWNNAME);
}

TEST(DispatchTable, PropertyGetAndPut) {
  CTableTest t;
  Call put({I4(41)});
  // The new value of a property put has to be named DISPID_PROPERTYPUT; one of the malformed calls
  // below leaves this out.
  put.named = {DISPID_PROPERTYPUT};
  ASSERT_EQ(put.Invoke(t, 1, DISPATCH_PROPERTYPUT), S_OK);
  EXPECT_EQ(t.value, 41);

  VARIANT result;
  result.vt = VT_BSTR;  // an [out]: whatever it held is not freed
  Call get({});
  // Only vt was set, so a dispatcher that cleared the result first would free a stray pointer
  // here.
  ASSERT_EQ(get.Invoke(t, 1, DISPATCH_PROPERTYGET, &result), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 41);
  // A client that cannot tell a method from a property sets both flags.
  ASSERT_EQ(get.Invoke(t, 2, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &result), S_OK);
  EXPECT_EQ(result.vt, VT_R8);
  EXPECT_EQ(result.dblVal, 0.25);
  // No result wanted: the get still runs.
  EXPECT_EQ(get.Invoke(t, 1, DISPATCH_PROPERTYGET, nullptr), S_OK);
}

struct ErrorCase {
  const char* name;
  DISPID id;
  WORD flags;
  std::vector<VARIANT> args;
  std::vector<DISPID> named;
  HRESULT result;
  UINT argErr;  // 12345: not set
};

TEST(DispatchTable, MalformedCallsGetTheAutomationCodes) {
  LONG q = 0, r = 0;
  // The last column is an index into the reversed arguments. Position 4 does not exist in
  // "Divide", and the name belongs to rgvarg[0], hence 0. Naming position 0 collides with the
  // first positional argument, which again blames rgvarg[0]. The third of four arguments passed by
  // value sits at rgvarg[1], hence 1.
  const ErrorCase cases[] = {
      {"unknown member", 9, DISPATCH_METHOD, {}, {}, DISP_E_MEMBERNOTFOUND, 12345},
      {"put of a read-only property",
       2,
       DISPATCH_PROPERTYPUT,
       {I4(1)},
       {DISPID_PROPERTYPUT},
       DISP_E_MEMBERNOTFOUND,
       12345},
      {"put by reference", 1, DISPATCH_PROPERTYPUTREF, {I4(1)}, {DISPID_PROPERTYPUT}, DISP_E_MEMBERNOTFOUND, 12345},
      {"method called as a property", 3, DISPATCH_PROPERTYGET, {}, {}, DISP_E_MEMBERNOTFOUND, 12345},
      {"property called as a method only", 1, DISPATCH_METHOD, {}, {}, DISP_E_MEMBERNOTFOUND, 12345},
      {"no flags", 1, 0, {}, {}, DISP_E_MEMBERNOTFOUND, 12345},
      {"put without the put name", 1, DISPATCH_PROPERTYPUT, {I4(1)}, {}, DISP_E_PARAMNOTFOUND, 12345},
      {"put with two values",
       1,
       DISPATCH_PROPERTYPUT,
       {I4(1), I4(2)},
       {DISPID_PROPERTYPUT},
       DISP_E_BADPARAMCOUNT,
       12345},
      {"get with an argument", 1, DISPATCH_PROPERTYGET, {I4(1)}, {}, DISP_E_BADPARAMCOUNT, 12345},
      {"too few arguments", 3, DISPATCH_METHOD, {I4(7), I4(2), RefI4(&q)}, {}, DISP_E_BADPARAMCOUNT, 12345},
      {"too many arguments", 4, DISPATCH_METHOD, {I4(0), RefI4(&q), I4(3)}, {}, DISP_E_BADPARAMCOUNT, 12345},
      {"named position out of range",
       3,
       DISPATCH_METHOD,
       {I4(7), I4(2), RefI4(&q), RefI4(&r)},
       {4},
       DISP_E_PARAMNOTFOUND,
       0},
      {"named position given twice",
       3,
       DISPATCH_METHOD,
       {I4(7), I4(2), RefI4(&q), RefI4(&r)},
       {0},
       DISP_E_PARAMNOTFOUND,
       0},
      {"out passed by value", 3, DISPATCH_METHOD, {I4(7), I4(2), I4(0), RefI4(&r)}, {}, DISP_E_TYPEMISMATCH, 1},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case makes the check for 0 below meaningful: a refused put must not
    // have reached put_Value.
    CTableTest t;
    // The copied variants hold plain numbers or references and no strings, so clearing them does
    // not affect the table.
    Call call(c.args);
    call.named = c.named;
    EXPECT_EQ(call.Invoke(t, c.id, c.flags), c.result);
    EXPECT_EQ(call.argErr, c.argErr);
    EXPECT_EQ(t.value, 0);
  }
}

TEST(DispatchTable, ArgumentsAreCoercedAndAFailureNamesTheArgument) {
  CTableTest t;
  LONG q = 0, r = 0;
  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal = BstrFromUtf8(" 17 ");
  VARIANT real;
  VariantInit(&real);
  real.vt = VT_R8;
  real.dblVal = 4.5;  // half to even: 4
  // The text " 17 " becomes 17 and 4.5 becomes 4, which gives quotient 4 and remainder 1. Rounding
  // up to 5 would have given 3 and 2.
  Call ok({text, real, RefI4(&q), RefI4(&r)});
  ASSERT_EQ(ok.Invoke(t, 3, DISPATCH_METHOD), S_OK);
  EXPECT_EQ(q, 4);
  EXPECT_EQ(r, 1);

  VARIANT bad;
  VariantInit(&bad);
  bad.vt = VT_BSTR;
  bad.bstrVal = BstrFromUtf8("seven");
  Call mismatch({I4(7), bad, RefI4(&q), RefI4(&r)});
  EXPECT_EQ(mismatch.Invoke(t, 3, DISPATCH_METHOD), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(mismatch.argErr, 2u);  // the second argument sits at rgvarg[2]

  VARIANT huge;
  VariantInit(&huge);
  huge.vt = VT_R8;
  // 1e10 is beyond the LONG maximum of 2147483647. It is the first of four arguments, so the error
  // index is 3.
  huge.dblVal = 1e10;
  Call overflow({huge, I4(1), RefI4(&q), RefI4(&r)});
  EXPECT_EQ(overflow.Invoke(t, 3, DISPATCH_METHOD), DISP_E_OVERFLOW);
  EXPECT_EQ(overflow.argErr, 3u);

  VARIANT missing;
  VariantInit(&missing);
  // VT_ERROR with DISP_E_PARAMNOTFOUND is how Automation callers mark an omitted argument. Divisor
  // is not optional, so the call is refused at index 2.
  missing.vt = VT_ERROR;
  missing.scode = DISP_E_PARAMNOTFOUND;
  Call omitted({I4(7), missing, RefI4(&q), RefI4(&r)});
  EXPECT_EQ(omitted.Invoke(t, 3, DISPATCH_METHOD), DISP_E_PARAMNOTOPTIONAL);
  EXPECT_EQ(omitted.argErr, 2u);
}

TEST(DispatchTable, NamedArgumentsMayComeInAnyOrder) {
  CTableTest t;
  LONG q = 0, r = 0;
  // Dividend positional; Divisor, pRemainder and pQuotient named.
  Call call({I4(23), RefI4(&q), RefI4(&r), I4(5)});
  // rgvarg holds them reversed: [0] = 5, [1] = &r, [2] = &q, [3] = 23.
  call.named = {1, 3, 2};
  ASSERT_EQ(call.Invoke(t, 3, DISPATCH_METHOD), S_OK);
  EXPECT_EQ(q, 4);
  EXPECT_EQ(r, 3);
}

TEST(DispatchTable, OutsAreWrittenOnlyWhenTheOperationReturnsSOk) {
  // S_FALSE counts as a success code but still leaves the outs unwritten; only S_OK passes them
  // on.
  const std::pair<HRESULT, bool> cases[] = {{S_OK, true}, {S_FALSE, false}, {E_FAIL, false}};
  for (const auto& [result, written] : cases) {
    CTableTest t;
    LONG direct = -1;
    VARIANT held;
    // The variant starts as VT_EMPTY, so a type set by mistake would show even if the value did
    // not.
    VariantInit(&held);
    Call exact({I4(result), RefI4(&direct)});
    Call variant({I4(result), RefVariant(&held)});
    EXPECT_EQ(exact.Invoke(t, 4, DISPATCH_METHOD), result);
    EXPECT_EQ(variant.Invoke(t, 4, DISPATCH_METHOD), result);
    EXPECT_EQ(direct, written ? 99 : -1);
    EXPECT_EQ(held.vt, written ? VT_I4 : VT_EMPTY);
    if (written) {
      EXPECT_EQ(held.lVal, 99);
    }
  }
  // A null reference reaches the operation as a null pointer.
  CTableTest t;
  LONG q = 0;
  // E_POINTER comes from Divide itself, which checks both pointers before it writes; q therefore
  // stays 0.
  Call nullOut({I4(7), I4(2), RefI4(&q), RefI4(nullptr)});
  EXPECT_EQ(nullOut.Invoke(t, 3, DISPATCH_METHOD), E_POINTER);
  Call nullVariant({I4(7), I4(2), RefI4(&q), RefVariant(nullptr)});
  EXPECT_EQ(nullVariant.Invoke(t, 3, DISPATCH_METHOD), E_POINTER);
  EXPECT_EQ(q, 0);
}

TEST(DispatchTable, AFailingOperationIsReportedAsAnExceptionWhenAskedFor) {
  CTableTest t;
  LONG q = 0, r = 0;
  Call call({I4(7), I4(0), RefI4(&q), RefI4(&r)});
  // Without an EXCEPINFO the operation's own code is returned; with one, the code moves into scode
  // and the call returns DISP_E_EXCEPTION.
  EXPECT_EQ(call.Invoke(t, 3, DISPATCH_METHOD), E_INVALIDARG);
  EXCEPINFO excep;
  // The pattern makes fields that Invoke failed to initialise differ from the null pointers
  // expected below.
  std::memset(&excep, 0x5A, sizeof excep);
  EXPECT_EQ(call.Invoke(t, 3, DISPATCH_METHOD, nullptr, &excep), DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, E_INVALIDARG);
  EXPECT_EQ(excep.bstrDescription, nullptr);
  EXPECT_EQ(excep.pfnDeferredFillIn, nullptr);
  // A C++ exception never leaves the dispatcher.
  Call thrower({});
  // The operation throws std::bad_alloc, and the dispatcher turns it into a return code.
  EXPECT_EQ(thrower.Invoke(t, 6, DISPATCH_METHOD), E_OUTOFMEMORY);
}

TEST(DispatchTable, TextArgumentsAndResultsChangeOwnerCleanly) {
  CTableTest t;
  VARIANT prefix;
  VariantInit(&prefix);
  prefix.vt = VT_BSTR;
  prefix.bstrVal = BstrFromUtf8("frame ");
  VARIANT number;
  VariantInit(&number);
  number.vt = VT_BSTR;
  number.bstrVal = BstrFromUtf8("-12");  // coerced to I8, the coerced copy freed by the call
  BSTR out = nullptr;
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BYREF | VT_BSTR;
  ref.pbstrVal = &out;
  Call call({prefix, number, ref});
  ASSERT_EQ(call.Invoke(t, 5, DISPATCH_METHOD), S_OK);
  EXPECT_EQ(Utf8FromBstr(out), "frame -12");
  // The out string belongs to the test. The call holds only a reference to it and frees just the
  // two strings passed by value.
  SysFreeString(out);

  VARIANT held;
  VariantInit(&held);
  VARIANT prefix2;
  VariantInit(&prefix2);
  prefix2.vt = VT_BSTR;
  prefix2.bstrVal = BstrFromUtf8("n=");
  VARIANT n;
  VariantInit(&n);
  n.vt = VT_I8;
  n.llVal = 5;
  Call viaVariant({prefix2, n, RefVariant(&held)});
  ASSERT_EQ(viaVariant.Invoke(t, 5, DISPATCH_METHOD), S_OK);
  ASSERT_EQ(held.vt, VT_BSTR);
  EXPECT_EQ(Utf8FromBstr(held.bstrVal), "n=5");
  // The same holds for a string delivered through a VARIANT: clearing the reference in the call
  // leaves this one to the test.
  VariantClear(&held);
}

TEST(DispatchTable, BadCallStructuresAreRefused) {
  CTableTest t;
  EXPECT_EQ(t.Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYGET, nullptr, nullptr, nullptr, nullptr), E_POINTER);
  // The structure claims one argument but has no array for it.
  DISPPARAMS noArgs{nullptr, nullptr, 1, 0};
  EXPECT_EQ(t.Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYGET, &noArgs, nullptr, nullptr, nullptr), E_POINTER);
  VARIANT one = I4(1);
  // Two names for one argument are refused. The names array is filled in afterwards, so that the
  // counts are what is wrong and not a null pointer.
  DISPPARAMS moreNamed{&one, nullptr, 1, 2};
  DISPID ids[2] = {0, 1};
  moreNamed.rgdispidNamedArgs = ids;
  EXPECT_EQ(t.Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYPUT, &moreNamed, nullptr, nullptr, nullptr), E_INVALIDARG);
  DISPPARAMS empty{nullptr, nullptr, 0, 0};
  // The interface identifier has to be IID_NULL, even for an otherwise valid property get.
  EXPECT_EQ(t.Invoke(1, IID_IDispatch, 0, DISPATCH_PROPERTYGET, &empty, nullptr, nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
}

}  // namespace
