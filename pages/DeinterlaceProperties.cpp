/*
 * Edits a private copy of the filter's deinterlace settings and segment list. LoadFromFilter fills
 * the members, FillControls shows them, OnCommand writes user input back into them and marks the
 * page dirty, and OnApplyChanges sends the whole set to the filter. The list box mirrors
 * m_vSegments line by line and has one empty line at its end, which m_lLineCount does not count.
 * Two flags keep the page's own writes from passing as user input: m_bActive blocks all commands,
 * m_bUpdating those of fields being filled.
 */
#include "pages/DeinterlaceProperties.h"

#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>

#include "diagnostics/ResultCodeNames.h"
#include "pages/Resources.h"
#include "platform/win32/Dialog.h"
#include "platform/win32/UserInterface.h"

namespace {

// Control ids of the dialog. CheckRadioButton clears a whole id range and checks one button in it,
// so the ids of each radio group (1179 to 1180, 1181 to 1183, 1184 to 1185) have to stay
// consecutive and free of other controls.
enum : int {
  kEnable = 1075,
  kEven = 1087,
  kDoubleRate = 1089,
  kEvenFrame = 1090,
  kMerge = 1197,
  kAuto = 1196,
  kSensitivity = 2095,
  kSensitivityLabel = 2096,
  kGlobalEnable = 1186,
  kGlobalPreamble = 1139,
  kGlobalNoDeint = 1102,
  kGlobalDeint = 1142,
  kGlobalPreambleOn = 1184,
  kGlobalPreambleOff = 1185,
  kFormatCombo = 1166,
  kList = 1172,
  kAdd = 1173,
  kRemove = 1174,
  kUp = 1175,
  kDown = 1176,
  kStartLabel = 1191,
  kHours = 1187,
  kMinutes = 1188,
  kSeconds = 1189,
  kStartLast = 1190,  // milliseconds or the start frame
  kModeNone = 1181,
  kModeAll = 1182,
  kModePattern = 1183,
  kPreamble = 1137,
  kIgnore = 1138,
  kDeint = 1140,
  kPreambleOn = 1179,
  kPreambleOff = 1180,
};

constexpr int32_t kLargestCount = INT32_MAX;
// Positions in the format combo; they must match the order in which WM_INITDIALOG adds the two
// strings.
constexpr int kTimeFormatItem = 0;
constexpr int kFrameFormatItem = 1;

std::string LoadText(UINT id) {
  // A missing string gives empty text, and one longer than 511 characters is cut.
  char text[512] = {};
  LoadStringA(ModuleInstance(), id, text, sizeof text);
  return text;
}

// VARIANT_TRUE is -1, so a plain conversion of true, which gives 1, would not compare equal to it.
VARIANT_BOOL AsBool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

// Leading spaces, then decimal digits; a number past `highest` is `highest` (*clamped then
// true). False without a digit.
bool ReadDigits(const std::string& text, int64_t highest, int64_t* value, bool* clamped) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  int64_t v = 0;
  bool any = false;
  // Reading stops at the first character that is no digit, so "12ab" gives 12.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    any = true;
    // Once v has passed the limit it stops growing, so a long row of digits cannot overflow it.
    // With a limit of 59, "6000" takes v to 6 and then 60, the other digits are skipped and the
    // result is 59.
    if (v <= highest) v = v * 10 + (text[i] - '0');
  }
  *clamped = v > highest;
  *value = *clamped ? highest : v;
  return any;
}

}  // namespace

namespace settingspage {

// Three decimals are used when they read back as exactly the same number, otherwise the shortest
// text that does. 0.5 gives "0.500", while 0.0625 would be changed by three decimals and gives
// "0.0625". The decimal separator is a point whatever the user's locale, as ParseSensitivity
// expects.
std::string FormatSensitivity(double value) {
  char text[64];
  auto fixed = std::to_chars(text, text + sizeof text - 1, value, std::chars_format::fixed, 3);
  if (fixed.ec == std::errc()) {
    double back = 0;
    if (std::from_chars(text, fixed.ptr, back).ec == std::errc() && back == value) return std::string(text, fixed.ptr);
  }
  auto shortest = std::to_chars(text, text + sizeof text - 1, value, std::chars_format::fixed);
  if (shortest.ec != std::errc()) return std::string();
  return std::string(text, shortest.ptr);
}

// Writes *value only on success. Signs, spaces, exponents and a decimal comma are refused by the
// character check; empty text passes that loop and is refused by from_chars.
bool ParseSensitivity(const std::string& text, double* value) {
  const size_t n = text.size() < kSensitivityTextSize ? text.size() : kSensitivityTextSize;
  for (size_t i = 0; i < n; ++i) {
    if ((text[i] < '0' || text[i] > '9') && text[i] != '.') return false;
  }
  double v = 0;
  if (std::from_chars(text.data(), text.data() + n, v, std::chars_format::fixed).ec != std::errc()) return false;
  // Both ends belong to the range: "0.001" and "8" pass, "0" and "8.001" do not.
  if (!(v >= 0.001 && v <= 8.0)) return false;
  *value = v;
  return true;
}

// Builds the list box text of one segment: its start in the given format, then its mode, with the
// three frame counts for a pattern. In frame format a pattern of 1, 2 and 3 starting at 120 reads
// " 120 ( P<1:2:3>)"; in time format a fully deinterlaced segment reads " 0 : 1 : 30 . 500 ( D )".
std::string SegmentLine(const SegmentEntry& e, sSEGMENT_TIME_FORMAT format) {
  const bool pattern = e.OperationMode == MODE_DEINTERLACE_PATTERN;
  const char mode = pattern ? 'P' : (e.OperationMode == MODE_NO_DEINTERLACE ? 'N' : 'D');
  const int frame = static_cast<int>(static_cast<uint32_t>(e.StartFrame));
  // Enough for the longest form: seven numbers of at most 11 characters and 19 other characters
  // make 96, plus the terminating zero.
  char line[100];
  if (format == SEGMENT_TIME_FORMAT_TIME) {
    if (pattern) {
      std::snprintf(line, sizeof line, " %d : %d : %d . %d ( %c<%d:%d:%d>)", e.Hours, e.Minutes, e.Seconds,
                    e.MilliSeconds, mode, e.PreambleFrames, e.IgnoreFrames, e.DeinterlaceFrames);
    } else {
      std::snprintf(line, sizeof line, " %d : %d : %d . %d ( %c )", e.Hours, e.Minutes, e.Seconds, e.MilliSeconds,
                    mode);
    }
  } else if (pattern) {
    std::snprintf(line, sizeof line, " %d ( %c<%d:%d:%d>)", frame, mode, e.PreambleFrames, e.IgnoreFrames,
                  e.DeinterlaceFrames);
  } else {
    std::snprintf(line, sizeof line, " %d  ( %c )", frame, mode);
  }
  return line;
}

// The fraction of a frame is dropped: 0:1:30.500 is 90500 ms, which at 25 frames per second is
// 2262.5 and gives frame 2262. The sum is 64 bits wide because 999 hours are 3,596,400,000 ms,
// more than a signed 32-bit number holds.
int64_t StartFrameFromTime(const SegmentEntry& e, double frameRate) {
  const int64_t total =
      ((static_cast<int64_t>(e.Hours) * 60 + e.Minutes) * 60 + e.Seconds) * 1000 + static_cast<int64_t>(e.MilliSeconds);
  return static_cast<int64_t>(static_cast<double>(total) * (frameRate / 1000.0));
}

// Sets the four time fields from StartFrame, dropping fractions of a millisecond. Frame 2262 at 25
// frames per second is 90480 ms, split into 0 hours, 1 minute, 30 seconds and 480 ms. A time of
// 1:30.500 therefore does not survive the way to a frame and back, which is why only one of the
// two values is ever the source.
void StartTimeFromFrame(SegmentEntry* e, double frameRate) {
  double perMs = frameRate / 1000.0;
  // Kept from the page's history; the filter refuses a frame rate of 0, so it never applies.
  if (perMs == 0) perMs = 0.03;
  int64_t t = static_cast<int64_t>(static_cast<double>(e->StartFrame) / perMs);
  e->Hours = static_cast<int32_t>(t / 3600000);
  t -= static_cast<int64_t>(e->Hours) * 3600000;
  e->Minutes = static_cast<int32_t>(t / 60000);
  t -= static_cast<int64_t>(e->Minutes) * 60000;
  e->Seconds = static_cast<int32_t>(t / 1000);
  t -= static_cast<int64_t>(e->Seconds) * 1000;
  e->MilliSeconds = static_cast<int32_t>(t);
}

}  // namespace settingspage

using namespace settingspage;

CDeinterlaceProperties::CDeinterlaceProperties(IUnknown* pUnk, HRESULT* phr)
    : CFilterPropertyPage(nullptr, pUnk, kSettingsDialogId, kSettingsTitleId, kDescriptionLine | kSetCursorHandled) {
  // Starting values for the time before OnConnect has read the filter's own.
  m_oGlobalPattern = FramePattern{VARIANT_TRUE, 1, 1, 1};
  m_oEditBuffer = SegmentEntry{};
  m_oEditBuffer.OperationMode = MODE_DEINTERLACE_PATTERN;
  if (phr != nullptr) *phr = S_OK;
}

// ---- Connection and the page's values ------------------------------------------------

HRESULT CDeinterlaceProperties::OnConnect(IUnknown* pUnknown) {
  // Both interfaces are required and go into locals first, so a refused connection leaves the
  // page's pointers alone.
  ComPtr<ITMVDeinterlace> control;
  ComPtr<ITMMCommon> common;
  if (FAILED(pUnknown->QueryInterface(IID_ITMVDeinterlace, reinterpret_cast<void**>(control.GetAddressOf()))) ||
      FAILED(pUnknown->QueryInterface(IID_ITMMCommon, reinterpret_cast<void**>(common.GetAddressOf())))) {
    return E_NOINTERFACE;
  }
  m_pDeinterlace = control;
  m_pCommon = common;
  // ISettingsEdit is optional, so the result of its query is not checked. Without it
  // OnApplyChanges writes to the filter directly.
  m_pSettingsEdit.Reset();
  pUnknown->QueryInterface(IID_ISettingsEdit, reinterpret_cast<void**>(m_pSettingsEdit.GetAddressOf()));
  // Needs m_pDeinterlace, set above; without it the load returns at once and the page would keep
  // its old values.
  LoadFromFilter();
  ReadHelpTopicName(pUnknown);
  m_bActive = false;
  return S_OK;
}

// Only the interfaces and the dirty mark go; the values stay in the members until the next
// OnConnect loads over them.
HRESULT CDeinterlaceProperties::OnDisconnect() {
  m_pDeinterlace.Reset();
  m_pCommon.Reset();
  m_pSettingsEdit.Reset();
  m_bDirty = FALSE;
  return S_OK;
}

// Asks the filter each time and remembers the answer, so that without a filter the last known rate
// is still returned.
double CDeinterlaceProperties::FilterFrameRate() {
  if (m_pDeinterlace) m_pDeinterlace->get_FrameRate(&m_dFrameRate);
  return m_dFrameRate;
}

void CDeinterlaceProperties::LoadFromFilter() {
  ITMVDeinterlace* d = m_pDeinterlace.Get();
  if (d == nullptr) return;
  d->get_Enabled(&m_bEnabled);
  d->get_Even(&m_bEven);
  d->get_MergeFields(&m_bMergeFields);
  d->get_DoubleFrameRate(&m_bDoubleFrameRate);
  d->get_StartWithEvenFrame(&m_bStartWithEvenFrame);
  d->get_AutoDeinterlace(&m_bAutoDeinterlace);
  d->get_AutoDeinterlaceSensitivity(&m_dSensitivity);
  // The text is kept beside the number because the user edits the text; it is parsed only on
  // apply.
  m_strSensitivity = FormatSensitivity(m_dSensitivity);
  LONG preamble = 0, noDeint = 0, deint = 0;
  VARIANT_BOOL deintPreamble = VARIANT_FALSE;
  if (SUCCEEDED(d->GetGlobalPattern(&preamble, &noDeint, &deint, &deintPreamble))) {
    m_oGlobalPattern = FramePattern{deintPreamble, preamble, noDeint, deint};
  }
  d->get_EnableGlobalPattern(&m_bEnableGlobalPattern);
  // Must be read before the segments, since InsertEntry decides by the format which start value it
  // keeps and which it recomputes.
  d->get_SegmentsTimeFormat(&m_eTimeFormat);
  LONG count = 0;
  if (SUCCEEDED(d->get_SegmentsCount(&count))) m_lFilterSegments = count;
  d->get_FrameRate(&m_dFrameRate);
  m_vSegments.clear();
  for (int32_t i = 0; i < m_lFilterSegments; ++i) {
    SegmentEntry e;
    d->GetSegmentOperationMode(i, &e.OperationMode);
    LONG h = 0, m = 0, s = 0, ms = 0;
    // A start that cannot be read counts as zero, so a half-filled time does not get into the
    // list.
    if (FAILED(d->GetSegmentStartTime(i, &h, &m, &s, &ms))) h = m = s = ms = 0;
    e.Hours = h;
    e.Minutes = m;
    e.Seconds = s;
    e.MilliSeconds = ms;
    LONGLONG frame = 0;
    if (FAILED(d->GetSegmentStartFrame(i, &frame))) frame = 0;
    e.StartFrame = frame;
    LONG p = 0, ig = 0, de = 0;
    VARIANT_BOOL dp = VARIANT_TRUE;
    if (SUCCEEDED(d->GetSegmentPattern(i, &p, &ig, &de, &dp))) {
      e.PreambleFrames = p;
      e.IgnoreFrames = ig;
      e.DeinterlaceFrames = de;
      e.DeintPreamble = dp;
    }
    LONG data = 0;
    if (SUCCEEDED(d->GetSegmentData(i, &data))) e.SegmentData = data;
    // Inserting instead of copying also brings the two start values into line and numbers the
    // entry.
    InsertEntry(i, e);
  }
}

// The single way into m_vSegments. The start value of the current format is taken as given and the
// other is computed from it, so an entry always holds both and the format can be switched without
// touching the entries. The caller's record is not changed.
void CDeinterlaceProperties::InsertEntry(int index, const SegmentEntry& record) {
  const double rate = FilterFrameRate();
  SegmentEntry e = record;
  if (IsTimeFormat()) {
    e.StartFrame = StartFrameFromTime(e, rate);
  } else {
    StartTimeFromFrame(&e, rate);
  }
  // An index outside the list appends.
  if (index < 0 || static_cast<size_t>(index) > m_vSegments.size()) index = static_cast<int>(m_vSegments.size());
  m_vSegments.insert(m_vSegments.begin() + index, e);
  RenumberEntries();
}

// Index has to equal the position in the vector, because OnApplyChanges passes it to the filter as
// the segment's index. Hence the call after each insertion or removal.
void CDeinterlaceProperties::RenumberEntries() {
  for (size_t i = 0; i < m_vSegments.size(); ++i) m_vSegments[i].Index = static_cast<int32_t>(i);
}

// Drops the page's unsaved edits in favour of the filter's current values. It also works without a
// dialog, in which case only the members are refreshed.
void CDeinterlaceProperties::Reload() {
  m_vSegments.clear();
  if (m_Dlg != nullptr) SendDlgItemMessageA(m_Dlg, kList, LB_RESETCONTENT, 0, 0);
  m_lLineCount = 0;
  LoadFromFilter();
  if (m_Dlg != nullptr) FillControls();
}

// True between a successful import on the import/export page, which sets this state on the filter,
// and the moment this page takes the values over. Without a filter, or when the call fails,
// nothing is pending.
bool CDeinterlaceProperties::ImportPending() const {
  VARIANT_BOOL imported = VARIANT_FALSE;
  return m_pDeinterlace && SUCCEEDED(m_pDeinterlace->get_DeinterlaceSettingsImportState(&imported)) &&
         imported != VARIANT_FALSE;
}

// S_OK means dirty and S_FALSE means clean. A pending import counts as dirty even if this page has
// not been shown since.
HRESULT CDeinterlaceProperties::IsPageDirty() { return m_bDirty || ImportPending() ? S_OK : S_FALSE; }

HRESULT CDeinterlaceProperties::Apply() {
  // Imported settings not yet committed are a change of the page's.
  if (ImportPending()) m_bDirty = TRUE;
  return CFilterPropertyPage::Apply();
}

// ---- Activation ------------------------------------------------------------------------

HRESULT CDeinterlaceProperties::OnActivate() {
  // Filling the controls below makes them send notifications; while this is false OnPageMessage
  // does not take them for user input.
  m_bActive = false;
  if (ImportPending()) {
    if (m_pPageSite != nullptr) m_pPageSite->OnStatusChange(PROPPAGESTATUS_VALIDATE);
    Reload();
    // Cleared once the values are loaded. If it stayed set, the next activation would load the
    // filter's values again, over whatever the user had edited since.
    m_pDeinterlace->put_DeinterlaceSettingsImportState(VARIANT_FALSE);
    // The imported values are the page's now, still to be committed.
    MarkDirty();
  } else if (!m_bApplied && m_pPageSite != nullptr) {
    // OnApplyChanges sets m_bApplied when it succeeds; as long as it is false the site is told on
    // activation that there is something to apply.
    m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
  }
  FillControls();
  // The order counts: this call restores the selection and shows its segment, and
  // SegmentEnableRules then reads the selection and the mode button.
  EnableTimeSelectionRule();
  SegmentEnableRules();
  AttachHelpHook();
  m_bActive = true;
  return S_OK;
}

void CDeinterlaceProperties::FillControls() {
  if (m_Dlg == nullptr) return;
  // The earlier state is saved and put back, so a call from inside another update does not end
  // that update too soon.
  const bool wasUpdating = m_bUpdating;
  m_bUpdating = true;
  CheckDlgButton(m_Dlg, kEnable, m_bEnabled ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(m_Dlg, kEven, m_bEven ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(m_Dlg, kMerge, m_bMergeFields ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(m_Dlg, kDoubleRate, m_bDoubleFrameRate ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(m_Dlg, kEvenFrame, m_bStartWithEvenFrame ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(m_Dlg, kGlobalEnable, m_bEnableGlobalPattern ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(m_Dlg, kAuto, m_bAutoDeinterlace ? BST_CHECKED : BST_UNCHECKED);
  // Setting the text sends EN_CHANGE at once, which OnCommand ignores only because m_bUpdating is
  // set.
  SetText(kSensitivity, m_strSensitivity);
  CheckRadioButton(m_Dlg, kGlobalPreambleOn, kGlobalPreambleOff,
                   m_oGlobalPattern.DeintPreamble ? kGlobalPreambleOn : kGlobalPreambleOff);
  SetDlgItemInt(m_Dlg, kGlobalPreamble, static_cast<UINT>(m_oGlobalPattern.PreambleFrames), TRUE);
  SetDlgItemInt(m_Dlg, kGlobalNoDeint, static_cast<UINT>(m_oGlobalPattern.NoDeinterlaceFrames), TRUE);
  SetDlgItemInt(m_Dlg, kGlobalDeint, static_cast<UINT>(m_oGlobalPattern.DeinterlaceFrames), TRUE);
  for (int id : {kGlobalPreamble, kGlobalNoDeint, kGlobalDeint, kGlobalPreambleOn, kGlobalPreambleOff}) {
    Enable(id, m_bEnableGlobalPattern != VARIANT_FALSE);
  }
  // The combo and the start label follow the page's format, which an import may have changed.
  SendDlgItemMessageA(m_Dlg, kFormatCombo, CB_SETCURSEL, IsTimeFormat() ? kTimeFormatItem : kFrameFormatItem, 0);
  SetTimeFormatControls();
  SendDlgItemMessageA(m_Dlg, kList, LB_RESETCONTENT, 0, 0);
  for (const SegmentEntry& e : m_vSegments) {
    SendDlgItemMessageA(m_Dlg, kList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(SegmentLine(e, m_eTimeFormat).c_str()));
  }
  // The empty line lets the user select the place after the last segment, where AddSegment then
  // appends.
  SendDlgItemMessageA(m_Dlg, kList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(""));
  m_lLineCount = static_cast<int>(m_vSegments.size());
  // Resetting the list has removed the selection. Setting it from code sends no LBN_SELCHANGE, so
  // the fields are filled by the explicit ShowSegment below.
  SendDlgItemMessageA(m_Dlg, kList, LB_SETCURSEL, static_cast<WPARAM>(m_lSavedSelection), 0);
  m_bUpdating = wasUpdating;
  if (m_lSavedSelection != m_lLineCount) ShowSegment(m_lSavedSelection);
  // Comes last because it reads the state of the global pattern box set above, and because it
  // narrows the enabling done there: with deinterlacing off or the rate doubled, the pattern
  // fields are disabled even if the box is checked.
  MainEnableRules();
}

// Showing the page counts as an activation, so settings imported on another page while this one
// was hidden are picked up here. Hiding or minimising does not.
HRESULT CDeinterlaceProperties::Show(UINT nCmdShow) {
  const HRESULT hr = CFilterPropertyPage::Show(nCmdShow);
  if (SUCCEEDED(hr) && nCmdShow != SW_HIDE && nCmdShow != SW_MINIMIZE) OnActivate();
  return hr;
}

HRESULT CDeinterlaceProperties::OnDeactivate() {
  // Only the list box is emptied. The segments stay in m_vSegments, and FillControls builds the
  // lines again from them.
  if (m_Dlg != nullptr) SendDlgItemMessageA(m_Dlg, kList, LB_RESETCONTENT, 0, 0);
  m_lLineCount = 0;
  RemoveHelpHook();
  m_bActive = false;
  return S_OK;
}

// ---- Apply -----------------------------------------------------------------------------

HRESULT CDeinterlaceProperties::Box(UINT textId, const std::string& first, const std::string& second) {
  const std::string format = LoadText(textId);
  // The first call only measures the text, the second writes it. The size + 1 is allowed because a
  // std::string keeps room for its terminating zero. An argument the format does not use is
  // ignored, so messages with one value pass an empty second string.
  const int n = std::snprintf(nullptr, 0, format.c_str(), first.c_str(), second.c_str());
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  std::snprintf(text.data(), text.size() + 1, format.c_str(), first.c_str(), second.c_str());
  MessageBoxA(m_Dlg, text.c_str(), m_szHelpTopicName, MB_OK);
  return S_OK;
}

// Common exit for a failed call in OnApplyChanges: names the call and its result to the user and
// keeps the page dirty, so that the apply can be repeated.
HRESULT CDeinterlaceProperties::ApplyFailed(const char* call, HRESULT hr) {
  Box(kApplyFailedTextId, call, ResultText(hr));
  MarkDirty();
  // A success code that is not S_OK still fails the apply, and the frame must see a failure.
  return FAILED(hr) ? hr : E_FAIL;
}

HRESULT CDeinterlaceProperties::OnApplyChanges() {
  if (!m_pDeinterlace) return S_FALSE;
  double sensitivity = 0;
  // Checked before the first call to the filter, so invalid text stops the apply with nothing
  // written.
  if (!ParseSensitivity(m_strSensitivity, &sensitivity)) {
    MessageBoxA(m_Dlg, LoadText(kSensitivityInvalidTextId).c_str(), m_szHelpTopicName, MB_OK);
    // The apply can run while the page is hidden; focus and selection move to the field only when
    // the user can see it. The range 0 to -1 selects the whole text.
    if (m_Dlg != nullptr && IsWindowVisible(m_Dlg)) {
      SendDlgItemMessageA(m_Dlg, kSensitivity, EM_SETSEL, 0, -1);
      SetFocus(GetDlgItem(m_Dlg, kSensitivity));
    }
    MarkDirty();
    return E_FAIL;
  }
  m_dSensitivity = sensitivity;
  // Brings the text into the page's own form, so "0.5" becomes "0.500" in the field.
  m_strSensitivity = FormatSensitivity(sensitivity);
  if (m_Dlg != nullptr) {
    m_bUpdating = true;
    SetText(kSensitivity, m_strSensitivity);
    m_bUpdating = false;
  }
  // The import has already changed the filter, while the page may still hold the older values.
  // Without this reload the calls below would write those over the imported settings.
  if (ImportPending()) {
    Reload();
    m_pDeinterlace->put_DeinterlaceSettingsImportState(VARIANT_FALSE);
  }

  // Every call on a scratch copy of the filter's settings, published at once by the commit;
  // a filter without the edit takes the calls itself.
  ComPtr<ISettingsEdit> editor = m_pSettingsEdit;
  ComPtr<ITMVDeinterlace> edit;
  if (editor) {
    const HRESULT hr = editor->BeginEdit(edit.GetAddressOf());
    // Any code but S_OK ends the apply, here and in the steps below, even a success code such as
    // S_FALSE.
    if (hr != S_OK) return ApplyFailed("BeginEdit", hr);
  } else {
    edit = m_pDeinterlace;
  }
  ITMVDeinterlace* d = edit.Get();
  const char* failed = nullptr;
  HRESULT hr = S_OK;
  // Records the first call that does not return S_OK. The steps are joined by && and the loops
  // test ok, so no further call is made after a failure, and failed and hr still describe that
  // one.
  auto step = [&](const char* call, HRESULT result) {
    if (result == S_OK) return true;
    failed = call;
    hr = result;
    return false;
  };
  const FramePattern& g = m_oGlobalPattern;
  bool ok = step("put_Enabled", d->put_Enabled(m_bEnabled)) && step("put_Even", d->put_Even(m_bEven)) &&
            step("put_MergeFields", d->put_MergeFields(m_bMergeFields)) &&
            step("put_DoubleFrameRate", d->put_DoubleFrameRate(m_bDoubleFrameRate)) &&
            step("put_StartWithEvenFrame", d->put_StartWithEvenFrame(m_bStartWithEvenFrame)) &&
            step("put_AutoDeinterlace", d->put_AutoDeinterlace(m_bAutoDeinterlace)) &&
            step("put_AutoDeinterlaceSensitivity", d->put_AutoDeinterlaceSensitivity(m_dSensitivity)) &&
            step("put_EnableGlobalPattern", d->put_EnableGlobalPattern(m_bEnableGlobalPattern)) &&
            step("SetGlobalPattern",
                 d->SetGlobalPattern(g.PreambleFrames, g.NoDeinterlaceFrames, g.DeinterlaceFrames, g.DeintPreamble)) &&
            step("put_SegmentsTimeFormat", d->put_SegmentsTimeFormat(m_eTimeFormat));
  LONG count = 0;
  ok = ok && step("get_SegmentsCount", d->get_SegmentsCount(&count));
  // The segments are not compared with the page's: the old ones are all removed from the front and
  // the list is built anew. With three segments RemoveSegment(0) is called three times.
  for (LONG i = 0; ok && i < count; ++i) ok = step("RemoveSegment", d->RemoveSegment(0));
  for (size_t i = 0; ok && i < m_vSegments.size(); ++i) {
    const SegmentEntry& e = m_vSegments[i];
    // A segment has to be added before its values can be set. Only the start value of the current
    // format is sent, as the other one is merely derived from it.
    ok = step("AddSegment", d->AddSegment(e.Index)) &&
         step("SetSegmentOperationMode", d->SetSegmentOperationMode(e.Index, e.OperationMode)) &&
         step("SetSegmentPattern",
              d->SetSegmentPattern(e.Index, e.PreambleFrames, e.IgnoreFrames, e.DeinterlaceFrames, e.DeintPreamble)) &&
         step("SetSegmentData", d->SetSegmentData(e.Index, e.SegmentData)) &&
         (IsTimeFormat() ? step("SetSegmentStartTime",
                                d->SetSegmentStartTime(e.Index, e.Hours, e.Minutes, e.Seconds, e.MilliSeconds))
                         : step("SetSegmentStartFrame", d->SetSegmentStartFrame(e.Index, e.StartFrame)));
  }
  if (!ok) return ApplyFailed(failed, hr);
  if (editor) {
    // With an editor the filter's live settings have not been touched until this point; a failure
    // in the steps above leaves them as they were.
    hr = editor->CommitEdit(d);
    if (hr != S_OK) return ApplyFailed("CommitEdit", hr);
  }
  // Goes to the filter itself and must follow CommitEdit, because the settings have to be
  // published before they can be saved.
  hr = m_pCommon->CommitSettings();
  if (hr != S_OK) {
    // By now all the calls that set values have succeeded and only this last one failed, hence a
    // message of its own. The page stays dirty so that another apply tries again.
    Box(kSaveFailedTextId, ResultText(hr), std::string());
    MarkDirty();
    return FAILED(hr) ? hr : E_FAIL;
  }
  m_lFilterSegments = static_cast<int32_t>(m_vSegments.size());
  m_bApplied = true;
  return S_OK;
}

// ---- Messages ----------------------------------------------------------------------------

INT_PTR CDeinterlaceProperties::OnPageMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_INITDIALOG) {
    // Keeps the field within the length that OnCommand reads back and ParseSensitivity looks at.
    SendDlgItemMessageA(hwnd, kSensitivity, EM_SETLIMITTEXT, kSensitivityTextSize, 0);
    SendDlgItemMessageA(hwnd, kFormatCombo, CB_ADDSTRING, 0,
                        reinterpret_cast<LPARAM>(LoadText(kTimeFormatItemId).c_str()));
    SendDlgItemMessageA(hwnd, kFormatCombo, CB_ADDSTRING, 0,
                        reinterpret_cast<LPARAM>(LoadText(kFrameFormatItemId).c_str()));
    SendDlgItemMessageA(hwnd, kFormatCombo, CB_SETCURSEL, IsTimeFormat() ? kTimeFormatItem : kFrameFormatItem, 0);
  } else if (uMsg == WM_COMMAND && m_bActive) {
    // The command still goes on to the base class afterwards.
    OnCommand(LOWORD(wParam), HIWORD(wParam));
  }
  return CFilterPropertyPage::OnPageMessage(hwnd, uMsg, wParam, lParam);
}

void CDeinterlaceProperties::OnCommand(int id, WORD code) {
  // Can be -1 without a selection, or the position of the empty line, so the cases below use it as
  // an index only after IsSegment has accepted it.
  const int s = Selection();
  const bool clicked = code == BN_CLICKED;
  const bool changed = code == EN_CHANGE;
  switch (id) {
    case kFormatCombo:
      if (code != CBN_SELCHANGE) return;
      m_eTimeFormat = SendDlgItemMessageA(m_Dlg, kFormatCombo, CB_GETCURSEL, 0, 0) == kTimeFormatItem
                          ? SEGMENT_TIME_FORMAT_TIME
                          : SEGMENT_TIME_FORMAT_FRAME;
      // Entries hold both start values, so a change of format only redraws: the label, the enabled
      // fields, the lines and the shown start.
      SetTimeFormatControls();
      SegmentEnableRules();
      RewriteAllLines();
      // RewriteLine selects each line it rewrites, so the user's selection has to be set again.
      SendDlgItemMessageA(m_Dlg, kList, LB_SETCURSEL, static_cast<WPARAM>(s), 0);
      ShowSegment(s);
      MarkDirty();
      return;
    case kEnable:
      if (!clicked || m_bUpdating) return;
      m_bEnabled = AsBool(IsChecked(kEnable));
      MainEnableRules();
      // Switching off stores the list selection and switching on brings it back.
      // SegmentEnableRules depends on that selection and follows.
      EnableTimeSelectionRule();
      SegmentEnableRules();
      MarkDirty();
      return;
    case kEven:
      if (!clicked) return;
      m_bEven = AsBool(IsChecked(kEven));
      MarkDirty();
      return;
    case kDoubleRate:
      if (!clicked) return;
      m_bDoubleFrameRate = AsBool(IsChecked(kDoubleRate));
      MainEnableRules();
      // The segment controls depend on this box too: they are unavailable while the rate is
      // doubled.
      SegmentEnableRules();
      MarkDirty();
      return;
    case kEvenFrame:
      if (!clicked) return;
      m_bStartWithEvenFrame = AsBool(IsChecked(kEvenFrame));
      MarkDirty();
      return;
    case kAuto:
      if (!clicked) return;
      m_bAutoDeinterlace = AsBool(IsChecked(kAuto));
      MainEnableRules();
      MarkDirty();
      return;
    case kMerge:
      if (!clicked) return;
      m_bMergeFields = AsBool(IsChecked(kMerge));
      MainEnableRules();
      MarkDirty();
      return;
    case kSensitivity:
      // The page's own write-backs are not a change.
      if (!changed || m_bUpdating) return;
      m_strSensitivity = Text(kSensitivity, kSensitivityTextSize);
      MarkDirty();
      return;
    case kGlobalEnable:
      if (!clicked) return;
      m_bEnableGlobalPattern = AsBool(IsChecked(kGlobalEnable));
      for (int c : {kGlobalPreamble, kGlobalNoDeint, kGlobalDeint, kGlobalPreambleOn, kGlobalPreambleOff}) {
        Enable(c, m_bEnableGlobalPattern != VARIANT_FALSE);
      }
      MarkDirty();
      return;
    case kGlobalPreambleOn:
    case kGlobalPreambleOff:
      if (!clicked) return;
      m_oGlobalPattern.DeintPreamble = AsBool(id == kGlobalPreambleOn);
      MarkDirty();
      return;
    case kGlobalPreamble:
    case kGlobalNoDeint:
    case kGlobalDeint:
      if (!changed || m_bUpdating) return;
      // A change in one of the three fields reads them all; ReadBounded corrects a field whose
      // number is too large.
      m_oGlobalPattern.PreambleFrames = ReadBounded(kGlobalPreamble, kLargestCount);
      m_oGlobalPattern.NoDeinterlaceFrames = ReadBounded(kGlobalNoDeint, kLargestCount);
      m_oGlobalPattern.DeinterlaceFrames = ReadBounded(kGlobalDeint, kLargestCount);
      MarkDirty();
      return;
    case kList:
      if (code != LBN_SELCHANGE) return;
      if (IsSegment(s)) {
        ShowSegment(s);
        // Only real segments are remembered; the empty line leaves the saved selection as it is.
        m_lSavedSelection = s;
      }
      SegmentEnableRules();
      return;
    case kAdd:
      if (clicked) AddSegment();
      return;
    case kRemove:
      if (!clicked) return;
      if (IsSegment(s)) {
        m_vSegments.erase(m_vSegments.begin() + s);
        RenumberEntries();
        SendDlgItemMessageA(m_Dlg, kList, LB_DELETESTRING, static_cast<WPARAM>(s), 0);
        --m_lLineCount;
        SendDlgItemMessageA(m_Dlg, kList, LB_SETCURSEL, static_cast<WPARAM>(s), 0);
        m_lSavedSelection = s;
        ShowSegment(s);
        MarkDirty();
      }
      SegmentEnableRules();
      return;
    case kUp:
    case kDown: {
      if (!clicked) return;
      const int to = id == kUp ? s - 1 : s + 1;
      // The neighbour must be a segment as well, so the first one cannot move up and the last one
      // cannot trade places with the empty line.
      if (IsSegment(s) && IsSegment(to)) {
        SwapEntries(s, to);
        RewriteLine(s);
        RewriteLine(to);
        SendDlgItemMessageA(m_Dlg, kList, LB_SETCURSEL, static_cast<WPARAM>(to), 0);
        ShowSegment(to);
        m_lSavedSelection = to;
        MarkDirty();
      }
      SegmentEnableRules();
      return;
    }
    case kModeNone:
    case kModeAll:
    case kModePattern: {
      if (!clicked || m_bUpdating) return;
      // Without a selected segment the choice goes into the edit buffer only.
      m_oEditBuffer.OperationMode =
          id == kModeNone ? MODE_NO_DEINTERLACE : (id == kModeAll ? MODE_DEINTERLACE_ALL : MODE_DEINTERLACE_PATTERN);
      EnableSegmentPattern(id == kModePattern);
      if (IsSegment(s)) {
        m_vSegments[static_cast<size_t>(s)].OperationMode = m_oEditBuffer.OperationMode;
        RewriteLine(s);
        MarkDirty();
      }
      return;
    }
    case kPreambleOn:
    case kPreambleOff:
      if (!clicked || m_bUpdating) return;
      m_oEditBuffer.DeintPreamble = AsBool(id == kPreambleOn);
      if (IsSegment(s)) {
        SegmentEntry& e = m_vSegments[static_cast<size_t>(s)];
        e.DeintPreamble = m_oEditBuffer.DeintPreamble;
        e.PreambleFrames = m_oEditBuffer.PreambleFrames;
        e.IgnoreFrames = m_oEditBuffer.IgnoreFrames;
        e.DeinterlaceFrames = m_oEditBuffer.DeinterlaceFrames;
        MarkDirty();
      }
      return;
    case kPreamble:
    case kIgnore:
    case kDeint:
      if (!changed || m_bUpdating) return;
      m_oEditBuffer.PreambleFrames = ReadBounded(kPreamble, kLargestCount);
      m_oEditBuffer.IgnoreFrames = ReadBounded(kIgnore, kLargestCount);
      m_oEditBuffer.DeinterlaceFrames = ReadBounded(kDeint, kLargestCount);
      if (IsSegment(s)) {
        SegmentEntry& e = m_vSegments[static_cast<size_t>(s)];
        // All four values are copied, not just the one that changed. For a segment that had no
        // pattern mode the fields show the global pattern, so the entry has to take over what the
        // user sees.
        e.DeintPreamble = m_oEditBuffer.DeintPreamble;
        e.PreambleFrames = m_oEditBuffer.PreambleFrames;
        e.IgnoreFrames = m_oEditBuffer.IgnoreFrames;
        e.DeinterlaceFrames = m_oEditBuffer.DeinterlaceFrames;
        RewriteLine(s);
        MarkDirty();
      }
      return;
    case kHours:
    case kMinutes:
    case kSeconds:
    case kStartLast: {
      if (!changed || m_bUpdating) return;
      // This field has two meanings: milliseconds in time format, the start frame in frame format.
      if (id == kStartLast && !IsTimeFormat()) {
        // The start frame: 0 to the largest the filter takes, whatever was typed or pasted.
        const std::string text = Text(kStartLast, 99);
        size_t i = 0;
        while (i < text.size() && text[i] == ' ') ++i;
        int64_t frame = 0;
        bool corrected = false;
        if (i < text.size() && text[i] == '-') {
          // A negative number becomes 0 and the field is rewritten: "-5" turns into "0".
          corrected = true;
        } else if (!ReadDigits(text, static_cast<int64_t>(SegmentEntry::kMaxStartFrame), &frame, &corrected)) {
          // Text without a digit counts as 0, but the field is not rewritten, so the user can
          // empty it before typing a new number.
          frame = 0;
        }
        if (corrected) {
          m_bUpdating = true;
          SetText(kStartLast, std::to_string(frame));
          // Plain false is right here, since the case returns at its top when an update is already
          // running.
          m_bUpdating = false;
        }
        m_oEditBuffer.StartFrame = frame;
        if (IsSegment(s)) {
          SegmentEntry& e = m_vSegments[static_cast<size_t>(s)];
          e.StartFrame = frame;
          // Keeps the derived time in line with the new frame, ready for a switch to time format.
          StartTimeFromFrame(&e, m_dFrameRate);
          RewriteLine(s);
          MarkDirty();
        }
        return;
      }
      // Numbers above the limits are cut to them and shown that way: 75 minutes become 59. Nothing
      // carries over into the hours.
      m_oEditBuffer.Hours = ReadBounded(kHours, 999);
      m_oEditBuffer.Minutes = ReadBounded(kMinutes, 59);
      m_oEditBuffer.Seconds = ReadBounded(kSeconds, 59);
      m_oEditBuffer.MilliSeconds = ReadBounded(kStartLast, 999);
      if (IsSegment(s)) {
        SegmentEntry& e = m_vSegments[static_cast<size_t>(s)];
        e.Hours = m_oEditBuffer.Hours;
        e.Minutes = m_oEditBuffer.Minutes;
        e.Seconds = m_oEditBuffer.Seconds;
        e.MilliSeconds = m_oEditBuffer.MilliSeconds;
        e.StartFrame = StartFrameFromTime(e, FilterFrameRate());
        RewriteLine(s);
        MarkDirty();
      }
      return;
    }
    default: return;
  }
}

// ---- Segments ----------------------------------------------------------------------------

int CDeinterlaceProperties::Selection() const {
  // -1 is also what the list box answers when no line is selected.
  if (m_Dlg == nullptr) return -1;
  return static_cast<int>(SendDlgItemMessageA(m_Dlg, kList, LB_GETCURSEL, 0, 0));
}

void CDeinterlaceProperties::AddSegment() {
  // The new segment starts as a copy of the selected one, else of the last one; the first segment
  // of an empty list takes the global pattern. With segments A and B and B selected, the copy
  // lands at position 1 and B moves to 2; on the empty line it lands at 2.
  const int s = Selection();
  const int n = m_lLineCount;
  SegmentEntry buffer;
  const bool inList = IsSegment(s);
  if (inList) {
    buffer = m_vSegments[static_cast<size_t>(s)];
  } else if (n > 0) {
    buffer = m_vSegments[static_cast<size_t>(n - 1)];
  } else {
    buffer = SegmentEntry{};
    buffer.DeintPreamble = m_oGlobalPattern.DeintPreamble;
    buffer.PreambleFrames = m_oGlobalPattern.PreambleFrames;
    buffer.IgnoreFrames = m_oGlobalPattern.NoDeinterlaceFrames;
    buffer.DeinterlaceFrames = m_oGlobalPattern.DeinterlaceFrames;
    buffer.OperationMode = MODE_DEINTERLACE_PATTERN;
  }
  m_oEditBuffer = buffer;
  // With a segment selected the copy goes in front of it; otherwise it follows the last one,
  // before the empty line.
  const int at = inList ? s : n;
  // A blank line goes in first as a placeholder. RewriteLine needs the line, the raised count and
  // the entry to exist, and then gives the line its text.
  SendDlgItemMessageA(m_Dlg, kList, LB_INSERTSTRING, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(""));
  ++m_lLineCount;
  InsertEntry(at, buffer);
  RewriteLine(at);
  SendDlgItemMessageA(m_Dlg, kList, LB_SETCURSEL, static_cast<WPARAM>(at), 0);
  m_lSavedSelection = at;
  ShowSegment(at);
  SegmentEnableRules();
  MarkDirty();
}

// Both entries are copied first because the first replacement overwrites one of them. Each erase
// is followed by an insert at the same place, so the length is restored and the other position
// stays valid: A B C with 1 and 2 swapped goes through A C C to A C B.
void CDeinterlaceProperties::SwapEntries(int a, int b) {
  // Each copy goes through the insert step, so its second start value follows the format.
  const SegmentEntry oldA = m_vSegments[static_cast<size_t>(a)];
  const SegmentEntry oldB = m_vSegments[static_cast<size_t>(b)];
  m_vSegments.erase(m_vSegments.begin() + a);
  InsertEntry(a, oldB);
  m_vSegments.erase(m_vSegments.begin() + b);
  InsertEntry(b, oldA);
}

void CDeinterlaceProperties::RewriteLine(int p) {
  if (p < 0 || p >= m_lLineCount || static_cast<size_t>(p) >= m_vSegments.size()) return;
  const std::string line = SegmentLine(m_vSegments[static_cast<size_t>(p)], m_eTimeFormat);
  // A list box has no message to change a line's text, so the line is deleted and inserted again.
  // That loses its selection, so p is selected afterwards; callers that want another line set it
  // themselves.
  SendDlgItemMessageA(m_Dlg, kList, LB_DELETESTRING, static_cast<WPARAM>(p), 0);
  SendDlgItemMessageA(m_Dlg, kList, LB_INSERTSTRING, static_cast<WPARAM>(p), reinterpret_cast<LPARAM>(line.c_str()));
  SendDlgItemMessageA(m_Dlg, kList, LB_SETCURSEL, static_cast<WPARAM>(p), 0);
}

void CDeinterlaceProperties::RewriteAllLines() {
  for (int p = 0; p < m_lLineCount; ++p) RewriteLine(p);
}

void CDeinterlaceProperties::SetTimeFormatControls() {
  SetText(kStartLabel, LoadText(IsTimeFormat() ? kStartTimeLabelId : kStartFrameLabelId));
}

// Shows the segment at s in the fields and makes m_oEditBuffer match them. For a position that is
// no segment it shows the values a new segment could start with. The fields' change notifications
// are held off throughout, so showing a segment does not edit it.
void CDeinterlaceProperties::ShowSegment(int s) {
  if (m_Dlg == nullptr) return;
  const bool wasUpdating = m_bUpdating;
  m_bUpdating = true;
  const FramePattern& g = m_oGlobalPattern;
  auto showCounts = [&](int32_t preamble, int32_t ignore, int32_t deint, VARIANT_BOOL deintPreamble) {
    SetDlgItemInt(m_Dlg, kPreamble, static_cast<UINT>(preamble), TRUE);
    SetDlgItemInt(m_Dlg, kIgnore, static_cast<UINT>(ignore), TRUE);
    SetDlgItemInt(m_Dlg, kDeint, static_cast<UINT>(deint), TRUE);
    CheckRadioButton(m_Dlg, kPreambleOn, kPreambleOff, deintPreamble ? kPreambleOn : kPreambleOff);
  };
  auto showStart = [&](const SegmentEntry& e) {
    if (IsTimeFormat()) {
      SetDlgItemInt(m_Dlg, kHours, static_cast<UINT>(e.Hours), TRUE);
      SetDlgItemInt(m_Dlg, kMinutes, static_cast<UINT>(e.Minutes), TRUE);
      SetDlgItemInt(m_Dlg, kSeconds, static_cast<UINT>(e.Seconds), TRUE);
      SetDlgItemInt(m_Dlg, kStartLast, static_cast<UINT>(e.MilliSeconds), TRUE);
    } else {
      // The time fields are disabled in frame format and show 0, so that no outdated time stands
      // beside the frame.
      for (int id : {kHours, kMinutes, kSeconds}) SetDlgItemInt(m_Dlg, id, 0, TRUE);
      SetDlgItemInt(m_Dlg, kStartLast, static_cast<UINT>(e.StartFrame), TRUE);
    }
  };
  if (IsSegment(s) && static_cast<size_t>(s) < m_vSegments.size()) {
    const SegmentEntry& e = m_vSegments[static_cast<size_t>(s)];
    if (e.OperationMode == MODE_NO_DEINTERLACE || e.OperationMode == MODE_DEINTERLACE_ALL) {
      EnableSegmentPattern(false);
      CheckRadioButton(m_Dlg, kModeNone, kModePattern, e.OperationMode == MODE_NO_DEINTERLACE ? kModeNone : kModeAll);
      // Segments without a pattern mode show the global pattern in their disabled fields; the
      // counts stored in the entry are left alone.
      showCounts(g.PreambleFrames, g.NoDeinterlaceFrames, g.DeinterlaceFrames, g.DeintPreamble);
    } else if (e.OperationMode == MODE_DEINTERLACE_PATTERN) {
      EnableSegmentPattern(true);
      CheckRadioButton(m_Dlg, kModeNone, kModePattern, kModePattern);
      showCounts(e.PreambleFrames, e.IgnoreFrames, e.DeinterlaceFrames, e.DeintPreamble);
    }
    SetTimeFormatControls();
    for (int id : {kHours, kMinutes, kSeconds}) Enable(id, IsTimeFormat());
    showStart(e);
    // The buffer holds what is shown.
    m_oEditBuffer = e;
    // Reads the mode button, so the buttons above must already be set. In the other two modes the
    // buffer takes the global pattern, which is what the fields show.
    if (IsChecked(kModePattern)) {
      m_oEditBuffer.DeintPreamble = AsBool(IsChecked(kPreambleOn));
    } else {
      m_oEditBuffer.DeintPreamble = g.DeintPreamble;
      m_oEditBuffer.PreambleFrames = g.PreambleFrames;
      m_oEditBuffer.IgnoreFrames = g.NoDeinterlaceFrames;
      m_oEditBuffer.DeinterlaceFrames = g.DeinterlaceFrames;
    }
    if (IsTimeFormat()) {
      // The start value that is not on display is cleared in the buffer only; the entry keeps
      // both.
      m_oEditBuffer.StartFrame = 0;
    } else {
      m_oEditBuffer.Hours = m_oEditBuffer.Minutes = m_oEditBuffer.Seconds = 0;
    }
  } else {
    if (s < 1 || m_vSegments.empty()) {
      m_oEditBuffer = SegmentEntry{};
      m_oEditBuffer.DeintPreamble = g.DeintPreamble;
      m_oEditBuffer.PreambleFrames = g.PreambleFrames;
      m_oEditBuffer.IgnoreFrames = g.NoDeinterlaceFrames;
      m_oEditBuffer.DeinterlaceFrames = g.DeinterlaceFrames;
      m_oEditBuffer.OperationMode = MODE_DEINTERLACE_PATTERN;
    } else {
      // On the empty line the fields show the last segment, the one AddSegment copies from there.
      m_oEditBuffer = m_vSegments.back();
    }
    CheckRadioButton(m_Dlg, kModeNone, kModePattern, kModePattern);
    showCounts(m_oEditBuffer.PreambleFrames, m_oEditBuffer.IgnoreFrames, m_oEditBuffer.DeinterlaceFrames,
               m_oEditBuffer.DeintPreamble);
    showStart(m_oEditBuffer);
  }
  m_bUpdating = wasUpdating;
}

// ---- Enable rules --------------------------------------------------------------------------

void CDeinterlaceProperties::MainEnableRules() {
  // Doubling the rate excludes choosing the field, merging and the global pattern, and merging
  // excludes choosing the field. Starting with the even frame is available only while the rate is
  // doubled.
  const bool e = m_bEnabled != VARIANT_FALSE;
  const bool d = m_bDoubleFrameRate != VARIANT_FALSE;
  const bool m = m_bMergeFields != VARIANT_FALSE;
  const bool a = m_bAutoDeinterlace != VARIANT_FALSE;
  // Taken from the check box and not from the member, so the box has to be up to date before this
  // runs.
  const bool g = IsChecked(kGlobalEnable);
  Enable(kDoubleRate, e);
  Enable(kAuto, e);
  Enable(kEven, e && !d && !m);
  Enable(kMerge, e && !d);
  Enable(kGlobalEnable, e && !d);
  Enable(kEvenFrame, e && d);
  Enable(kSensitivity, e && a);
  Enable(kSensitivityLabel, e && a);
  for (int id : {kGlobalPreamble, kGlobalNoDeint, kGlobalDeint, kGlobalPreambleOn, kGlobalPreambleOff}) {
    Enable(id, e && g && !d);
  }
}

void CDeinterlaceProperties::SegmentEnableRules() {
  const int s = Selection();
  const int n = m_lLineCount;
  const bool on = m_bEnabled != VARIANT_FALSE && m_bDoubleFrameRate == VARIANT_FALSE;
  const bool selected = IsSegment(s);
  for (int id : {kAdd, kList, kFormatCombo}) Enable(id, on);
  // The last start field is used in both formats and so does not depend on the format; the other
  // three need time format, see below.
  for (int id : {kRemove, kModeNone, kModeAll, kModePattern, kStartLast}) Enable(id, selected && on);
  Enable(kUp, selected && s != 0 && on);
  // The last segment cannot move down: with three segments the button works for 0 and 1 but not
  // for 2.
  Enable(kDown, selected && s < n - 1 && on);
  for (int id : {kHours, kMinutes, kSeconds}) Enable(id, selected && on && IsTimeFormat());
  // Depends on the mode button, so ShowSegment has to run first when the selection has changed.
  EnableSegmentPattern(selected && on && IsChecked(kModePattern));
}

void CDeinterlaceProperties::EnableSegmentPattern(bool enable) {
  for (int id : {kPreamble, kIgnore, kDeint, kPreambleOn, kPreambleOff}) Enable(id, enable);
}

void CDeinterlaceProperties::EnableTimeSelectionRule() {
  if (m_Dlg == nullptr) return;
  if (m_bEnabled == VARIANT_FALSE) {
    // Kept for the moment deinterlacing is switched on again.
    m_lSavedSelection = Selection();
    return;
  }
  const int n = m_lLineCount;
  int s = m_lSavedSelection;
  // No selection or the empty line falls back to the first segment: a saved 3 with three segments
  // becomes 0. With no segments at all there is nothing to select.
  if (s < 0 || n == 0 || s == n) {
    if (n == 0) return;
    s = 0;
  }
  SendDlgItemMessageA(m_Dlg, kList, LB_SETCURSEL, static_cast<WPARAM>(s), 0);
  ShowSegment(s);
}

// ---- Controls ------------------------------------------------------------------------------

void CDeinterlaceProperties::Enable(int id, bool enable) {
  if (m_Dlg != nullptr) EnableWindow(GetDlgItem(m_Dlg, id), enable ? TRUE : FALSE);
}

bool CDeinterlaceProperties::IsChecked(int id) const {
  // Without a dialog every box counts as unchecked.
  return m_Dlg != nullptr && IsDlgButtonChecked(m_Dlg, id) == BST_CHECKED;
}

void CDeinterlaceProperties::SetText(int id, const std::string& text) {
  if (m_Dlg != nullptr) SetDlgItemTextA(m_Dlg, id, text.c_str());
}

std::string CDeinterlaceProperties::Text(int id, size_t limit) const {
  // One more than the limit, since GetDlgItemText counts the terminating zero in the buffer size;
  // the text is then cut to what was really copied.
  std::string text(limit + 1, '\0');
  if (m_Dlg == nullptr) return std::string();
  const UINT n = GetDlgItemTextA(m_Dlg, id, text.data(), static_cast<int>(limit + 1));
  text.resize(n);
  return text;
}

// Returns a number from 0 to highest. Text without a leading number, such as an empty field or
// "-5", gives 0 and stays as typed; a number that is too large is replaced in the field by
// highest.
int32_t CDeinterlaceProperties::ReadBounded(int id, int32_t highest) {
  const std::string text = Text(id, 99);
  int64_t value = 0;
  bool clamped = false;
  if (!ReadDigits(text, highest, &value, &clamped)) return 0;
  if (clamped) {
    const bool wasUpdating = m_bUpdating;
    // The rewrite sends EN_CHANGE, which would otherwise enter OnCommand again while it is still
    // reading the fields.
    m_bUpdating = true;
    SetText(id, std::to_string(value));
    m_bUpdating = wasUpdating;
  }
  return static_cast<int32_t>(value);
}
