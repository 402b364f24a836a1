/*
 * Turns the calls of the deinterlace control interface, direct or late-bound, into reads and
 * updates of one shared settings record. Plain properties are generated from the settings table,
 * while edges, patterns and segments have code of their own because their rules involve several
 * values at once. The record is reached through the owner's Read and Update, which run a lambda on
 * it. Calls to the host for frame limits, pins and graph state stay outside those lambdas, since
 * the host may take its own locks. Identity and lifetime belong to the outer unknown.
 */
#include "control/FilterDispatchImpl.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <limits>
#include <new>

#include "engine/SegmentOperations.h"
#include "engine/SettingsTable.h"
#include "framework/MediaFormat.h"
#include "platform/com/ComObject.h"
#include "platform/com/DispatchTable.h"
#include "platform/com/TextConversion.h"
#include "platform/win32/FileApi.h"
#include "platform/win32/WinError.h"

namespace {

// Selects the header field that ConnectionValue returns; whatever is neither kWidth nor kHeight
// yields the bit count.
enum ConnectionField { kWidth, kHeight, kBitCount };

// A 32-bit flag stores 1 or 0; a 16-bit boolean -1 or 0.
int32_t ToFlag(VARIANT_BOOL v) { return v != 0 ? 1 : 0; }
// Folds any non-zero input into -1, so a caller that passes 1 is stored as VARIANT_TRUE.
VARIANT_BOOL ToBool(VARIANT_BOOL v) { return v != 0 ? VARIANT_TRUE : VARIANT_FALSE; }

// A setting whose get reads its field.
consteval const SettingRow& FieldSetting(std::string_view name) {
  // The lookup runs at compile time, where reaching a throw stops the build. A property wired to a
  // row without a field therefore never becomes a run-time error.
  const SettingRow& row = Setting(name);
  if (!row.HasField()) throw "the setting is not a field of the record";
  return row;
}

// A setting whose put is the table's: its rule, then the store its kind says.
consteval const SettingRow& SimpleSetting(std::string_view name) {
  const SettingRow& row = FieldSetting(name);
  // A clamped setting needs other values that the generic put does not have, so it must get a put
  // written by hand, as the edges of the region of interest do.
  if (row.limits.rule == SettingRule::Clamp) throw "the setting's put clamps against other values";
  return row;
}

// The value is taken from the record inside Read; the conversion to the caller's type and the
// write through pVal follow once Read has returned.
template <class T>
HRESULT GetSetting(CSettingsOwner& owner, const SettingRow& row, T* pVal) {
  if (pVal == nullptr) return E_POINTER;
  *pVal = SettingValueAs<T>(owner.Read([&](const DeinterlaceSettings& s) { return row.Get(s); }));
  return S_OK;
}

// Each type travels as a double so that one row.Put serves flags, enums, integers and rates. A
// 32-bit integer fits a double exactly, so nothing is lost on the way.
template <class T>
HRESULT PutSetting(CSettingsOwner& owner, const SettingRow& row, T newVal) {
  return owner.Update([&](DeinterlaceSettings& s) { return row.Put(s, static_cast<double>(newVal)); });
}

// Neighbours of an edge without leaving the 32-bit range, for records loaded with
// extreme values.
int32_t Below(int32_t v) { return v == std::numeric_limits<int32_t>::min() ? v : v - 1; }
// At the limit the value itself comes back, because adding 1 to 2147483647 would be signed
// overflow, which is undefined. Otherwise the result is the next integer, 100 giving 101.
int32_t Above(int32_t v) { return v == std::numeric_limits<int32_t>::max() ? v : v + 1; }

// A null list counts as an empty one. The result points into the record's list, so it may be used
// only inside the Read callback that supplied the record.
const SegmentEntry* FindSegment(const DeinterlaceSettings& s, LONG index) {
  return s.Segments ? FindSegmentEntry(*s.Segments, index) : nullptr;
}

// Runs f on the entry with that Index in a private copy of the list, published only
// when f succeeds; E_INVALIDARG when there is no such entry.
template <class F>
HRESULT EditSegment(CSettingsOwner& owner, LONG index, F&& f) {
  try {
    return owner.Update([&](DeinterlaceSettings& s) {
      return CSettingsOwner::EditSegments(s, [&](std::vector<SegmentEntry>& list) -> HRESULT {
        // The pointer leads into the private copy of the vector, so f must neither keep it nor
        // change the list's size.
        SegmentEntry* entry = FindSegmentEntry(list, index);
        if (entry == nullptr) {
          return E_INVALIDARG;
        }
        // The record is passed along so that an edit can use another setting from the same locked
        // state, as SetSegmentStartFrame does with FrameRate.
        return f(*entry, s);
      });
    });
  } catch (const std::bad_alloc&) {
    // Copying the list can run out of memory. The exception is turned into a result here because
    // it must not cross a COM method boundary.
    return E_OUTOFMEMORY;
  }
}

// Reads from the entry with that Index: E_INVALIDARG when there is none.
template <class F>
HRESULT ReadSegment(CSettingsOwner& owner, LONG index, F&& f) {
  // f runs inside Read, so values it copies out together belong to one state of the entry. When
  // the entry is missing f is not called and the caller's outputs keep their old contents.
  return owner.Read([&](const DeinterlaceSettings& s) -> HRESULT {
    const SegmentEntry* entry = FindSegment(s, index);
    if (entry == nullptr) {
      return E_INVALIDARG;
    }
    f(*entry);
    return S_OK;
  });
}

}  // namespace

CFilterDispatchImpl::CFilterDispatchImpl(IUnknown* outer, IDeinterlaceControlHost* host)
    : m_pOuter(outer), m_pHost(host) {}

// IID_IUnknown is left out on purpose of the list's role: the object's identity is that of the
// outer unknown, not of this part. A late-bound client asking for IDispatch does get this
// interface.
bool CFilterDispatchImpl::IsControlInterface(REFIID riid) {
  return riid == IID_IDispatch || riid == IID_ITMVDeinterlace1 || riid == IID_ITMVDeinterlace2 ||
         riid == IID_ITMVDeinterlace;
}

HRESULT CFilterDispatchImpl::QueryControlInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) {
    return E_POINTER;
  }
  if (!IsControlInterface(riid)) {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // One pointer answers all four identifiers. That requires ITMVDeinterlace to derive from the
  // others in a single chain, so that its method table begins with theirs.
  return GetInterface(static_cast<ITMVDeinterlace*>(this), ppv);
}

// Queries go to the outer unknown, so a client holding this interface can reach whatever the
// filter offers, as COM's identity rules demand.
HRESULT CFilterDispatchImpl::QueryInterface(REFIID riid, void** ppv) { return m_pOuter->QueryInterface(riid, ppv); }
ULONG CFilterDispatchImpl::AddRef() { return m_pOuter->AddRef(); }
// No count is kept here; a reference to this interface keeps the whole filter alive.
ULONG CFilterDispatchImpl::Release() { return m_pOuter->Release(); }

// ---- IDispatch ----------------------------------------------------------------------

HRESULT CFilterDispatchImpl::GetTypeInfoCount(UINT* pctinfo) {
  if (pctinfo == nullptr) {
    return E_POINTER;
  }
  *pctinfo = 1;
  return S_OK;
}

HRESULT CFilterDispatchImpl::GetTypeInfo(UINT iTInfo, LCID /*lcid*/, ITypeInfo** ppTInfo) {
  if (ppTInfo == nullptr) {
    return E_POINTER;
  }
  *ppTInfo = nullptr;
  if (iTInfo != 0) {
    // GetTypeInfoCount reports one description, so 0 is the only valid index. The output was
    // cleared first and stays null on this path.
    return TYPE_E_ELEMENTNOTFOUND;
  }
  return m_oTypeInfo.Get(IID_ITMVDeinterlace, ppTInfo);
}

HRESULT CFilterDispatchImpl::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) {
  return DeinterlaceDispatchTable().GetIDsOfNames(riid, rgszNames, cNames, lcid, rgDispId);
}

HRESULT CFilterDispatchImpl::Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                                    VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) {
  // The cast to ITMVDeinterlace must come before the one to void*: a void* carries no type, so the
  // pointer has to be the very one the table's handlers expect.
  return DeinterlaceDispatchTable().Invoke(static_cast<void*>(static_cast<ITMVDeinterlace*>(this)), dispIdMember, riid,
                                           lcid, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
}

// ---- simple fields --------------------------------------------------------------------

// Gets and puts that the settings table describes entirely.
#define DEINT_SETTING_GET(Name, Type) \
  HRESULT CFilterDispatchImpl::get_##Name(Type* pVal) { return GetSetting(Settings(), FieldSetting(#Name), pVal); }
// The name serves twice, as part of the method's name and as the text of the lookup. SimpleSetting
// rejects a clamped row at compile time, so such a setting cannot be given this put by mistake.
#define DEINT_SETTING_PUT(Name, Type) \
  HRESULT CFilterDispatchImpl::put_##Name(Type newVal) { return PutSetting(Settings(), SimpleSetting(#Name), newVal); }
// Use the pair only where storing the value is all a put has to do. DoubleFrameRate and the four
// ROI edges take the get alone, because their puts reconnect the output or compare with the
// opposite edge.
#define DEINT_SETTING(Name, Type) DEINT_SETTING_GET(Name, Type) DEINT_SETTING_PUT(Name, Type)

DEINT_SETTING(Enabled, VARIANT_BOOL)
DEINT_SETTING(Even, VARIANT_BOOL)
DEINT_SETTING(Resize, VARIANT_BOOL)
DEINT_SETTING(StartWithEvenFrame, VARIANT_BOOL)
DEINT_SETTING(MergeFields, VARIANT_BOOL)
DEINT_SETTING(EnableROI, VARIANT_BOOL)
DEINT_SETTING(EnableGlobalPattern, VARIANT_BOOL)
DEINT_SETTING(EnableProtectedArea, VARIANT_BOOL)
DEINT_SETTING(DeinterlaceSettingsImportState, VARIANT_BOOL)
DEINT_SETTING(ROISettingsImportState, VARIANT_BOOL)
DEINT_SETTING(AutoDeinterlace, VARIANT_BOOL)
DEINT_SETTING(SegmentsTimeFormat, sSEGMENT_TIME_FORMAT)
DEINT_SETTING(FrameRate, double)
DEINT_SETTING(AutoDeinterlaceSensitivity, double)
DEINT_SETTING_GET(DoubleFrameRate, VARIANT_BOOL)
DEINT_SETTING_GET(ROILeft, LONG)
DEINT_SETTING_GET(ROITop, LONG)
DEINT_SETTING_GET(ROIRight, LONG)
DEINT_SETTING_GET(ROIBottom, LONG)

#undef DEINT_SETTING
#undef DEINT_SETTING_GET
#undef DEINT_SETTING_PUT

// ---- pin connections --------------------------------------------------------------------

HRESULT CFilterDispatchImpl::PinConnected(DeinterlacePin pin, VARIANT_BOOL* pVal) {
  if (pVal == nullptr) return E_POINTER;
  // For a pin not created yet *pVal is left untouched. S_FALSE passes SUCCEEDED, so a caller has
  // to compare with S_OK before reading the value.
  if (!m_pHost->PinExists(pin)) return S_FALSE;
  *pVal = m_pHost->IsPinConnected(pin) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CFilterDispatchImpl::ConnectionValue(DeinterlacePin pin, int which, LONG* pVal) {
  if (pVal == nullptr) return E_POINTER;
  // A pin that is missing or unconnected, or a type without a readable bitmap header, gives -1
  // together with S_OK. The heights are passed on with their sign, so a top-down format reports a
  // negative one.
  LONG value = -1;
  try {
    CMediaType type;
    BITMAPINFOHEADER header{};
    if (m_pHost->ConnectionMediaType(pin, &type) == S_OK && ReadBitmapHeader(type, &header)) {
      value = which == kWidth ? header.biWidth : which == kHeight ? header.biHeight : header.biBitCount;
    }
  } catch (const std::bad_alloc&) {
    // The media type is a copy that may need memory for its format block; on this path *pVal is
    // not written.
    return E_OUTOFMEMORY;
  }
  *pVal = value;
  return S_OK;
}

HRESULT CFilterDispatchImpl::get_IsTEVOInputPinConnected(VARIANT_BOOL* pVal) {
  return PinConnected(DeinterlacePin::Input, pVal);
}
HRESULT CFilterDispatchImpl::get_IsTEVOOutputPinConnected(VARIANT_BOOL* pVal) {
  return PinConnected(DeinterlacePin::Output, pVal);
}
HRESULT CFilterDispatchImpl::get_InWidth(LONG* pVal) { return ConnectionValue(DeinterlacePin::Input, kWidth, pVal); }
HRESULT CFilterDispatchImpl::get_InHeight(LONG* pVal) { return ConnectionValue(DeinterlacePin::Input, kHeight, pVal); }
HRESULT CFilterDispatchImpl::get_OutWidth(LONG* pVal) { return ConnectionValue(DeinterlacePin::Output, kWidth, pVal); }
HRESULT CFilterDispatchImpl::get_OutHeight(LONG* pVal) {
  return ConnectionValue(DeinterlacePin::Output, kHeight, pVal);
}
HRESULT CFilterDispatchImpl::get_InBits(LONG* pVal) { return ConnectionValue(DeinterlacePin::Input, kBitCount, pVal); }
HRESULT CFilterDispatchImpl::get_OutBits(LONG* pVal) {
  return ConnectionValue(DeinterlacePin::Output, kBitCount, pVal);
}

// ---- double frame rate ------------------------------------------------------------------

HRESULT CFilterDispatchImpl::put_DoubleFrameRate(VARIANT_BOOL newVal) {
  const int32_t value = ToFlag(newVal);
  const bool changed = Settings().Update([&](DeinterlaceSettings& s) {
    // Truth values are compared, not raw numbers, so any non-zero stored flag equals a new 1. With
    // 1 stored, putting VARIANT_TRUE changes nothing and spares a running graph the reconnection.
    if ((s.DoubleFrameRate != 0) == (value != 0)) {
      return false;
    }
    s.DoubleFrameRate = value;
    return true;
  });
  if (!changed) {
    return S_OK;
  }
  // This runs after Update has returned, since the host must not be called under the settings
  // lock. The new value is already stored by then and stays stored even if the reconnection
  // returns a failure.
  return AfterDoubleFrameRateChange(value);
}

HRESULT CFilterDispatchImpl::AfterDoubleFrameRateChange(LONG doubleFrameRate) {
  // Without a connected output the new value applies to the next connection.
  if (!m_pHost->PinExists(DeinterlacePin::Input) || !m_pHost->PinExists(DeinterlacePin::Output) ||
      !m_pHost->IsPinConnected(DeinterlacePin::Output)) {
    return S_OK;
  }
  // The value is handed on as an argument rather than read again, so the type asked for matches
  // the put that led here even if another thread has since changed the setting.
  return m_pHost->ReconnectDownstreamForDoubleRate(doubleFrameRate);
}

// ---- region of interest -------------------------------------------------------------------

// Each edge is clamped against the stored opposite edge, read and written under one lock.
HRESULT CFilterDispatchImpl::put_ROILeft(LONG newVal) {
  Settings().Update([&](DeinterlaceSettings& s) {
    // With ROIRight at 100, a put of -5 stores 0, 40 stores 40, and 100 or more stores 99. The
    // call still answers S_OK, so a caller learns of the adjustment only by reading the property
    // back.
    s.ROILeft = newVal < 0 ? 0 : newVal >= s.ROIRight ? Below(s.ROIRight) : newVal;
  });
  return S_OK;
}

HRESULT CFilterDispatchImpl::put_ROITop(LONG newVal) {
  Settings().Update([&](DeinterlaceSettings& s) {
    s.ROITop = newVal < 0 ? 0 : newVal >= s.ROIBottom ? Below(s.ROIBottom) : newVal;
  });
  return S_OK;
}

HRESULT CFilterDispatchImpl::put_ROIRight(LONG newVal) {
  // The limit is fetched before Update because the host may take its own locks, which must not
  // happen under the settings lock.
  const LONG width = m_pHost->FrameSizeLimit().Width;
  Settings().Update([&](DeinterlaceSettings& s) {
    // With ROILeft at 100 and a width of 720, a put of 100 or less stores 101, 500 stores 500 and
    // 900 stores 720.
    s.ROIRight = newVal <= s.ROILeft ? Above(s.ROILeft) : std::min(newVal, width);
  });
  return S_OK;
}

HRESULT CFilterDispatchImpl::put_ROIBottom(LONG newVal) {
  const LONG height = m_pHost->FrameSizeLimit().Height;
  Settings().Update([&](DeinterlaceSettings& s) {
    // Same rule as for the right edge, with ROITop as the lower bound and the frame height as the
    // upper one.
    s.ROIBottom = newVal <= s.ROITop ? Above(s.ROITop) : std::min(newVal, height);
  });
  return S_OK;
}

// ---- global pattern ----------------------------------------------------------------------

HRESULT CFilterDispatchImpl::SetGlobalPattern(LONG PreambleFrames, LONG NoDeinterlaceFrames, LONG DeinterlaceFrames,
                                              VARIANT_BOOL DeintPreamble) {
  // All four values change in one Update, so a reader cannot meet the counts of one pattern beside
  // the flag of another.
  Settings().Update([&](DeinterlaceSettings& s) {
    s.GlobalPattern.PreambleFrames = PreambleFrames;
    s.GlobalPattern.NoDeinterlaceFrames = NoDeinterlaceFrames;
    s.GlobalPattern.DeinterlaceFrames = DeinterlaceFrames;
    s.GlobalPattern.DeintPreamble = ToBool(DeintPreamble);
  });
  return S_OK;
}

HRESULT CFilterDispatchImpl::GetGlobalPattern(LONG* pPreambleFrames, LONG* pNoDeinterlaceFrames,
                                              LONG* pDeinterlaceFrames, VARIANT_BOOL* pDeintPreamble) {
  if (pPreambleFrames == nullptr || pNoDeinterlaceFrames == nullptr || pDeinterlaceFrames == nullptr ||
      pDeintPreamble == nullptr) {
    return E_POINTER;
  }
  // The pattern is copied as a whole in one Read and handed out afterwards, which keeps the four
  // outputs consistent with each other.
  const FramePattern p = Settings().Read([](const DeinterlaceSettings& s) { return s.GlobalPattern; });
  *pPreambleFrames = p.PreambleFrames;
  *pNoDeinterlaceFrames = p.NoDeinterlaceFrames;
  *pDeinterlaceFrames = p.DeinterlaceFrames;
  *pDeintPreamble = p.DeintPreamble;
  return S_OK;
}

// ---- segments -----------------------------------------------------------------------------

HRESULT CFilterDispatchImpl::AddSegment(LONG Index) {
  // Callers see just S_OK or S_FALSE: a full list, a failed insert and exhausted memory all end as
  // S_FALSE. Since SUCCEEDED accepts that too, only a comparison with S_OK tells whether the
  // segment was added.
  HRESULT hr = E_OUTOFMEMORY;
  try {
    hr = Settings().Update([&](DeinterlaceSettings& s) {
      // Taken from the record under the same lock as the insert, so the pattern handed over with
      // the new entry is the one in force at that moment.
      const FramePattern global = s.GlobalPattern;
      // A full list is answered as a failed allocation is: nothing changes.
      if (s.SegmentCount() >= static_cast<size_t>(kMaxSegments)) return S_FALSE;
      return CSettingsOwner::EditSegments(s, [&](std::vector<SegmentEntry>& list) -> HRESULT {
        // Any result but S_OK becomes a failure code here, because the edited copy is published
        // only when the edit succeeds. The last line of the method turns it into S_FALSE.
        return InsertSegmentEntry(list, global, Index) == S_OK ? S_OK : E_OUTOFMEMORY;
      });
    });
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  // Without memory for the entry the list stays as it was.
  return hr == S_OK ? S_OK : S_FALSE;
}

HRESULT CFilterDispatchImpl::RemoveSegment(LONG Index) {
  try {
    return Settings().Update([&](DeinterlaceSettings& s) {
      return CSettingsOwner::EditSegments(s, [&](std::vector<SegmentEntry>& list) -> HRESULT {
        return EraseSegmentEntry(list, Index);
      });
    });
  } catch (const std::bad_alloc&) {
    // Even a removal can run out of memory, since it works on a copy of the list and not on the
    // list itself.
    return E_OUTOFMEMORY;
  }
}

HRESULT CFilterDispatchImpl::SetSegmentData(LONG Index, LONG SegmentData) {
  // The second parameter goes unused but must stay, because EditSegment calls each edit with the
  // entry and the record.
  return EditSegment(Settings(), Index, [&](SegmentEntry& e, const DeinterlaceSettings&) {
    e.SegmentData = SegmentData;
    return S_OK;
  });
}

HRESULT CFilterDispatchImpl::GetSegmentData(LONG Index, LONG* pSegmentData) {
  if (pSegmentData == nullptr) return E_POINTER;
  return ReadSegment(Settings(), Index, [&](const SegmentEntry& e) { *pSegmentData = e.SegmentData; });
}

HRESULT CFilterDispatchImpl::get_SegmentsCount(LONG* pVal) {
  if (pVal == nullptr) return E_POINTER;
  *pVal = static_cast<LONG>(Settings().Read([](const DeinterlaceSettings& s) { return s.SegmentCount(); }));
  return S_OK;
}

HRESULT CFilterDispatchImpl::GetSegmentStartTime(LONG Index, LONG* pHours, LONG* pMinutes, LONG* pSeconds,
                                                 LONG* pMilliSeconds) {
  if (pHours == nullptr || pMinutes == nullptr || pSeconds == nullptr || pMilliSeconds == nullptr) {
    return E_POINTER;
  }
  // The four parts are read in one callback, so a concurrent SetSegmentStartTime cannot leave the
  // caller with hours from one time and minutes from another.
  return ReadSegment(Settings(), Index, [&](const SegmentEntry& e) {
    *pHours = e.Hours;
    *pMinutes = e.Minutes;
    *pSeconds = e.Seconds;
    *pMilliSeconds = e.MilliSeconds;
  });
}

HRESULT CFilterDispatchImpl::SetSegmentStartTime(LONG Index, LONG Hours, LONG Minutes, LONG Seconds,
                                                 LONG MilliSeconds) {
  // Checked ahead of the edit, so a bad time costs neither the lock nor a copy of the list. A
  // missing Index gives the same E_INVALIDARG, so the code alone does not tell the two apart.
  if (!SegmentEntry::IsValidStartTime(Hours, Minutes, Seconds, MilliSeconds)) {
    return E_INVALIDARG;
  }
  return EditSegment(Settings(), Index, [&](SegmentEntry& e, const DeinterlaceSettings&) {
    return ApplySegmentStartTime(e, Hours, Minutes, Seconds, MilliSeconds);  // StartFrame stays as it is
  });
}

HRESULT CFilterDispatchImpl::GetSegmentStartFrame(LONG Index, LONGLONG* pStartFrame) {
  if (pStartFrame == nullptr) return E_POINTER;
  return ReadSegment(Settings(), Index, [&](const SegmentEntry& e) { *pStartFrame = e.StartFrame; });
}

HRESULT CFilterDispatchImpl::SetSegmentStartFrame(LONG Index, LONGLONG StartFrame) {
  if (!SegmentEntry::IsValidStartFrame(StartFrame)) {
    return E_INVALIDARG;
  }
  return EditSegment(Settings(), Index, [&](SegmentEntry& e, const DeinterlaceSettings& s) {
    // The frame rate comes from the record being updated, so no put of FrameRate can slip in
    // between reading the rate and storing the result.
    return ApplySegmentStartFrame(e, StartFrame, s.FrameRate);
  });
}

HRESULT CFilterDispatchImpl::GetSegmentOperationMode(LONG Index, sSEGMENT_OPERATION_MODE* pOperationMode) {
  if (pOperationMode == nullptr) return E_POINTER;
  return ReadSegment(Settings(), Index, [&](const SegmentEntry& e) { *pOperationMode = e.OperationMode; });
}

HRESULT CFilterDispatchImpl::SetSegmentOperationMode(LONG Index, sSEGMENT_OPERATION_MODE OperationMode) {
  return EditSegment(Settings(), Index, [&](SegmentEntry& e, const DeinterlaceSettings&) {
    e.OperationMode = OperationMode;
    return S_OK;
  });
}

HRESULT CFilterDispatchImpl::GetSegmentPattern(LONG Index, LONG* pPreambleFrames, LONG* pIgnoreFrames,
                                               LONG* pDeinterlaceFrames, VARIANT_BOOL* pDeintPreamble) {
  if (pPreambleFrames == nullptr || pIgnoreFrames == nullptr || pDeinterlaceFrames == nullptr ||
      pDeintPreamble == nullptr) {
    return E_POINTER;
  }
  return ReadSegment(Settings(), Index, [&](const SegmentEntry& e) {
    *pPreambleFrames = e.PreambleFrames;
    *pIgnoreFrames = e.IgnoreFrames;
    *pDeinterlaceFrames = e.DeinterlaceFrames;
    *pDeintPreamble = e.DeintPreamble;
  });
}

HRESULT CFilterDispatchImpl::SetSegmentPattern(LONG Index, LONG PreambleFrames, LONG IgnoreFrames,
                                               LONG DeinterlaceFrames, VARIANT_BOOL DeintPreamble) {
  return EditSegment(Settings(), Index, [&](SegmentEntry& e, const DeinterlaceSettings&) {
    ApplySegmentPattern(e, PreambleFrames, IgnoreFrames, DeinterlaceFrames, DeintPreamble);
    // Applying the pattern reports no result, so once the entry is found this edit succeeds.
    return S_OK;
  });
}

// ---- protected area ---------------------------------------------------------------------------

HRESULT CFilterDispatchImpl::SetProtectedAreaParams(LONG Left, LONG Right, LONG Top, LONG Bottom) {
  // Fetched before the lock is taken, as in put_ROIRight; both limits come from one layout and so
  // fit each other.
  const FrameLayout limit = m_pHost->FrameSizeLimit();
  Settings().Update([&](DeinterlaceSettings& s) {
    // -1 keeps the stored edge, so one edge can be moved without knowing the others. It is
    // resolved inside Update, against the values current at the write. Other negative numbers are
    // ordinary input: a Left of -7 ends up as 0 when the right edge is above 0.
    const LONG left = Left == -1 ? s.ProtectedAreaLeft : Left;
    const LONG right = Right == -1 ? s.ProtectedAreaRight : Right;
    const LONG top = Top == -1 ? s.ProtectedAreaTop : Top;
    const LONG bottom = Bottom == -1 ? s.ProtectedAreaBottom : Bottom;
    // Right and bottom are clamped from above only; left and top follow them.
    s.ProtectedAreaRight = std::min(right, limit.Width);
    s.ProtectedAreaBottom = std::min(bottom, limit.Height);
    // Left is compared with the right edge already clamped and stored above, so that order
    // matters. For a width of 720, Left 500 with Right 300 stores right as 300 and then left as
    // 299; Left 50 would stay 50.
    const LONG l = std::max(left, 0);
    s.ProtectedAreaLeft = l < s.ProtectedAreaRight ? l : Below(s.ProtectedAreaRight);
    const LONG t = std::max(top, 0);
    s.ProtectedAreaTop = t < s.ProtectedAreaBottom ? t : Below(s.ProtectedAreaBottom);
  });
  return S_OK;
}

HRESULT CFilterDispatchImpl::GetProtectedAreaParams(LONG* Left, LONG* Right, LONG* Top, LONG* Bottom) {
  Settings().Read([&](const DeinterlaceSettings& s) {
    // Null pointers are skipped, so a caller may ask for a single edge. This differs from
    // GetGlobalPattern, which refuses the call if one pointer is null.
    if (Left != nullptr) *Left = s.ProtectedAreaLeft;
    if (Right != nullptr) *Right = s.ProtectedAreaRight;
    if (Top != nullptr) *Top = s.ProtectedAreaTop;
    if (Bottom != nullptr) *Bottom = s.ProtectedAreaBottom;
  });
  return S_OK;
}

// ---- resets ---------------------------------------------------------------------------------

HRESULT CFilterDispatchImpl::ResetToDefaults() { return ResetToDefaultsEx(TMVDeinterlace_APILEVEL_1); }

HRESULT CFilterDispatchImpl::ResetToDefaultsEx(LONG ApiLevel) {
  // As an unsigned number a negative level becomes very large, -1 turning into 4294967295, so the
  // one comparison below rejects both ends of the range.
  const uint32_t level = static_cast<uint32_t>(ApiLevel);
  if (level > TMVDeinterlace_APILEVEL_2) {
    return E_INVALIDARG;
  }
  // Refused while the graph runs, and whenever its state cannot be obtained.
  FILTER_STATE state = State_Running;
  // The state starts as State_Running, so the reset is refused unless the host really reports
  // another one. A filter in no graph is reported as stopped and can be reset. The query comes
  // before Update to keep host calls out of the settings lock.
  const HRESULT hr = m_pHost->GraphState(&state);
  if (FAILED(hr) || (state != State_Stopped && state != State_Paused)) {
    return VFW_E_WRONG_STATE;
  }
  return Settings().Update([&](DeinterlaceSettings& s) { return s.ResetToDefaultsEx(level); });
}
