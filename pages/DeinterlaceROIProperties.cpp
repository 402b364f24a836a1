/*
 * Edits two rectangles, the ROI and the protected area, each with its own enable switch, against a
 * private copy in m_oValues. Connecting or activating with an import pending fills that copy from
 * the filter, and ShowValues puts it into the controls. Edits come back through OnPageMessage,
 * which changes the copy only while m_bActive is set. Applying sends the whole copy through one
 * settings edit, reads back what the filter stored and then has the settings saved. The filter's
 * import flag cuts across this: while it is set the page counts as dirty, and the filter's values
 * replace the page's.
 */
#include "pages/DeinterlaceROIProperties.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "control/SettingsEdit.h"
#include "pages/PageMessages.h"
#include "pages/Resources.h"
#include "pages/RoiIoAboutIds.h"
#include "platform/win32/Dialog.h"

namespace {

// Spins in the order left, top, right, bottom.
constexpr WORD kRoiSpins[4] = {kRoiLeftSpin, kRoiTopSpin, kRoiRightSpin, kRoiBottomSpin};
// ShowRect pairs entry i here with entry i of its edge and bound arrays, so a change of order must
// be made in all of them.
constexpr WORD kProtectedSpins[4] = {kProtectedLeftSpin, kProtectedTopSpin, kProtectedRightSpin, kProtectedBottomSpin};
// What each switch enables.
constexpr WORD kRoiGroup[8] = {kRoiLeftEdit,  kRoiLeftSpin,  kRoiTopEdit,    kRoiTopSpin,
                               kRoiRightEdit, kRoiRightSpin, kRoiBottomEdit, kRoiBottomSpin};
constexpr WORD kProtectedGroup[8] = {kProtectedLeftEdit,   kProtectedLeftSpin,  kProtectedTopEdit,
                                     kProtectedTopSpin,    kProtectedRightEdit, kProtectedRightSpin,
                                     kProtectedBottomEdit, kProtectedBottomSpin};

// Serves as both width and height while input pin 0 is unconnected or reports no usable size.
constexpr LONG kUnconnectedBound = 1600;

// The field's text as a decimal number: 0 when it holds none, the largest LONG when it is too long.
LONG ReadEditNumber(HWND dialog, int field) {
  char text[64] = {};
  GetDlgItemTextA(dialog, field, text, sizeof text);
  long long value = 0;
  // Reading stops at the first character that is no digit, so "12x" gives 12, while "-5" and an
  // empty field give 0. Checking the limit after each digit keeps the sum far from overflowing
  // long long.
  for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > INT32_MAX) return INT32_MAX;
  }
  return static_cast<LONG>(value);
}

}  // namespace

CDeinterlaceROIProperties::CDeinterlaceROIProperties(IUnknown* pUnk, HRESULT* phr)
    : CFilterPropertyPage(nullptr, pUnk, kRoiDialog, kRoiTitleId, kDescriptionLine) {
  (void)phr;
}

// Reads everything into a copy and hands it over only when each getter succeeded, so a failure
// halfway leaves *values as it was. The && chain stops at the first failure, and hr and call then
// still hold that getter's result and name. failedCall may be null and is written only on failure.
HRESULT CDeinterlaceROIProperties::ReadValues(ITMVDeinterlace* control, Values* values, const char** failedCall) {
  Values read = *values;
  Rect& pa = read.protectedArea;
  HRESULT hr = S_OK;
  const char* call = nullptr;
  auto step = [&](const char* name, HRESULT result) {
    call = name;
    hr = result;
    return SUCCEEDED(result);
  };
  const bool ok =
      step("get_EnableROI", control->get_EnableROI(&read.enableRoi)) &&
      step("get_ROIRight", control->get_ROIRight(&read.roi.right)) &&
      step("get_ROILeft", control->get_ROILeft(&read.roi.left)) &&
      step("get_ROIBottom", control->get_ROIBottom(&read.roi.bottom)) &&
      step("get_ROITop", control->get_ROITop(&read.roi.top)) &&
      step("get_EnableProtectedArea", control->get_EnableProtectedArea(&read.enableProtected)) &&
      step("GetProtectedAreaParams", control->GetProtectedAreaParams(&pa.left, &pa.right, &pa.top, &pa.bottom));
  if (ok) {
    *values = read;
  } else if (failedCall != nullptr) {
    *failedCall = call;
  }
  return hr;
}

// Both interfaces are fetched into locals first, so a refused connection leaves the members
// untouched. The result of the first read is not checked: if it fails, m_oValues keeps what it
// held.
HRESULT CDeinterlaceROIProperties::OnConnect(IUnknown* pUnknown) {
  if (pUnknown == nullptr) return E_POINTER;
  ComPtr<ITMVDeinterlace> control;
  ComPtr<ITMMCommon> common;
  if (FAILED(pUnknown->QueryInterface(IID_ITMVDeinterlace, reinterpret_cast<void**>(control.GetAddressOf()))) ||
      FAILED(pUnknown->QueryInterface(IID_ITMMCommon, reinterpret_cast<void**>(common.GetAddressOf())))) {
    return E_NOINTERFACE;
  }
  m_pControl = control;
  m_pCommon = common;
  ReadValues(m_pControl.Get(), &m_oValues, nullptr);
  ReadHelpTopicName(pUnknown);
  return S_OK;
}

HRESULT CDeinterlaceROIProperties::OnDisconnect() {
  if (!m_pControl) return E_UNEXPECTED;
  m_pControl.Reset();
  m_pCommon.Reset();
  m_bDirty = FALSE;
  return S_OK;
}

// A missing control or a failing getter counts as no import pending.
bool CDeinterlaceROIProperties::ImportPending() {
  VARIANT_BOOL imported = 0;
  return m_pControl && SUCCEEDED(m_pControl->get_ROISettingsImportState(&imported)) && imported != 0;
}

// S_OK means dirty and S_FALSE means clean, so a caller must compare with S_OK and not use
// SUCCEEDED.
HRESULT CDeinterlaceROIProperties::IsPageDirty() { return m_bDirty || ImportPending() ? S_OK : S_FALSE; }

// Raises the dirty flag before the base class runs, so an import counts as a change even when the
// user edited nothing.
HRESULT CDeinterlaceROIProperties::Apply() {
  if (ImportPending()) m_bDirty = TRUE;
  return CFilterPropertyPage::Apply();
}

// Both outputs get the fallback first and are replaced together only when each query succeeded, so
// they never mix the two sources. A picture of 720 by -576 gives 720 and 576. LONG_MIN is refused
// because its absolute value does not fit in a LONG.
void CDeinterlaceROIProperties::FrameBound(LONG* width, LONG* height) {
  *width = *height = kUnconnectedBound;
  VARIANT_BOOL connected = 0;
  LONG w = -1, h = -1;
  if (m_pCommon && SUCCEEDED(m_pCommon->get_IsTEVOInputPinConnected(0, &connected)) && connected != 0 &&
      SUCCEEDED(m_pCommon->get_InWidth(0, &w)) && SUCCEEDED(m_pCommon->get_InHeight(0, &h)) && w > 0 && h != 0 &&
      h != LONG_MIN) {
    // A top-down picture has a negative height.
    *width = w;
    *height = std::abs(h);
  }
}

void CDeinterlaceROIProperties::EnableGroup(const WORD (&ids)[8], bool enable) {
  for (WORD id : ids) EnableWindow(GetDlgItem(m_Dlg, id), enable ? TRUE : FALSE);
}

// Lets the spin controls do the clipping: range and position are set, then the position is read
// back into *rect, so the caller's rectangle may change.
void CDeinterlaceROIProperties::ShowRect(const WORD (&spins)[4], Rect* rect) {
  LONG width = 0, height = 0;
  FrameBound(&width, &height);
  LONG* edges[4] = {&rect->left, &rect->top, &rect->right, &rect->bottom};
  const LONG bounds[4] = {width, height, width, height};
  for (int i = 0; i < 4; ++i) {
    SendDlgItemMessageA(m_Dlg, spins[i], UDM_SETRANGE32, 0, bounds[i]);
    SendDlgItemMessageA(m_Dlg, spins[i], UDM_SETPOS32, 0, *edges[i]);
  }
  // What the spins show is the page's value; a rectangle the bound cut stays well ordered.
  for (int i = 0; i < 4; ++i) {
    *edges[i] = static_cast<LONG>(SendDlgItemMessageA(m_Dlg, spins[i], UDM_GETPOS32, 0, 0));
  }
  bool changed = false;
  // Clipping can make both edges equal. With a width of 640, left 700 and right 800 both become
  // 640, and this turns them into 639 and 640. With right at 0 the result is 0 and 1, so left
  // never goes negative.
  if (rect->left >= rect->right) {
    rect->left = std::max<LONG>(rect->right - 1, 0);
    rect->right = rect->left + 1;
    changed = true;
  }
  if (rect->top >= rect->bottom) {
    rect->top = std::max<LONG>(rect->bottom - 1, 0);
    rect->bottom = rect->top + 1;
    changed = true;
  }
  if (changed) {
    for (int i = 0; i < 4; ++i) SendDlgItemMessageA(m_Dlg, spins[i], UDM_SETPOS32, 0, *edges[i]);
  }
}

void CDeinterlaceROIProperties::ShowValues() {
  const bool active = m_bActive;
  m_bActive = false;  // the page's own writes are no user's changes
  CheckDlgButton(m_Dlg, kEnableRoiCheck, m_oValues.enableRoi != 0 ? BST_CHECKED : BST_UNCHECKED);
  EnableGroup(kRoiGroup, m_oValues.enableRoi != 0);
  ShowRect(kRoiSpins, &m_oValues.roi);
  CheckDlgButton(m_Dlg, kEnableProtectedCheck, m_oValues.enableProtected != 0 ? BST_CHECKED : BST_UNCHECKED);
  EnableGroup(kProtectedGroup, m_oValues.enableProtected != 0);
  ShowRect(kProtectedSpins, &m_oValues.protectedArea);
  // Restores the earlier state and does not simply set true, because OnActivate calls this before
  // the page is active.
  m_bActive = active;
}

// m_bActive is set last, so notifications raised while the controls are being filled are not taken
// for edits.
HRESULT CDeinterlaceROIProperties::OnActivate() {
  if (ImportPending()) {
    if (m_pPageSite != nullptr) m_pPageSite->OnStatusChange(PROPPAGESTATUS_VALIDATE);
    ReadValues(m_pControl.Get(), &m_oValues, nullptr);
    // Cleared only after the values were read. From here on MarkDirty, and no longer the import
    // flag, keeps the page dirty.
    m_pControl->put_ROISettingsImportState(0);
    // The imported values are the filter's but not saved yet: OK saves them.
    MarkDirty();
  } else if (!m_bApplied && m_pPageSite != nullptr) {
    m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
  }
  ShowValues();
  const HRESULT hr = AttachHelpHook();
  m_bActive = true;
  return hr;
}

HRESULT CDeinterlaceROIProperties::OnDeactivate() {
  RemoveHelpHook();
  m_bActive = false;
  return S_OK;
}

// Forces the field into low..high and returns the number it then shows. With low 0 and high 199,
// typing 250 rewrites the field to 199, and an emptied field becomes 0. A value strictly inside
// the range leaves the text as typed.
LONG CDeinterlaceROIProperties::ClampEditValue(int field, LONG low, LONG high) {
  const LONG v = ReadEditNumber(m_Dlg, field);
  LONG chosen = v;
  bool rewrite = true;
  if (v <= low) {
    chosen = low;
  } else if (v > high) {
    chosen = high;
  } else if (v == 0) {
    chosen = 0;
  } else {
    rewrite = false;
  }
  char text[64] = {};
  GetDlgItemTextA(m_Dlg, field, text, sizeof text);
  // A field that already says the value is left alone, caret and all.
  if (rewrite && std::to_string(chosen) != text) {
    // SetDlgItemInt raises EN_CHANGE before it returns; without this flag OnPageMessage would
    // enter OnEdgeChanged again from inside the clamp.
    m_bRewriting = true;
    SetDlgItemInt(m_Dlg, field, static_cast<UINT>(chosen), TRUE);
    SendDlgItemMessageA(m_Dlg, field, EM_SETSEL, 0, -1);
    const LRESULT length = GetWindowTextLengthA(GetDlgItem(m_Dlg, field));
    // An empty selection at the end puts the caret behind the last digit, so typing can go on
    // there.
    SendDlgItemMessageA(m_Dlg, field, EM_SETSEL, static_cast<WPARAM>(length), length);
    m_bRewriting = false;
  }
  return ReadEditNumber(m_Dlg, field);
}

// Each edge is limited by the page's own opposite edge, which keeps the rectangle at least one
// pixel wide and high. With left at 100 and a frame width of 720, right may run from 101 to 720.
// Only right and bottom are checked against the frame, since left and top stay below them.
void CDeinterlaceROIProperties::OnEdgeChanged(int field) {
  LONG width = 0, height = 0;
  FrameBound(&width, &height);
  Rect& roi = m_oValues.roi;
  Rect& pa = m_oValues.protectedArea;
  switch (field) {
    case kRoiLeftEdit: roi.left = ClampEditValue(field, 0, roi.right - 1); break;
    case kRoiTopEdit: roi.top = ClampEditValue(field, 0, roi.bottom - 1); break;
    case kRoiRightEdit: roi.right = ClampEditValue(field, roi.left + 1, width); break;
    case kRoiBottomEdit: roi.bottom = ClampEditValue(field, roi.top + 1, height); break;
    case kProtectedLeftEdit: pa.left = ClampEditValue(field, 0, pa.right - 1); break;
    case kProtectedTopEdit: pa.top = ClampEditValue(field, 0, pa.bottom - 1); break;
    case kProtectedRightEdit: pa.right = ClampEditValue(field, pa.left + 1, width); break;
    case kProtectedBottomEdit: pa.bottom = ClampEditValue(field, pa.top + 1, height); break;
    default: return;
  }
  MarkDirty();
}

INT_PTR CDeinterlaceROIProperties::OnPageMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_COMMAND && m_bActive) {
    const int id = LOWORD(wParam);
    const WORD code = HIWORD(wParam);
    switch (id) {
      case kEnableRoiCheck:
        // -1 is VARIANT_TRUE, the form in which the value later goes to put_EnableROI.
        m_oValues.enableRoi = IsDlgButtonChecked(m_Dlg, kEnableRoiCheck) == BST_CHECKED ? -1 : 0;
        EnableGroup(kRoiGroup, m_oValues.enableRoi != 0);
        MarkDirty();
        return TRUE;
      case kEnableProtectedCheck:
        m_oValues.enableProtected = IsDlgButtonChecked(m_Dlg, kEnableProtectedCheck) == BST_CHECKED ? -1 : 0;
        EnableGroup(kProtectedGroup, m_oValues.enableProtected != 0);
        MarkDirty();
        return TRUE;
      case kRoiLeftEdit:
      case kRoiTopEdit:
      case kRoiRightEdit:
      case kRoiBottomEdit:
      case kProtectedLeftEdit:
      case kProtectedTopEdit:
      case kProtectedRightEdit:
      case kProtectedBottomEdit:
        if (code == EN_CHANGE && !m_bRewriting) {
          OnEdgeChanged(id);
          return TRUE;
        }
        break;
      default: break;
    }
  }
  return CFilterPropertyPage::OnPageMessage(hwnd, uMsg, wParam, lParam);
}

// Stops at the first result other than S_OK, so a success code such as S_FALSE counts as failure
// here, unlike in ReadValues. *failedCall is set only in that case.
HRESULT CDeinterlaceROIProperties::WriteValues(ITMVDeinterlace* edit, const char** failedCall) {
  const Values& v = m_oValues;
  // Each edge's put clamps against the stored opposite edge: right, left, right again (and
  // bottom, top, bottom) reaches the page's rectangle from any stored one.
  auto run = [&](const char* name, HRESULT hr) {
    if (hr != S_OK) *failedCall = name;
    return hr;
  };
  HRESULT hr = run("put_ROISettingsImportState", edit->put_ROISettingsImportState(0));
  if (hr == S_OK) hr = run("put_EnableROI", edit->put_EnableROI(v.enableRoi));
  if (hr == S_OK) hr = run("put_ROIRight", edit->put_ROIRight(v.roi.right));
  if (hr == S_OK) hr = run("put_ROILeft", edit->put_ROILeft(v.roi.left));
  // Example: 200..300 is stored and the page holds 0..100. The first put of right 100 is held back
  // by the stored left of 200; once left is 0, this second put gets through.
  if (hr == S_OK) hr = run("put_ROIRight", edit->put_ROIRight(v.roi.right));
  if (hr == S_OK) hr = run("put_ROIBottom", edit->put_ROIBottom(v.roi.bottom));
  if (hr == S_OK) hr = run("put_ROITop", edit->put_ROITop(v.roi.top));
  if (hr == S_OK) hr = run("put_ROIBottom", edit->put_ROIBottom(v.roi.bottom));
  if (hr == S_OK) hr = run("put_EnableProtectedArea", edit->put_EnableProtectedArea(v.enableProtected));
  if (hr == S_OK) {
    hr = run("SetProtectedAreaParams", edit->SetProtectedAreaParams(v.protectedArea.left, v.protectedArea.right,
                                                                    v.protectedArea.top, v.protectedArea.bottom));
  }
  return hr;
}

// Returns S_FALSE when no control is connected. Otherwise the order matters: a pending import is
// taken over before anything is written, the edit is committed before the read-back, and saving
// comes last.
HRESULT CDeinterlaceROIProperties::OnApplyChanges() {
  if (!m_pControl) return S_FALSE;
  const HWND owner = m_Dlg;
  auto fail = [&](const char* call, HRESULT hr) {
    ShowPageMessage(owner, m_szHelpTopicName, kApplyFailedTextId, {call, PageResultText(hr)});
    // WriteValues can stop on a success code, which is turned into E_FAIL so that the caller does
    // not take the apply for done.
    return SUCCEEDED(hr) ? E_FAIL : hr;
  };
  // An import not taken over yet: the imported values are what this apply saves.
  if (ImportPending()) {
    const char* failedCall = nullptr;
    const HRESULT hr = ReadValues(m_pControl.Get(), &m_oValues, &failedCall);
    if (FAILED(hr)) return fail(failedCall, hr);
    if (m_Dlg != nullptr) ShowValues();
  }
  ComPtr<ISettingsEdit> editor;
  HRESULT hr = m_pControl->QueryInterface(IID_ISettingsEdit, reinterpret_cast<void**>(editor.GetAddressOf()));
  if (FAILED(hr)) return fail("QueryInterface(ISettingsEdit)", hr);
  ComPtr<ITMVDeinterlace> edit;
  hr = editor->BeginEdit(edit.GetAddressOf());
  if (FAILED(hr)) return fail("BeginEdit", hr);
  const char* failedCall = nullptr;
  hr = WriteValues(edit.Get(), &failedCall);
  // A failed call drops the edit: the filter keeps its settings.
  if (hr != S_OK) return fail(failedCall, hr);
  hr = editor->CommitEdit(edit.Get());
  if (FAILED(hr)) return fail("CommitEdit", hr);
  // What the filter stored is what the page shows from now on.
  ReadValues(m_pControl.Get(), &m_oValues, nullptr);
  if (m_Dlg != nullptr) ShowValues();
  hr = m_pCommon->CommitSettings();
  // By now the filter already runs with the new values; only saving them failed. m_bApplied is not
  // set on this path.
  if (FAILED(hr)) {
    ShowPageMessage(owner, m_szHelpTopicName, kSaveFailedTextId, {PageResultText(hr)});
    return hr;
  }
  m_bApplied = true;
  return S_OK;
}
