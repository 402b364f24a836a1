#pragma once
// The part of the deinterlace filter that answers ITMVDeinterlace (all three levels and
// IDispatch). It owns no settings: every operation reads or changes the host's settings
// record through its owner, one Update per operation, so the streaming thread sees each
// operation entirely or not at all. Its IUnknown is the filter's: the filter embeds one
// of these, passes its controlling unknown, and asks QueryControlInterface from its
// NonDelegatingQueryInterface.
#include <mutex>

#include "control/DeinterlaceControlHost.h"
#include "control/ITMVDeinterlace.h"
#include "control/ModuleTypeInfo.h"
#include "platform/com/ComPtr.h"
#include "platform/com/TypeLib.h"

class CFilterDispatchImpl final : public ITMVDeinterlace {
 public:
  // outer: the filter's controlling unknown; host: the filter. Neither is referenced
  // (both outlive this part).
  CFilterDispatchImpl(IUnknown* outer, IDeinterlaceControlHost* host);
  ~CFilterDispatchImpl() = default;
  CFilterDispatchImpl(const CFilterDispatchImpl&) = delete;
  CFilterDispatchImpl& operator=(const CFilterDispatchImpl&) = delete;

  // True for IID_IDispatch and the three ITMVDeinterlace levels.
  static bool IsControlInterface(REFIID riid);
  // For the filter's NonDelegatingQueryInterface: the interface with a reference added
  // through the outer unknown; E_NOINTERFACE (*ppv null) for any other identifier.
  HRESULT QueryControlInterface(REFIID riid, void** ppv);
  // What follows a stored change of DoubleFrameRate (by its put or by a settings load), never
  // under the settings lock: with both pins there and the output connected, the host
  // reconnects downstream for the new value and its result is returned; else S_OK.
  HRESULT AfterDoubleFrameRateChange(LONG doubleFrameRate);

  // IUnknown, delegated to the outer unknown.
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // IDispatch. GetTypeInfo loads the type library of the module's own file on first use and
  // keeps the type information of ITMVDeinterlace; names and calls run from the member table,
  // which that type information describes.
  HRESULT GetTypeInfoCount(UINT* pctinfo) override;
  HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                 EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

  // ITMVDeinterlace1
  HRESULT get_Enabled(VARIANT_BOOL* pVal) override;
  HRESULT put_Enabled(VARIANT_BOOL newVal) override;
  HRESULT get_Even(VARIANT_BOOL* pVal) override;
  HRESULT put_Even(VARIANT_BOOL newVal) override;
  HRESULT get_Resize(VARIANT_BOOL* pVal) override;
  HRESULT put_Resize(VARIANT_BOOL newVal) override;
  HRESULT get_IsTEVOInputPinConnected(VARIANT_BOOL* pVal) override;
  HRESULT get_IsTEVOOutputPinConnected(VARIANT_BOOL* pVal) override;
  HRESULT get_InWidth(LONG* pVal) override;
  HRESULT get_InHeight(LONG* pVal) override;
  HRESULT get_OutWidth(LONG* pVal) override;
  HRESULT get_OutHeight(LONG* pVal) override;
  HRESULT get_InBits(LONG* pVal) override;
  HRESULT get_OutBits(LONG* pVal) override;
  HRESULT get_DoubleFrameRate(VARIANT_BOOL* pVal) override;
  HRESULT put_DoubleFrameRate(VARIANT_BOOL newVal) override;
  HRESULT get_StartWithEvenFrame(VARIANT_BOOL* pVal) override;
  HRESULT put_StartWithEvenFrame(VARIANT_BOOL newVal) override;
  HRESULT get_EnableROI(VARIANT_BOOL* pVal) override;
  HRESULT put_EnableROI(VARIANT_BOOL newVal) override;
  HRESULT get_ROILeft(LONG* pVal) override;
  HRESULT put_ROILeft(LONG newVal) override;
  HRESULT get_ROITop(LONG* pVal) override;
  HRESULT put_ROITop(LONG newVal) override;
  HRESULT get_ROIRight(LONG* pVal) override;
  HRESULT put_ROIRight(LONG newVal) override;
  HRESULT get_ROIBottom(LONG* pVal) override;
  HRESULT put_ROIBottom(LONG newVal) override;
  HRESULT get_EnableGlobalPattern(VARIANT_BOOL* pVal) override;
  HRESULT put_EnableGlobalPattern(VARIANT_BOOL newVal) override;
  HRESULT SetGlobalPattern(LONG PreambleFrames, LONG NoDeinterlaceFrames, LONG DeinterlaceFrames,
                           VARIANT_BOOL DeintPreamble) override;
  HRESULT GetGlobalPattern(LONG* pPreambleFrames, LONG* pNoDeinterlaceFrames, LONG* pDeinterlaceFrames,
                           VARIANT_BOOL* pDeintPreamble) override;
  HRESULT AddSegment(LONG Index) override;
  HRESULT RemoveSegment(LONG Index) override;
  HRESULT SetSegmentData(LONG Index, LONG SegmentData) override;
  HRESULT GetSegmentData(LONG Index, LONG* pSegmentData) override;
  HRESULT get_SegmentsCount(LONG* pVal) override;
  HRESULT get_SegmentsTimeFormat(sSEGMENT_TIME_FORMAT* pVal) override;
  HRESULT put_SegmentsTimeFormat(sSEGMENT_TIME_FORMAT newVal) override;
  HRESULT GetSegmentStartTime(LONG Index, LONG* pHours, LONG* pMinutes, LONG* pSeconds, LONG* pMilliSeconds) override;
  HRESULT SetSegmentStartTime(LONG Index, LONG Hours, LONG Minutes, LONG Seconds, LONG MilliSeconds) override;
  HRESULT GetSegmentStartFrame(LONG Index, LONGLONG* pStartFrame) override;
  HRESULT SetSegmentStartFrame(LONG Index, LONGLONG StartFrame) override;
  HRESULT GetSegmentOperationMode(LONG Index, sSEGMENT_OPERATION_MODE* pOperationMode) override;
  HRESULT SetSegmentOperationMode(LONG Index, sSEGMENT_OPERATION_MODE OperationMode) override;
  HRESULT GetSegmentPattern(LONG Index, LONG* pPreambleFrames, LONG* pIgnoreFrames, LONG* pDeinterlaceFrames,
                            VARIANT_BOOL* pDeintPreamble) override;
  HRESULT SetSegmentPattern(LONG Index, LONG PreambleFrames, LONG IgnoreFrames, LONG DeinterlaceFrames,
                            VARIANT_BOOL DeintPreamble) override;
  HRESULT get_FrameRate(double* pVal) override;
  HRESULT put_FrameRate(double newVal) override;
  HRESULT get_EnableProtectedArea(VARIANT_BOOL* pVal) override;
  HRESULT put_EnableProtectedArea(VARIANT_BOOL newVal) override;
  HRESULT SetProtectedAreaParams(LONG Left, LONG Right, LONG Top, LONG Bottom) override;
  HRESULT GetProtectedAreaParams(LONG* Left, LONG* Right, LONG* Top, LONG* Bottom) override;
  HRESULT get_DeinterlaceSettingsImportState(VARIANT_BOOL* pVal) override;
  HRESULT put_DeinterlaceSettingsImportState(VARIANT_BOOL newVal) override;
  HRESULT get_ROISettingsImportState(VARIANT_BOOL* pVal) override;
  HRESULT put_ROISettingsImportState(VARIANT_BOOL newVal) override;
  HRESULT get_AutoDeinterlace(VARIANT_BOOL* pVal) override;
  HRESULT put_AutoDeinterlace(VARIANT_BOOL newVal) override;
  HRESULT ResetToDefaults() override;

  // ITMVDeinterlace2
  HRESULT get_MergeFields(VARIANT_BOOL* pVal) override;
  HRESULT put_MergeFields(VARIANT_BOOL newVal) override;
  HRESULT ResetToDefaultsEx(LONG ApiLevel) override;

  // ITMVDeinterlace
  HRESULT get_AutoDeinterlaceSensitivity(double* pVal) override;
  HRESULT put_AutoDeinterlaceSensitivity(double newVal) override;

 private:
  CSettingsOwner& Settings() { return m_pHost->Settings(); }
  HRESULT PinConnected(DeinterlacePin pin, VARIANT_BOOL* pVal);
  // biWidth, biHeight or biBitCount of a pin's connection, -1 when there is none.
  HRESULT ConnectionValue(DeinterlacePin pin, int which, LONG* pVal);

  IUnknown* m_pOuter;
  IDeinterlaceControlHost* m_pHost;
  CModuleTypeInfo m_oTypeInfo;  // released with the filter
};
