// The settings page on a real filter: what it shows, its enable rules, its segment list, and
// what an apply leaves in the filter and in the registry.
#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <string>
#include <vector>

#include "SettingsPageSupport.h"
#include "platform/TempFolder.h"
#include "platform/com/TextConversion.h"

namespace {

using namespace pagetest;

const char* const kTopic = "TEVO Video Deinterlace Filter (2.0)";
// The complete record the host must hold for the box, title first, so a change in any part of it
// fails the comparison.
const std::string kInvalidSensitivity =
    std::string(kTopic) + "|The value you have entered is invalid. Please enter a value between 0.001 and 8.0|0|owned";

class SettingsPage : public CSettingsPageTest {};

// At 25 frames per second the start times convert to 5 * 25 = 125 and 60 * 25 = 1500. Only the
// display changes with the combo; the segments stay as they are.
TEST_F(SettingsPage, TheListShowsEachSegmentInTheTimeFormatAndInFramesAfterTheComboSwitches) {
  AddFilterSegment(0, 0, 5, 0, MODE_DEINTERLACE_PATTERN, 2, 1, 3);
  AddFilterSegment(0, 1, 0, 0, MODE_DEINTERLACE_ALL);
  ASSERT_EQ(Control()->put_FrameRate(25.0), S_OK);
  CSettingsPageUnderFrame under(Object());
  ASSERT_EQ(under.Connected(), S_OK);
  ASSERT_TRUE(under.Activate());
  CDialogDriver driver(under.Frame());
  EXPECT_EQ(Lines(driver), (std::vector<std::string>{" 0 : 0 : 5 . 0 ( P<2:1:3>)", " 0 : 1 : 0 . 0 ( D )", ""}));
  EXPECT_EQ(driver.Describe(1166).items, (std::vector<std::string>{"TIME FORMAT", "FRAME FORMAT"}));
  EXPECT_EQ(driver.Describe(1166).selection, 0);
  ASSERT_TRUE(driver.Choose(1166, 1));
  // The two spaces before "( D )" belong to the expected text; the pattern line has one.
  EXPECT_EQ(Lines(driver), (std::vector<std::string>{" 125 ( P<2:1:3>)", " 1500  ( D )", ""}));
  EXPECT_EQ(driver.Text(1191), "Segment Start Frame (SF):");
  // Switching the format is enough to make the page dirty, with no segment edited.
  EXPECT_TRUE(under.Dirty());
  ASSERT_TRUE(driver.Choose(1166, 0));
  EXPECT_EQ(driver.Text(1191), "Segment Start Time (HH:MM:SS.mS):");
}

// Correction happens while typing, without an apply, and the list line follows the corrected
// field. Typing 75 minutes gives 59 and leaves the hour and second alone, so the line reads 0 : 59
// : 5 . 0. In the frame format a start that is too large drops to 107999999.
TEST_F(SettingsPage, TypedStartValuesAreCorrectedAtOnce) {
  AddFilterSegment(0, 0, 5, 0, MODE_DEINTERLACE_PATTERN, 2, 1, 3);
  CSettingsPageUnderFrame under(Object());
  ASSERT_TRUE(under.Activate());
  CDialogDriver driver(under.Frame());
  ASSERT_TRUE(driver.Choose(1172, 0));
  ASSERT_TRUE(driver.ReplaceText(1188, "75"));
  EXPECT_EQ(driver.Text(1188), "59");
  EXPECT_EQ(Lines(driver)[0], " 0 : 59 : 5 . 0 ( P<2:1:3>)");
  ASSERT_TRUE(driver.Choose(1166, 1));
  ASSERT_TRUE(driver.Choose(1172, 0));
  ASSERT_TRUE(driver.ReplaceText(1190, "200000000"));
  EXPECT_EQ(driver.Text(1190), "107999999");
  EXPECT_EQ(Lines(driver)[0], " 107999999 ( P<2:1:3>)");
}

// Unchecking Enable disables both tables' controls; Double frame rate the segment area and
// the frame-order controls that do not apply to it.
TEST_F(SettingsPage, TheEnableRulesFollowEnableAndDoubleFrameRate) {
  // These settings make the dependent controls start out enabled, so that a control found disabled
  // later was disabled by the click under test.
  AddFilterSegment(0, 0, 5, 0, MODE_DEINTERLACE_PATTERN);
  ASSERT_EQ(Control()->put_MergeFields(VARIANT_FALSE), S_OK);
  ASSERT_EQ(Control()->put_AutoDeinterlace(VARIANT_TRUE), S_OK);
  ASSERT_EQ(Control()->put_EnableGlobalPattern(VARIANT_TRUE), S_OK);
  CSettingsPageUnderFrame under(Object());
  ASSERT_TRUE(under.Activate());
  CDialogDriver driver(under.Frame());
  // The segment controls act on the selected line, so a real segment has to be selected before
  // they can be enabled.
  ASSERT_TRUE(driver.Choose(1172, 0));
  const std::vector<int> mainControls = {1089, 1196, 1087, 1197, 1186, 2095, 2096, 1139, 1102, 1142, 1184, 1185};
  const std::vector<int> segmentControls = {1173, 1172, 1166, 1174, 1181, 1182, 1183, 1190, 1175,
                                            1176, 1187, 1188, 1189, 1137, 1138, 1140, 1179, 1180};
  // A sample from both lists; the remaining controls are checked only for being disabled later.
  for (int id : {1089, 1196, 1087, 1197, 1186, 2095, 1139, 1173, 1172, 1166, 1174, 1183, 1187, 1190, 1137, 1179}) {
    EXPECT_TRUE(driver.Enabled(id)) << "before: " << id;
  }
  EXPECT_FALSE(driver.Enabled(1090)) << "start with even frame needs double frame rate";
  ASSERT_TRUE(driver.Click(1075));
  // Enable itself (1075) is in neither list: it has to stay usable, as the next click on it turns
  // everything back on.
  for (int id : mainControls) EXPECT_FALSE(driver.Enabled(id)) << "Enable off: " << id;
  for (int id : segmentControls) EXPECT_FALSE(driver.Enabled(id)) << "Enable off: " << id;
  EXPECT_FALSE(driver.Enabled(1090));
  ASSERT_TRUE(driver.Click(1075));
  EXPECT_EQ(driver.Describe(1172).selection, 0) << "the saved selection comes back";
  // Double frame rate works in both directions: 1090 becomes available while the segment area and
  // part of the main table go off. 1089 has to stay enabled so that the mode can be left again.
  ASSERT_TRUE(driver.Click(1089));
  EXPECT_TRUE(driver.Enabled(1090)) << "start with even frame";
  for (int id : {1087, 1197, 1186, 1139, 1102, 1142, 1184, 1185}) EXPECT_FALSE(driver.Enabled(id)) << id;
  for (int id : segmentControls) EXPECT_FALSE(driver.Enabled(id)) << "double frame rate: " << id;
  for (int id : {1089, 1196, 2095}) EXPECT_TRUE(driver.Enabled(id)) << id;
}

// The new segment starts at zero and copies the global pattern, so 4, 5, 6 appears both in the
// list line and in the fields. The VARIANT_FALSE passed here shows up as 1180 being checked.
TEST_F(SettingsPage, AddOnAnEmptyListMakesAPatternSegmentAndRemovingItLeavesTheEmptyLine) {
  ASSERT_EQ(Control()->SetGlobalPattern(4, 5, 6, VARIANT_FALSE), S_OK);
  CSettingsPageUnderFrame under(Object());
  ASSERT_TRUE(under.Activate());
  CDialogDriver driver(under.Frame());
  // An empty list still holds its one empty line, which is why the selection can be 0 after the
  // removal although no segment is left to edit.
  EXPECT_EQ(Lines(driver), std::vector<std::string>{""});
  EXPECT_FALSE(driver.Enabled(1174));
  ASSERT_TRUE(driver.Click(1173));
  EXPECT_EQ(Lines(driver), (std::vector<std::string>{" 0 : 0 : 0 . 0 ( P<4:5:6>)", ""}));
  EXPECT_EQ(driver.Describe(1172).selection, 0);
  EXPECT_TRUE(driver.Checked(1183));
  EXPECT_TRUE(driver.Checked(1180)) << "the global preamble";
  EXPECT_EQ(driver.Text(1137), "4");
  EXPECT_TRUE(driver.Enabled(1174));
  EXPECT_TRUE(under.Dirty());
  ASSERT_TRUE(driver.Click(1174));
  EXPECT_EQ(Lines(driver), std::vector<std::string>{""});
  EXPECT_EQ(driver.Describe(1172).selection, 0) << "the empty line";
  for (int id : {1174, 1175, 1176, 1181, 1182, 1183, 1187, 1190, 1137, 1179}) {
    EXPECT_FALSE(driver.Enabled(id)) << id;
  }
}

// Follows p, d, n through the moves: down on the first gives d, p, n; up on the last gives d, n,
// p; removing the middle one gives d, p. Entries move whole, start times included, and the list is
// not sorted by time, so the segment at one minute ends up before the one at five seconds.
TEST_F(SettingsPage, UpAndDownMoveTheSelectedSegmentAndTheSelectionWithIt) {
  AddFilterSegment(0, 0, 5, 0, MODE_DEINTERLACE_PATTERN, 2, 1, 3);
  AddFilterSegment(0, 1, 0, 0, MODE_DEINTERLACE_ALL);
  AddFilterSegment(0, 2, 0, 0, MODE_NO_DEINTERLACE);
  CSettingsPageUnderFrame under(Object());
  ASSERT_TRUE(under.Activate());
  CDialogDriver driver(under.Frame());
  const std::string p = " 0 : 0 : 5 . 0 ( P<2:1:3>)", d = " 0 : 1 : 0 . 0 ( D )", n = " 0 : 2 : 0 . 0 ( N )";
  ASSERT_TRUE(driver.Choose(1172, 0));
  EXPECT_FALSE(driver.Enabled(1175)) << "nothing above the first";
  EXPECT_TRUE(driver.Enabled(1176));
  ASSERT_TRUE(driver.Click(1176));
  EXPECT_EQ(Lines(driver), (std::vector<std::string>{d, p, n, ""}));
  EXPECT_EQ(driver.Describe(1172).selection, 1);
  // The fields have to show p, at 0 minutes and 5 seconds; had they followed the old index, they
  // would show d, at 1 minute and 0 seconds.
  EXPECT_EQ(driver.Text(1188), "0") << "the moved segment is shown";
  EXPECT_EQ(driver.Text(1189), "5");
  ASSERT_TRUE(driver.Choose(1172, 2));
  // Index 2 is the last segment although the empty line follows it, so Down is limited by the
  // segments and not by the lines.
  EXPECT_FALSE(driver.Enabled(1176)) << "nothing below the last";
  ASSERT_TRUE(driver.Click(1175));
  EXPECT_EQ(Lines(driver), (std::vector<std::string>{d, n, p, ""}));
  EXPECT_EQ(driver.Describe(1172).selection, 1);
  ASSERT_TRUE(driver.Click(1174));
  EXPECT_EQ(Lines(driver), (std::vector<std::string>{d, p, ""}));
  EXPECT_EQ(driver.Describe(1172).selection, 1) << "the segment after the removed one";
  EXPECT_EQ(driver.Text(1189), "5");
  EXPECT_TRUE(under.Dirty());
}

TEST_F(SettingsPage, TheDescriptionLineNamesTheControlUnderTheMouse) {
  CSettingsPageUnderFrame under(Object());
  ASSERT_TRUE(under.Activate());
  CDialogDriver driver(under.Frame());
  // The background step sits between two controls to show that the line is cleared when the mouse
  // leaves a control, not merely replaced by the next text. The double space in the first text is
  // part of what the page shows.
  const struct {
    int id;  // 0: the page's background
    const char* line;
  } steps[] = {
      {1075, "Check to enable  deinterlacing."},
      {1173, "Add new segment."},
      {0, ""},
      {1172, "Segments, select a segment to change its parameters."},
      {1089, "Double the output frame rate."},
  };
  for (const auto& s : steps) {
    ASSERT_TRUE(driver.Hover(s.id)) << s.id;
    EXPECT_EQ(driver.Text(1013), s.line) << s.id;
  }
}

TEST_F(SettingsPage, AnInvalidSensitivityRefusesTheApplyWithTheBoxAndKeepsThePageDirty) {
  ASSERT_EQ(Control()->put_AutoDeinterlace(VARIANT_TRUE), S_OK);
  // One text below the range, one with a comma as decimal sign, and an empty one. Each gets a new
  // page, since a refused apply leaves the page dirty.
  for (const char* text : {"0.0005", "1,5", ""}) {
    CSettingsPageUnderFrame under(Object());
    ASSERT_TRUE(under.Activate());
    CDialogDriver driver(under.Frame());
    ASSERT_TRUE(driver.ReplaceText(2095, text)) << text;
    CRecordingUiHost host;
    // The answer has to be set up before Apply, because Apply itself puts up the box and cannot
    // return until it is answered.
    host.AnswerMessageBox(IDOK);
    EXPECT_EQ(under.Page().Apply(), E_FAIL) << text;
    EXPECT_EQ(host.MessageBoxes(), std::vector<std::string>{kInvalidSensitivity}) << text;
    double value = 0;
    Control()->get_AutoDeinterlaceSensitivity(&value);
    // The filter still has the value from before the typing; a refused text does not reach it.
    EXPECT_EQ(value, 1.0) << text;
    EXPECT_TRUE(under.Dirty()) << text;
    EXPECT_TRUE(driver.Describe(2095).focused) << text;
  }
}

// What the page shows comes back from the filter exactly: a value "%.3f" would round is
// shown whole, and a comma locale changes neither reading nor writing.
TEST_F(SettingsPage, SensitivityTextIsFreeOfTheLocaleAndTrueToTheValue) {
  ASSERT_EQ(Control()->put_AutoDeinterlace(VARIANT_TRUE), S_OK);
  ASSERT_EQ(Control()->put_AutoDeinterlaceSensitivity(0.0014), S_OK);
  {
    CSettingsPageUnderFrame under(Object());
    ASSERT_TRUE(under.Activate());
    CDialogDriver driver(under.Frame());
    EXPECT_EQ(driver.Text(2095), "0.0014");
    // Makes an apply necessary without touching the sensitivity. If the field had shown a rounded
    // 0.001, applying that text would have overwritten 0.0014.
    ASSERT_TRUE(driver.Click(1087));  // any other change
    EXPECT_EQ(under.Page().Apply(), S_OK);
    double value = 0;
    Control()->get_AutoDeinterlaceSensitivity(&value);
    EXPECT_EQ(value, 0.0014);
  }
  // Copied into a string because the pointer setlocale returns may be invalidated by the next
  // call.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
      << "the locale de_DE.UTF-8 is missing: scripts/install-deps generates it (locales)";
  CSettingsPageUnderFrame under(Object());
  ASSERT_TRUE(under.Activate());
  CDialogDriver driver(under.Frame());
  ASSERT_TRUE(driver.ReplaceText(2095, "2.5"));
  // The apply and the reading of the field run under the comma locale; the earlier locale is back
  // before the checks below.
  const HRESULT hr = under.Page().Apply();
  const std::string shown = driver.Text(2095);
  std::setlocale(LC_ALL, before.c_str());
  EXPECT_EQ(hr, S_OK);
  double value = 0;
  Control()->get_AutoDeinterlaceSensitivity(&value);
  EXPECT_EQ(value, 2.5);
  // The typed 2.5 comes back as 2.500, so a successful apply also rewrites the field in the page's
  // own format.
  EXPECT_EQ(shown, "2.500");
}

TEST(SettingsPageText, SensitivityFormatsAndReadings) {
  using settingspage::FormatSensitivity;
  using settingspage::ParseSensitivity;
  EXPECT_EQ(FormatSensitivity(2.0), "2.000");
  EXPECT_EQ(FormatSensitivity(1.0), "1.000");
  EXPECT_EQ(FormatSensitivity(0.0014), "0.0014");
  // The sum is not the double nearest to 0.3, and it takes 17 significant digits to read it back
  // unchanged. Three decimals are expected only where they lose nothing.
  EXPECT_EQ(FormatSensitivity(0.1 + 0.2), "0.30000000000000004");
  // Both ends of the range, 0.001 and 8.0, are accepted. Signs, exponents and commas are refused
  // even where the number would fit, as with 1e0, while a second point just ends the reading, so
  // 1.5.7 gives 1.5.
  const struct {
    const char* text;
    bool valid;
    double value;
  } cases[] = {
      {"2", true, 2.0},     {"2.5", true, 2.5},   {"0.001", true, 0.001},   {"8.0", true, 8.0}, {"8.0001", false, 0},
      {"0.0005", false, 0}, {"1,5", false, 0},    {"", false, 0},           {".", false, 0},    {"-1", false, 0},
      {"1e0", false, 0},    {"1.5.7", true, 1.5}, {"0.0014", true, 0.0014},
  };
  for (const auto& c : cases) {
    double value = -1;
    EXPECT_EQ(ParseSensitivity(c.text, &value), c.valid) << c.text;
    // The output is compared for accepted texts only; nothing is required of it after a refusal.
    if (c.valid) EXPECT_EQ(value, c.value) << c.text;
  }
}

}  // namespace
