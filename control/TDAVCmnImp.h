#pragma once
// The part of the filter that answers ITMMCommon1 and ITMMCommon: names, graph state and
// pins from its host, and the settings transfers through its persistence front with the
// host's serializer. Every load is atomic: one that fails leaves the settings as they were.
// Its IUnknown is the filter's (outer); IDispatch stays on the control interface, and this
// part's own IDispatch serves the common interface's members.
#include <optional>
#include <string>

#include "control/CommonFilterHost.h"
#include "control/ITMMCommon.h"
#include "control/ITMMLoadNotes.h"
#include "control/ITMVDeinterlace.h"
#include "control/ModuleTypeInfo.h"
#include "persistence/PersistenceFront.h"

class CTDAVCmnImp final : public ITMMCommon, public ITMMLoadNotes {
 public:
  // The largest settings file ImportSettings reads.
  static constexpr size_t kImportMaxBytes = 4u << 20;

  // outer: the filter's controlling unknown; host: the filter; control: its control
  // interface part (for the pin connection and size members); registryKey: the settings'
  // key below HKEY_CURRENT_USER (copied), or null for none. None is referenced; all
  // outlive this part.
  CTDAVCmnImp(IUnknown* outer, ICommonFilterHost* host, ITMVDeinterlace* control, const char* registryKey);
  CTDAVCmnImp(const CTDAVCmnImp&) = delete;
  CTDAVCmnImp& operator=(const CTDAVCmnImp&) = delete;

  // True for IID_ITMMCommon1, IID_ITMMCommon and IID_ITMMLoadNotes.
  static bool IsCommonInterface(REFIID riid);
  // For the filter's NonDelegatingQueryInterface: a reference added through the outer
  // unknown; E_NOINTERFACE (*ppv null) for any other identifier.
  HRESULT QueryCommonInterface(REFIID riid, void** ppv);

  // A copy of the registry key path; E_NOTIMPL when the part has none.
  HRESULT GetRegistryKeyPath(std::string* path);
  // The front every settings transfer of the filter goes through, the graph-stream data's
  // too, so that one record says what the last load did.
  CVXPersistenceImpl& Persistence() { return m_oPersistence; }

  // IUnknown, delegated to the outer unknown.
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // IDispatch from the member table, with the type information of the module's type library.
  HRESULT GetTypeInfoCount(UINT* pctinfo) override;
  HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
  // LoadFromMemory takes one VT_ARRAY | VT_UI1 (its length bounds the load); WriteToMemory
  // takes no argument and gives a new byte array of exactly the image. A get with a pin
  // index may be called as a property get (the value is the result) or as a method. A load
  // (ImportSettings, LoadSettings, LoadFromMemory) that a value or the file failed gives
  // DISP_E_EXCEPTION with its code, and with what failed and what it should be as the
  // description (the front's LastLoadFault).
  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                 EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

  // ITMMCommon1
  HRESULT get_FilterName(BSTR* pName) override;
  HRESULT ExportSettings(BSTR FileName) override;
  // The file is read once, bounded, before anything parses it: a missing file answers
  // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), anything but a regular file
  // HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), one above kImportMaxBytes
  // HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE). Then XML when it loads as XML or opens with
  // '<' (one that does not parse fails as XML), else INI with the section FilterName, parsed
  // from the bytes already read.
  HRESULT ImportSettings(BSTR FileName) override;
  HRESULT LoadSettings() override;
  HRESULT CommitSettings() override;
  HRESULT LoadFromMemory(BYTE* pMem) override;
  // Size and bytes come from one save; a save that fails is E_FAIL.
  HRESULT WriteToMemory(BYTE* pMem, LONG* lSize) override;
  HRESULT get_FilterState(LONG* pState) override;
  HRESULT get_InputPinsCount(LONG* pCount) override;
  HRESULT get_OutputPinsCount(LONG* pCount) override;
  HRESULT get_InputPinName(LONG nPinIndex, BSTR* pName) override;
  HRESULT get_OutputPinName(LONG nPinIndex, BSTR* pName) override;
  HRESULT get_IsTEVOInputPinConnected(LONG nPinIndex, VARIANT_BOOL* pVal) override;
  HRESULT get_IsTEVOOutputPinConnected(LONG nPinIndex, VARIANT_BOOL* pVal) override;
  HRESULT get_InputPinStreamType(LONG nPinIndex, LONG* pVal) override;
  HRESULT get_OutputPinStreamType(LONG nPinIndex, LONG* pVal) override;
  HRESULT get_InWidth(LONG nPinIndex, LONG* pVal) override;
  HRESULT get_InHeight(LONG nPinIndex, LONG* pVal) override;
  HRESULT get_OutWidth(LONG nPinIndex, LONG* pVal) override;
  HRESULT get_OutHeight(LONG nPinIndex, LONG* pVal) override;
  HRESULT get_InBits(LONG nPinIndex, LONG* pVal) override;
  HRESULT get_OutBits(LONG nPinIndex, LONG* pVal) override;
  HRESULT get_InChannels(LONG nPinIndex, LONG* pVal) override;
  HRESULT get_OutChannels(LONG nPinIndex, LONG* pVal) override;
  HRESULT get_InBitsPerSample(LONG nPinIndex, LONG* pVal) override;
  HRESULT get_OutBitsPerSample(LONG nPinIndex, LONG* pVal) override;
  HRESULT get_InSamplesPerSec(LONG nPinIndex, LONG* pVal) override;
  HRESULT get_OutSamplesPerSec(LONG nPinIndex, LONG* pVal) override;

  // ITMMCommon
  HRESULT get_InputAspectRatioX(LONG nPinIndex, LONG* pVal) override;
  HRESULT get_InputAspectRatioY(LONG nPinIndex, LONG* pVal) override;
  HRESULT get_InputPinStreamSubType(LONG nPinIndex, BSTR* pVal) override;

  // ITMMLoadNotes, from the front's notes of its last load.
  HRESULT GetLastLoadNotes(LONG* valuesRead, VARIANT_BOOL* endedEarly, LONG* emptySegments) override;

 private:
  HRESULT PinNameOf(DeinterlacePin pin, LONG nPinIndex, BSTR* pName);
  template <class F>
  HRESULT Delegate(LONG nPinIndex, LONG* pVal, F&& f);
  HRESULT InvokeLoadFromMemory(WORD wFlags, DISPPARAMS* pDispParams, EXCEPINFO* pExcepInfo, UINT* puArgErr);
  HRESULT InvokeWriteToMemory(WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo);
  // The front's words for the load that just failed, as the exception's description.
  void DescribeLoadFailure(EXCEPINFO* pExcepInfo) const;

  IUnknown* m_pOuter;
  ICommonFilterHost* m_pHost;
  ITMVDeinterlace* m_pControl;
  CVXPersistenceImpl m_oPersistence;
  std::optional<std::string> m_strRegistryKey;
  CModuleTypeInfo m_oTypeInfo;  // released with the filter
};
