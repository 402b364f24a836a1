#pragma once
// The "Deinterlace Settings" page (dialog 105): a private copy of the main switches, the
// automatic detection and its sensitivity, the global pattern, the segment time format and
// the segment list. Nothing reaches the filter until the page is applied; then every value
// goes through one settings edit, so the streaming filter sees the old settings or the new
// ones and nothing in between, and the settings are committed to the registry.
#include <string>
#include <vector>

#include "control/ITMMCommon.h"
#include "control/ITMVDeinterlace.h"
#include "control/SettingsEdit.h"
#include "engine/DeinterlaceSettings.h"
#include "pages/FilterPropertyPage.h"
#include "platform/com/ComPtr.h"

// What the page's fields and conversions need outside the page too.
namespace settingspage {

// The longest sensitivity text the page keeps and checks.
constexpr size_t kSensitivityTextSize = 32;

// The sensitivity as shown: "%.3f" when that reads back as the same value, else the shortest
// text that does; "." as the decimal separator whatever the locale says.
std::string FormatSensitivity(double value);
// Digits and "." only, read up to the first character that cannot continue the number, and
// between 0.001 and 8.0 inclusive; the locale's separator plays no part.
bool ParseSensitivity(const std::string& text, double* value);

// A segment's list line in the time format given.
std::string SegmentLine(const SegmentEntry& entry, sSEGMENT_TIME_FORMAT format);
// The page's own conversions of a segment start at frameRate frames per second.
int64_t StartFrameFromTime(const SegmentEntry& entry, double frameRate);
void StartTimeFromFrame(SegmentEntry* entry, double frameRate);

}  // namespace settingspage

class CDeinterlaceProperties final : public CFilterPropertyPage {
 public:
  CDeinterlaceProperties(IUnknown* pUnk, HRESULT* phr);

  HRESULT OnConnect(IUnknown* pUnknown) override;
  HRESULT OnDisconnect() override;
  HRESULT OnActivate() override;
  HRESULT OnDeactivate() override;
  HRESULT OnApplyChanges() override;
  // The platform's Show, then the page activated again unless it is hidden.
  HRESULT Show(UINT nCmdShow) override;
  // Dirty too while an import waits to be taken over (the filter's import flag).
  HRESULT IsPageDirty() override;
  HRESULT Apply() override;

 protected:
  INT_PTR OnPageMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  // The page's values from the filter (the load after connecting, the reload after an import).
  void LoadFromFilter();
  // The page's values into the controls, the list filled again.
  void FillControls();
  void Reload();
  bool ImportPending() const;
  // Insert step: the entry at index (appended when outside the list), its second start value
  // recomputed from the one the time format selects at the filter's frame rate now.
  void InsertEntry(int index, const SegmentEntry& record);
  void RenumberEntries();

  void OnCommand(int id, WORD code);
  void AddSegment();
  void SwapEntries(int a, int b);
  void ShowSegment(int s);
  void RewriteLine(int p);
  void RewriteAllLines();
  void SetTimeFormatControls();

  void MainEnableRules();
  void SegmentEnableRules();
  void EnableTimeSelectionRule();
  void EnableSegmentPattern(bool enable);

  int Selection() const;
  bool IsSegment(int s) const { return s >= 0 && s < m_lLineCount; }
  bool IsTimeFormat() const { return m_eTimeFormat == SEGMENT_TIME_FORMAT_TIME; }
  double FilterFrameRate();

  void Enable(int id, bool enable);
  bool IsChecked(int id) const;
  void SetText(int id, const std::string& text);
  std::string Text(int id, size_t limit) const;
  // A non-negative count or time part: the field's digits, above `highest` `highest`,
  // written back when that changed the text.
  int32_t ReadBounded(int id, int32_t highest);

  // The box for a call of the apply that failed; the page stays dirty.
  HRESULT ApplyFailed(const char* call, HRESULT hr);
  HRESULT Box(UINT textId, const std::string& first, const std::string& second);

  ComPtr<ITMVDeinterlace> m_pDeinterlace;
  ComPtr<ITMMCommon> m_pCommon;
  // The connected object's atomic edit; without one the calls go to the control itself.
  ComPtr<ISettingsEdit> m_pSettingsEdit;

  VARIANT_BOOL m_bEnabled = VARIANT_FALSE;
  VARIANT_BOOL m_bEven = VARIANT_FALSE;
  VARIANT_BOOL m_bMergeFields = VARIANT_FALSE;
  VARIANT_BOOL m_bDoubleFrameRate = VARIANT_FALSE;
  VARIANT_BOOL m_bStartWithEvenFrame = VARIANT_FALSE;
  VARIANT_BOOL m_bAutoDeinterlace = VARIANT_FALSE;
  VARIANT_BOOL m_bEnableGlobalPattern = VARIANT_TRUE;
  double m_dSensitivity = 1.0;
  std::string m_strSensitivity;
  FramePattern m_oGlobalPattern;
  sSEGMENT_TIME_FORMAT m_eTimeFormat = SEGMENT_TIME_FORMAT_TIME;
  double m_dFrameRate = 30.0;
  int32_t m_lFilterSegments = 0;
  std::vector<SegmentEntry> m_vSegments;
  SegmentEntry m_oEditBuffer;
  int m_lLineCount = 0;
  int m_lSavedSelection = 0;
  bool m_bActive = false;
  bool m_bUpdating = false;
};
