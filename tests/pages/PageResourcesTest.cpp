// The pages' resources as the module registers them: titles, message texts, and dialog 105's
// controls with their kinds, styles, descriptions and a layout without overlaps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DialogDriver.h"
#include "PageResourceSets.h"
#include "pages/FilterPropertyPage.h"
#include "pages/Resources.h"
#include "platform/com/ComObject.h"
#include "platform/win32/Dialog.h"

namespace {

// The buffer starts zeroed, so an id without a string comes back as an empty string and not as
// stray bytes. Text is cut at 1023 characters, far above the longest one compared here.
std::string String(UINT id) {
  char text[1024] = {};
  LoadStringA(ModuleInstance(), id, text, sizeof text);
  return text;
}

// Answering FALSE leaves each message to the default dialog procedure, so the controls stay as the
// template made them and no page code changes what the tests look at.
INT_PTR Quiet(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// Dialog 105 made under a plain top-level window.
class CSettingsDialog {
 public:
  // The page's template is looked up by its id among the registered resources, so a
  // CPageResourceSets must exist before this runs. If the page can't be made, m_hPage is null, and
  // the tests stop on that before using it.
  CSettingsDialog() {
    // The numbers are dialog units, not pixels: 320 by 340 at the origin. The frame needs
    // WS_VISIBLE because a page shown under a hidden parent would still not be visible.
    static const DialogTemplate frame = {1,       WS_POPUP | WS_VISIBLE, 0, 0,       0, 320, 340,
                                         "Frame", "MS Shell Dlg",        8, nullptr, 0};
    m_hFrame = CreateDialogIndirectParamA(ModuleInstance(), &frame, nullptr, &Quiet, 0);
    m_hPage = CreateDialogParamA(ModuleInstance(), MAKEINTRESOURCEA(kSettingsDialogId), m_hFrame, &Quiet, 0);
    if (m_hPage != nullptr) ShowWindow(m_hPage, SW_SHOW);
  }
  ~CSettingsDialog() {
    // Destroying the frame takes the page under it along, so the page needs no call of its own.
    // IsWindow is also false for a null handle, which covers a frame that was never made.
    if (IsWindow(m_hFrame)) DestroyWindow(m_hFrame);
  }
  HWND Frame() const { return m_hFrame; }
  HWND Page() const { return m_hPage; }

 private:
  HWND m_hFrame = nullptr;
  HWND m_hPage = nullptr;
};

// Shared edges count as inside: a control reaching from 0 to 200 in a page of exactly that width
// passes.
bool Inside(const RECT& inner, const RECT& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}
// Right and bottom edges are exclusive, so neighbours that merely touch do not overlap: with
// a.right and b.left both 50, b.left < a.right is false. The order of the arguments does not
// matter, so a pair needs testing once.
bool Overlap(const RECT& a, const RECT& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

TEST(PageResources, TheTitlesAndMessageTextsAreTheSystemsOwn) {
  pagetest::CPageResourceSets resources;
  const struct {
    UINT id;
    const char* text;
  } cases[] = {
      {1, "About"},
      {1010, "Deinterlace Settings"},
      {1192, "ROI Settings"},
      {1195, "Import / Export Settings"},
      {kSensitivityInvalidTextId, "The value you have entered is invalid. Please enter a value between 0.001 and 8.0"},
      {kApplyFailedTextId, "The settings could not be applied: %s failed: %s."},
      {kSaveFailedTextId, "The settings were applied but could not be saved: CommitSettings failed: %s."},
      {kStartTimeLabelId, "Segment Start Time (HH:MM:SS.mS):"},
      {kStartFrameLabelId, "Segment Start Frame (SF):"},
  };
  for (const auto& c : cases) EXPECT_EQ(String(c.id), c.text) << c.id;
}

TEST(PageResources, EveryControlOfTheSettingsDialogHasItsKindLabelStyleAndDescription) {
  // Declared before the dialog: the template is registered when the dialog is made, and the
  // windows are gone before the sets are revoked.
  pagetest::CPageResourceSets resources;
  CSettingsDialog dialog;
  ASSERT_NE(dialog.Page(), nullptr);
  CDialogDriver driver(dialog.Frame());
  const struct {
    int id;
    const char* kind;
    const char* label;  // null: not looked at
    // Compared with the string whose id is the control's own id. Null skips the comparison; 2095
    // uses it because only the beginning of its text is checked, after the loop.
    const char* description;
  } controls[] = {
      {1075, "checkbox", "Enable Deinterlace", "Check to enable  deinterlacing."},
      {1196, "checkbox", "Auto Deinterlace", "Automatically determine whether the video needs deinterlaced."},
      {2096, "static", "Sensitivity:", ""},
      {2095, "edit", nullptr, nullptr},
      {1089, "checkbox", "Double frame rate", "Double the output frame rate."},
      {1090, "checkbox", "Start with even frame", "Start with even frame."},
      {1197, "checkbox", "Merge fields", "Merge the top and bottom fields into a single frame."},
      {1087, "checkbox", "Start with even lines", "Start with even lines."},
      {1186, "checkbox", "Enable ", "Enable / Disable global pattern."},
      {1139, "edit", nullptr, "Preamble frames; a group of frames at the beginning of the stream (global pattern)."},
      {1184, "radio", "Deinterlace", "Deinterlace preamble frames."},
      {1185, "radio", "No Deinterlace ", "Ignore preamble frames."},
      {1102, "edit", nullptr, "Frames to ignore in the global pattern; no deinterlacing."},
      {1142, "edit", nullptr, "Frames to deinterlace in the global pattern."},
      {1166, "combobox", nullptr, "Segments time format."},
      {1172, "listbox", nullptr, "Segments, select a segment to change its parameters."},
      {1173, "button", "Add Segment", "Add new segment."},
      {1174, "button", "Remove Segment", "Remove selected segment."},
      {1175, "button", "Up", "Move segment up."},
      {1176, "button", "Down", "Move segment down."},
      {1191, "static", "Segment Start Time (HH:MM:SS.mS): ", ""},
      {1187, "edit", nullptr, "Segment start time: Hours."},
      {1188, "edit", nullptr, "Segment start time: Minutes."},
      {1189, "edit", nullptr, "Segment start time: Seconds."},
      {1190, "edit", nullptr,
       "Segment start: Milli Seconds part or Frame number, depending on the selected time format."},
      {1181, "radio", "No Deinterlace", "No Deintrelace; all frames in the segment will be ignored."},
      {1182, "radio", "Deinterlace", "Deinterlace all frames in the segment."},
      {1183, "radio", "Deinterlace Pattern ", "Deinterlace with pattern."},
      {1137, "edit", nullptr, "Segment preamble frames; a group of frames at the beginning of the segment."},
      {1179, "radio", "Deinterlace", "Deinterlace preamble frames."},
      {1180, "radio", "No Deinterlace ", "Ignore preamble frames."},
      {1138, "edit", nullptr, "Frames to ignore in the segment pattern; no deinterlacing."},
      {1140, "edit", nullptr, "Frames to deinterlace in the segment pattern."},
      {1013, "static", "", ""},
  };
  for (const auto& c : controls) {
    const ControlView v = driver.Describe(c.id);
    ASSERT_NE(v.hwnd, nullptr) << c.id;
    EXPECT_EQ(v.kind, c.kind) << c.id;
    if (c.label != nullptr) {
      EXPECT_EQ(v.text, c.label) << c.id;
    }
    if (c.description != nullptr) {
      EXPECT_EQ(String(static_cast<UINT>(c.id)), c.description) << c.id;
    }
    if (v.kind == "checkbox") {
      // The button type is a number in the low bits, not a flag, so it is masked and compared
      // whole. Testing for common bits would let BS_CHECKBOX (2) pass for BS_AUTOCHECKBOX (3).
      EXPECT_EQ(v.style & BS_TYPEMASK, BS_AUTOCHECKBOX) << c.id;
    }
    if (v.kind == "radio") {
      EXPECT_EQ(v.style & BS_TYPEMASK, BS_AUTORADIOBUTTON) << c.id;
    }
    if (v.kind == "edit") {
      // ES_NUMBER admits digits only, and the sensitivity in 2095 takes values such as 0.001,
      // which need a decimal point. So 1139 must have the style and 2095 must lack it.
      EXPECT_EQ((v.style & ES_NUMBER) != 0, c.id != 2095) << "digits only but 2095: " << c.id;
    }
  }
  // Searching backwards from position 0 can match only at the very start, so this tests a prefix.
  EXPECT_TRUE(String(2095).rfind("Adjust the sensitivity of the Auto Detection algorithm.", 0) == 0);
  EXPECT_NE(driver.Describe(1172).style & LBS_NOTIFY, 0u);
  // The low two bits hold the combo box kind: 1 simple, 2 drop-down, 3 drop-down list. Equality is
  // needed, as the other two kinds share a bit with 3.
  EXPECT_EQ(driver.Describe(1166).style & 0x3u, CBS_DROPDOWNLIST);
  EXPECT_NE(driver.Describe(1013).style & SS_SUNKEN, 0u);
  // The radio groups: the first of each starts a group, the others do not.
  for (int first : {1184, 1181, 1179}) EXPECT_NE(driver.Describe(first).style & WS_GROUP, 0u) << first;
  // Automatic radio buttons clear one another only within their group. A stray WS_GROUP on 1182
  // would cut it off from 1181, and both could be checked at once.
  for (int other : {1185, 1182, 1183, 1180}) EXPECT_EQ(driver.Describe(other).style & WS_GROUP, 0u) << other;
  // The control after each group starts a new one, so a group's buttons are exactly its own.
  for (int after : {1102, 1137, 1138}) EXPECT_NE(driver.Describe(after).style & WS_GROUP, 0u) << after;
}

TEST(PageResources, NoControlOfTheSettingsDialogOverlapsAnotherButAGroupBoxAroundItsMembers) {
  pagetest::CPageResourceSets resources;
  CSettingsDialog dialog;
  ASSERT_NE(dialog.Page(), nullptr);
  const DialogView view = CDialogDriver(dialog.Frame()).View();
  std::vector<ControlView> groups, others;
  for (const ControlView& c : view.controls) {
    // The view covers the frame's whole window tree, the page itself included, so anything that is
    // not a direct child of the page is left out.
    if (c.parent != dialog.Page()) continue;
    (c.kind == "groupbox" ? groups : others).push_back(c);
  }
  // A fixed count keeps the group checks below from passing merely because no group box was
  // recognised.
  ASSERT_EQ(groups.size(), 5u);
  const ControlView* page = view.Find(dialog.Page());
  ASSERT_NE(page, nullptr);
  for (const ControlView& c : view.controls) {
    if (c.parent == dialog.Page()) {
      EXPECT_TRUE(Inside(c.rect, page->rect)) << "inside the page: " << c.text;
    }
  }
  for (size_t i = 0; i < others.size(); ++i) {
    for (size_t j = i + 1; j < others.size(); ++j) {
      EXPECT_FALSE(Overlap(others[i].rect, others[j].rect))
          << others[i].id << " '" << others[i].text << "' and " << others[j].id << " '" << others[j].text << "'";
    }
    for (const ControlView& g : groups) {
      // Wholly outside or wholly inside passes. A control from 90 to 110 beside a group ending at
      // 100 overlaps it without being inside, and fails.
      EXPECT_TRUE(!Overlap(others[i].rect, g.rect) || Inside(others[i].rect, g.rect))
          << others[i].id << " '" << others[i].text << "' across the edge of '" << g.text << "'";
    }
  }
  for (size_t i = 0; i < groups.size(); ++i) {
    for (size_t j = i + 1; j < groups.size(); ++j) {
      const RECT& a = groups[i].rect;
      const RECT& b = groups[j].rect;
      // Group boxes may nest. Each pair comes up once, in list order, so either one may be the
      // outer box and both directions are tried.
      EXPECT_TRUE(!Overlap(a, b) || Inside(a, b) || Inside(b, a)) << groups[i].text << " and " << groups[j].text;
    }
  }
}

}  // namespace
