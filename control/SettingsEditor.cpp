/*
 * Gives each edit a complete control object that records which settings its successful calls
 * wrote, then merges just those into the live record. BeginEdit snapshots the filter's settings
 * into a scratch host. Setters reach the inner control part through Write, which adds bits to a
 * mask under the edit's lock, while getters go straight through. CommitEdit recognises its own
 * edit by a private interface id, takes the copy and the mask together once, and copies the marked
 * parts inside a single settings update. A reconnection for a changed DoubleFrameRate comes only
 * after that update has returned.
 */
#include "control/SettingsEditor.h"

#include <cstdint>
#include <mutex>
#include <new>
#include <string_view>

#include "engine/SettingsTable.h"
#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"
#include "platform/com/DispatchTable.h"

namespace {

// Which parts of the record an edit wrote: one bit per row of the settings table, and one
// for the segment list.
using WriteMask = uint64_t;
// Row i owns bit i and the segment list owns bit 63, so a table that grew to 63 rows or more stops
// the build here and has to get a wider mask first.
static_assert(SettingsTable().size() < 63, "a bit for every row and one for the segment list");
constexpr WriteMask kSegmentList = WriteMask{1} << 63;

// Turns a setting's name into its row bit at compile time: a row at index 5 gives 1 << 5, which is
// 0x20. Reaching a throw in a consteval function is a compile error, so a misspelt or removed
// setting breaks the build instead of silently losing a write at commit.
consteval WriteMask FieldBit(std::string_view name) {
  for (size_t i = 0; i < SettingsTable().size(); ++i) {
    if (std::string_view(SettingsTable()[i].name) == name) {
      if (!SettingsTable()[i].HasField()) throw "the setting is not a field of the record";
      return WriteMask{1} << i;
    }
  }
  throw "no setting of that name";
}

// What the resets write: every field with a default.
consteval WriteMask ResetFields() {
  // Bit 63 is never set here, so a reset alone does not make the commit replace the filter's
  // segment list.
  WriteMask mask = 0;
  for (size_t i = 0; i < SettingsTable().size(); ++i) {
    if (SettingsTable()[i].HasField() && SettingsTable()[i].defaults.present) mask |= WriteMask{1} << i;
  }
  return mask;
}

// SetGlobalPattern and SetProtectedAreaParams each write four rows in one call, so their masks
// carry all four bits and the commit moves the group together.
constexpr WriteMask kGlobalPattern =
    FieldBit("GlobalPattern.DeintPreamble") | FieldBit("GlobalPattern.PreambleFrames") |
    FieldBit("GlobalPattern.NoDeinterlaceFrames") | FieldBit("GlobalPattern.DeinterlaceFrames");
constexpr WriteMask kProtectedArea = FieldBit("ProtectedAreaLeft") | FieldBit("ProtectedAreaRight") |
                                     FieldBit("ProtectedAreaTop") | FieldBit("ProtectedAreaBottom");

// Lets CommitEdit find its own edit behind an ITMVDeinterlace; answered with the object
// itself, referenced. Never leaves the module.
// {3C7E51A2-94D0-4F6B-8A15-C2B96E0D7F48}
constexpr IID IID_SettingsEditObject = {0x3C7E51A2, 0x94D0, 0x4F6B, {0x8A, 0x15, 0xC2, 0xB9, 0x6E, 0x0D, 0x7F, 0x48}};

// The edit's host: its own settings, everything else the filter's. The reconnection of a
// DoubleFrameRate put waits for the commit, which compares with the filter's value.
class CScratchHost final : public IDeinterlaceControlHost {
 public:
  CScratchHost(IDeinterlaceControlHost* filter, const DeinterlaceSettings& start) : m_pFilter(filter) {
    // The starting record goes in through Update like any later change, so the scratch owner needs
    // no special way of being filled.
    m_oSettings.Update([&](DeinterlaceSettings& s) { s = start; });
  }

  // The one place where the edit parts from the filter: the control part reads and writes settings
  // through this owner, so its calls change the copy.
  CSettingsOwner& Settings() override { return m_oSettings; }
  FrameLayout FrameSizeLimit() override { return m_pFilter->FrameSizeLimit(); }
  bool PinExists(DeinterlacePin pin) override { return m_pFilter->PinExists(pin); }
  bool IsPinConnected(DeinterlacePin pin) override { return m_pFilter->IsPinConnected(pin); }
  HRESULT ConnectionMediaType(DeinterlacePin pin, CMediaType* type) override {
    return m_pFilter->ConnectionMediaType(pin, type);
  }
  HRESULT GraphState(FILTER_STATE* state) override { return m_pFilter->GraphState(state); }
  // The answer has to be S_OK and not another success code, because Write takes S_OK alone as the
  // sign that a call wrote something.
  HRESULT ReconnectDownstreamForDoubleRate(LONG /*doubleFrameRate*/) override { return S_OK; }

 private:
  IDeinterlaceControlHost* m_pFilter;
  CSettingsOwner m_oSettings;
};

// One edit: the control part over the scratch host, and what its calls wrote. A call
// counts as a write when it answers S_OK; anything else left the copy as it was.
class CSettingsEditObject final : public CUnknown, public ITMVDeinterlace {
 public:
  // The control part gets this object's owner as its unknown, so it shares the edit's identity and
  // reference count. It also keeps the address of m_oHost, which therefore has to be declared, and
  // so constructed, before it.
  CSettingsEditObject(IUnknown* filterOwner, IDeinterlaceControlHost* filter, const DeinterlaceSettings& start)
      : CUnknown("settings edit", nullptr),
        m_pFilterOwner(filterOwner),
        m_pFilter(filter),
        m_oHost(filter, start),
        m_oControl(GetOwner(), &m_oHost) {}

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_SettingsEditObject) {
      // The pointer is handed out as CSettingsEditObject itself, not as one of its bases, because
      // CommitEdit casts the void pointer back to exactly that type. The reference added here is
      // the one CommitEdit attaches.
      AddRef();
      *ppv = this;
      return S_OK;
    }
    // Answers with this object's own ITMVDeinterlace. The inner control part's pointer would let a
    // caller change the copy without passing through Write, and the commit would then miss the
    // change.
    if (CFilterDispatchImpl::IsControlInterface(riid)) return GetInterface(static_cast<ITMVDeinterlace*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  IDeinterlaceControlHost* Filter() const { return m_pFilter; }

  // The copy and what was written, for the one commit an edit has: false once taken.
  bool TakeForCommit(DeinterlaceSettings* scratch, WriteMask* written) {
    // The same lock that Write holds during a call, so the snapshot and the mask cannot be taken
    // halfway through a setter.
    std::lock_guard<std::mutex> lock(m_csLock);
    if (m_bCommitted) return false;
    m_bCommitted = true;
    *scratch = m_oHost.Settings().Snapshot();
    *written = m_ullWritten;
    return true;
  }

  // IDispatch: the same member table, run on this object so that late-bound calls are
  // noted as the direct ones are.
  HRESULT GetTypeInfoCount(UINT* pctinfo) override { return m_oControl.GetTypeInfoCount(pctinfo); }
  HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override {
    return m_oControl.GetTypeInfo(iTInfo, lcid, ppTInfo);
  }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override {
    return m_oControl.GetIDsOfNames(riid, rgszNames, cNames, lcid, rgDispId);
  }
  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                 EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
    // Forwarding to m_oControl.Invoke as the three members above do would run the setters on the
    // inner part and leave no marks. The cast to ITMVDeinterlace comes before the one to void
    // because the table receives an untyped pointer and needs the address of that interface.
    return DeinterlaceDispatchTable().Invoke(static_cast<void*>(static_cast<ITMVDeinterlace*>(this)), dispIdMember,
                                             riid, lcid, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
  }

#define DEINT_EDIT_GET(Name, Type) \
  HRESULT get_##Name(Type* pVal) override { return m_oControl.get_##Name(pVal); }
// The property name doubles as the table key: put_ROILeft marks FieldBit("ROILeft"). A property
// added with a put therefore needs a row of the same name, or the build fails.
#define DEINT_EDIT_PUT(Name, Type) \
  HRESULT put_##Name(Type newVal) override { \
    return Write(FieldBit(#Name), [&] { return m_oControl.put_##Name(newVal); }); \
  }
#define DEINT_EDIT_PROPERTY(Name, Type) DEINT_EDIT_GET(Name, Type) DEINT_EDIT_PUT(Name, Type)

  DEINT_EDIT_PROPERTY(Enabled, VARIANT_BOOL)
  DEINT_EDIT_PROPERTY(Even, VARIANT_BOOL)
  DEINT_EDIT_PROPERTY(Resize, VARIANT_BOOL)
  DEINT_EDIT_GET(IsTEVOInputPinConnected, VARIANT_BOOL)
  DEINT_EDIT_GET(IsTEVOOutputPinConnected, VARIANT_BOOL)
  DEINT_EDIT_GET(InWidth, LONG)
  DEINT_EDIT_GET(InHeight, LONG)
  DEINT_EDIT_GET(OutWidth, LONG)
  DEINT_EDIT_GET(OutHeight, LONG)
  DEINT_EDIT_GET(InBits, LONG)
  DEINT_EDIT_GET(OutBits, LONG)
  DEINT_EDIT_PROPERTY(DoubleFrameRate, VARIANT_BOOL)
  DEINT_EDIT_PROPERTY(StartWithEvenFrame, VARIANT_BOOL)
  DEINT_EDIT_PROPERTY(EnableROI, VARIANT_BOOL)
  DEINT_EDIT_PROPERTY(ROILeft, LONG)
  DEINT_EDIT_PROPERTY(ROITop, LONG)
  DEINT_EDIT_PROPERTY(ROIRight, LONG)
  DEINT_EDIT_PROPERTY(ROIBottom, LONG)
  DEINT_EDIT_PROPERTY(EnableGlobalPattern, VARIANT_BOOL)
  DEINT_EDIT_GET(SegmentsCount, LONG)
  DEINT_EDIT_PROPERTY(SegmentsTimeFormat, sSEGMENT_TIME_FORMAT)
  DEINT_EDIT_PROPERTY(FrameRate, double)
  DEINT_EDIT_PROPERTY(EnableProtectedArea, VARIANT_BOOL)
  DEINT_EDIT_PROPERTY(DeinterlaceSettingsImportState, VARIANT_BOOL)
  DEINT_EDIT_PROPERTY(ROISettingsImportState, VARIANT_BOOL)
  DEINT_EDIT_PROPERTY(AutoDeinterlace, VARIANT_BOOL)
  DEINT_EDIT_PROPERTY(MergeFields, VARIANT_BOOL)
  DEINT_EDIT_PROPERTY(AutoDeinterlaceSensitivity, double)

#undef DEINT_EDIT_PROPERTY
#undef DEINT_EDIT_PUT
#undef DEINT_EDIT_GET

  HRESULT SetGlobalPattern(LONG PreambleFrames, LONG NoDeinterlaceFrames, LONG DeinterlaceFrames,
                           VARIANT_BOOL DeintPreamble) override {
    return Write(kGlobalPattern, [&] {
      return m_oControl.SetGlobalPattern(PreambleFrames, NoDeinterlaceFrames, DeinterlaceFrames, DeintPreamble);
    });
  }
  HRESULT GetGlobalPattern(LONG* pPreambleFrames, LONG* pNoDeinterlaceFrames, LONG* pDeinterlaceFrames,
                           VARIANT_BOOL* pDeintPreamble) override {
    return m_oControl.GetGlobalPattern(pPreambleFrames, pNoDeinterlaceFrames, pDeinterlaceFrames, pDeintPreamble);
  }

  HRESULT AddSegment(LONG Index) override {
    // Every segment setter marks the whole list, not one entry, since indexes in the copy need not
    // match the filter's list by the time of the commit.
    return Write(kSegmentList, [&] { return m_oControl.AddSegment(Index); });
  }
  HRESULT RemoveSegment(LONG Index) override {
    return Write(kSegmentList, [&] { return m_oControl.RemoveSegment(Index); });
  }
  HRESULT SetSegmentData(LONG Index, LONG SegmentData) override {
    return Write(kSegmentList, [&] { return m_oControl.SetSegmentData(Index, SegmentData); });
  }
  HRESULT GetSegmentData(LONG Index, LONG* pSegmentData) override {
    return m_oControl.GetSegmentData(Index, pSegmentData);
  }
  HRESULT GetSegmentStartTime(LONG Index, LONG* pHours, LONG* pMinutes, LONG* pSeconds, LONG* pMilliSeconds) override {
    return m_oControl.GetSegmentStartTime(Index, pHours, pMinutes, pSeconds, pMilliSeconds);
  }
  HRESULT SetSegmentStartTime(LONG Index, LONG Hours, LONG Minutes, LONG Seconds, LONG MilliSeconds) override {
    return Write(kSegmentList,
                 [&] { return m_oControl.SetSegmentStartTime(Index, Hours, Minutes, Seconds, MilliSeconds); });
  }
  HRESULT GetSegmentStartFrame(LONG Index, LONGLONG* pStartFrame) override {
    return m_oControl.GetSegmentStartFrame(Index, pStartFrame);
  }
  HRESULT SetSegmentStartFrame(LONG Index, LONGLONG StartFrame) override {
    return Write(kSegmentList, [&] { return m_oControl.SetSegmentStartFrame(Index, StartFrame); });
  }
  HRESULT GetSegmentOperationMode(LONG Index, sSEGMENT_OPERATION_MODE* pOperationMode) override {
    return m_oControl.GetSegmentOperationMode(Index, pOperationMode);
  }
  HRESULT SetSegmentOperationMode(LONG Index, sSEGMENT_OPERATION_MODE OperationMode) override {
    return Write(kSegmentList, [&] { return m_oControl.SetSegmentOperationMode(Index, OperationMode); });
  }
  HRESULT GetSegmentPattern(LONG Index, LONG* pPreambleFrames, LONG* pIgnoreFrames, LONG* pDeinterlaceFrames,
                            VARIANT_BOOL* pDeintPreamble) override {
    return m_oControl.GetSegmentPattern(Index, pPreambleFrames, pIgnoreFrames, pDeinterlaceFrames, pDeintPreamble);
  }
  HRESULT SetSegmentPattern(LONG Index, LONG PreambleFrames, LONG IgnoreFrames, LONG DeinterlaceFrames,
                            VARIANT_BOOL DeintPreamble) override {
    return Write(kSegmentList, [&] {
      return m_oControl.SetSegmentPattern(Index, PreambleFrames, IgnoreFrames, DeinterlaceFrames, DeintPreamble);
    });
  }

  HRESULT SetProtectedAreaParams(LONG Left, LONG Right, LONG Top, LONG Bottom) override {
    return Write(kProtectedArea, [&] { return m_oControl.SetProtectedAreaParams(Left, Right, Top, Bottom); });
  }
  HRESULT GetProtectedAreaParams(LONG* Left, LONG* Right, LONG* Top, LONG* Bottom) override {
    return m_oControl.GetProtectedAreaParams(Left, Right, Top, Bottom);
  }

  HRESULT ResetToDefaults() override {
    // Marks every resettable field, even one that already held its default, so the commit also
    // overwrites a value changed on the filter since the edit began.
    return Write(ResetFields(), [&] { return m_oControl.ResetToDefaults(); });
  }
  HRESULT ResetToDefaultsEx(LONG ApiLevel) override {
    return Write(ResetFields(), [&] { return m_oControl.ResetToDefaultsEx(ApiLevel); });
  }

 private:
  // Runs a call that may change the copy; one call at a time, so a commit takes the copy
  // with the marks that describe it.
  template <class F>
  HRESULT Write(WriteMask parts, F&& call) {
    // The mutex is not recursive, so a call passed in must go to m_oControl and not to another
    // setter of this object, which would lock it again.
    std::lock_guard<std::mutex> lock(m_csLock);
    const HRESULT hr = call();
    // Marks only accumulate. Setting a value and then setting it back still counts as written, and
    // the commit stores it.
    if (hr == S_OK) m_ullWritten |= parts;
    return hr;
  }

  // Declared first and so destroyed last: the host and the control part below, which hold plain
  // pointers into the filter, are gone before this reference is dropped.
  ComPtr<IUnknown> m_pFilterOwner;  // keeps the filter alive for the host calls
  IDeinterlaceControlHost* m_pFilter;
  CScratchHost m_oHost;
  CFilterDispatchImpl m_oControl;
  std::mutex m_csLock;
  WriteMask m_ullWritten = 0;
  bool m_bCommitted = false;
};

}  // namespace

CSettingsEditor::CSettingsEditor(IUnknown* owner, IDeinterlaceControlHost* host, CFilterDispatchImpl* control)
    : m_pOwner(owner), m_pHost(host), m_pControl(control) {}

HRESULT CSettingsEditor::BeginEdit(ITMVDeinterlace** ppEdit) {
  if (ppEdit == nullptr) return E_POINTER;
  *ppEdit = nullptr;
  // The object takes a snapshot, so later changes on the filter do not show in the edit, and the
  // other way round until the commit.
  auto* edit = new (std::nothrow) CSettingsEditObject(m_pOwner, m_pHost, m_pHost->Settings().Snapshot());
  if (edit == nullptr) return E_OUTOFMEMORY;
  return GetInterface(static_cast<ITMVDeinterlace*>(edit), reinterpret_cast<void**>(ppEdit));
}

HRESULT CSettingsEditor::CommitEdit(ITMVDeinterlace* pEdit) {
  if (pEdit == nullptr) return E_POINTER;
  void* found = nullptr;
  // An object of another kind does not know the private id and fails here, before anything is
  // cast.
  if (FAILED(pEdit->QueryInterface(IID_SettingsEditObject, &found)) || found == nullptr) return E_INVALIDARG;
  ComPtr<CSettingsEditObject> edit;
  edit.Attach(static_cast<CSettingsEditObject*>(found));
  // Checked before TakeForCommit, so an edit handed to the wrong filter is not used up and can
  // still be committed to its own.
  if (edit->Filter() != m_pHost) return E_INVALIDARG;

  DeinterlaceSettings scratch;
  WriteMask written = 0;
  if (!edit->TakeForCommit(&scratch, &written)) return E_INVALIDARG;

  // One update, as a settings load publishes: the streaming thread sees all of the edit or
  // none of it, and fields the edit did not write keep what they hold now.
  int32_t before = 0;
  m_pHost->Settings().Update([&](DeinterlaceSettings& s) {
    // Read inside the update, so it is the value being replaced even if another thread changed it
    // after the edit began.
    before = s.DoubleFrameRate;
    for (size_t i = 0; i < SettingsTable().size(); ++i) {
      // Row bits come from FieldBit and ResetFields alone, and both require HasField, so a marked
      // row has a field to get and set. With a mask of 0x21, rows 0 and 5 are copied and the
      // others keep the filter's values.
      if ((written >> i) & 1) SettingsTable()[i].field.set(s, SettingsTable()[i].field.get(scratch));
    }
    if (written & kSegmentList) s.Segments = scratch.Segments;
  });
  // Compared as on or off, not as numbers: 0 to 1 reconnects, while 1 to 1, or one nonzero value
  // to another, does not. A put that left the value as it was costs no reconnection.
  if ((written & FieldBit("DoubleFrameRate")) != 0 && (before != 0) != (scratch.DoubleFrameRate != 0)) {
    return m_pControl->AfterDoubleFrameRateChange(scratch.DoubleFrameRate);
  }
  return S_OK;
}
