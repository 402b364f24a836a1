// What an apply of the settings page leaves in the filter and in the registry, and what it
// does when a value, a call or the commit fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "ForwardingControl.h"
#include "SettingsPageSupport.h"
#include "diagnostics/ResultCodeNames.h"
#include "platform/TempFolder.h"
#include "platform/com/ScopedBstr.h"

namespace {

using namespace pagetest;

// Edits the settings page through a dialog driver, applies, and checks the live filter, a filter
// reloaded from the registry, the page's dirty state and the message boxes. An apply begins an
// edit on the filter, writes the page's values into it, commits it and then saves to the registry.
// A failure before the commit must therefore leave the filter alone, while a failed save leaves it
// changed and the page dirty. The filter is set up before the page is activated, and answers to
// boxes are queued before the step that raises them. The last test runs the page in the platform's
// property frame, the others under a plain one.
const char* const kTopic = "TEVO Video Deinterlace Filter (2.0)";

class SettingsPageApply : public CSettingsPageTest {};

struct ApplyRow {
  const char* what;
  std::function<void(ITMVDeinterlace*)> before;  // on the filter, before the page connects
  std::function<void(CDialogDriver&)> edit;
  // Called twice, for the live filter and for one reloaded from the registry; the string says in a
  // failure message which of them was wrong.
  std::function<void(ITMVDeinterlace*, const std::string&)> expect;
};

// Gives ASSERT_TRUE a void function of its own. A fatal failure leaves only this function, so the
// remaining steps of a row still run.
void Must(const ::testing::AssertionResult& done) { ASSERT_TRUE(done); }

// The driver's steps, each asserted.
struct Steps {
  CDialogDriver& d;
  void Click(int id) { Must(d.Click(id)); }
  void Text(int id, const std::string& text) { Must(d.ReplaceText(id, text)); }
  void Choose(int id, int index) { Must(d.Choose(id, index)); }
};

TEST_F(SettingsPageApply, EditApplyAndTheFilterAndTheRegistryHoldThePagesValues) {
  const ApplyRow rows[] = {
      {"uncheck Auto Deinterlace", [](ITMVDeinterlace* c) { c->put_AutoDeinterlace(VARIANT_TRUE); },
       [](CDialogDriver& d) { Steps{d}.Click(1196); },
       [](ITMVDeinterlace* c, const std::string& who) {
         // -2 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a getter that writes nothing
         // cannot pass.
         VARIANT_BOOL v = -2;
         c->get_AutoDeinterlace(&v);
         EXPECT_EQ(v, VARIANT_FALSE) << who;
       }},
      {"sensitivity 2.5", [](ITMVDeinterlace* c) { c->put_AutoDeinterlace(VARIANT_TRUE); },
       [](CDialogDriver& d) { Steps{d}.Text(2095, "2.5"); },
       [](ITMVDeinterlace* c, const std::string& who) {
         double v = 0;
         c->get_AutoDeinterlaceSensitivity(&v);
         // 2.5 has an exact binary form, so comparing doubles for equality is sound here.
         EXPECT_EQ(v, 2.5) << who;
       }},
      {"global pattern 3:4:5, preamble not deinterlaced",
       [](ITMVDeinterlace* c) { c->put_EnableGlobalPattern(VARIANT_TRUE); },
       [](CDialogDriver& d) {
         Steps s{d};
         s.Text(1139, "3");
         s.Text(1102, "4");
         s.Text(1142, "5");
         s.Click(1185);
       },
       [](ITMVDeinterlace* c, const std::string& who) {
         LONG p = 0, n = 0, de = 0;
         VARIANT_BOOL dp = -2;
         c->GetGlobalPattern(&p, &n, &de, &dp);
         // The flag is widened to LONG so that the pattern and the flag compare, and print on
         // failure, as one vector.
         EXPECT_EQ(std::vector<LONG>({p, n, de, dp}), std::vector<LONG>({3, 4, 5, VARIANT_FALSE})) << who;
       }},
      {"two segments added and edited in time format", [](ITMVDeinterlace* c) { c->SetGlobalPattern(2, 1, 3, -1); },
       [](CDialogDriver& d) {
         Steps s{d};
         s.Click(1173);
         s.Text(1189, "5");
         // The first segment takes over the global pattern 2:1:3 set before the page connected.
         // Changing this count to 4 makes it 2:1:4, which the second segment inherits as a copy.
         s.Text(1140, "4");
         s.Choose(1172, 1);  // the empty line: Add appends a copy of the last segment
         s.Click(1173);
         // The copy starts at 0:0:5.0; minute 1 and second 0 turn that into 0:1:0.0. These edits
         // and the click below reach the new segment only, so the first one keeps 5 seconds and
         // m2.
         s.Text(1188, "1");
         s.Text(1189, "0");
         s.Click(1182);
       },
       [](ITMVDeinterlace* c, const std::string& who) {
         EXPECT_EQ(SegmentTexts(c),
                   (std::vector<std::string>{"0:0:5.0 f0 m2 2:1:4 D data0", "0:1:0.0 f0 m1 2:1:4 D data0"}))
             << who;
         sSEGMENT_TIME_FORMAT f{};
         c->get_SegmentsTimeFormat(&f);
         EXPECT_EQ(f, SEGMENT_TIME_FORMAT_TIME) << who;
       }},
      {"two segments in frame format at 25 fps", [](ITMVDeinterlace* c) { c->put_FrameRate(25.0); },
       [](CDialogDriver& d) {
         Steps s{d};
         // Index 1 is the frame format; it is chosen first so that the segments below are entered
         // by start frame.
         s.Choose(1166, 1);
         s.Click(1173);
         s.Text(1190, "125");
         s.Choose(1172, 1);
         s.Click(1173);
         s.Text(1190, "1500");
         s.Click(1181);
       },
       [](ITMVDeinterlace* c, const std::string& who) {
         // The start times are derived from the frames at 25 fps: 125 / 25 is 5 seconds, and 1500
         // / 25 is 60 seconds, shown as 0:1:0.0.
         EXPECT_EQ(SegmentTexts(c),
                   (std::vector<std::string>{"0:0:5.0 f125 m2 1:1:1 D data0", "0:1:0.0 f1500 m0 1:1:1 D data0"}))
             << who;
         sSEGMENT_TIME_FORMAT f{};
         c->get_SegmentsTimeFormat(&f);
         EXPECT_EQ(f, SEGMENT_TIME_FORMAT_FRAME) << who;
       }},
      {"three page segments over five",
       [](ITMVDeinterlace* c) {
         for (LONG i = 0; i < 5; ++i) {
           c->AddSegment(i);
           c->SetSegmentStartTime(i, 0, 0, i, 0);
           // The data value tags each segment, 100 to 104, so the check can tell which ones
           // survived and not just how many.
           c->SetSegmentData(i, 100 + i);
         }
       },
       [](CDialogDriver& d) {
         Steps s{d};
         s.Choose(1172, 0);
         s.Click(1174);
         s.Choose(1172, 3);
         s.Click(1174);
       },
       [](ITMVDeinterlace* c, const std::string& who) {
         EXPECT_EQ(SegmentTexts(c),
                   (std::vector<std::string>{"0:0:1.0 f0 m0 1:1:1 D data101", "0:0:2.0 f0 m0 1:1:1 D data102",
                                             "0:0:3.0 f0 m0 1:1:1 D data103"}))
             << who;
       }},
  };
  for (const ApplyRow& row : rows) {
    SCOPED_TRACE(row.what);
    // Cleared before the filter is built, so that nothing committed by an earlier row can pass for
    // this row's result.
    ClearUserHive();
    HRESULT hr = S_OK;
    ComPtr<CDeinterlaceFilter> filter(new CDeinterlaceFilter(nullptr, &hr));
    ComPtr<ITMVDeinterlace> control;
    ASSERT_EQ(filter.As(&control), S_OK);
    row.before(control.Get());
    {
      // The page and its frame are gone at the end of this block, before the filter is checked.
      CSettingsPageUnderFrame under(static_cast<IBaseFilter*>(filter.Get()));
      ASSERT_TRUE(under.Activate());
      CDialogDriver driver(under.Frame());
      row.edit(driver);
      ASSERT_TRUE(under.Dirty());
      EXPECT_EQ(under.Page().Apply(), S_OK);
      EXPECT_FALSE(under.Dirty());
      // The field is rewritten in the page's own format: 2.5 typed, 2.500 shown after the apply.
      if (std::string(row.what) == "sensitivity 2.5") EXPECT_EQ(driver.Text(2095), "2.500");
    }
    row.expect(control.Get(), "the filter");
    // A new filter sees only what was committed, so the same expectations now test the save.
    ComPtr<CDeinterlaceFilter> reloaded = Reloaded();
    ComPtr<ITMVDeinterlace> stored;
    ASSERT_EQ(reloaded.As(&stored), S_OK);
    row.expect(stored.Get(), "the registry");
  }
}

TEST_F(SettingsPageApply, TwoIsAppliedAsTwoAndShownWithThreeDecimals) {
  Control()->put_AutoDeinterlace(VARIANT_TRUE);
  CSettingsPageUnderFrame under(Object());
  ASSERT_TRUE(under.Activate());
  CDialogDriver driver(under.Frame());
  ASSERT_TRUE(driver.ReplaceText(2095, "2"));
  EXPECT_EQ(under.Page().Apply(), S_OK);
  double v = 0;
  Control()->get_AutoDeinterlaceSensitivity(&v);
  // The field's three decimals are display only; the filter must hold exactly 2.
  EXPECT_EQ(v, 2.0);
  EXPECT_EQ(driver.Text(2095), "2.000");
}

// Values a user can paste or type that the filter would refuse or misread are corrected on
// the page, shown corrected, and applied as shown.
TEST_F(SettingsPageApply, StartFramesAndCountsAreKeptInTheFiltersRange) {
  const struct {
    const char* what;
    int id;
    bool frameFormat;
    std::string pasted;
    // Read before the apply, so the page has to correct the value while it is being edited.
    std::string shown;
    std::function<void(ITMVDeinterlace*)> expect;
  } cases[] = {
      {"a negative start frame", 1190, true, "-5", "0",
       [](ITMVDeinterlace* c) {
         // -1 is not the expected 0, so a call that writes nothing fails.
         LONGLONG f = -1;
         c->GetSegmentStartFrame(0, &f);
         EXPECT_EQ(f, 0);
       }},
      {"a start frame too long for 64 bits", 1190, true, "99999999999999999999", "107999999",
       [](ITMVDeinterlace* c) {
         // The pasted text has 20 digits, more than the largest LONGLONG, 9223372036854775807. It
         // must end at the page's upper limit and not wrap or fall to 0.
         LONGLONG f = -1;
         c->GetSegmentStartFrame(0, &f);
         EXPECT_EQ(f, 107999999);
       }},
      {"a segment count past the signed range", 1137, false, "4294967295", "2147483647",
       [](ITMVDeinterlace* c) {
         // 4294967295 is 2^32 - 1, which would turn into -1 in a signed 32-bit LONG. The page
         // holds it at 2147483647, the largest LONG.
         LONG p = 0, i = 0, d = 0;
         VARIANT_BOOL dp = 0;
         c->GetSegmentPattern(0, &p, &i, &d, &dp);
         EXPECT_EQ(p, 2147483647);
       }},
      {"a global count past the signed range", 1102, false, "4294967295", "2147483647",
       [](ITMVDeinterlace* c) {
         LONG p = 0, n = 0, d = 0;
         VARIANT_BOOL dp = 0;
         c->GetGlobalPattern(&p, &n, &d, &dp);
         EXPECT_EQ(n, 2147483647);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HRESULT hr = S_OK;
    ComPtr<CDeinterlaceFilter> filter(new CDeinterlaceFilter(nullptr, &hr));
    ComPtr<ITMVDeinterlace> control;
    ASSERT_EQ(filter.As(&control), S_OK);
    // The setup serves both kinds of case: the global pattern is on for the global count, and a
    // segment in pattern mode is there for the segment count.
    control->put_EnableGlobalPattern(VARIANT_TRUE);
    control->put_SegmentsTimeFormat(c.frameFormat ? SEGMENT_TIME_FORMAT_FRAME : SEGMENT_TIME_FORMAT_TIME);
    control->AddSegment(0);
    control->SetSegmentOperationMode(0, MODE_DEINTERLACE_PATTERN);
    CSettingsPageUnderFrame under(static_cast<IBaseFilter*>(filter.Get()));
    ASSERT_TRUE(under.Activate());
    CDialogDriver driver(under.Frame());
    // Selects the segment that the start frame and segment count cases edit, and that their checks
    // read back by index 0.
    ASSERT_TRUE(driver.Choose(1172, 0));
    ASSERT_TRUE(driver.Focus(c.id));
    ASSERT_TRUE(driver.ReplaceText(c.id, c.pasted));
    EXPECT_EQ(driver.Text(c.id), c.shown);
    EXPECT_EQ(under.Page().Apply(), S_OK);
    c.expect(control.Get());
  }
}

// An edit whose third AddSegment fails: the filter keeps its settings, the box names the call.
class CThirdAddFails final : public CForwardingControl {
 public:
  using CForwardingControl::CForwardingControl;
  // S_FALSE counts as success for FAILED(), so a page that tested only for failure codes would
  // miss it. The third call adds nothing; the others go to the real edit.
  HRESULT AddSegment(LONG index) override { return ++m_cAdds == 3 ? S_FALSE : Inner()->AddSegment(index); }

 private:
  // Counts within one edit, since BeginEdit below makes a new wrapper each time.
  int m_cAdds = 0;
};

// The filter seen through an object whose edits are CThirdAddFails.
class CFaultyEditObject final : public ISettingsEdit {
 public:
  // Keeps the filter as a plain pointer without a reference, so the filter must outlive this
  // object. The edit interface it asks for is held by a ComPtr.
  explicit CFaultyEditObject(IUnknown* filter) : m_pFilter(filter) {
    filter->QueryInterface(IID_ISettingsEdit, reinterpret_cast<void**>(m_pEdit.GetAddressOf()));
  }
  // Answers for ISettingsEdit itself, so that the page's edits pass through BeginEdit below. Other
  // interfaces come straight from the filter, which lets the page read its real settings.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_ISettingsEdit) {
      *ppv = static_cast<ISettingsEdit*>(this);
      AddRef();
      return S_OK;
    }
    return m_pFilter->QueryInterface(riid, ppv);
  }
  ULONG AddRef() override { return 2; }  // lives on the test's stack
  // The constant count never reaches 0 and nothing is deleted, so an unbalanced release by the
  // page would go unnoticed here.
  ULONG Release() override { return 1; }
  // Wraps the filter's own edit. If the filter refuses to begin one, its error is passed on,
  // nothing is counted and the output pointer is left untouched.
  HRESULT BeginEdit(ITMVDeinterlace** edit) override {
    ComPtr<ITMVDeinterlace> inner;
    const HRESULT hr = m_pEdit->BeginEdit(inner.GetAddressOf());
    if (FAILED(hr)) return hr;
    *edit = new CThirdAddFails(inner.Get());
    ++m_cBegun;
    return S_OK;
  }
  // Hands the filter the edit it created itself and not the wrapper. The cast holds only for a
  // pointer that came from BeginEdit above. The call is counted before it is forwarded, so even a
  // commit that fails would show.
  HRESULT CommitEdit(ITMVDeinterlace* edit) override {
    ++m_cCommitted;
    return m_pEdit->CommitEdit(static_cast<CThirdAddFails*>(edit)->Inner());
  }
  int m_cBegun = 0;
  int m_cCommitted = 0;

 private:
  IUnknown* m_pFilter;
  ComPtr<ISettingsEdit> m_pEdit;
};

TEST_F(SettingsPageApply, AFailingCallDropsTheWholeEditSaysSoAndKeepsThePageDirty) {
  // With this one segment and the two added on the page, the apply makes three AddSegment calls,
  // and the third is the one that fails.
  AddFilterSegment(0, 0, 7, 0, MODE_DEINTERLACE_ALL);
  CFaultyEditObject object(Object());
  CSettingsPageUnderFrame under(static_cast<ISettingsEdit*>(&object));
  ASSERT_EQ(under.Connected(), S_OK);
  ASSERT_TRUE(under.Activate());
  CDialogDriver driver(under.Frame());
  ASSERT_TRUE(driver.Click(1087));  // a main switch as well
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(driver.Click(1173));
  // Taken after the page was edited but before the apply, when the filter still holds its own
  // settings.
  const std::vector<std::string> before = SegmentTexts(Control());
  VARIANT_BOOL evenBefore = 0;
  Control()->get_Even(&evenBefore);
  CRecordingUiHost host;
  host.AnswerMessageBox(IDOK);
  // The failing call returned S_FALSE; the apply has to turn that into a real failure code for the
  // frame.
  EXPECT_EQ(under.Page().Apply(), E_FAIL);
  EXPECT_EQ(host.MessageBoxes(),
            std::vector<std::string>{
                std::string(kTopic) +
                "|The settings could not be applied: AddSegment failed: S_FALSE (0x00000001).|0|owned"});
  EXPECT_EQ(object.m_cBegun, 1);
  // An edit was begun but not committed, which is why none of its values, not even those written
  // before the failing call, can show up in the filter.
  EXPECT_EQ(object.m_cCommitted, 0);
  EXPECT_EQ(SegmentTexts(Control()), before) << "nothing published";
  VARIANT_BOOL even = 0;
  Control()->get_Even(&even);
  // Covers the switches as well as the segments: an apply must not go through by halves.
  EXPECT_EQ(even, evenBefore);
  EXPECT_TRUE(under.Dirty());
  EXPECT_EQ(Reloaded().Get() != nullptr, true);
}

// Reads in binary so that the comparison is exact. A file that cannot be opened gives an empty
// string, which is why the caller first asserts that the bytes are not empty.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(SettingsPageApply, ACommitIntoAReadOnlyHiveSaysSoKeepsThePageDirtyAndTheHiveAsItWas) {
  ComPtr<ITMMCommon> common;
  ASSERT_EQ(m_pFilter.As(&common), S_OK);
  ASSERT_EQ(common->CommitSettings(), S_OK);  // the hive exists, with the settings as they are
  const std::string hive = TestRegistryDir() + "/user.hive";
  const std::string bytes = FileBytes(hive);
  ASSERT_FALSE(bytes.empty());
  // Keeps the file's mode so that it can be put back after the failed save.
  struct stat before {};
  ASSERT_EQ(::stat(hive.c_str(), &before), 0);
  CSettingsPageUnderFrame under(Object());
  ASSERT_TRUE(under.Activate());
  CDialogDriver driver(under.Frame());
  ASSERT_TRUE(driver.Click(1089));
  ASSERT_EQ(::chmod(hive.c_str(), 0444), 0);
  CRecordingUiHost host;
  host.AnswerMessageBox(IDOK);
  // The result is only stored here. The hive's bytes are read and its mode is restored before the
  // first check, so a failing assertion cannot leave the file read-only.
  const HRESULT hr = under.Page().Apply();
  const std::string after = FileBytes(hive);
  ::chmod(hive.c_str(), before.st_mode & 07777);
  EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
  ASSERT_EQ(host.MessageBoxes().size(), 1u);
  // The reason is built from the code the apply returned, so the box and the return value must
  // agree.
  EXPECT_EQ(host.MessageBoxes()[0], std::string(kTopic) +
                                        "|The settings were applied but could not be saved: CommitSettings failed: " +
                                        ResultText(hr) + ".|0|owned");
  EXPECT_TRUE(under.Dirty());
  EXPECT_EQ(after, bytes) << "the hive's bytes unchanged";
  VARIANT_BOOL doubled = 0;
  Control()->get_DoubleFrameRate(&doubled);
  // The edit is committed to the filter before the save is tried, so the new value stays in force
  // although the hive refused it.
  EXPECT_EQ(doubled, VARIANT_TRUE) << "applied to the filter";
  // A later apply retries the commit.
  EXPECT_EQ(under.Page().Apply(), S_OK);
  ComPtr<ITMVDeinterlace> stored;
  ASSERT_EQ(Reloaded().As(&stored), S_OK);
  stored->get_DoubleFrameRate(&doubled);
  EXPECT_EQ(doubled, VARIANT_TRUE);
}

// A second filter's settings exported in frame format and imported into this one, flagged as
// the import page does.
void ImportFrameFormatSettings(ITMVDeinterlace* into, const CTempFolder& folder) {
  // The settings travel through an XML file written by a separate filter, so the target gets them
  // from the import alone and its page sees no edit.
  HRESULT hr = S_OK;
  ComPtr<CDeinterlaceFilter> other(new CDeinterlaceFilter(nullptr, &hr));
  ComPtr<ITMVDeinterlace> control;
  ComPtr<ITMMCommon> common;
  ASSERT_EQ(other.As(&control), S_OK);
  ASSERT_EQ(other.As(&common), S_OK);
  control->put_FrameRate(25.0);
  control->put_SegmentsTimeFormat(SEGMENT_TIME_FORMAT_FRAME);
  control->put_Enabled(VARIANT_TRUE);
  control->put_Even(VARIANT_TRUE);
  control->AddSegment(0);
  // With the 25 fps set above, frame 250 is the 10-second mark; the tests look for it by its frame
  // number.
  control->SetSegmentStartFrame(0, 250);
  control->SetSegmentOperationMode(0, MODE_DEINTERLACE_ALL);
  const std::string path = folder.Path() + "/frames.xml";
  ASSERT_EQ(common->ExportSettings(CScopedBstr(path).Get()), S_OK);
  ComPtr<ITMMCommon> intoCommon;
  ASSERT_EQ(into->QueryInterface(IID_ITMMCommon, reinterpret_cast<void**>(intoCommon.GetAddressOf())), S_OK);
  ASSERT_EQ(intoCommon->ImportSettings(CScopedBstr(path).Get()), S_OK);
  // This flag is how the page learns that settings were imported; the next apply clears it.
  ASSERT_EQ(into->put_DeinterlaceSettingsImportState(VARIANT_TRUE), S_OK);
}

TEST_F(SettingsPageApply, AfterAnImportTheComboAndTheLinesFollowTheImportedFormat) {
  CTempFolder folder;
  CSettingsPageUnderFrame under(Object());
  ASSERT_TRUE(under.Activate());
  CDialogDriver driver(under.Frame());
  EXPECT_EQ(driver.Describe(1166).selection, 0);
  // The import happens while the page is inactive, and the second activation has to load the combo
  // and the lines afresh.
  under.Deactivate();
  ImportFrameFormatSettings(Control(), folder);
  ASSERT_TRUE(under.Activate());
  EXPECT_EQ(driver.Describe(1166).selection, 1) << "FRAME FORMAT";
  EXPECT_EQ(driver.Text(1191), "Segment Start Frame (SF):");
  // The empty second entry is the line for adding a segment, so one imported segment gives two
  // items.
  EXPECT_EQ(driver.Describe(1172).items, (std::vector<std::string>{" 250  ( D )", ""}));
  EXPECT_TRUE(under.Dirty()) << "the imported settings are still to be committed";
}

TEST_F(SettingsPageApply, AnImportAloneIsAChangeThatTheNextApplyCommits) {
  CTempFolder folder;
  CSettingsPageUnderFrame under(Object());
  ASSERT_TRUE(under.Activate());
  EXPECT_FALSE(under.Dirty());
  ImportFrameFormatSettings(Control(), folder);
  // The page was neither edited nor activated again: its dirty state has to follow the filter's
  // import flag directly.
  EXPECT_TRUE(under.Dirty());
  EXPECT_EQ(under.Page().Apply(), S_OK);
  EXPECT_FALSE(under.Dirty());
  // Starts as VARIANT_TRUE, so the check below passes only if the getter really writes
  // VARIANT_FALSE.
  VARIANT_BOOL flag = -1;
  Control()->get_DeinterlaceSettingsImportState(&flag);
  EXPECT_EQ(flag, VARIANT_FALSE);
  ComPtr<ITMVDeinterlace> stored;
  ASSERT_EQ(Reloaded().As(&stored), S_OK);
  const std::vector<std::string> imported = SegmentTexts(Control());
  ASSERT_EQ(imported.size(), 1u);
  // Only the start frame and the mode are spelled out; m1 is how MODE_DEINTERLACE_ALL appears in
  // the text. The next check compares the whole line with the registry.
  EXPECT_NE(imported[0].find(" f250 m1 "), std::string::npos) << imported[0];
  EXPECT_EQ(SegmentTexts(stored.Get()), imported);
  VARIANT_BOOL even = 0;
  stored->get_Even(&even);
  EXPECT_EQ(even, VARIANT_TRUE);
}

// The page inside the platform's frame: OK after a failed apply keeps the frame open on the
// page; F1 opens the filter's help.
TEST_F(SettingsPageApply, InTheFrameAFailedApplyKeepsItOpenAndFOneOpensTheFiltersHelp) {
  CTempFolder help;
  std::filesystem::create_directories(help.Path() + "/Filters");
  // F1 is expected to open this very path, so the file name here and in the ShellOpen check must
  // stay the same.
  std::ofstream(help.Path() + "/Filters/TEVOVideoDeinterlaceFilter2.0.htm") << "help";
  CHelpPathKey key(help.Path());
  Control()->put_AutoDeinterlace(VARIANT_TRUE);
  CRecordingUiHost host;
  host.AnswerFrame(true);
  CSettingsFrame frame(Object(), host);
  ASSERT_NE(frame.Window(), nullptr);
  CDialogDriver driver(frame.Window());
  // 9 lies above the limit of 8.0. Unlike start frames and counts, which are corrected while
  // typing, a sensitivity out of range is refused with a box at the apply.
  ASSERT_TRUE(driver.ReplaceText(2095, "9"));
  host.AnswerMessageBox(IDOK);
  ASSERT_TRUE(driver.Ok());
  EXPECT_NE(driver.ShownPage(), nullptr) << "still open";
  EXPECT_TRUE(driver.Enabled(ID_APPLY_NOW));
  host.AnswerShellOpen(42);
  // F1 goes to the control that has the focus, so one on the page is focused first.
  ASSERT_TRUE(driver.Focus(1075));
  ASSERT_TRUE(driver.PressF1());
  // A valid value replaces the refused 9, and this time OK can apply it and close the frame.
  ASSERT_TRUE(driver.ReplaceText(2095, "3"));
  ASSERT_TRUE(driver.Ok());
  EXPECT_EQ(frame.Finish(), S_OK);
  std::vector<std::string> described = host.Described();
  // Guards the indexing below. Entry 0 is not compared; entries 1 and 2 also fix the order, the
  // box for the refused value first and then the help.
  ASSERT_GE(described.size(), 3u);
  EXPECT_EQ(described[1], std::string("MessageBox|") + kTopic +
                              "|The value you have entered is invalid. Please enter a value between 0.001 and 8.0|0");
  EXPECT_EQ(described[2], "ShellOpen|" + help.Path() + "/Filters/TEVOVideoDeinterlaceFilter2.0.htm");
  double v = 0;
  Control()->get_AutoDeinterlaceSensitivity(&v);
  // Shows that the retry took effect and that the refused 9 did not stay in the filter.
  EXPECT_EQ(v, 3.0);
}

}  // namespace
