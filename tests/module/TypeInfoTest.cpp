// The module's type library as clients see it: the filter's type information agrees with its
// dispatch table row for row, calls through it give what IDispatch gives, and the library's
// enumerations and class read back as described. This program carries the module's own
// sources, so its library is registered under this program's path as the module's is.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "control/ITMMCommon.h"
#include "control/ITMVDeinterlace.h"
#include "control/ITMVDeinterlaceMethod.h"
#include "filter/DeinterlaceFilter.h"
#include "filter/ModuleIds.h"
#include "module/TypeLibrary.h"
#include "platform/com/ComPtr.h"
#include "platform/com/DispatchTable.h"
#include "platform/com/TextConversion.h"
#include "platform/dshow/Interfaces.h"
#include "platform/win32/FileApi.h"

namespace {

// Takes ownership of the string: it is copied to UTF-8 and freed, so a caller must not use or free
// the BSTR again. That lets text handed out by GetNames and GetDocumentation be compared in a
// single expression without leaking.
std::string Name(BSTR b) {
  std::string s = Utf8FromBstr(b);
  SysFreeString(b);
  return s;
}

// The reference taken by hand keeps the new object alive during the query. Once it is released,
// the one held by the returned pointer is what remains, so the filter goes away with the caller's
// last pointer. The checks are EXPECT because ASSERT cannot be used in a function that returns a
// value.
ComPtr<IDispatch> NewFilterDispatch() {
  HRESULT hr = S_OK;
  CUnknown* object = CDeinterlaceFilter::CreateInstance(nullptr, &hr);
  EXPECT_EQ(hr, S_OK);
  ComPtr<IDispatch> dispatch;
  object->NonDelegatingAddRef();
  EXPECT_EQ(object->NonDelegatingQueryInterface(IID_IDispatch, reinterpret_cast<void**>(dispatch.GetAddressOf())),
            S_OK);
  object->NonDelegatingRelease();
  return dispatch;
}

// Index 0 is the one type information the dispatch object offers. A failure here leaves the
// pointer empty and does not stop the test, so callers assert on the result before using it.
ComPtr<ITypeInfo> FilterTypeInfo(IDispatch* dispatch) {
  ComPtr<ITypeInfo> info;
  EXPECT_EQ(dispatch->GetTypeInfo(0, 0, info.GetAddressOf()), S_OK);
  return info;
}

// A property's get and put share one dispid, so a function is identified by id and kind together.
// Whatever is neither a method nor a get is taken as a put.
INVOKEKIND KindOf(DispKind kind) {
  return kind == DispKind::Method        ? INVOKE_FUNC
         : kind == DispKind::PropertyGet ? INVOKE_PROPERTYGET
                                         : INVOKE_PROPERTYPUT;
}

// Checks the agreement in both directions: equal counts rule out extra functions in the type
// information, and the loop over the rows finds a matching function for each one.
TEST(TypeInfo, EveryRowOfTheDispatchTableIsDescribedAsItIs) {
  ComPtr<IDispatch> dispatch = NewFilterDispatch();
  UINT count = 0;
  ASSERT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  ComPtr<ITypeInfo> info = FilterTypeInfo(dispatch.Get());
  ASSERT_TRUE(info);
  ComPtr<ITypeInfo> again = FilterTypeInfo(dispatch.Get());
  EXPECT_EQ(again.Get(), info.Get());  // kept, not loaded again
  ComPtr<ITypeInfo> none;
  EXPECT_EQ(dispatch->GetTypeInfo(1, 0, none.GetAddressOf()), TYPE_E_ELEMENTNOTFOUND);

  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, IID_ITMVDeinterlace);
  EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
  EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FDUAL);
  const std::span<const DispMember> rows = DeinterlaceDispatchTable().Members();
  // A property that can be read and written takes two rows and two functions, so the counts
  // compare directly.
  EXPECT_EQ(attr->cFuncs, rows.size());
  // The descriptors are fetched while the attributes are still held, because cFuncs is read from
  // them, and are kept until the last row has been checked.
  std::vector<FUNCDESC*> funcs(attr->cFuncs);
  for (UINT i = 0; i < attr->cFuncs; ++i) ASSERT_EQ(info->GetFuncDesc(i, &funcs[i]), S_OK);
  FUNCDESC* past = nullptr;
  // Valid indexes run from 0 to cFuncs - 1, so cFuncs itself is the first one refused.
  EXPECT_EQ(info->GetFuncDesc(attr->cFuncs, &past), TYPE_E_ELEMENTNOTFOUND);
  info->ReleaseTypeAttr(attr);

  for (const DispMember& row : rows) {
    SCOPED_TRACE(row.name);
    // The names array takes pointers to writable text, so the converted name needs a local of its
    // own that outlives the call.
    std::u16string name = Utf8ToUtf16(row.name);
    LPOLESTR names[] = {name.data()};
    MEMBERID id = 0;
    EXPECT_EQ(info->GetIDsOfNames(names, 1, &id), S_OK);
    EXPECT_EQ(id, row.dispid);

    // One slot for the member's own name and one for each possible argument.
    BSTR got[kMaxDispParams + 1] = {};
    UINT gotCount = 0;
    ASSERT_EQ(info->GetNames(row.dispid, got, kMaxDispParams + 1, &gotCount), S_OK);
    ASSERT_GE(gotCount, 1u);
    EXPECT_EQ(Name(got[0]), row.name);
    // Slot 0 is the member, already freed by Name, so slot n belongs to argument n - 1: got[1] is
    // compared with params[0]. Each remaining string is freed here, whatever the row's kind.
    for (UINT n = 1; n < gotCount; ++n) {
      // A property's value has no name; a method's arguments are named as in the table.
      if (row.kind == DispKind::Method) EXPECT_EQ(Utf8FromBstr(got[n]), row.params[n - 1].name);
      SysFreeString(got[n]);
    }
    if (row.kind == DispKind::Method) EXPECT_EQ(gotCount, 1u + row.paramCount);

    const FUNCDESC* f = nullptr;
    // Searched by id and kind, not by position, so the order of the functions need not follow the
    // table.
    for (FUNCDESC* candidate : funcs)
      if (candidate->memid == row.dispid && candidate->invkind == KindOf(row.kind)) f = candidate;
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->cParams, row.paramCount);
    for (size_t p = 0; p < row.paramCount; ++p) {
      const ELEMDESC& e = f->lprgelemdescParam[p];
      const bool out = (e.paramdesc.wParamFlags & PARAMFLAG_FOUT) != 0;
      EXPECT_EQ(out, row.params[p].out) << p;
      // The table holds the bare type of an out argument, while the type information describes a
      // pointer to it. An out VT_I4 reads as VT_PTR in tdesc.vt and VT_I4 in lptdesc->vt, and it
      // is the latter that must equal the row's type.
      EXPECT_EQ(out ? e.tdesc.lptdesc->vt : e.tdesc.vt, row.params[p].vt) << p;
      if (out) EXPECT_EQ(e.tdesc.vt, VT_PTR) << p;
    }
  }
  // Descriptors belong to the type information that gave them and go back through it, while info
  // still holds its reference.
  for (FUNCDESC* f : funcs) info->ReleaseFuncDesc(f);
}

// ITypeInfo::Invoke is given the object to call on, and as the interface it describes, hence the
// query for ITMVDeinterlace. IDispatch::Invoke already has its object. Each readable property is
// then fetched both ways and the results compared.
TEST(TypeInfo, CallsThroughTheTypeInformationAreTheDispatchCalls) {
  ComPtr<IDispatch> dispatch = NewFilterDispatch();
  ComPtr<ITypeInfo> info = FilterTypeInfo(dispatch.Get());
  ASSERT_TRUE(info);
  ComPtr<ITMVDeinterlace> control;
  ASSERT_EQ(dispatch->QueryInterface(IID_ITMVDeinterlace, reinterpret_cast<void**>(control.GetAddressOf())), S_OK);

  // A put through the type information is seen by a get through IDispatch.
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_R8;
  value.dblVal = 12.5;
  // A property put passes its new value as a named argument with this reserved id, so the
  // parameters hold one argument, of which one is named.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS put{&value, &named, 1, 1};
  ASSERT_EQ(info->Invoke(control.Get(), 36, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr), S_OK);

  for (const DispMember& row : DeinterlaceDispatchTable().Members()) {
    // Gets alone need no arguments and can be called for every such row in the same way.
    if (row.kind != DispKind::PropertyGet) continue;
    SCOPED_TRACE(row.name);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT byInfo, byDispatch;
    VariantInit(&byInfo);
    VariantInit(&byDispatch);
    const HRESULT a = info->Invoke(control.Get(), row.dispid, DISPATCH_PROPERTYGET, &none, &byInfo, nullptr, nullptr);
    const HRESULT b =
        dispatch->Invoke(row.dispid, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &byDispatch, nullptr, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(byInfo.vt, byDispatch.vt);
    EXPECT_EQ(byInfo.llVal, byDispatch.llVal);
    // Without this, two equal defaults would pass: 12.5 shows that the put above reached the
    // object both routes read. It has an exact binary form, so plain equality is enough.
    if (row.dispid == 36) EXPECT_EQ(byInfo.dblVal, 12.5);
    VariantClear(&byInfo);
    VariantClear(&byDispatch);
  }
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(info->Invoke(control.Get(), 999, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
}

// The method choice is its own dual interface: described in the library, and a late-bound
// put is what the early-bound get reads, refused outside its two values.
TEST(TypeInfo, TheMethodInterfaceIsDescribedAndCalledLateBound) {
  ComPtr<IDispatch> dispatch = NewFilterDispatch();
  ComPtr<ITMVDeinterlaceMethod> method;
  ASSERT_EQ(dispatch->QueryInterface(IID_ITMVDeinterlaceMethod, reinterpret_cast<void**>(method.GetAddressOf())), S_OK);
  ComPtr<ITypeInfo> info;
  ASSERT_EQ(method->GetTypeInfo(0, 0, info.GetAddressOf()), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, IID_ITMVDeinterlaceMethod);
  EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
  EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FDUAL);
  // One property, whose get and put count as two functions.
  EXPECT_EQ(attr->cFuncs, 2);
  info->ReleaseTypeAttr(attr);
  std::u16string name = u"Method";
  LPOLESTR names[] = {name.data()};
  DISPID id = 0;
  // The id comes from the object's IDispatch and is used below with the type information's Invoke,
  // so the two must number the member alike.
  ASSERT_EQ(method->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
  EXPECT_EQ(id, 1);

  struct Case {
    LONG put;
    HRESULT result;
    LONG after;
  };
  // The order matters, as all cases act on one object. After 1 is stored, 2 and -1 are refused and
  // must leave that 1 in place; the last case then shows that 0 can be put back.
  const Case cases[] = {{1, S_OK, 1}, {2, E_INVALIDARG, 1}, {-1, E_INVALIDARG, 1}, {0, S_OK, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.put);
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_I4;
    value.lVal = c.put;
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS put{&value, &named, 1, 1};
    EXPECT_EQ(info->Invoke(method.Get(), id, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr), c.result);
    // Neither of the accepted values, so a get that writes nothing cannot pass.
    LONG got = -7;
    ASSERT_EQ(method->get_Method(&got), S_OK);
    EXPECT_EQ(got, c.after);
  }
  EXPECT_EQ(method->get_Method(nullptr), E_POINTER);
}

// The library numbers its types in one run: interfaces, then enumerations, then the class. The
// loop walks that run and picks the matching part of the description from the index.
TEST(TypeInfo, TheLibraryItsLevelsEnumerationsAndClassReadBackAsDescribed) {
  ComPtr<IDispatch> dispatch = NewFilterDispatch();
  ComPtr<ITypeInfo> info = FilterTypeInfo(dispatch.Get());
  ASSERT_TRUE(info);
  ComPtr<ITypeLib> lib;
  // Starts at a value that is not the expected one, so the call must have written it.
  UINT index = 99;
  ASSERT_EQ(info->GetContainingTypeLib(lib.GetAddressOf(), &index), S_OK);
  const TypeLibDescription& d = ModuleTypeLibrary();
  EXPECT_EQ(index, 2u);  // the third level
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, LIBID_TMVDeinterlaceLib);
  EXPECT_EQ(attr->wMajorVerNum, 1);
  EXPECT_EQ(attr->wMinorVerNum, 0);
  lib->ReleaseTLibAttr(attr);
  BSTR name = nullptr, doc = nullptr;
  // Index -1 asks for the documentation of the library itself, not of one of its types.
  ASSERT_EQ(lib->GetDocumentation(-1, &name, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(Name(name), "TMVDeinterlaceLib");
  EXPECT_EQ(Name(doc), "TEVO Video Deinterlace Filter (2.0) Library");

  const UINT types = lib->GetTypeInfoCount();
  ASSERT_EQ(types, d.interfaces.size() + d.enums.size() + d.coclasses.size());
  for (UINT t = 0; t < types; ++t) {
    SCOPED_TRACE(t);
    ComPtr<ITypeInfo> type;
    ASSERT_EQ(lib->GetTypeInfo(t, type.GetAddressOf()), S_OK);
    TYPEATTR* ta = nullptr;
    ASSERT_EQ(type->GetTypeAttr(&ta), S_OK);
    TYPEKIND kind;
    ASSERT_EQ(lib->GetTypeInfoType(t, &kind), S_OK);
    EXPECT_EQ(kind, ta->typekind);
    ASSERT_EQ(type->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr), S_OK);
    const std::string typeName = Name(name);
    if (t < d.interfaces.size()) {
      const TypeLibInterface& i = d.interfaces[t];
      EXPECT_EQ(typeName, i.name);
      EXPECT_EQ(ta->guid, *i.iid);
      HREFTYPE parent = 0;
      // A negative parent marks an interface without a base in the library; it has no implemented
      // type 0. Otherwise parent is an index into d.interfaces, and the reference must lead to the
      // interface of that name.
      EXPECT_EQ(type->GetRefTypeOfImplType(0, &parent), i.parent < 0 ? TYPE_E_ELEMENTNOTFOUND : S_OK);
      if (i.parent >= 0) {
        ComPtr<ITypeInfo> base;
        ASSERT_EQ(type->GetRefTypeInfo(parent, base.GetAddressOf()), S_OK);
        ASSERT_EQ(base->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr), S_OK);
        EXPECT_EQ(Name(name), d.interfaces[i.parent].name);
      }
    } else if (t < d.interfaces.size() + d.enums.size()) {
      // Enumerations follow the interfaces: with 5 interfaces, type 5 would be enums[0] and type 6
      // enums[1].
      const TypeLibEnum& e = d.enums[t - d.interfaces.size()];
      EXPECT_EQ(typeName, e.name);
      ASSERT_EQ(ta->cVars, e.values.size());
      for (UINT v = 0; v < ta->cVars; ++v) {
        VARDESC* var = nullptr;
        ASSERT_EQ(type->GetVarDesc(v, &var), S_OK);
        EXPECT_EQ(var->varkind, VAR_CONST);
        EXPECT_EQ(var->lpvarValue->lVal, e.values[v].value);
        BSTR valueName = nullptr;
        UINT n = 0;
        // The name is looked up by the member id in the descriptor, so this comes before the
        // descriptor is released.
        ASSERT_EQ(type->GetNames(var->memid, &valueName, 1, &n), S_OK);
        EXPECT_EQ(Name(valueName), e.values[v].name);
        type->ReleaseVarDesc(var);
      }
    } else {
      // Every type past the enumerations must be this class, so describing a second one would fail
      // here.
      EXPECT_EQ(typeName, "TMVDeinterlace");
      EXPECT_EQ(ta->guid, CLSID_TMVDeinterlace);
      // The control interface as the default, then the common filter interface and the
      // method choice.
      const IID* expected[] = {&IID_ITMVDeinterlace, &IID_ITMMCommon, &IID_ITMVDeinterlaceMethod};
      ASSERT_EQ(ta->cImplTypes, 3);
      for (UINT k = 0; k < 3; ++k) {
        INT flags = -1;
        ASSERT_EQ(type->GetImplTypeFlags(k, &flags), S_OK);
        // Just the first interface carries the default flag; the other two must have no flags at
        // all.
        EXPECT_EQ(flags, k == 0 ? IMPLTYPEFLAG_FDEFAULT : 0);
        HREFTYPE ref = 0;
        ASSERT_EQ(type->GetRefTypeOfImplType(k, &ref), S_OK);
        ComPtr<ITypeInfo> implemented;
        ASSERT_EQ(type->GetRefTypeInfo(ref, implemented.GetAddressOf()), S_OK);
        TYPEATTR* ia = nullptr;
        ASSERT_EQ(implemented->GetTypeAttr(&ia), S_OK);
        EXPECT_EQ(ia->guid, *expected[k]);
        implemented->ReleaseTypeAttr(ia);
      }
    }
    // Released last, since each branch above reads the attributes.
    type->ReleaseTypeAttr(ta);
  }
  // The enumerations by name, as the interface's arguments use them.
  EXPECT_STREQ(d.enums[0].name, "sSEGMENT_OPERATION_MODE");
  EXPECT_STREQ(d.enums[1].name, "sSEGMENT_TIME_FORMAT");
  EXPECT_STREQ(d.enums[2].name, "_TMVDeinterlace_APILEVEL");
  ComPtr<ITypeInfo> missing;
  // The count is the first index past the end.
  EXPECT_EQ(lib->GetTypeInfo(types, missing.GetAddressOf()), TYPE_E_ELEMENTNOTFOUND);
}

TEST(TypeInfo, OnlyTheLoadedModulesPathHasALibrary) {
  char self[PATH_MAX];
  const DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
  ASSERT_GT(length, 0u);
  ComPtr<ITypeLib> lib;
  // The path comes from the running program itself, under which its library is registered.
  EXPECT_EQ(LoadTypeLib(Utf8ToUtf16(self).c_str(), lib.GetAddressOf()), S_OK);
  // An existing file that is no module, a missing file, a bare file name, an empty path and a
  // folder: all give the same code and leave the pointer empty.
  for (const char16_t* other : {u"/etc/hostname", u"/nonexistent/TMVDeitr2.so", u"TMVDeitr2.so", u"", u"/tmp"}) {
    ComPtr<ITypeLib> none;
    EXPECT_EQ(LoadTypeLib(other, none.GetAddressOf()), TYPE_E_CANTLOADLIBRARY) << Utf8FromWide(other);
    EXPECT_FALSE(none);
  }
}

}  // namespace
