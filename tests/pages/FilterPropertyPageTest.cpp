// What every page of the filter shares: the topic, the help file in the page information, the
// description line with its colour, WM_SETCURSOR and WM_HELP, and dirty marking.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DialogDriver.h"
#include "PageTestSupport.h"
#include "RecordingUiHost.h"
#include "platform/TempFolder.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/TaskMemory.h"
#include "platform/com/TextConversion.h"

namespace {

using namespace pagetest;

const char* const kFilterName = "TEVO Video Deinterlace Filter (2.0)";

// A filter that cannot say its name.
class CNamelessFilter final : public CDeinterlaceFilter {
 public:
  CNamelessFilter(IUnknown* outer, HRESULT* phr) : CDeinterlaceFilter(outer, phr) {}
  // Fails without writing the out parameter, which forces the page onto its fallback topic.
  HRESULT GetDisplayName(BSTR*) override { return E_OUTOFMEMORY; }
};

// An object without the filter's control interface.
class CPlainObject final : public CUnknown {
 public:
  // Passes no owner, so the object is its own unknown and answers none of the filter's interfaces.
  CPlainObject() : CUnknown("plain", nullptr) {}
};

TEST(FilterPropertyPage, TheTopicIsTheFiltersDisplayNameOrTheFallback) {
  HRESULT hr = S_OK;
  ComPtr<CDeinterlaceFilter> filter(new CDeinterlaceFilter(nullptr, &hr));
  ComPtr<CDeinterlaceFilter> nameless(new CNamelessFilter(nullptr, &hr));
  auto* plain = new CPlainObject();
  // A CUnknown starts with a count of zero. This reference keeps the object alive while the page
  // takes and drops it, and the release at the end of the test destroys it.
  plain->NonDelegatingAddRef();
  const struct {
    const char* what;
    IUnknown* object;
    const char* topic;
  } cases[] = {
      {"the filter", static_cast<IBaseFilter*>(filter.Get()), kFilterName},
      {"a filter whose name cannot be had", static_cast<IBaseFilter*>(nameless.Get()), kFallbackHelpTopic},
      {"an object without ITMVDeinterlace", plain->GetInner(), kFallbackHelpTopic},
  };
  for (const auto& c : cases) {
    CTestFilterPage page(nullptr, &hr);
    // The page is a local variable. The extra reference, never given back, keeps a balanced AddRef
    // and Release from bringing the count to zero and deleting an object that was not made with
    // new.
    page.NonDelegatingAddRef();
    // A copy, because SetObjects wants a pointer to a modifiable IUnknown pointer and the table is
    // const.
    IUnknown* object = c.object;
    EXPECT_EQ(page.SetObjects(1, &object), S_OK);
    EXPECT_STREQ(page.HelpTopicName(), c.topic) << c.what;
    // Makes the page let go of the object before the page itself and, after the loop, the object
    // go away.
    page.SetObjects(0, nullptr);
  }
  plain->NonDelegatingRelease();
}

// The file name follows the local naming rule: blanks, hyphens and parentheses drop out, and
// letters outside ASCII survive the way to wide text. A topic of 300 characters is cut to 259
// before ".htm" is added, and one with nothing left gives just ".htm".
TEST(FilterPropertyPage, ThePageInformationNamesTheTopicsHelpFile) {
  EnsureResources();
  const std::string longTopic(300, 'x');
  const struct {
    std::string topic;
    std::string file;
  } cases[] = {
      {kFilterName, "TEVOVideoDeinterlaceFilter2.0.htm"},
      {"a\\b/c:d*e?f\"g<h>i|j(k)l-m n", "abcdefghijklmn.htm"},
      {"\xC3\x9C"
       "ber den Filter",
       "\xC3\x9C"
       "berdenFilter.htm"},
      {"  -()  ", ".htm"},
      {longTopic, std::string(259, 'x') + ".htm"},
  };
  HRESULT hr = S_OK;
  for (const auto& c : cases) {
    CTestFilterPage page(nullptr, &hr);
    page.NonDelegatingAddRef();
    page.SetHelpTopicName(c.topic.c_str());
    PROPPAGEINFO info = {};
    ASSERT_EQ(page.GetPageInfo(&info), S_OK);
    EXPECT_EQ(Utf8FromWide(info.pszHelpFile), c.file) << c.topic;
    EXPECT_EQ(Utf8FromWide(info.pszTitle), "Test Settings");
    EXPECT_EQ(info.size.cx, 300);
    EXPECT_EQ(info.size.cy, 179);
    EXPECT_EQ(info.pszDocString, nullptr);
    EXPECT_EQ(info.dwHelpContext, 0u);
    // GetPageInfo hands the strings to the caller, who has to free them with the COM task
    // allocator.
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszHelpFile);
  }
}

// The steps run on one page, and their order matters: going back to the check box shows that a
// description returns after another one, and the background and a control without a string show
// that the old text is cleared and not left standing.
TEST(FilterPropertyPage, TheDescriptionLineShowsTheStringOfTheControlUnderTheMouse) {
  CPageUnderFrame under;
  under.Activate();
  CDialogDriver driver(under.Frame());
  const struct {
    int id;  // 0: the page's background
    const char* line;
  } steps[] = {
      {kEnableCheck, "Check to enable  deinterlacing."},
      {kAutoCheck, "Automatically determine whether the video needs deinterlaced."},
      {kEnableCheck, "Check to enable  deinterlacing."},
      {0, ""},
      {kSensitivityEdit, "Adjust the sensitivity."},
      {kNoString, ""},
      {kSensitivityLabel, ""},  // a plain static passes the mouse to the page
  };
  for (const auto& s : steps) {
    ASSERT_TRUE(driver.Hover(s.id)) << s.id;
    EXPECT_EQ(driver.Text(kDescriptionLineId), s.line) << s.id;
  }
  // Over the control described last, nothing is written again.
  ASSERT_TRUE(driver.Hover(kEnableCheck));
  // Overwrites the line behind the page's back. If the next move over the same control wrote the
  // description again, "kept" would be gone.
  SetDlgItemTextA(under.Page(), kDescriptionLineId, "kept");
  ASSERT_TRUE(driver.Hover(kEnableCheck));
  EXPECT_EQ(driver.Text(kDescriptionLineId), "kept");
}

// The default handling offers WM_SETCURSOR to the parent first and then sets the class cursor. So
// an unhandled message shows as one sighting in the frame plus the hand, and a handled one as none
// and the arrow left in place. The description is written in both cases, as long as its flag is
// set.
TEST(FilterPropertyPage, SetCursorIsReportedHandledOrLeftToTheDefaultHandlingAsThePageSays) {
  HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
  HCURSOR hand = LoadCursorA(nullptr, IDC_HAND);
  // With equal cursors the check below could not tell the two outcomes apart.
  ASSERT_NE(arrow, hand);
  // A class cursor on the check box that only the default handling sets.
  const struct {
    unsigned shared;
    int frameSees;
    HCURSOR cursor;
  } cases[] = {
      {CFilterPropertyPage::kDescriptionLine, 1, hand},
      {CFilterPropertyPage::kDescriptionLine | CFilterPropertyPage::kSetCursorHandled, 0, arrow},
      {CFilterPropertyPage::kHelpOnly, 1, hand},
  };
  for (const auto& c : cases) {
    CPageUnderFrame under(c.shared);
    under.Activate();
    CDialogDriver driver(under.Frame());
    HWND check = GetDlgItem(under.Page(), kEnableCheck);
    // The class cursor belongs to every button of the process: put back afterwards.
    const ULONG_PTR buttonCursor = SetClassLongPtrA(check, GCLP_HCURSOR, reinterpret_cast<LONG_PTR>(hand));
    // A known starting cursor, so that the hand can only come from the default handling during the
    // hover.
    SetCursor(arrow);
    ASSERT_TRUE(driver.Hover(kEnableCheck));
    SetClassLongPtrA(check, GCLP_HCURSOR, static_cast<LONG_PTR>(buttonCursor));
    EXPECT_EQ(GetCursor(), c.cursor) << c.shared;
    EXPECT_EQ(under.FrameSeen().setCursor, c.frameSees) << c.shared;
    const bool describes = (c.shared & CFilterPropertyPage::kDescriptionLine) != 0;
    EXPECT_EQ(driver.Text(kDescriptionLineId), describes ? "Check to enable  deinterlacing." : "") << c.shared;
  }
}

// COLORREF holds blue in its high byte, so 0xE60000 is blue 230 with no red or green. The
// transparent text mode goes with the brush in the button face colour, so no differently coloured
// box stands behind the text.
TEST(FilterPropertyPage, TheDescriptionLineIsBlueOnTheButtonFace) {
  CPageUnderFrame under;
  under.Activate();
  CDialogDriver driver(under.Frame());
  const ControlView line = driver.Describe(kDescriptionLineId);
  ASSERT_TRUE(line.coloured);
  EXPECT_EQ(line.textColor, 0xE60000u);
  EXPECT_EQ(line.backgroundMode, TRANSPARENT);
  EXPECT_EQ(line.brushColor, GetSysColor(COLOR_BTNFACE));
  const ControlView label = driver.Describe(kSensitivityLabel);
  ASSERT_TRUE(label.coloured);
  EXPECT_EQ(label.textColor, GetSysColor(COLOR_WINDOWTEXT)) << "other statics keep the default colours";
  // A page without the description line leaves 1013 to the default colours too.
  CPageUnderFrame plain(CFilterPropertyPage::kHelpOnly);
  plain.Activate();
  EXPECT_EQ(CDialogDriver(plain.Frame()).Describe(kDescriptionLineId).textColor, GetSysColor(COLOR_WINDOWTEXT));
}

// IsPageDirty answers S_OK for dirty and S_FALSE for clean. Both are success codes, so they have
// to be compared and not tested with SUCCEEDED. The site must hear of the change exactly once.
TEST(FilterPropertyPage, MarkingDirtySetsTheFlagClearsAppliedAndTellsTheSite) {
  CPageUnderFrame under;
  under.Activate();
  CTestFilterPage& page = under.PageObject();
  EXPECT_EQ(page.IsPageDirty(), S_FALSE);
  EXPECT_TRUE(page.Applied());
  ASSERT_TRUE(CDialogDriver(under.Frame()).Click(kDirtyButton));
  EXPECT_EQ(page.IsPageDirty(), S_OK);
  EXPECT_FALSE(page.Applied());
  EXPECT_EQ(under.Site().m_vFlags, std::vector<DWORD>{PROPPAGESTATUS_DIRTY});
}

// Two boxes come in turn: the launcher lists the missing files of the empty folder, then the page
// adds its own message. Each needs a scripted answer.
TEST(FilterPropertyPage, HelpThatCannotBeFoundIsSaidInABoxCaptionedWithTheTopic) {
  CTempFolder empty;
  CHelpPathKey key(empty.Path());
  CPageUnderFrame under;
  under.Activate();
  CDialogDriver driver(under.Frame());
  CRecordingUiHost host;
  host.AnswerMessageBox(IDOK);
  host.AnswerMessageBox(IDOK);
  // F1 goes to the control with the focus, so the focus is set before the key is pressed.
  ASSERT_TRUE(driver.Focus(kEnableCheck));
  ASSERT_TRUE(driver.PressF1());
  const std::vector<UiCall> calls = host.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].caption, kFilterName);
  // rfind with position 0 tests only the start of the text, so this is a prefix check.
  EXPECT_EQ(calls[0].text.rfind("The following help files were not found", 0), 0u) << "the list of missing files first";
  EXPECT_EQ(calls[1].Describe(), std::string("MessageBox|") + kFilterName + "|Can't find help file.|0");
  EXPECT_EQ(calls[1].owner, nullptr);
  EXPECT_EQ(under.FrameSeen().help, 0) << "the page answered F1 itself";
}

// The launcher's failure is not passed on to the caller: S_OK comes back although nothing opened.
// The page is not activated here, so Help has to work without its window.
TEST(FilterPropertyPage, HelpOpensTheFiltersHelpAndAlwaysSucceeds) {
  CPageUnderFrame under;
  CRecordingUiHost host;  // no help path: nothing is opened or shown
  EXPECT_EQ(under.PageObject().Help(u""), S_OK);
  EXPECT_TRUE(host.Calls().empty());
}

TEST(FilterPropertyPage, ACreatorOfThePageShapeMakesAPage) {
  // The assignment already checks at compile time that the template has the signature the class
  // factory calls.
  LPFNNewCOMObject creator = &CreateFilterPropertyPage<CTestFilterPage>;
  HRESULT hr = S_OK;
  CUnknown* page = creator(nullptr, &hr);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(hr, S_OK);
  ComPtr<IPropertyPage> asPage;
  // The new page has a count of zero. This makes it 1, the query 2, Reset 1 again and the last
  // release destroys it. Without this reference Reset would delete the page and the release after
  // it would touch freed memory.
  page->NonDelegatingAddRef();
  EXPECT_EQ(page->NonDelegatingQueryInterface(IID_IPropertyPage, reinterpret_cast<void**>(asPage.GetAddressOf())),
            S_OK);
  asPage.Reset();
  page->NonDelegatingRelease();
}

}  // namespace
