/*
 * Answers the common filter interface for early-bound and late-bound callers on behalf of an outer
 * object, which owns identity and lifetime. Settings transfers pair m_oPersistence with the host's
 * serializer, names and graph state come from the host, and connection and format queries go to
 * the control interface. Invoke handles the two memory transfers itself, reshapes some property
 * gets and leaves the rest to the dispatch table. A failed late-bound load also gets a
 * description, taken from the fault the persistence object kept.
 */
#include "control/TDAVCmnImp.h"

#include <cstring>
#include <limits>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "persistence/XmlFilePersistence.h"
#include "platform/com/ComObject.h"
#include "platform/com/DispatchTable.h"
#include "platform/com/SafeArray.h"
#include "platform/com/ScopedBstr.h"
#include "platform/com/TextConversion.h"
#include "platform/win32/FileApi.h"
#include "platform/win32/Registry.h"

namespace {

// The one stream-type code this filter reports for either pin.
constexpr LONG kVideoStreamType = 1;

// A failure of a late-bound call as DISP_E_EXCEPTION with its code, when the caller asked.
HRESULT AsInvokeResult(HRESULT hr, EXCEPINFO* pExcepInfo) {
  // Without an EXCEPINFO the original code is returned, so the caller still learns the cause. The
  // structure is cleared first, which leaves bstrDescription null for DescribeLoadFailure to fill.
  if (FAILED(hr) && pExcepInfo != nullptr) {
    std::memset(pExcepInfo, 0, sizeof(EXCEPINFO));
    pExcepInfo->scode = hr;
    return DISP_E_EXCEPTION;
  }
  return hr;
}

// Whether the text's first character after blanks (and a UTF-8 byte order mark) is '<'.
bool LooksLikeMarkup(std::string_view text) {
  // A mark followed by a line break and "<a>" counts as markup, "[Name]" does not, and neither
  // does text that is empty or all blanks, where no first character is found.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  const size_t first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && text[first] == '<';
}

// The members whose failure a load's fault explains.
bool IsLoadMember(DISPID id) { return id == kDispidImportSettings || id == kDispidLoadSettings; }

}  // namespace

CTDAVCmnImp::CTDAVCmnImp(IUnknown* outer, ICommonFilterHost* host, ITMVDeinterlace* control, const char* registryKey)
    : m_pOuter(outer), m_pHost(host), m_pControl(control) {
  // A null key leaves the member empty, and LoadSettings and CommitSettings then answer E_NOTIMPL
  // through GetRegistryKeyPath.
  if (registryKey != nullptr) m_strRegistryKey = registryKey;
}

bool CTDAVCmnImp::IsCommonInterface(REFIID riid) {
  return riid == IID_ITMMCommon1 || riid == IID_ITMMCommon || riid == IID_ITMMLoadNotes;
}

HRESULT CTDAVCmnImp::QueryCommonInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (!IsCommonInterface(riid)) {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Each interface has its own base subobject, so the pointer is cast to the one asked for before
  // it becomes untyped. Both ids of the common interface get the same ITMMCommon pointer.
  if (riid == IID_ITMMLoadNotes) return GetInterface(static_cast<ITMMLoadNotes*>(this), ppv);
  return GetInterface(static_cast<ITMMCommon*>(this), ppv);
}

HRESULT CTDAVCmnImp::GetLastLoadNotes(LONG* valuesRead, VARIANT_BOOL* endedEarly, LONG* emptySegments) {
  if (valuesRead == nullptr || endedEarly == nullptr || emptySegments == nullptr) return E_POINTER;
  const VXLoadNotes notes = m_oPersistence.LastLoadNotes();
  *valuesRead = static_cast<LONG>(notes.valuesRead);
  *endedEarly = notes.endedEarly ? VARIANT_TRUE : VARIANT_FALSE;
  *emptySegments = static_cast<LONG>(notes.emptySegments);
  // S_FALSE says that no load has been recorded; the three outputs are filled in either case.
  return notes.recorded ? S_OK : S_FALSE;
}

HRESULT CTDAVCmnImp::GetRegistryKeyPath(std::string* path) {
  if (path == nullptr) return E_POINTER;
  // Unlike the other failures this one describes the filter, not the call: it was set up without a
  // key.
  if (!m_strRegistryKey) return E_NOTIMPL;
  try {
    *path = *m_strRegistryKey;
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// Identity belongs to the outer object, so a query made here can reach its other interfaces and
// references count on it. This class keeps no count of its own.
HRESULT CTDAVCmnImp::QueryInterface(REFIID riid, void** ppv) { return m_pOuter->QueryInterface(riid, ppv); }
ULONG CTDAVCmnImp::AddRef() { return m_pOuter->AddRef(); }
ULONG CTDAVCmnImp::Release() { return m_pOuter->Release(); }

// ---- IDispatch --------------------------------------------------------------------------

HRESULT CTDAVCmnImp::GetTypeInfoCount(UINT* pctinfo) {
  if (pctinfo == nullptr) return E_POINTER;
  *pctinfo = 1;
  return S_OK;
}

HRESULT CTDAVCmnImp::GetTypeInfo(UINT iTInfo, LCID /*lcid*/, ITypeInfo** ppTInfo) {
  if (ppTInfo == nullptr) return E_POINTER;
  *ppTInfo = nullptr;
  // Index 0 is the only one, in line with the count of 1 given by GetTypeInfoCount.
  if (iTInfo != 0) return TYPE_E_ELEMENTNOTFOUND;
  return m_oTypeInfo.Get(IID_ITMMCommon, ppTInfo);
}

HRESULT CTDAVCmnImp::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) {
  return CommonDispatchTable().GetIDsOfNames(riid, rgszNames, cNames, lcid, rgDispId);
}

HRESULT CTDAVCmnImp::Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                            VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  // Has to come before the two memory members below, whose handlers dereference the parameters
  // without a test of their own.
  if (pDispParams == nullptr) return E_POINTER;
  // The early-bound forms of these two take raw addresses, which an automation client does not
  // have, so they are handled here with byte arrays in place of the table's signatures.
  if (dispIdMember == kDispidLoadFromMemory) return InvokeLoadFromMemory(wFlags, pDispParams, pExcepInfo, puArgErr);
  if (dispIdMember == kDispidWriteToMemory) {
    return InvokeWriteToMemory(wFlags, pDispParams, pVarResult, pExcepInfo);
  }
  const CDispatchTable& table = CommonDispatchTable();
  void* self = static_cast<void*>(static_cast<ITMMCommon*>(this));
  const DispMember* method = table.Find(dispIdMember, DISPATCH_METHOD);
  // Clients often send method and get together (1 | 2 = 3) because their syntax cannot tell them
  // apart; both count as asking for a value, and a put flag rules it out.
  const bool asks = (wFlags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) != 0 && (wFlags & DISPATCH_PROPERTYPUT) == 0;
  // A get with a pin index asked for its value: the index as given, the value as the result.
  if (method != nullptr && asks && method->paramCount == 2 && method->params[1].out && pDispParams->cArgs == 1 &&
      pDispParams->cNamedArgs == 0 && pDispParams->rgvarg != nullptr) {
    if (pVarResult != nullptr) VariantInit(pVarResult);
    // DISPPARAMS lists arguments last to first, so the out parameter goes in slot 0 and the pin
    // index in slot 1. A late-bound InWidth(0) thus becomes get_InWidth(0, &result).
    VARIANT args[2];
    VariantInit(&args[0]);
    args[0].vt = VT_BYREF | VT_VARIANT;
    args[0].pvarVal = pVarResult;  // none: the out is null, as an early-bound call with null
    // A plain copy of the caller's variant: ownership stays with the caller, so it is not cleared
    // here.
    args[1] = pDispParams->rgvarg[0];
    DISPPARAMS params{args, nullptr, 2, 0};
    UINT argError = 0;
    // The result argument is null because the value already arrives through the by-reference
    // variant in slot 0.
    const HRESULT hr =
        table.Invoke(self, dispIdMember, riid, lcid, DISPATCH_METHOD, &params, nullptr, pExcepInfo, &argError);
    // The table's own error index refers to the two-slot array built here, where the pin index is
    // 1; in the caller's array it is 0.
    if (puArgErr != nullptr) *puArgErr = 0;  // the index is the one argument given
    return hr;
  }
  // A get without arguments called as a method.
  if (method == nullptr && (wFlags & DISPATCH_METHOD) != 0 && (wFlags & DISPATCH_PROPERTYPUT) == 0) {
    // Flags of 1 become 3, so the table can match the property get. This applies only when no
    // method has that id.
    wFlags |= DISPATCH_PROPERTYGET;
  }
  // A get with nowhere to put its value is a null out, as in an early-bound call.
  if (method == nullptr && pVarResult == nullptr && table.Find(dispIdMember, wFlags) != nullptr &&
      table.Find(dispIdMember, wFlags)->kind == DispKind::PropertyGet) {
    // Passed through AsInvokeResult so that it looks like a failure returned by the member itself.
    return AsInvokeResult(E_POINTER, pExcepInfo);
  }
  const HRESULT hr =
      table.Invoke(self, dispIdMember, riid, lcid, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
  // The result is DISP_E_EXCEPTION only after a member failed with an EXCEPINFO to fill; argument
  // errors from the table have other codes and no load behind them.
  if (hr == DISP_E_EXCEPTION && IsLoadMember(dispIdMember)) DescribeLoadFailure(pExcepInfo);
  return hr;
}

void CTDAVCmnImp::DescribeLoadFailure(EXCEPINFO* pExcepInfo) const {
  // A description already present is kept, since overwriting the pointer would leak its string.
  // The caller frees the one set below.
  if (pExcepInfo == nullptr || pExcepInfo->bstrDescription != nullptr) return;
  try {
    const VXLoadFault fault = m_oPersistence.LastLoadFault();
    if (fault.Empty()) return;
    pExcepInfo->bstrDescription = BstrFromUtf8(VXLoadFaultText(fault));
  } catch (const std::bad_alloc&) {
    // The code alone still says that the load failed.
  }
}

HRESULT CTDAVCmnImp::InvokeLoadFromMemory(WORD wFlags, DISPPARAMS* pDispParams, EXCEPINFO* pExcepInfo, UINT* puArgErr) {
  if ((wFlags & DISPATCH_METHOD) == 0) return DISP_E_MEMBERNOTFOUND;
  const DISPPARAMS& dp = *pDispParams;
  if (dp.cArgs != 1) return DISP_E_BADPARAMCOUNT;
  if (dp.rgvarg == nullptr) return E_POINTER;
  // The single argument may be given by name, but only as DISPID 0, the first parameter.
  if (dp.cNamedArgs > 1 || (dp.cNamedArgs == 1 && (dp.rgdispidNamedArgs == nullptr || dp.rgdispidNamedArgs[0] != 0))) {
    return DISP_E_PARAMNOTFOUND;
  }
  const VARIANT* arg = &dp.rgvarg[0];
  // Script engines pass variables as a reference to a variant; one such level is unwrapped before
  // the array type is looked at.
  if (arg->vt == (VT_BYREF | VT_VARIANT) && arg->pvarVal != nullptr) arg = arg->pvarVal;
  SAFEARRAY* psa = nullptr;
  if (arg->vt == (VT_ARRAY | VT_UI1)) {
    psa = arg->parray;
  } else if (arg->vt == (VT_BYREF | VT_ARRAY | VT_UI1) && arg->pparray != nullptr) {
    psa = *arg->pparray;
  } else {
    // No late-bound client passes a raw address: only a byte array is taken.
    if (puArgErr != nullptr) *puArgErr = 0;
    return DISP_E_TYPEMISMATCH;
  }
  // A null array matches a null address in LoadFromMemory and gets the same E_POINTER.
  if (psa == nullptr) return AsInvokeResult(E_POINTER, pExcepInfo);
  VARTYPE vt = VT_EMPTY;
  // The variant's tag only claims a byte array, so the array's own element type is checked as
  // well. One dimension is required because the length below is taken from rgsabound[0] alone: for
  // a 10 by 4 array that would be one side, not 40.
  if (SafeArrayGetDim(psa) != 1 || FAILED(SafeArrayGetVartype(psa, &vt)) || vt != VT_UI1) {
    if (puArgErr != nullptr) *puArgErr = 0;
    return DISP_E_TYPEMISMATCH;
  }
  void* data = nullptr;
  // Locks the array so its data stays in place while the load reads it; the unaccess below has to
  // pair with it, whatever the load returned.
  HRESULT hr = SafeArrayAccessData(psa, &data);
  if (FAILED(hr)) return AsInvokeResult(hr, pExcepInfo);
  hr = m_oPersistence.LoadFromMemoryEx(static_cast<const BYTE*>(data), psa->rgsabound[0].cElements,
                                       m_pHost->Serializer());
  SafeArrayUnaccessData(psa);
  hr = AsInvokeResult(hr, pExcepInfo);
  if (hr == DISP_E_EXCEPTION) DescribeLoadFailure(pExcepInfo);
  return hr;
}

HRESULT CTDAVCmnImp::InvokeWriteToMemory(WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                         EXCEPINFO* pExcepInfo) {
  if ((wFlags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) == 0) return DISP_E_MEMBERNOTFOUND;
  if (pDispParams->cArgs != 0) return DISP_E_BADPARAMCOUNT;
  // The same code WriteToMemory gives when both of its pointers are null: there is nowhere to put
  // anything.
  if (pVarResult == nullptr) return AsInvokeResult(E_INVALIDARG, pExcepInfo);
  VariantInit(pVarResult);
  try {
    std::vector<BYTE> image;
    // Sizes above 2147483647 are refused as in WriteToMemory, which reports the size in a LONG, so
    // both forms accept the same images.
    if (FAILED(m_oPersistence.SaveImage(m_pHost->Serializer(), &image)) ||
        image.size() > static_cast<size_t>(std::numeric_limits<LONG>::max())) {
      return AsInvokeResult(E_FAIL, pExcepInfo);
    }
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(image.size()));
    if (psa == nullptr) return AsInvokeResult(E_OUTOFMEMORY, pExcepInfo);
    // An empty vector may have a null data pointer, which memcpy must not be given, so an empty
    // image yields an array of no elements.
    if (!image.empty()) std::memcpy(psa->pvData, image.data(), image.size());
    // The array passes to the caller with the variant. The type is set only once the array exists,
    // so each failure above leaves the result VT_EMPTY.
    pVarResult->vt = VT_ARRAY | VT_UI1;
    pVarResult->parray = psa;
    return S_OK;
  } catch (const std::bad_alloc&) {
    return AsInvokeResult(E_OUTOFMEMORY, pExcepInfo);
  }
}

// ---- names and state ----------------------------------------------------------------------

HRESULT CTDAVCmnImp::get_FilterName(BSTR* pName) {
  if (pName == nullptr) return E_POINTER;
  *pName = nullptr;
  const HRESULT hr = m_pHost->GetDisplayName(pName);
  if (FAILED(hr)) {
    // The host may have stored a string before it failed. SysFreeString accepts null, so no test
    // is needed.
    SysFreeString(*pName);
    *pName = nullptr;
    // Only lack of memory keeps its code; other host failures become E_FAIL.
    return hr == E_OUTOFMEMORY ? hr : E_FAIL;
  }
  return S_OK;
}

HRESULT CTDAVCmnImp::get_FilterState(LONG* pState) {
  if (pState == nullptr) return E_POINTER;
  FILTER_STATE state = State_Stopped;
  const HRESULT hr = m_pHost->GraphState(&state);
  // A failure leaves *pState untouched, while any success code of the host comes out as S_OK.
  if (FAILED(hr)) return hr;
  *pState = static_cast<LONG>(state);
  return S_OK;
}

// ---- settings transfers -----------------------------------------------------------------------

HRESULT CTDAVCmnImp::ExportSettings(BSTR FileName) {
  CScopedBstr name;
  HRESULT hr = get_FilterName(name.Out());
  if (FAILED(hr)) return hr;
  try {
    // The filter's display name is the title in the file, and ImportSettings looks for its section
    // under the same name.
    const std::string file = Utf8FromBstr(FileName), title = Utf8FromBstr(name.Get());
    return m_oPersistence.SaveToXml(file.c_str(), title.c_str(), m_pHost->Serializer());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CTDAVCmnImp::ImportSettings(BSTR FileName) {
  try {
    const std::string file = Utf8FromBstr(FileName);
    // One bounded read first: a mistyped path, a FIFO or a huge file gets a clear answer and
    // never reaches a parser.
    std::string bytes;
    const DWORD error = ReadRegularFile(file.c_str(), kImportMaxBytes, bytes);
    // The Win32 error is kept inside the HRESULT: file not found, code 2, comes back as
    // 0x80070002.
    if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);
    // A file that opens with markup is meant as XML: one that does not parse is told so,
    // rather than looked through for an INI section it cannot have.
    const bool xml = LooksLikeMarkup(bytes) || CVXXMLFilePersistence::IsXmlFile(file.c_str());
    CScopedBstr name;
    const HRESULT hr = get_FilterName(name.Out());
    if (FAILED(hr)) return hr;
    const std::string section = Utf8FromBstr(name.Get());
    if (xml) return m_oPersistence.LoadFromXml(file.c_str(), section.c_str(), m_pHost->Serializer());
    // The bytes read above, not the file again: a file replaced meanwhile cannot give a mix
    // of two versions.
    return m_oPersistence.LoadFromIniText(std::move(bytes), section.c_str(), m_pHost->Serializer());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CTDAVCmnImp::LoadSettings() {
  std::string key;
  // Without a key this is E_NOTIMPL and the registry is not touched; CommitSettings uses the same
  // path, so the two read and write one place under the current user.
  const HRESULT hr = GetRegistryKeyPath(&key);
  if (FAILED(hr)) return hr;
  return m_oPersistence.LoadFromRegistry(HKEY_CURRENT_USER, key.c_str(), m_pHost->Serializer());
}

HRESULT CTDAVCmnImp::CommitSettings() {
  std::string key;
  const HRESULT hr = GetRegistryKeyPath(&key);
  if (FAILED(hr)) return hr;
  return m_oPersistence.SaveToRegistry(HKEY_CURRENT_USER, key.c_str(), m_pHost->Serializer());
}

HRESULT CTDAVCmnImp::LoadFromMemory(BYTE* pMem) {
  if (pMem == nullptr) return E_POINTER;
  // No length comes with the address, so the caller has to point at a whole image, such as one
  // WriteToMemory produced.
  return m_oPersistence.LoadFromMemory(pMem, m_pHost->Serializer());
}

HRESULT CTDAVCmnImp::WriteToMemory(BYTE* pMem, LONG* lSize) {
  // Supports the usual two calls: with pMem null only the size is returned, say 300, and a second
  // call with a 300-byte buffer gets the data.
  if (pMem == nullptr && lSize == nullptr) return E_INVALIDARG;
  try {
    std::vector<BYTE> image;
    if (FAILED(m_oPersistence.SaveImage(m_pHost->Serializer(), &image)) ||
        image.size() > static_cast<size_t>(std::numeric_limits<LONG>::max())) {
      return E_FAIL;
    }
    // *lSize is written and never read, so it does not limit the copy below. The buffer has to
    // hold the image as it is at this call, which is built anew each time.
    if (lSize != nullptr) *lSize = static_cast<LONG>(image.size());
    if (pMem != nullptr) std::memcpy(pMem, image.data(), image.size());
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// ---- pins ---------------------------------------------------------------------------------

HRESULT CTDAVCmnImp::get_InputPinsCount(LONG* pCount) {
  if (pCount == nullptr) return E_POINTER;
  *pCount = 1;
  return S_OK;
}

HRESULT CTDAVCmnImp::get_OutputPinsCount(LONG* pCount) {
  if (pCount == nullptr) return E_POINTER;
  *pCount = 1;
  return S_OK;
}

HRESULT CTDAVCmnImp::PinNameOf(DeinterlacePin pin, LONG nPinIndex, BSTR* pName) {
  // The index is tested before the pointer, here and in the other pin members: index 1 with a null
  // out gives E_INVALIDARG, not E_POINTER. With one pin on each side, 0 is the only valid index.
  if (nPinIndex != 0) return E_INVALIDARG;
  if (pName == nullptr) return E_POINTER;
  *pName = nullptr;
  if (FAILED(m_pHost->PinName(pin, pName))) {
    SysFreeString(*pName);
    *pName = nullptr;
    // Every host failure becomes E_FAIL, lack of memory included, unlike get_FilterName.
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CTDAVCmnImp::get_InputPinName(LONG nPinIndex, BSTR* pName) {
  return PinNameOf(DeinterlacePin::Input, nPinIndex, pName);
}

HRESULT CTDAVCmnImp::get_OutputPinName(LONG nPinIndex, BSTR* pName) {
  return PinNameOf(DeinterlacePin::Output, nPinIndex, pName);
}

HRESULT CTDAVCmnImp::get_IsTEVOInputPinConnected(LONG nPinIndex, VARIANT_BOOL* pVal) {
  if (nPinIndex != 0) return E_INVALIDARG;
  if (pVal == nullptr) return E_POINTER;
  return m_pControl != nullptr ? m_pControl->get_IsTEVOInputPinConnected(pVal) : E_FAIL;
}

HRESULT CTDAVCmnImp::get_IsTEVOOutputPinConnected(LONG nPinIndex, VARIANT_BOOL* pVal) {
  if (nPinIndex != 0) return E_INVALIDARG;
  if (pVal == nullptr) return E_POINTER;
  return m_pControl != nullptr ? m_pControl->get_IsTEVOOutputPinConnected(pVal) : E_FAIL;
}

// Shared checks of the numeric pin members: index, then out pointer, then the presence of a
// control interface, so f runs with both of its pointers non-null.
template <class F>
HRESULT CTDAVCmnImp::Delegate(LONG nPinIndex, LONG* pVal, F&& f) {
  if (nPinIndex != 0) return E_INVALIDARG;
  if (pVal == nullptr) return E_POINTER;
  if (m_pControl == nullptr) return E_FAIL;
  return f(m_pControl, pVal);
}

HRESULT CTDAVCmnImp::get_InputPinStreamType(LONG nPinIndex, LONG* pVal) {
  // The comma expression stores the code and then yields S_OK. The control pointer is unused, yet
  // going through Delegate means that a missing control gives E_FAIL here too.
  return Delegate(nPinIndex, pVal, [](ITMVDeinterlace*, LONG* p) { return *p = kVideoStreamType, S_OK; });
}
HRESULT CTDAVCmnImp::get_OutputPinStreamType(LONG nPinIndex, LONG* pVal) {
  return Delegate(nPinIndex, pVal, [](ITMVDeinterlace*, LONG* p) { return *p = kVideoStreamType, S_OK; });
}

// The control's getters have no pin index, so it is checked in Delegate and then dropped; their
// result is returned unchanged.
#define DEINT_DELEGATED(Name) \
  HRESULT CTDAVCmnImp::get_##Name(LONG nPinIndex, LONG* pVal) { \
    return Delegate(nPinIndex, pVal, [](ITMVDeinterlace* c, LONG* p) { return c->get_##Name(p); }); \
  }
DEINT_DELEGATED(InWidth)
DEINT_DELEGATED(InHeight)
DEINT_DELEGATED(OutWidth)
DEINT_DELEGATED(OutHeight)
DEINT_DELEGATED(InBits)
DEINT_DELEGATED(OutBits)
#undef DEINT_DELEGATED

// Audio, aspect-ratio and subtype descriptions do not apply to this filter, whatever the
// arguments.
#define DEINT_NOT_IMPLEMENTED(Name, Type) \
  HRESULT CTDAVCmnImp::get_##Name(LONG /*nPinIndex*/, Type* /*pVal*/) { return E_NOTIMPL; }
DEINT_NOT_IMPLEMENTED(InChannels, LONG)
DEINT_NOT_IMPLEMENTED(OutChannels, LONG)
DEINT_NOT_IMPLEMENTED(InBitsPerSample, LONG)
DEINT_NOT_IMPLEMENTED(OutBitsPerSample, LONG)
DEINT_NOT_IMPLEMENTED(InSamplesPerSec, LONG)
DEINT_NOT_IMPLEMENTED(OutSamplesPerSec, LONG)
DEINT_NOT_IMPLEMENTED(InputAspectRatioX, LONG)
DEINT_NOT_IMPLEMENTED(InputAspectRatioY, LONG)
DEINT_NOT_IMPLEMENTED(InputPinStreamSubType, BSTR)
#undef DEINT_NOT_IMPLEMENTED
