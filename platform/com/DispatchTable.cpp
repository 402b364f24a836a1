/*
 * Serves late-bound calls from a table of member rows. GetIDsOfNames turns text into numbers;
 * Invoke then finds the row, maps each parameter to an index in the caller's argument array,
 * converts the inputs into a DispCallFrame and runs the row's thunk on the object. Outputs travel
 * back through the frame's Deliver, to the caller's by-reference arguments or result. Validate
 * checks separately that the rows are consistent with what the lookups assume.
 */
#include "platform/com/DispatchTable.h"

#include <cstring>
#include <exception>
#include <new>

namespace {

// Folds ASCII letters only and ignores the locale, so any other character has to match exactly.
char16_t FoldCase(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool NameEquals(const OLECHAR* given, const char* name) {
  if (given == nullptr || name == nullptr) {
    return false;
  }
  size_t i = 0;
  for (; given[i] != 0 && name[i] != '\0'; ++i) {
    // Going through unsigned char keeps a byte above 0x7F from being sign-extended to 0xFFxx.
    if (FoldCase(given[i]) != FoldCase(static_cast<char16_t>(static_cast<unsigned char>(name[i])))) {
      return false;
    }
  }
  // Both strings must end together: "Star" against "Start" leaves the loop at index 4 with only
  // one of them finished, and does not match.
  return given[i] == 0 && name[i] == '\0';
}

bool NamesEqual(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (FoldCase(static_cast<unsigned char>(*a)) != FoldCase(static_cast<unsigned char>(*b))) {
      return false;
    }
  }
  return *a == *b;
}

// Arguments the caller passes: a get's out is the call's result, not an argument.
size_t PassedArgumentCount(const DispMember& m) { return m.kind == DispKind::PropertyGet ? 0 : m.paramCount; }

void SetArgError(UINT* puArgErr, UINT index) {
  if (puArgErr != nullptr) {
    *puArgErr = index;
  }
}

}  // namespace

DispCallFrame::DispCallFrame(const DispMember& member) : m_rMember(member) {
  for (Slot& slot : m_vSlots) {
    VariantInit(&slot.value);
  }
}

// Frees the converted inputs held in the slots, on failed calls as well as successful ones. Caller
// storage reached through variantTarget or byrefArg is not touched.
DispCallFrame::~DispCallFrame() {
  for (Slot& slot : m_vSlots) {
    VariantClear(&slot.value);
  }
}

// Takes over value: its contents move to the caller's storage or are cleared here. The variable
// itself is not emptied after a move, so the calling code must not clear it again, or a string
// would be freed under its new owner.
void DispCallFrame::Deliver(size_t i, VARIANT& value) {
  Slot& slot = m_vSlots[i];
  if (slot.variantTarget != nullptr) {
    VariantClear(slot.variantTarget);
    *slot.variantTarget = value;
    return;
  }
  if (slot.byrefArg != nullptr) {
    VARIANT& ref = *slot.byrefArg;
    switch (value.vt) {
      case VT_I2: *ref.piVal = value.iVal; return;
      case VT_BOOL: *ref.pboolVal = value.boolVal; return;
      case VT_I4: *ref.plVal = value.lVal; return;
      case VT_UI4: *ref.pulVal = value.ulVal; return;
      case VT_I8: *ref.pllVal = value.llVal; return;
      case VT_R4: *ref.pfltVal = value.fltVal; return;
      case VT_R8: *ref.pdblVal = value.dblVal; return;
      case VT_BSTR: *ref.pbstrVal = value.bstrVal; return;
      default: break;
    }
  }
  VariantClear(&value);  // a result nobody asked for
}

// Several rows may share a DISPID, so the flags choose among them. A put flag is decisive and
// yields the put row or nothing. With DISPATCH_METHOD and DISPATCH_PROPERTYGET both set (0x1 | 0x2
// = 0x3), a method is preferred and a get is the fallback.
const DispMember* CDispatchTable::Find(DISPID id, WORD wFlags) const {
  const DispMember* method = nullptr;
  const DispMember* get = nullptr;
  const DispMember* put = nullptr;
  for (const DispMember& m : m_vMembers) {
    if (m.dispid != id) continue;
    if (m.kind == DispKind::Method && method == nullptr) method = &m;
    if (m.kind == DispKind::PropertyGet && get == nullptr) get = &m;
    if (m.kind == DispKind::PropertyPut && put == nullptr) put = &m;
  }
  if ((wFlags & DISPATCH_PROPERTYPUT) != 0) {
    return put;
  }
  if ((wFlags & DISPATCH_METHOD) != 0 && method != nullptr) {
    return method;
  }
  if ((wFlags & DISPATCH_PROPERTYGET) != 0 && get != nullptr) {
    return get;
  }
  return nullptr;
}

HRESULT CDispatchTable::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID /*lcid*/,
                                      DISPID* rgDispId) const {
  if (riid != IID_NULL) {
    return DISP_E_UNKNOWNINTERFACE;
  }
  if (cNames == 0) {
    return E_INVALIDARG;
  }
  if (rgszNames == nullptr || rgDispId == nullptr) {
    return E_POINTER;
  }
  // Preset so that names left unresolved read as DISPID_UNKNOWN, also on the early return for an
  // unknown member.
  for (UINT i = 0; i < cNames; ++i) {
    rgDispId[i] = DISPID_UNKNOWN;
  }
  const DispMember* found = nullptr;
  for (const DispMember& m : m_vMembers) {
    if (NameEquals(rgszNames[0], m.name)) {
      found = &m;
      break;
    }
  }
  if (found == nullptr) {
    return DISP_E_UNKNOWNNAME;
  }
  rgDispId[0] = found->dispid;
  HRESULT hr = S_OK;
  for (UINT i = 1; i < cNames; ++i) {
    // Argument names belong to the method of that DISPID.
    for (const DispMember& m : m_vMembers) {
      if (m.dispid != found->dispid || m.kind != DispKind::Method) continue;
      for (size_t p = 0; p < m.paramCount; ++p) {
        if (NameEquals(rgszNames[i], m.params[p].name)) {
          // A parameter's DISPID is its zero-based position, which is what MapArguments expects in
          // rgdispidNamedArgs.
          rgDispId[i] = static_cast<DISPID>(p);
          break;
        }
      }
    }
    // The loop goes on after an unknown name, so the remaining names still get their numbers
    // although the call as a whole fails.
    if (rgDispId[i] == DISPID_UNKNOWN) {
      hr = DISP_E_UNKNOWNNAME;
    }
  }
  return hr;
}

// Fills source[p] with the rgvarg index of parameter p. For three arguments of which one is named,
// positional is 2, giving source[0] = 2 and source[1] = 1; the named one sits at rgvarg[0] and
// must carry position 2, giving source[2] = 0.
HRESULT CDispatchTable::MapArguments(const DispMember& member, const DISPPARAMS& dp, UINT* puArgErr,
                                     UINT (&source)[kMaxDispParams]) {
  const size_t expected = PassedArgumentCount(member);
  if (dp.cArgs != expected) {
    return DISP_E_BADPARAMCOUNT;
  }
  bool assigned[kMaxDispParams] = {};
  if (member.kind == DispKind::PropertyPut) {
    if (dp.cNamedArgs != 1 || dp.rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) {
      return DISP_E_PARAMNOTFOUND;
    }
    source[0] = 0;
    return S_OK;
  }
  // rgvarg holds the positional arguments last to first, after the named ones.
  const UINT positional = dp.cArgs - dp.cNamedArgs;
  for (UINT p = 0; p < positional; ++p) {
    source[p] = dp.cArgs - 1 - p;
    assigned[p] = true;
  }
  for (UINT j = 0; j < dp.cNamedArgs; ++j) {
    const DISPID position = dp.rgdispidNamedArgs[j];
    // Refusing repeats is what makes the mapping complete: the total already equals the expected
    // count, so with no position taken twice, none is left unset.
    if (position < 0 || static_cast<size_t>(position) >= expected || assigned[position]) {
      SetArgError(puArgErr, j);
      return DISP_E_PARAMNOTFOUND;
    }
    source[position] = j;
    assigned[position] = true;
  }
  return S_OK;
}

HRESULT CDispatchTable::CoerceArguments(const DispMember& member, const DISPPARAMS& dp,
                                        const UINT (&source)[kMaxDispParams], LCID lcid, VARIANT* pVarResult,
                                        UINT* puArgErr, DispCallFrame& frame) {
  if (member.kind == DispKind::PropertyGet) {
    frame.m_vSlots[0].variantTarget = pVarResult;
    frame.m_vSlots[0].present = true;
    return S_OK;
  }
  for (size_t p = 0; p < member.paramCount; ++p) {
    const DispParam& param = member.params[p];
    VARIANT& arg = dp.rgvarg[source[p]];
    DispCallFrame::Slot& slot = frame.m_vSlots[p];
    if (param.out) {
      // An out argument must point at exactly the parameter's type, for example VT_BYREF | VT_I4
      // for a VT_I4 parameter, or at a whole VARIANT. No conversion is made on the way back. A
      // null pointer is accepted here and recorded as not present.
      if (arg.vt == (VT_BYREF | param.vt)) {
        slot.byrefArg = &arg;
        slot.present = arg.byref != nullptr;
      } else if (arg.vt == (VT_BYREF | VT_VARIANT)) {
        slot.variantTarget = arg.pvarVal;
        slot.present = arg.pvarVal != nullptr;
      } else {
        SetArgError(puArgErr, source[p]);
        return DISP_E_TYPEMISMATCH;
      }
      continue;
    }
    // A missing argument arrives as VT_ERROR / DISP_E_PARAMNOTFOUND; none is optional.
    const VARIANT* direct = &arg;
    if (arg.vt == (VT_BYREF | VT_VARIANT) && arg.pvarVal != nullptr) {
      direct = arg.pvarVal;
    }
    if ((direct->vt == VT_ERROR && direct->scode == DISP_E_PARAMNOTFOUND) ||
        (direct->vt == (VT_BYREF | VT_ERROR) && direct->pscode != nullptr && *direct->pscode == DISP_E_PARAMNOTFOUND)) {
      SetArgError(puArgErr, source[p]);
      return DISP_E_PARAMNOTOPTIONAL;
    }
    // The converted copy belongs to the slot, so the thunk never works on the caller's own input
    // and the frame frees it.
    const HRESULT hr = VariantChangeTypeEx(&slot.value, &arg, lcid, 0, param.vt);
    if (FAILED(hr)) {
      SetArgError(puArgErr, source[p]);
      return hr == E_POINTER ? DISP_E_TYPEMISMATCH : hr;
    }
  }
  return S_OK;
}

HRESULT CDispatchTable::Call(void* object, const DispMember& member, DispCallFrame& frame, EXCEPINFO* pExcepInfo) {
  // The thunk writes the outs back through the frame when the operation answers S_OK.
  const HRESULT hr = member.thunk(object, frame);
  // With an EXCEPINFO to fill, the real failure code moves into scode and the caller sees
  // DISP_E_EXCEPTION; without one the code is returned directly.
  if (FAILED(hr) && pExcepInfo != nullptr) {
    std::memset(pExcepInfo, 0, sizeof(EXCEPINFO));
    pExcepInfo->scode = hr;
    return DISP_E_EXCEPTION;
  }
  return hr;
}

HRESULT CDispatchTable::Invoke(void* object, DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                               DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                               UINT* puArgErr) const {
  if (riid != IID_NULL) {
    return DISP_E_UNKNOWNINTERFACE;
  }
  if (object == nullptr || pDispParams == nullptr) {
    return E_POINTER;
  }
  const DISPPARAMS& dp = *pDispParams;
  if ((dp.cArgs > 0 && dp.rgvarg == nullptr) || (dp.cNamedArgs > 0 && dp.rgdispidNamedArgs == nullptr)) {
    return E_POINTER;
  }
  // MapArguments subtracts these unsigned counts, and a larger cNamedArgs would wrap around to a
  // huge positional count.
  if (dp.cNamedArgs > dp.cArgs) {
    return E_INVALIDARG;
  }
  const DispMember* member = Find(dispIdMember, wFlags);
  if (member == nullptr) {
    return DISP_E_MEMBERNOTFOUND;
  }
  // The result may arrive uninitialised, and Deliver clears its target before storing, so it has
  // to be a valid empty VARIANT first. It also stays empty when a later step fails before
  // delivery.
  if (member->kind != DispKind::PropertyPut && pVarResult != nullptr) {
    VariantInit(pVarResult);
  }
  UINT source[kMaxDispParams];
  HRESULT hr = MapArguments(*member, dp, puArgErr, source);
  if (FAILED(hr)) {
    return hr;
  }
  // Exceptions from the conversion or the thunk become failure codes here, and the frame is
  // destroyed before either handler runs.
  try {
    DispCallFrame frame(*member);
    hr = CoerceArguments(*member, dp, source, lcid, pVarResult, puArgErr, frame);
    if (FAILED(hr)) {
      return hr;
    }
    return Call(object, *member, frame, pExcepInfo);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

// Compares each pair of rows and describes the first problem found; an empty string means none.
std::string CDispatchTable::Validate() const {
  for (size_t i = 0; i < m_vMembers.size(); ++i) {
    const DispMember& a = m_vMembers[i];
    if (a.name == nullptr || a.thunk == nullptr) {
      return "a row without a name or thunk";
    }
    for (size_t j = i + 1; j < m_vMembers.size(); ++j) {
      const DispMember& b = m_vMembers[j];
      const bool sameId = a.dispid == b.dispid;
      const bool sameName = NamesEqual(a.name, b.name);
      // Rows must share both name and DISPID or neither, since GetIDsOfNames takes the first row
      // with a matching name and Find goes by number alone.
      if (sameId != sameName) {
        return std::string(a.name) + " and " + b.name + ": names and DISPIDs do not correspond";
      }
      if (sameId && a.kind == b.kind) {
        return std::string(a.name) + ": the same kind of member twice";
      }
      if (sameId && (a.kind == DispKind::Method) != (b.kind == DispKind::Method)) {
        return std::string(a.name) + ": a method and a property share a DISPID";
      }
      // The earlier checks leave just a get and a put of one property here, and params[0] holds
      // the property's type in both.
      if (sameId && a.params[0].vt != b.params[0].vt) {
        return std::string(a.name) + ": get and put of different types";
      }
    }
  }
  return std::string();
}
