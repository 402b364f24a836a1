/*
 * Serves type information from static descriptions that loaded modules register, instead of
 * parsing type library files. LoadTypeLib maps a module's real path to its description and wraps
 * it in a CTypeLib, which creates a CTypeInfo for each type asked for. Both objects only read the
 * description and count themselves as its users while they live. One process-wide registry,
 * guarded by its mutex, holds the path entries and the user counts. RegisterTypeLib and
 * UnRegisterTypeLib write and remove the matching keys under HKEY_CLASSES_ROOT.
 */
#include "platform/com/TypeLib.h"

#include <strings.h>
#include <sys/stat.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/com/Bstr.h"
#include "platform/com/ComPtr.h"
#include "platform/com/RefCounted.h"
#include "platform/com/TaskMemory.h"
#include "platform/com/TextConversion.h"
#include "platform/win32/Registry.h"

namespace {

// Ties a module's resolved path to its description. The description is borrowed, so it must stay
// valid while it is registered or has users.
struct Entry {
  std::string path;
  const TypeLibDescription* description;
};

// The mutex guards both lists. A description appears in users only while its count is not zero, so
// a missing row means no users.
struct Registry {
  std::mutex lock;
  std::vector<Entry> entries;
  std::vector<std::pair<const TypeLibDescription*, LONG>> users;
};

Registry& Libraries() {
  static Registry* registry = new Registry;  // modules may revoke from their destructors at exit
  return *registry;
}

// Resolves links and relative parts, and gives an empty string when the path cannot be resolved.
// With a null buffer realpath allocates the result, which is why it is freed here.
std::string RealPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  std::string result = real ? real : "";
  std::free(real);
  return result;
}

// Counts an object that reads a description for as long as it lives.
class CDescriptionUser {
 public:
  explicit CDescriptionUser(const TypeLibDescription* d) : m_pDescription(d) { Count(+1); }
  ~CDescriptionUser() { Count(-1); }
  CDescriptionUser(const CDescriptionUser&) = delete;
  CDescriptionUser& operator=(const CDescriptionUser&) = delete;

 private:
  // The constructor's call adds the row if there is none. The destructor's call therefore finds a
  // row and never reaches the allocation at the end, so it does not throw. The row goes away when
  // its count drops to zero.
  void Count(LONG delta) {
    Registry& r = Libraries();
    std::lock_guard<std::mutex> hold(r.lock);
    for (auto it = r.users.begin(); it != r.users.end(); ++it) {
      if (it->first != m_pDescription) continue;
      it->second += delta;
      if (it->second == 0) r.users.erase(it);
      return;
    }
    r.users.emplace_back(m_pDescription, delta);  // throws only on the first user
  }
  const TypeLibDescription* m_pDescription;
};

template <class I>
using CCounted = CRefCounted<I>;

// Null text becomes an empty BSTR, so callers can take a null result as a failure to allocate.
BSTR NewText(const char* text) { return BstrFromUtf8(text ? text : ""); }

// Where each type of a library is: interfaces, then enumerations, then classes.
struct TypeIndex {
  TYPEKIND kind;
  size_t at;  // within its kind's list
};
UINT TypeCount(const TypeLibDescription* d) {
  return static_cast<UINT>(d->interfaces.size() + d->enums.size() + d->coclasses.size());
}
// Turns a library-wide index into a kind and a position in that kind's list. With 3 interfaces, 2
// enumerations and 1 class, index 4 is enumeration 1 and index 5 is class 0. The index is not
// checked here, so callers must keep it below TypeCount.
TypeIndex Locate(const TypeLibDescription* d, UINT index) {
  if (index < d->interfaces.size()) return {TKIND_DISPATCH, index};
  index -= static_cast<UINT>(d->interfaces.size());
  if (index < d->enums.size()) return {TKIND_ENUM, index};
  return {TKIND_COCLASS, index - d->enums.size()};
}

HRESULT NewTypeInfo(const TypeLibDescription* d, UINT index, ITypeInfo** out);
HRESULT NewTypeLib(const TypeLibDescription* d, ITypeLib** out);

// A reference to another type of the library is its index plus one; 0 refers to nothing here.
constexpr HREFTYPE HrefOf(UINT index) { return index + 1; }

// Describes one type of a library. The kind is settled at construction, and each method tests it
// before using Interface, Enum or Coclass, since the position is only valid in that kind's list.
class CTypeInfo final : public CCounted<ITypeInfo> {
 public:
  CTypeInfo(const TypeLibDescription* d, UINT index) : m_user(d), m_pLib(d), m_uIndex(index), m_at(Locate(d, index)) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid != IID_IUnknown && riid != IID_ITypeInfo) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = static_cast<ITypeInfo*>(this);
    AddRef();
    return S_OK;
  }

  // The caller gets a task memory block to hand back through ReleaseTypeAttr. Fields that do not
  // apply to the kind stay zero, such as the GUID of an enumeration.
  HRESULT GetTypeAttr(TYPEATTR** ppTypeAttr) override {
    if (!ppTypeAttr) return E_POINTER;
    auto* attr = static_cast<TYPEATTR*>(CoTaskMemAlloc(sizeof(TYPEATTR)));
    if (!attr) return E_OUTOFMEMORY;
    *attr = TYPEATTR{};
    attr->memidConstructor = attr->memidDestructor = MEMBERID_NIL;
    attr->typekind = m_at.kind;
    attr->wMajorVerNum = m_pLib->majorVersion;
    attr->wMinorVerNum = m_pLib->minorVersion;
    attr->cbAlignment = 8;
    if (m_at.kind == TKIND_DISPATCH) {
      const TypeLibInterface& i = Interface();
      attr->guid = *i.iid;
      // Counts rows of the table rather than distinct DISPIDs, including those of lower levels.
      // This is also the index range GetFuncDesc accepts.
      attr->cFuncs = static_cast<WORD>(Members().size());
      attr->cImplTypes = 1;
      // Only the seven slots of the base interfaces are counted, whatever the number of members.
      attr->cbSizeVft = static_cast<WORD>(7 * sizeof(void*));  // IUnknown and IDispatch
      attr->wTypeFlags = static_cast<WORD>(TYPEFLAG_FDISPATCHABLE | (i.dual ? TYPEFLAG_FDUAL : 0));
    } else if (m_at.kind == TKIND_ENUM) {
      attr->cVars = static_cast<WORD>(Enum().values.size());
      attr->cbSizeInstance = 4;
    } else {
      attr->guid = *Coclass().clsid;
      attr->cImplTypes = static_cast<WORD>(Coclass().interfaces.size());
      attr->wTypeFlags = TYPEFLAG_FCANCREATE;
    }
    *ppTypeAttr = attr;
    return S_OK;
  }

  HRESULT GetTypeComp(void** ppTComp) override {
    if (ppTComp) *ppTComp = nullptr;
    return E_NOTIMPL;
  }

  // Builds the description of one table row as a dispatch function. The index counts the rows
  // Members returns, so it matches cFuncs from GetTypeAttr.
  HRESULT GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) override {
    if (!ppFuncDesc) return E_POINTER;
    *ppFuncDesc = nullptr;
    if (m_at.kind != TKIND_DISPATCH) return TYPE_E_ELEMENTNOTFOUND;
    const std::vector<const DispMember*> members = Members();
    if (index >= members.size()) return TYPE_E_ELEMENTNOTFOUND;
    const DispMember& m = *members[index];
    // One block: the description, its arguments, then the pointed-to types of the outs.
    const size_t bytes = sizeof(FUNCDESC) + m.paramCount * (sizeof(ELEMDESC) + sizeof(TYPEDESC));
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(bytes));
    if (!block) return E_OUTOFMEMORY;
    auto* desc = reinterpret_cast<FUNCDESC*>(block);
    // The argument array starts right after the description and the pointed-to types right after
    // that array. The internal pointers stay within the one block, so ReleaseFuncDesc needs a
    // single free.
    auto* params = reinterpret_cast<ELEMDESC*>(desc + 1);
    auto* pointees = reinterpret_cast<TYPEDESC*>(params + m.paramCount);
    *desc = FUNCDESC{};
    desc->memid = m.dispid;
    desc->funckind = FUNC_DISPATCH;
    // A kind that is neither a method nor a property get is reported as a property put.
    desc->invkind = m.kind == DispKind::Method        ? INVOKE_FUNC
                    : m.kind == DispKind::PropertyGet ? INVOKE_PROPERTYGET
                                                      : INVOKE_PROPERTYPUT;
    desc->callconv = CC_STDCALL;
    desc->cParams = static_cast<SHORT>(m.paramCount);
    // The byte offset of the slot, counted after the seven base slots. With 8-byte pointers, index
    // 2 is slot 9 and gives 72.
    desc->oVft = static_cast<SHORT>((7 + index) * sizeof(void*));
    desc->elemdescFunc = ELEMDESC{TYPEDESC{nullptr, VT_HRESULT}, PARAMDESC{PARAMFLAG_NONE}};
    desc->lprgelemdescParam = params;
    for (size_t p = 0; p < m.paramCount; ++p) {
      const DispParam& param = m.params[p];
      // An out argument is described as a pointer to its type, which needs the extra TYPEDESC. On
      // a property get it is also marked as the return value. An in argument carries its type
      // directly, and its spare entry is set to empty.
      if (param.out) {
        pointees[p] = TYPEDESC{nullptr, param.vt};
        const USHORT flags = PARAMFLAG_FOUT | (m.kind == DispKind::PropertyGet ? PARAMFLAG_FRETVAL : 0);
        params[p] = ELEMDESC{TYPEDESC{&pointees[p], VT_PTR}, PARAMDESC{flags}};
      } else {
        pointees[p] = TYPEDESC{nullptr, VT_EMPTY};
        params[p] = ELEMDESC{TYPEDESC{nullptr, param.vt}, PARAMDESC{PARAMFLAG_FIN}};
      }
    }
    *ppFuncDesc = desc;
    return S_OK;
  }

  // Describes one enumeration value as a constant. The VARIANT holding the value sits in the same
  // block right after the VARDESC, so both are released together.
  HRESULT GetVarDesc(UINT index, VARDESC** ppVarDesc) override {
    if (!ppVarDesc) return E_POINTER;
    *ppVarDesc = nullptr;
    if (m_at.kind != TKIND_ENUM || index >= Enum().values.size()) return TYPE_E_ELEMENTNOTFOUND;
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(VARDESC) + sizeof(VARIANT)));
    if (!block) return E_OUTOFMEMORY;
    auto* desc = reinterpret_cast<VARDESC*>(block);
    auto* value = reinterpret_cast<VARIANT*>(desc + 1);
    VariantInit(value);
    value->vt = VT_I4;
    value->lVal = Enum().values[index].value;
    *desc = VARDESC{EnumMemberId(index), value, ELEMDESC{TYPEDESC{nullptr, VT_I4}, PARAMDESC{PARAMFLAG_NONE}}, 0,
                    VAR_CONST};
    *ppVarDesc = desc;
    return S_OK;
  }

  HRESULT GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) override {
    if (!rgBstrNames || !pcNames) return E_POINTER;
    *pcNames = 0;
    // The member's own name comes first, then its argument names in order. Arguments without a
    // name are skipped, so a later name may stand at an earlier position than its argument.
    std::vector<const char*> names;
    if (m_at.kind == TKIND_DISPATCH) {
      const DispMember* m = Member(memid);
      if (!m) return TYPE_E_ELEMENTNOTFOUND;
      names.push_back(m->name);
      for (size_t p = 0; p < m->paramCount; ++p)
        if (m->params[p].name) names.push_back(m->params[p].name);
    } else if (m_at.kind == TKIND_ENUM) {
      const size_t at = static_cast<size_t>(memid - EnumMemberId(0));
      if (memid < EnumMemberId(0) || at >= Enum().values.size()) return TYPE_E_ELEMENTNOTFOUND;
      names.push_back(Enum().values[at].name);
    } else {
      return TYPE_E_ELEMENTNOTFOUND;
    }
    UINT n = 0;
    // Stops at the caller's array size without reporting an error. If a string cannot be
    // allocated, those already made are freed and the count stays 0, so the caller has nothing to
    // release.
    for (; n < names.size() && n < cMaxNames; ++n) {
      rgBstrNames[n] = NewText(names[n]);
      if (!rgBstrNames[n]) {
        while (n > 0) SysFreeString(rgBstrNames[--n]);
        return E_OUTOFMEMORY;
      }
    }
    *pcNames = n;
    return S_OK;
  }

  // For an interface, index 0 refers to its parent if the library describes one. For a class, the
  // listed IID is looked up among the library's interfaces, and one described elsewhere gives
  // TYPE_E_ELEMENTNOTFOUND. The result is meant for GetRefTypeInfo.
  HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) override {
    if (!pRefType) return E_POINTER;
    if (m_at.kind == TKIND_DISPATCH) {
      const int parent = Interface().parent;
      if (index != 0 || parent < 0) return TYPE_E_ELEMENTNOTFOUND;  // IDispatch is not described here
      *pRefType = HrefOf(static_cast<UINT>(parent));
      return S_OK;
    }
    if (m_at.kind != TKIND_COCLASS || index >= Coclass().interfaces.size()) return TYPE_E_ELEMENTNOTFOUND;
    const IID& iid = *Coclass().interfaces[index].iid;
    for (size_t i = 0; i < m_pLib->interfaces.size(); ++i) {
      if (*m_pLib->interfaces[i].iid == iid) {
        *pRefType = HrefOf(static_cast<UINT>(i));
        return S_OK;
      }
    }
    return TYPE_E_ELEMENTNOTFOUND;
  }

  // An interface's single base has no flags. For a class, the flag marks which of its interfaces
  // is the default.
  HRESULT GetImplTypeFlags(UINT index, INT* pImplTypeFlags) override {
    if (!pImplTypeFlags) return E_POINTER;
    if (m_at.kind == TKIND_DISPATCH && index == 0) {
      *pImplTypeFlags = 0;
      return S_OK;
    }
    if (m_at.kind != TKIND_COCLASS || index >= Coclass().interfaces.size()) return TYPE_E_ELEMENTNOTFOUND;
    *pImplTypeFlags = Coclass().interfaces[index].isDefault ? IMPLTYPEFLAG_FDEFAULT : 0;
    return S_OK;
  }

  HRESULT GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) override {
    if (m_at.kind != TKIND_DISPATCH) return E_NOTIMPL;
    const TypeLibInterface& i = Interface();
    // The table is shared by all levels of an interface, so it may find names this level does not
    // have. The first id belongs to the member itself, which is why testing it is enough. On a
    // miss all ids are overwritten, so no partial result is left.
    const HRESULT hr = i.table->GetIDsOfNames(IID_NULL, rgszNames, cNames, 0, pMemId);
    // A member of a higher level is unknown at this one.
    if (SUCCEEDED(hr) && cNames > 0 && pMemId[0] > i.lastDispid) {
      for (UINT n = 0; n < cNames; ++n) pMemId[n] = DISPID_UNKNOWN;
      return DISP_E_UNKNOWNNAME;
    }
    return hr;
  }

  HRESULT Invoke(void* pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                 EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
    if (m_at.kind != TKIND_DISPATCH) return E_NOTIMPL;
    if (!pvInstance) return E_INVALIDARG;
    const TypeLibInterface& i = Interface();
    // Members of a higher level are refused before the call reaches the shared table, matching
    // what GetIDsOfNames reports for their names.
    if (memid > i.lastDispid) return DISP_E_MEMBERNOTFOUND;
    return i.table->Invoke(pvInstance, memid, IID_NULL, 0, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
  }

  HRESULT GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                           BSTR* pBstrHelpFile) override {
    if (pdwHelpContext) *pdwHelpContext = 0;
    if (pBstrHelpFile) *pBstrHelpFile = nullptr;
    if (pBstrDocString) *pBstrDocString = nullptr;
    if (pBstrName) *pBstrName = nullptr;
    // MEMBERID_NIL asks about the type itself. The library object already knows how to answer that
    // by index, so a temporary one is made and released on return.
    if (memid == MEMBERID_NIL) {
      ComPtr<ITypeLib> lib;
      HRESULT hr = NewTypeLib(m_pLib, lib.GetAddressOf());
      return FAILED(hr)
                 ? hr
                 : lib->GetDocumentation(static_cast<int>(m_uIndex), pBstrName, pBstrDocString, nullptr, nullptr);
    }
    const char* name = nullptr;
    if (m_at.kind == TKIND_DISPATCH) {
      const DispMember* m = Member(memid);
      // A null name at the end means the member was not found. A class has no members, so any id
      // other than MEMBERID_NIL ends there.
      name = m ? m->name : nullptr;
    } else if (m_at.kind == TKIND_ENUM && memid >= EnumMemberId(0) &&
               static_cast<size_t>(memid - EnumMemberId(0)) < Enum().values.size()) {
      name = Enum().values[memid - EnumMemberId(0)].name;
    }
    if (!name) return TYPE_E_ELEMENTNOTFOUND;
    if (pBstrName && !(*pBstrName = NewText(name))) return E_OUTOFMEMORY;
    return S_OK;
  }

  HRESULT GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override { return E_NOTIMPL; }

  HRESULT GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) override {
    if (!ppTInfo) return E_POINTER;
    *ppTInfo = nullptr;
    // Undoes HrefOf: with 6 types the valid references are 1 to 6, naming indexes 0 to 5. The
    // check also meets the precondition of Locate.
    if (hRefType == 0 || hRefType > TypeCount(m_pLib)) return TYPE_E_ELEMENTNOTFOUND;
    return NewTypeInfo(m_pLib, hRefType - 1, ppTInfo);
  }

  HRESULT AddressOfMember(MEMBERID, INVOKEKIND, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOTIMPL;
  }
  HRESULT CreateInstance(IUnknown*, REFIID, void** ppvObj) override {
    if (ppvObj) *ppvObj = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetMops(MEMBERID, BSTR* pBstrMops) override {
    if (pBstrMops) *pBstrMops = nullptr;
    return E_NOTIMPL;
  }

  HRESULT GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) override {
    if (!ppTLib) return E_POINTER;
    // A new library object is made on each call, as a type holds no pointer to the one that
    // created it. Two calls therefore give different pointers for the same description.
    const HRESULT hr = NewTypeLib(m_pLib, ppTLib);
    if (SUCCEEDED(hr) && pIndex) *pIndex = m_uIndex;
    return hr;
  }

  void ReleaseTypeAttr(TYPEATTR* pTypeAttr) override { CoTaskMemFree(pTypeAttr); }
  void ReleaseFuncDesc(FUNCDESC* pFuncDesc) override { CoTaskMemFree(pFuncDesc); }
  void ReleaseVarDesc(VARDESC* pVarDesc) override {
    // The VARIANT lies inside the block, so it has to be cleared before the block is freed.
    if (pVarDesc && pVarDesc->lpvarValue) VariantClear(pVarDesc->lpvarValue);
    CoTaskMemFree(pVarDesc);
  }

 private:
  // Gives enumeration values ids from a fixed base, as the description holds none. Value 2 has id
  // 0x40000002, and GetNames and GetDocumentation subtract the base to get back to 2.
  static constexpr MEMBERID EnumMemberId(size_t at) { return static_cast<MEMBERID>(0x40000000 + at); }
  const TypeLibInterface& Interface() const { return m_pLib->interfaces[m_at.at]; }
  const TypeLibEnum& Enum() const { return m_pLib->enums[m_at.at]; }
  const TypeLibCoclass& Coclass() const { return m_pLib->coclasses[m_at.at]; }
  // The rows of this level and the levels below it, in table order.
  std::vector<const DispMember*> Members() const {
    std::vector<const DispMember*> rows;
    // A level is defined by its highest DISPID: rows up to lastDispid belong to it or to a level
    // below. The pointers refer to the table's own rows, and the list is rebuilt on each call.
    const TypeLibInterface& i = Interface();
    for (const DispMember& m : i.table->Members())
      if (m.dispid <= i.lastDispid) rows.push_back(&m);
    return rows;
  }
  // The first row of a DISPID: a property's get, whose names GetNames reports.
  const DispMember* Member(MEMBERID memid) const {
    const TypeLibInterface& i = Interface();
    if (memid > i.lastDispid) return nullptr;
    for (const DispMember& m : i.table->Members())
      if (m.dispid == memid) return &m;
    return nullptr;
  }

  CDescriptionUser m_user;
  const TypeLibDescription* m_pLib;
  UINT m_uIndex;
  TypeIndex m_at;
};

// Lets RegisterTypeLib reach the description behind a library the runtime made.
struct ITypeLibDescription : IUnknown {
  virtual const TypeLibDescription* Description() = 0;
};
constexpr IID IID_ITypeLibDescription = {0x3C7A5B10, 0x9E2D, 0x4F61, {0xA8, 0x44, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60}};

// Presents a whole description as a type library. The object holds only a pointer and a user
// count, so several may exist for one description at a time.
class CTypeLib final : public CRefCounted<ITypeLib, ITypeLibDescription> {
 public:
  explicit CTypeLib(const TypeLibDescription* d) : m_user(d), m_pDescription(d) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // Both base interfaces derive from IUnknown. It is always answered through ITypeLib, because
    // COM compares IUnknown pointers to tell whether two interfaces belong to the same object.
    if (riid == IID_IUnknown || riid == IID_ITypeLib) {
      *ppv = static_cast<ITypeLib*>(this);
    } else if (riid == IID_ITypeLibDescription) {
      *ppv = static_cast<ITypeLibDescription*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  const TypeLibDescription* Description() override { return m_pDescription; }

  // Types in order: the interfaces, the enumerations, the classes.
  UINT GetTypeInfoCount() override {
    // This order and sum must agree with TypeCount and Locate, since the indexes handed out here
    // are resolved there.
    return static_cast<UINT>(m_pDescription->interfaces.size() + m_pDescription->enums.size() +
                             m_pDescription->coclasses.size());
  }
  HRESULT GetTypeInfo(UINT index, ITypeInfo** ppTInfo) override {
    if (!ppTInfo) return E_POINTER;
    *ppTInfo = nullptr;
    if (index >= GetTypeInfoCount()) return TYPE_E_ELEMENTNOTFOUND;
    return NewTypeInfo(m_pDescription, index, ppTInfo);
  }
  HRESULT GetTypeInfoType(UINT index, TYPEKIND* pTKind) override {
    if (!pTKind) return E_POINTER;
    const size_t interfaces = m_pDescription->interfaces.size(), enums = m_pDescription->enums.size();
    if (index >= GetTypeInfoCount()) return TYPE_E_ELEMENTNOTFOUND;
    *pTKind = index < interfaces ? TKIND_DISPATCH : index < interfaces + enums ? TKIND_ENUM : TKIND_COCLASS;
    return S_OK;
  }
  HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTInfo) override {
    if (!ppTInfo) return E_POINTER;
    *ppTInfo = nullptr;
    const TypeLibDescription* d = m_pDescription;
    for (size_t i = 0; i < d->interfaces.size(); ++i)
      if (*d->interfaces[i].iid == guid) return NewTypeInfo(d, static_cast<UINT>(i), ppTInfo);
    // A class's index comes after all interfaces and enumerations: with 3 and 2 of those, class 0
    // is type 5. Enumerations are not searched, as their type attributes carry no GUID.
    for (size_t c = 0; c < d->coclasses.size(); ++c)
      if (*d->coclasses[c].clsid == guid)
        return NewTypeInfo(d, static_cast<UINT>(d->interfaces.size() + d->enums.size() + c), ppTInfo);
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT GetLibAttr(TLIBATTR** ppTLibAttr) override {
    if (!ppTLibAttr) return E_POINTER;
    auto* attr = static_cast<TLIBATTR*>(CoTaskMemAlloc(sizeof(TLIBATTR)));
    if (!attr) return E_OUTOFMEMORY;
    *attr =
        TLIBATTR{*m_pDescription->libid, 0, SYS_WIN32, m_pDescription->majorVersion, m_pDescription->minorVersion, 0};
    *ppTLibAttr = attr;
    return S_OK;
  }
  HRESULT GetDocumentation(int index, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                           BSTR* pBstrHelpFile) override {
    const char* name = nullptr;
    const char* doc = nullptr;
    const size_t interfaces = m_pDescription->interfaces.size(), enums = m_pDescription->enums.size();
    // Index -1 stands for the library itself, and other values follow the type order. With 3
    // interfaces and 2 enumerations, index 5 leads to class 0. Only the library and its classes
    // have a help string here.
    if (index == -1) {
      name = m_pDescription->name;
      doc = m_pDescription->helpString;
    } else if (index < 0 || static_cast<UINT>(index) >= GetTypeInfoCount()) {
      return TYPE_E_ELEMENTNOTFOUND;
    } else if (static_cast<size_t>(index) < interfaces) {
      name = m_pDescription->interfaces[index].name;
    } else if (static_cast<size_t>(index) < interfaces + enums) {
      name = m_pDescription->enums[index - interfaces].name;
    } else {
      const TypeLibCoclass& c = m_pDescription->coclasses[index - interfaces - enums];
      name = c.name;
      doc = c.helpString;
    }
    BSTR outName = pBstrName ? BstrFromUtf8(name ? name : "") : nullptr;
    BSTR outDoc = pBstrDocString && doc ? BstrFromUtf8(doc) : nullptr;
    // Both strings are made before either is handed out, so a failure can free them and leave the
    // caller with none. A missing help string is no error and gives null, while a missing name
    // gives an empty string.
    if ((pBstrName && !outName) || (pBstrDocString && doc && !outDoc)) {
      SysFreeString(outName);
      SysFreeString(outDoc);
      return E_OUTOFMEMORY;
    }
    if (pBstrName) *pBstrName = outName;
    if (pBstrDocString) *pBstrDocString = outDoc;
    if (pdwHelpContext) *pdwHelpContext = 0;
    if (pBstrHelpFile) *pBstrHelpFile = nullptr;
    return S_OK;
  }
  void ReleaseTLibAttr(TLIBATTR* pTLibAttr) override { CoTaskMemFree(pTLibAttr); }

 private:
  virtual ~CTypeLib() = default;
  CDescriptionUser m_user;
  const TypeLibDescription* m_pDescription;
};

// Turns a failed allocation into an HRESULT, as exceptions must not leave an interface method. The
// user count may also throw when it adds the first row for a description. The index must already
// be checked.
HRESULT NewTypeInfo(const TypeLibDescription* d, UINT index, ITypeInfo** out) {
  try {
    *out = new CTypeInfo(d, index);
    return S_OK;
  } catch (const std::bad_alloc&) {
    *out = nullptr;
    return E_OUTOFMEMORY;
  }
}

HRESULT NewTypeLib(const TypeLibDescription* d, ITypeLib** out) {
  try {
    *out = new CTypeLib(d);
    return S_OK;
  } catch (const std::bad_alloc&) {
    *out = nullptr;
    return E_OUTOFMEMORY;
  }
}

std::string VersionText(WORD major, WORD minor) { return std::to_string(major) + "." + std::to_string(minor); }
std::string LibraryKey(REFGUID libid) { return "TypeLib\\" + GuidToString(libid); }
std::string InterfaceKey(REFIID iid) { return "Interface\\" + GuidToString(iid); }

// Creates the key if needed and sets one string value, where a null name means the key's default
// value. The size includes the terminator, as REG_SZ data requires.
LONG WriteText(const std::string& path, const char* name, const std::string& text) {
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                      static_cast<DWORD>(text.size() + 1));
  RegCloseKey(key);
  return rc;
}

// A missing key, a failed query and a value of another type all give an empty string, so callers
// cannot tell them apart.
std::string ReadText(const std::string& path, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  char text[256] = {};
  // One byte of the zeroed buffer is held back, so the text ends with a zero even if the stored
  // value has none.
  DWORD size = sizeof text - 1, type = 0;
  const LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS && type == REG_SZ ? std::string(text) : std::string();
}

// Deletes a key and everything below it, bottom up; stops at the first failure.
LONG DeleteTree(const std::string& path, int depth = 0) {
  // Bounds the recursion, so a very deep tree ends in an error and not in an exhausted stack.
  if (depth > 32) return ERROR_ACCESS_DENIED;
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_ALL_ACCESS, &key);
  if (rc != ERROR_SUCCESS) return rc;
  std::string last;
  while (rc == ERROR_SUCCESS) {
    char name[257];
    DWORD size = sizeof name;
    // Index 0 is asked for each time because deleting a child moves the next one to the front. For
    // children B and C this yields B, then C, then ERROR_NO_MORE_ITEMS, the only ending that lets
    // the key itself be deleted.
    rc = RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) break;
    // Without this test, a child that stays listed after a successful delete would keep the loop
    // running forever. Key names ignore case, hence the comparison.
    if (!last.empty() && ::strcasecmp(last.c_str(), name) == 0) {
      rc = ERROR_ACCESS_DENIED;  // deleted, yet still listed: not ours to delete
      break;
    }
    rc = DeleteTree(path + "\\" + name, depth + 1);
    last = name;
  }
  RegCloseKey(key);
  if (rc != ERROR_NO_MORE_ITEMS) return rc;
  return RegDeleteKeyA(HKEY_CLASSES_ROOT, path.c_str());
}

// Both version numbers must match exactly, and the first matching entry is returned. The pointer
// is borrowed and adds no user.
const TypeLibDescription* FindByLibid(REFGUID libid, WORD major, WORD minor) {
  Registry& r = Libraries();
  std::lock_guard<std::mutex> hold(r.lock);
  for (const Entry& e : r.entries) {
    const TypeLibDescription* d = e.description;
    if (*d->libid == libid && d->majorVersion == major && d->minorVersion == minor) return d;
  }
  return nullptr;
}

}  // namespace

HRESULT RegisterTypeLibDescription(const char* modulePath, const TypeLibDescription* description) {
  if (!modulePath || !description || !description->libid) return E_POINTER;
  try {
    // The resolved path is stored so that LoadTypeLib finds the entry through any link to the same
    // file. This is done before taking the lock, which keeps file system work out of it.
    const std::string real = RealPath(modulePath);
    if (real.empty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    Registry& r = Libraries();
    std::lock_guard<std::mutex> hold(r.lock);
    r.entries.push_back(Entry{real, description});
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// Counts the library and type objects alive for a description, which registration alone does not
// add to. A module can use it to see whether its description is still being read.
LONG TypeLibDescriptionUsers(const TypeLibDescription* description) {
  Registry& r = Libraries();
  std::lock_guard<std::mutex> hold(r.lock);
  for (const auto& [d, count] : r.users)
    if (d == description) return count;
  return 0;
}

void RevokeTypeLibDescription(const TypeLibDescription* description) {
  Registry& r = Libraries();
  std::lock_guard<std::mutex> hold(r.lock);
  // Removes every path under which the description was registered. Objects already created keep
  // working on it and stay counted.
  std::erase_if(r.entries, [&](const Entry& e) { return e.description == description; });
}

HRESULT LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib) {
  if (!pptlib) return E_POINTER;
  *pptlib = nullptr;
  if (!szFile) return E_INVALIDARG;
  try {
    const std::string path = Utf8FromWide(szFile);
    // Only a file that exists can be a loaded module's; its real path names it.
    struct stat st;
    // The path must be absolute and name a regular file. The file's content is never read, because
    // the description comes from the registry in memory.
    if (path.empty() || path[0] != '/' || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      return TYPE_E_CANTLOADLIBRARY;
    const std::string real = RealPath(path);
    const TypeLibDescription* found = nullptr;
    {
      Registry& r = Libraries();
      std::lock_guard<std::mutex> hold(r.lock);
      // The search does not stop at the first match, so of several entries for one path the last
      // registered is used.
      for (const Entry& e : r.entries)
        if (e.path == real) found = e.description;
    }
    if (!found) return TYPE_E_CANTLOADLIBRARY;
    return NewTypeLib(found, pptlib);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir) {
  if (!ptlib || !szFullPath) return E_INVALIDARG;
  ITypeLibDescription* inner = nullptr;
  // Only library objects created here answer this private interface, so any other ITypeLib is
  // refused with E_INVALIDARG.
  if (FAILED(ptlib->QueryInterface(IID_ITypeLibDescription, reinterpret_cast<void**>(&inner)))) return E_INVALIDARG;
  const TypeLibDescription* d = inner->Description();
  // The description stays usable after this release because the caller's ptlib still counts as its
  // user.
  inner->Release();
  try {
    const std::string path = Utf8FromWide(szFullPath);
    // Without a help directory the module's own is used: "/opt/app/lib.so" gives "/opt/app/" and
    // then "/opt/app". A path with no slash gives an empty string, as npos + 1 wraps to 0. The
    // size test below keeps a lone "/" intact.
    std::string helpDir = szHelpDir ? Utf8FromWide(szHelpDir) : path.substr(0, path.rfind('/') + 1);
    if (helpDir.size() > 1 && helpDir.back() == '/') helpDir.pop_back();
    const std::string libid = GuidToString(*d->libid);
    const std::string version = LibraryKey(*d->libid) + "\\" + VersionText(d->majorVersion, d->minorVersion);
    // From here on each write runs only if the one before succeeded, and a failure in any of them
    // is reported as TYPE_E_REGISTRYACCESS.
    LONG rc = WriteText(version, nullptr, d->helpString ? d->helpString : "");
    if (rc == ERROR_SUCCESS) rc = WriteText(version + "\\0\\win32", nullptr, path);
    if (rc == ERROR_SUCCESS) rc = WriteText(version + "\\FLAGS", nullptr, "0");
    if (rc == ERROR_SUCCESS) rc = WriteText(version + "\\HELPDIR", nullptr, helpDir);
    for (const TypeLibInterface& i : d->interfaces) {
      if (rc != ERROR_SUCCESS) break;
      const std::string key = InterfaceKey(*i.iid);
      // Each interface key names its library and version in a TypeLib subkey. UnRegisterTypeLib
      // reads that link to decide whether the key belongs to the library.
      rc = WriteText(key, nullptr, i.name);
      if (rc == ERROR_SUCCESS) rc = WriteText(key + "\\TypeLib", nullptr, libid);
      if (rc == ERROR_SUCCESS)
        rc = WriteText(key + "\\TypeLib", "Version", VersionText(d->majorVersion, d->minorVersion));
    }
    return rc == ERROR_SUCCESS ? S_OK : TYPE_E_REGISTRYACCESS;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID, SYSKIND) {
  try {
    const std::string libid = GuidToString(libID);
    const std::string version = LibraryKey(libID) + "\\" + VersionText(wVerMajor, wVerMinor);
    HKEY key = nullptr;
    // Checks that the version is registered at all, so that an unknown library gets its own error
    // and no key is touched.
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, version.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
      return TYPE_E_LIBNOTREGISTERED;
    RegCloseKey(key);
    // The interfaces are those of the loaded module's description; an Interface key of
    // another library is left alone.
    if (const TypeLibDescription* d = FindByLibid(libID, wVerMajor, wVerMinor)) {
      for (const TypeLibInterface& i : d->interfaces) {
        const std::string key = InterfaceKey(*i.iid);
        // An interface key that is missing or has no TypeLib subkey reads as empty text, does not
        // match and is skipped. GUID text is compared without regard to case.
        if (::strcasecmp(ReadText(key + "\\TypeLib", nullptr).c_str(), libid.c_str()) != 0) continue;
        const LONG rc = DeleteTree(key);
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return TYPE_E_REGISTRYACCESS;
      }
      RegPruneEmptyKeys(HKEY_CLASSES_ROOT, "Interface");
    }
    // The version key goes last. If removing an interface fails, it is still there, so a repeated
    // call passes the check at the top and can finish the work.
    const LONG rc = DeleteTree(version);
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return TYPE_E_REGISTRYACCESS;
    RegPruneEmptyKeys(HKEY_CLASSES_ROOT, LibraryKey(libID).c_str());
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
