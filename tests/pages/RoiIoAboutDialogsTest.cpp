// Dialogs 106, 107 and 5240 as the frame shows them: every control with its kind, label,
// style and spin buddy, a layout without overlaps, the description line for the control
// under the mouse, and F1 on each page opening the filter's help.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "PageFrameSupport.h"
#include "PageTestSupport.h"
#include "pages/RoiIoAboutIds.h"
#include "platform/TempFolder.h"

namespace {

using namespace pagetest;

// Equal edges pass, so a control may reach right up to the border of its page or group.
bool Inside(const RECT& inner, const RECT& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}
// Strict comparisons keep touching rectangles apart: an edit ending at 124 and a spin starting at
// 124 do not overlap. The spins checked below sit exactly like that beside their edits.
bool Overlap(const RECT& a, const RECT& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// The styles each spin must have together. UDS_AUTOBUDDY takes the control just before the spin as
// its buddy, and UDS_SETBUDDYINT writes the position into it. Without UDS_NOTHOUSANDS, 1920 would
// appear with a separator in an edit meant for digits only.
constexpr DWORD kSpinStyle = UDS_AUTOBUDDY | UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS | UDS_NOTHOUSANDS;

class RoiIoAboutDialogs : public FilterPagesTest {
 protected:
  // The shown page's own controls.
  std::vector<ControlView> PageControls() {
    const DialogView view = Driver().View();
    const HWND page = Driver().ShownPage();
    std::vector<ControlView> controls;
    for (const ControlView& c : view.controls) {
      if (c.parent == page) controls.push_back(c);
    }
    return controls;
  }
  std::vector<std::string> Labels() {
    std::vector<std::string> labels;
    for (const ControlView& c : PageControls()) {
      // Order and duplicates are kept, so a caller can count how often a label occurs.
      if (c.kind == "static" || c.kind == "groupbox") labels.push_back(c.text);
    }
    return labels;
  }
  void ExpectNoOverlaps() {
    const std::vector<ControlView> controls = PageControls();
    const DialogView view = Driver().View();
    const ControlView* page = view.Find(Driver().ShownPage());
    // A fatal assertion leaves just this helper; the calling test carries on with its next
    // statement.
    ASSERT_NE(page, nullptr);
    std::vector<ControlView> groups, others;
    for (const ControlView& c : controls) {
      EXPECT_TRUE(Inside(c.rect, page->rect)) << "inside the page: " << c.id << " '" << c.text << "'";
      (c.kind == "groupbox" ? groups : others).push_back(c);
    }
    for (size_t i = 0; i < others.size(); ++i) {
      for (size_t j = i + 1; j < others.size(); ++j) {
        EXPECT_FALSE(Overlap(others[i].rect, others[j].rect))
            << others[i].id << " '" << others[i].text << "' and " << others[j].id << " '" << others[j].text << "'";
      }
      for (const ControlView& g : groups) {
        // A control may stand clear of a group box or lie fully within it; one cut by the box's
        // edge overlaps without being inside and fails.
        EXPECT_TRUE(!Overlap(others[i].rect, g.rect) || Inside(others[i].rect, g.rect))
            << others[i].id << " '" << others[i].text << "' across the edge of '" << g.text << "'";
      }
    }
    // Writing i + 1 < size() keeps a page without group boxes out of the loop. With size() - 1 the
    // unsigned 0 would wrap round to a huge number.
    for (size_t i = 0; i + 1 < groups.size(); ++i) EXPECT_FALSE(Overlap(groups[i].rect, groups[i + 1].rect));
  }
};

TEST_F(RoiIoAboutDialogs, TheRegionDialogHasItsControls) {
  Open({CLSID_DeinterlaceROIProperties});
  CDialogDriver& d = Driver();
  // The first element spells out its type because the list's type is deduced from it; the second,
  // a bare brace pair, is converted to match.
  for (const auto& [id, label] : {std::pair<WORD, const char*>{kEnableRoiCheck, "E&nable ROI"},
                                  {kEnableProtectedCheck, "E&nable Protected Area"}}) {
    const ControlView c = d.Describe(id);
    EXPECT_EQ(c.kind, "checkbox") << id;
    EXPECT_EQ(c.text, label);
    EXPECT_EQ(c.style & BS_TYPEMASK, BS_AUTOCHECKBOX) << id;
  }
  const std::pair<WORD, WORD> edges[] = {
      {kRoiLeftEdit, kRoiLeftSpin},
      {kRoiTopEdit, kRoiTopSpin},
      {kRoiRightEdit, kRoiRightSpin},
      {kRoiBottomEdit, kRoiBottomSpin},
      {kProtectedLeftEdit, kProtectedLeftSpin},
      {kProtectedTopEdit, kProtectedTopSpin},
      {kProtectedRightEdit, kProtectedRightSpin},
      {kProtectedBottomEdit, kProtectedBottomSpin},
  };
  for (const auto& [edit, spin] : edges) {
    const ControlView e = d.Describe(edit), s = d.Describe(spin);
    EXPECT_EQ(e.kind, "edit") << edit;
    EXPECT_NE(e.style & ES_NUMBER, 0u) << edit;
    EXPECT_EQ(s.kind, "updown") << spin;
    EXPECT_EQ(s.style & kSpinStyle, kSpinStyle) << spin;
    // As the buddy is chosen by position in the template, this fails if another control is put
    // between an edit and its spin.
    EXPECT_EQ(s.buddy, e.hwnd) << spin;
    EXPECT_EQ(s.rect.left, e.rect.right) << "the spin sits at its edit's right side: " << spin;
  }
  std::vector<std::string> labels = Labels();
  for (const char* label : {" ROI Settings ", " Protected Area Settings ", "&Left", "&Top", "&Right", "&Bottom"}) {
    EXPECT_NE(std::find(labels.begin(), labels.end(), label), labels.end()) << label;
  }
  // The search above is satisfied by one match. Both the region and the protected area need a left
  // edge, so exactly two are expected.
  EXPECT_EQ(std::count(labels.begin(), labels.end(), std::string("&Left")), 2);
  EXPECT_NE(d.Describe(kDescriptionLineId).style & SS_SUNKEN, 0u);
  ExpectNoOverlaps();
}

TEST_F(RoiIoAboutDialogs, TheImportExportAndAboutDialogsHaveTheirControls) {
  AboutVendorAddress() = "https://vendor.example/";
  Open({CLSID_DeinterlaceIOProperties, CLSID_AboutProperties});
  // These checks concern tab 0, which Open shows first; after Tab(1) the same driver calls and
  // ExpectNoOverlaps look at the About page instead.
  EXPECT_EQ(Driver().Describe(kImportButton).kind, "button");
  EXPECT_EQ(Driver().Text(kImportButton), "Import...");
  EXPECT_EQ(Driver().Text(kExportButton), "Export...");
  EXPECT_NE(Driver().Describe(kDescriptionLineId).style & SS_SUNKEN, 0u);
  ExpectNoOverlaps();
  ASSERT_TRUE(Driver().Tab(1));
  for (WORD id : {kAboutName, kAboutNotice, kAboutLink}) {
    // The static control's type is a number too: SS_CENTER is 1 and SS_ICON is 3, so a plain bit
    // test would take an icon for centred text.
    EXPECT_EQ(Driver().Describe(id).style & SS_TYPEMASK, SS_CENTER) << id;
  }
  EXPECT_EQ(Driver().Describe(kAboutIconControl).kind, "icon");
  // Without SS_NOTIFY a static control does not tell its parent about clicks, and the link could
  // not react to one.
  EXPECT_NE(Driver().Describe(kAboutLink).style & SS_NOTIFY, 0u);
  EXPECT_EQ(Driver().Describe(kDescriptionLineId).hwnd, nullptr) << "no description line on the About page";
  ExpectNoOverlaps();
}

TEST_F(RoiIoAboutDialogs, TheDescriptionLineDescribesTheControlUnderTheMouse) {
  ASSERT_EQ(control->put_EnableROI(-1), S_OK);  // enabled edges take the mouse
  ASSERT_EQ(control->put_EnableProtectedArea(-1), S_OK);
  Open({CLSID_DeinterlaceROIProperties, CLSID_DeinterlaceIOProperties});
  const struct {
    int tab;
    WORD id;  // 0: the page's background
    const char* line;
  } rows[] = {
      {0, kEnableRoiCheck, "Enable / Disable Region Of Interest."},
      {0, kRoiLeftEdit, "ROI Left."},
      {0, kRoiBottomEdit, "ROI Bottom."},
      {0, kEnableProtectedCheck,
       "Enable protected area settings. The protected area defined by its 4 boundaries is an area that will be "
       "excluded from deinterlacing."},
      {0, kProtectedTopEdit, "The top boundary of the protected area."},
      {0, kProtectedRightSpin, "The right boundary of the protected area."},
      {0, 0, ""},
      {1, kImportButton, "Import deinterlace filter settings from file."},
      {1, kExportButton, "Export deinterlace filter settings to file."},
      {1, 0, ""},
  };
  int tab = 0;
  for (const auto& r : rows) {
    // The tab is changed only when a row names another one; starting at 0 matches the page Open
    // shows first.
    if (r.tab != tab) ASSERT_TRUE(Driver().Tab(tab = r.tab));
    ASSERT_TRUE(Driver().Hover(r.id)) << r.id;
    // Rows on a tab share one description line, so text left over from the row before shows up as
    // a mismatch here.
    EXPECT_EQ(Driver().Text(kDescriptionLineId), r.line) << r.id;
    EXPECT_EQ(Driver().Describe(kDescriptionLineId).textColor, kDescriptionLineColour);
  }
}

TEST_F(RoiIoAboutDialogs, FOneOnEachPageOpensTheFiltersHelp) {
  CTempFolder help;
  std::filesystem::create_directories(help / "Filters");
  const std::string page = help / "Filters/TEVOVideoDeinterlaceFilter2.0.htm";
  WriteBytes(page, "help");
  // Declared after the folder, so the registry key is taken away before the folder it points to.
  CHelpPathKey key(help.Path());
  ASSERT_EQ(control->put_EnableROI(-1), S_OK);
  Open({CLSID_DeinterlaceROIProperties, CLSID_DeinterlaceIOProperties, CLSID_AboutProperties});
  const struct {
    int tab;
    WORD focus;  // 0: nothing of the page has the focus
  } rows[] = {{0, kRoiLeftEdit}, {1, kImportButton}, {2, 0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.tab);
    ASSERT_TRUE(Driver().Tab(r.tab));
    if (r.focus != 0) ASSERT_TRUE(Driver().Focus(r.focus));
    // The host's list keeps growing over the rows, so the length before the key press is
    // remembered. Exactly one more entry means that F1 opened help once; with 2 calls seen, 3 are
    // expected.
    const size_t seen = Host().Calls().size();
    // Set before F1 is pressed, so that the answer is in place when the page asks for the file to
    // be opened.
    Host().AnswerShellOpen(kShellOpenSucceeded);
    ASSERT_TRUE(Driver().PressF1());
    Settle();
    const std::vector<std::string> calls = Host().Described();
    // Fatal because back() needs a non-empty list, which a size of seen + 1 guarantees.
    ASSERT_EQ(calls.size(), seen + 1);
    EXPECT_EQ(calls.back(), "ShellOpen|" + page);
  }
}

}  // namespace
