/*
 * Stands in for a filter's control so that a test can watch or change single calls while the real
 * object does the rest. A caller that queries it gets this object back, so early-bound calls reach
 * the virtual methods here first, where a subclass may step in, and then go to the inner control
 * with the same arguments. Result codes and out parameters come back as the inner control left
 * them. The reference count is the wrapper's own and separate from the inner object's.
 */
#pragma once
// A control interface that passes every call on to another one; a test's subclass replaces
// the calls it wants to change.
#include <atomic>

#include "control/ITMVDeinterlace.h"
#include "platform/com/ComPtr.h"

namespace pagetest {

// A subclass overrides just the calls it cares about and reaches the real effect through the base
// method or Inner(). The override on each method turns a changed signature in the interface into a
// compile error instead of a call that silently stops being forwarded.
class CForwardingControl : public ITMVDeinterlace {
 public:
  // The inner control must not be null: the forwarding methods use it without a check.
  explicit CForwardingControl(ITMVDeinterlace* inner) : m_pInner(inner) {}
  // Virtual because Release deletes through this class; otherwise the members of a subclass would
  // not be destroyed.
  virtual ~CForwardingControl() = default;

  // Answered here and not forwarded: the inner object would hand out itself, and later calls would
  // pass by the overrides. The price is that other interfaces of the inner object, such as
  // IBaseFilter on a filter, cannot be reached through the wrapper and give E_NOINTERFACE.
  // IUnknown gives the same pointer each time, as COM identity demands.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_ITMVDeinterlace1 || riid == IID_ITMVDeinterlace2 ||
        riid == IID_ITMVDeinterlace) {
      *ppv = static_cast<ITMVDeinterlace*>(this);
      // The pointer handed out carries a reference that the caller has to release.
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    // The out pointer has been cleared before this, so a caller that ignores the result finds null
    // and not a stale pointer.
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_cRef; }
  // The new count is kept in a local because the member is gone once the object deletes itself.
  // From the initial 1, a query makes 2, the caller's release gives 1, and the creator's release
  // gives 0 and deletes the object. One not made with new must therefore keep its first reference.
  ULONG Release() override {
    const ULONG left = --m_cRef;
    if (left == 0) delete this;
    return left;
  }

  // From here on the methods add no checks of their own: a null out pointer or a value out of
  // range reaches the inner control as it is, and its answer is the one the caller sees.
  HRESULT get_Enabled(VARIANT_BOOL* pVal) override { return m_pInner->get_Enabled(pVal); }
  HRESULT put_Enabled(VARIANT_BOOL newVal) override { return m_pInner->put_Enabled(newVal); }
  HRESULT get_Even(VARIANT_BOOL* pVal) override { return m_pInner->get_Even(pVal); }
  HRESULT put_Even(VARIANT_BOOL newVal) override { return m_pInner->put_Even(newVal); }
  HRESULT get_Resize(VARIANT_BOOL* pVal) override { return m_pInner->get_Resize(pVal); }
  HRESULT put_Resize(VARIANT_BOOL newVal) override { return m_pInner->put_Resize(newVal); }
  HRESULT get_IsTEVOInputPinConnected(VARIANT_BOOL* pVal) override {
    return m_pInner->get_IsTEVOInputPinConnected(pVal);
  }
  HRESULT get_IsTEVOOutputPinConnected(VARIANT_BOOL* pVal) override {
    return m_pInner->get_IsTEVOOutputPinConnected(pVal);
  }
  HRESULT get_InWidth(LONG* pVal) override { return m_pInner->get_InWidth(pVal); }
  HRESULT get_InHeight(LONG* pVal) override { return m_pInner->get_InHeight(pVal); }
  HRESULT get_OutWidth(LONG* pVal) override { return m_pInner->get_OutWidth(pVal); }
  HRESULT get_OutHeight(LONG* pVal) override { return m_pInner->get_OutHeight(pVal); }
  HRESULT get_InBits(LONG* pVal) override { return m_pInner->get_InBits(pVal); }
  HRESULT get_OutBits(LONG* pVal) override { return m_pInner->get_OutBits(pVal); }
  HRESULT get_DoubleFrameRate(VARIANT_BOOL* pVal) override { return m_pInner->get_DoubleFrameRate(pVal); }
  HRESULT put_DoubleFrameRate(VARIANT_BOOL newVal) override { return m_pInner->put_DoubleFrameRate(newVal); }
  HRESULT get_StartWithEvenFrame(VARIANT_BOOL* pVal) override { return m_pInner->get_StartWithEvenFrame(pVal); }
  HRESULT put_StartWithEvenFrame(VARIANT_BOOL newVal) override { return m_pInner->put_StartWithEvenFrame(newVal); }
  HRESULT get_EnableROI(VARIANT_BOOL* pVal) override { return m_pInner->get_EnableROI(pVal); }
  HRESULT put_EnableROI(VARIANT_BOOL newVal) override { return m_pInner->put_EnableROI(newVal); }
  HRESULT get_ROILeft(LONG* pVal) override { return m_pInner->get_ROILeft(pVal); }
  HRESULT put_ROILeft(LONG newVal) override { return m_pInner->put_ROILeft(newVal); }
  HRESULT get_ROITop(LONG* pVal) override { return m_pInner->get_ROITop(pVal); }
  HRESULT put_ROITop(LONG newVal) override { return m_pInner->put_ROITop(newVal); }
  HRESULT get_ROIRight(LONG* pVal) override { return m_pInner->get_ROIRight(pVal); }
  HRESULT put_ROIRight(LONG newVal) override { return m_pInner->put_ROIRight(newVal); }
  HRESULT get_ROIBottom(LONG* pVal) override { return m_pInner->get_ROIBottom(pVal); }
  HRESULT put_ROIBottom(LONG newVal) override { return m_pInner->put_ROIBottom(newVal); }
  HRESULT get_EnableGlobalPattern(VARIANT_BOOL* pVal) override { return m_pInner->get_EnableGlobalPattern(pVal); }
  HRESULT put_EnableGlobalPattern(VARIANT_BOOL newVal) override { return m_pInner->put_EnableGlobalPattern(newVal); }
  // The three frame counts have the same type, so swapping two of them would compile without a
  // warning. They must stay in the interface's order, here and in the getter.
  HRESULT SetGlobalPattern(LONG PreambleFrames, LONG NoDeinterlaceFrames, LONG DeinterlaceFrames,
                           VARIANT_BOOL DeintPreamble) override {
    return m_pInner->SetGlobalPattern(PreambleFrames, NoDeinterlaceFrames, DeinterlaceFrames, DeintPreamble);
  }
  HRESULT GetGlobalPattern(LONG* pPreambleFrames, LONG* pNoDeinterlaceFrames, LONG* pDeinterlaceFrames,
                           VARIANT_BOOL* pDeintPreamble) override {
    return m_pInner->GetGlobalPattern(pPreambleFrames, pNoDeinterlaceFrames, pDeinterlaceFrames, pDeintPreamble);
  }
  // Indexes are passed on without translation. A subclass that hides or adds segments has to
  // adjust them in each of the segment methods as well as in get_SegmentsCount.
  HRESULT AddSegment(LONG Index) override { return m_pInner->AddSegment(Index); }
  HRESULT RemoveSegment(LONG Index) override { return m_pInner->RemoveSegment(Index); }
  HRESULT SetSegmentData(LONG Index, LONG SegmentData) override { return m_pInner->SetSegmentData(Index, SegmentData); }
  HRESULT GetSegmentData(LONG Index, LONG* pSegmentData) override {
    return m_pInner->GetSegmentData(Index, pSegmentData);
  }
  HRESULT get_SegmentsCount(LONG* pVal) override { return m_pInner->get_SegmentsCount(pVal); }
  HRESULT get_SegmentsTimeFormat(sSEGMENT_TIME_FORMAT* pVal) override { return m_pInner->get_SegmentsTimeFormat(pVal); }
  HRESULT put_SegmentsTimeFormat(sSEGMENT_TIME_FORMAT newVal) override {
    return m_pInner->put_SegmentsTimeFormat(newVal);
  }
  HRESULT GetSegmentStartTime(LONG Index, LONG* pHours, LONG* pMinutes, LONG* pSeconds, LONG* pMilliSeconds) override {
    return m_pInner->GetSegmentStartTime(Index, pHours, pMinutes, pSeconds, pMilliSeconds);
  }
  // Passes the parts of the time on separately, with no conversion to a frame and no carry between
  // the units; 75 seconds would arrive as 75.
  HRESULT SetSegmentStartTime(LONG Index, LONG Hours, LONG Minutes, LONG Seconds, LONG MilliSeconds) override {
    return m_pInner->SetSegmentStartTime(Index, Hours, Minutes, Seconds, MilliSeconds);
  }
  HRESULT GetSegmentStartFrame(LONG Index, LONGLONG* pStartFrame) override {
    return m_pInner->GetSegmentStartFrame(Index, pStartFrame);
  }
  // The frame number is 64 bits wide, unlike the LONG index beside it, and must not be narrowed on
  // the way.
  HRESULT SetSegmentStartFrame(LONG Index, LONGLONG StartFrame) override {
    return m_pInner->SetSegmentStartFrame(Index, StartFrame);
  }
  HRESULT GetSegmentOperationMode(LONG Index, sSEGMENT_OPERATION_MODE* pOperationMode) override {
    return m_pInner->GetSegmentOperationMode(Index, pOperationMode);
  }
  HRESULT SetSegmentOperationMode(LONG Index, sSEGMENT_OPERATION_MODE OperationMode) override {
    return m_pInner->SetSegmentOperationMode(Index, OperationMode);
  }
  HRESULT GetSegmentPattern(LONG Index, LONG* pPreambleFrames, LONG* pIgnoreFrames, LONG* pDeinterlaceFrames,
                            VARIANT_BOOL* pDeintPreamble) override {
    return m_pInner->GetSegmentPattern(Index, pPreambleFrames, pIgnoreFrames, pDeinterlaceFrames, pDeintPreamble);
  }
  // Takes the same four values as SetGlobalPattern after the index, in the same positions, though
  // the second count has another name here.
  HRESULT SetSegmentPattern(LONG Index, LONG PreambleFrames, LONG IgnoreFrames, LONG DeinterlaceFrames,
                            VARIANT_BOOL DeintPreamble) override {
    return m_pInner->SetSegmentPattern(Index, PreambleFrames, IgnoreFrames, DeinterlaceFrames, DeintPreamble);
  }
  HRESULT get_FrameRate(double* pVal) override { return m_pInner->get_FrameRate(pVal); }
  HRESULT put_FrameRate(double newVal) override { return m_pInner->put_FrameRate(newVal); }
  HRESULT get_EnableProtectedArea(VARIANT_BOOL* pVal) override { return m_pInner->get_EnableProtectedArea(pVal); }
  HRESULT put_EnableProtectedArea(VARIANT_BOOL newVal) override { return m_pInner->put_EnableProtectedArea(newVal); }
  // The order is left, right, top, bottom, not the left, top, right, bottom of a Windows RECT. All
  // four are LONG, so a mix-up would go unnoticed by the compiler.
  HRESULT SetProtectedAreaParams(LONG Left, LONG Right, LONG Top, LONG Bottom) override {
    return m_pInner->SetProtectedAreaParams(Left, Right, Top, Bottom);
  }
  HRESULT GetProtectedAreaParams(LONG* Left, LONG* Right, LONG* Top, LONG* Bottom) override {
    return m_pInner->GetProtectedAreaParams(Left, Right, Top, Bottom);
  }
  HRESULT get_DeinterlaceSettingsImportState(VARIANT_BOOL* pVal) override {
    return m_pInner->get_DeinterlaceSettingsImportState(pVal);
  }
  HRESULT put_DeinterlaceSettingsImportState(VARIANT_BOOL newVal) override {
    return m_pInner->put_DeinterlaceSettingsImportState(newVal);
  }
  HRESULT get_ROISettingsImportState(VARIANT_BOOL* pVal) override { return m_pInner->get_ROISettingsImportState(pVal); }
  HRESULT put_ROISettingsImportState(VARIANT_BOOL newVal) override {
    return m_pInner->put_ROISettingsImportState(newVal);
  }
  HRESULT get_AutoDeinterlace(VARIANT_BOOL* pVal) override { return m_pInner->get_AutoDeinterlace(pVal); }
  HRESULT put_AutoDeinterlace(VARIANT_BOOL newVal) override { return m_pInner->put_AutoDeinterlace(newVal); }
  // The inner control resets its settings on itself, so put_ methods overridden in a subclass are
  // not run by this. A test that wants to see a reset has to override this method, and
  // ResetToDefaultsEx too if that one is called.
  HRESULT ResetToDefaults() override { return m_pInner->ResetToDefaults(); }
  HRESULT get_MergeFields(VARIANT_BOOL* pVal) override { return m_pInner->get_MergeFields(pVal); }
  HRESULT put_MergeFields(VARIANT_BOOL newVal) override { return m_pInner->put_MergeFields(newVal); }
  HRESULT ResetToDefaultsEx(LONG ApiLevel) override { return m_pInner->ResetToDefaultsEx(ApiLevel); }
  HRESULT get_AutoDeinterlaceSensitivity(double* pVal) override {
    return m_pInner->get_AutoDeinterlaceSensitivity(pVal);
  }
  HRESULT put_AutoDeinterlaceSensitivity(double newVal) override {
    return m_pInner->put_AutoDeinterlaceSensitivity(newVal);
  }
  HRESULT GetTypeInfoCount(UINT* pctinfo) override { return m_pInner->GetTypeInfoCount(pctinfo); }
  HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override {
    return m_pInner->GetTypeInfo(iTInfo, lcid, ppTInfo);
  }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override {
    return m_pInner->GetIDsOfNames(riid, rgszNames, cNames, lcid, rgDispId);
  }
  // Late-bound calls are carried out by the inner object on itself. A script that sets a property
  // by its DISPID therefore misses an override of the matching put_ method; changing that call
  // means overriding Invoke as well.
  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                 EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
    return m_pInner->Invoke(dispIdMember, riid, lcid, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
  }

  // A borrowed pointer: no reference is added, so it is good only while the wrapper holds the
  // control. Calls made through it skip the subclass's overrides, which lets an override reach the
  // real control without calling itself.
  ITMVDeinterlace* Inner() const { return m_pInner.Get(); }

 private:
  ComPtr<ITMVDeinterlace> m_pInner;
  // Starts at 1, the creator's reference. Atomic, so that threads taking and dropping references
  // at the same time lose no count and just one of them sees zero.
  std::atomic<ULONG> m_cRef{1};
};

}  // namespace pagetest
