// The help launcher over the help path in the registry, files in a temporary folder and a
// recording host: the order of the candidates, success only when something opened, the
// online address and its base, the module's folder and the not-found box.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "PageTestSupport.h"
#include "RecordingUiHost.h"
#include "pages/FilterHelp.h"
#include "platform/TempFolder.h"
#include "platform/win32/FileApi.h"

namespace {

using pagetest::CHelpPathKey;

// The topic and the names that follow from it, written out by hand so that the launcher's own
// naming is checked against fixed text. The local name drops the spaces and parentheses and keeps
// the dot; kPageA, kPageB and kInside are built from kName, which therefore has to be defined
// before them.
const std::string kTopic = "TEVO Video Deinterlace Filter (2.0)";
const std::string kName = "TEVOVideoDeinterlaceFilter2.0";
const std::string kPageA = "Filters/" + kName + ".htm";
const std::string kPageB = "Filters/" + kName + "_UI.htm";
const std::string kInside = "/Filters/" + kName + ".htm";
// Ends in "/help/sdk/" because a base without that ending is refused, as the base table further
// down shows.
const std::string kBase = "https://docs.example.com/help/sdk/";

// Gives each test its own temporary tree with two folders for the help path and one that plays the
// module's folder. m_oWhere starts without an online base, so a test that leaves it unset sees
// local candidates only.
class FilterHelp : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"DIR1", "DIR2", "module"}) std::filesystem::create_directories(m_oFolder / d);
    // Keeps the closing slash: the expected paths append the page name directly to this string.
    m_oWhere.moduleDirectory = m_oFolder / "module/";
  }
  std::string Dir(const char* name) const { return m_oFolder / name; }
  // Creates the parent folders first, since the pages lie in a "Filters" subfolder that writing
  // the file would not make. The content is irrelevant; the recording host only notes which path
  // was handed over.
  void Put(const std::string& dir, const std::string& relative) {
    std::filesystem::create_directories(std::filesystem::path(dir + "/" + relative).parent_path());
    WriteBytes(dir + "/" + relative, "help");
  }
  void PutAll(const std::string& dir) {
    Put(dir, "vxfilters.chm");
    Put(dir, kPageA);
    Put(dir, kPageB);
  }
  // The box as the recording host describes it: caption, text, then the flags. The files are
  // listed as page, _UI page, chm, although the search tries the chm first.
  std::string NotFoundBox() const {
    return "MessageBox|" + kTopic + "|The following help files were not found in the help path(s): \n\n- .../" +
           kPageA + "\n- .../" + kPageB + "\n- .../vxfilters.chm\n|0";
  }

  CTempFolder m_oFolder;
  HelpLocations m_oWhere;
};

// Six scripted answers meet six candidates. In DIR1 the chm viewer refuses, the first page has no
// association and the second returns 32, which still counts as a failure because ShellExecute
// reports success only above 32. DIR2 fails twice and its _UI page opens, so the result is 0 and
// no box appears.
TEST_F(FilterHelp, EachFolderOfThePathIsTriedInOrderAndAFailingViewerGivesWayToTheNextFile) {
  PutAll(Dir("DIR1"));
  PutAll(Dir("DIR2"));
  CHelpPathKey key(Dir("DIR1") + ";" + Dir("DIR2") + ";");
  CRecordingUiHost host;
  host.AnswerHelpTopic(false);
  host.AnswerShellOpen(SE_ERR_NOASSOC);
  host.AnswerShellOpen(32);
  host.AnswerHelpTopic(false);
  host.AnswerShellOpen(SE_ERR_FNF);
  host.AnswerShellOpen(kShellOpenSucceeded);
  EXPECT_EQ(OpenFilterHelp(kTopic.c_str(), m_oWhere), 0);
  EXPECT_EQ(host.Described(), (std::vector<std::string>{
                                  "HelpTopic|" + Dir("DIR1") + "/vxfilters.chm|" + kInside,
                                  "ShellOpen|" + Dir("DIR1") + "/" + kPageA,
                                  "ShellOpen|" + Dir("DIR1") + "/" + kPageB,
                                  "HelpTopic|" + Dir("DIR2") + "/vxfilters.chm|" + kInside,
                                  "ShellOpen|" + Dir("DIR2") + "/" + kPageA,
                                  "ShellOpen|" + Dir("DIR2") + "/" + kPageB,
                              }));
}

// Only kPageA exists in both folders, so each folder really searched leaves exactly one ShellOpen.
// A trailing separator adds no folder, the empty entries of ";;DIR2" yield no candidate and do not
// stop the search, and a folder already ending in a slash does not get a second one.
TEST_F(FilterHelp, ThePathCountsOneFolderPerSeparatorLessATrailingOne) {
  Put(Dir("DIR1"), kPageA);
  Put(Dir("DIR2"), kPageA);
  const struct {
    std::string path;
    std::vector<std::string> tried;
  } cases[] = {
      {Dir("DIR1") + ";" + Dir("DIR2") + ";", {Dir("DIR1") + "/" + kPageA, Dir("DIR2") + "/" + kPageA}},
      {Dir("DIR1") + ";" + Dir("DIR2"), {Dir("DIR1") + "/" + kPageA, Dir("DIR2") + "/" + kPageA}},
      {Dir("DIR1") + "/;" + Dir("DIR2") + "/", {Dir("DIR1") + "/" + kPageA, Dir("DIR2") + "/" + kPageA}},
      {Dir("DIR1") + ";", {Dir("DIR1") + "/" + kPageA}},
      {";;" + Dir("DIR2"), {Dir("DIR2") + "/" + kPageA}},
      {"", {}},
  };
  for (const auto& c : cases) {
    CHelpPathKey key(c.path);
    CRecordingUiHost host;
    // Each expected attempt is refused, so the search has to run through the whole path and end in
    // the box with -1.
    for (size_t i = 0; i < c.tried.size(); ++i) host.AnswerShellOpen(SE_ERR_NOASSOC);
    host.AnswerMessageBox(IDOK);
    EXPECT_EQ(OpenFilterHelp(kTopic.c_str(), m_oWhere), -1) << c.path;
    std::vector<std::string> expected;
    for (const std::string& t : c.tried) expected.push_back("ShellOpen|" + t);
    expected.push_back(NotFoundBox());
    EXPECT_EQ(host.Described(), expected) << c.path;
  }
}

// The module's folder holds a page that would open if the search went on without a path. A missing
// key, a missing value and a value of 2700 bytes all end at -3, before any candidate and without
// the not-found box.
TEST_F(FilterHelp, WithoutAHelpPathItGivesMinusThreeAndNeverTriesTheModulesFolder) {
  Put(m_oWhere.moduleDirectory, kPageA);
  const std::string tooLong(2700, 'x');
  const struct {
    const char* what;
    bool key;
    std::optional<std::string> value;
  } cases[] = {
      {"no key", false, std::nullopt},
      {"no value", true, std::nullopt},
      {"a value over 2600 bytes", true, tooLong},
  };
  for (const auto& c : cases) {
    std::optional<CHelpPathKey> key;
    // The key is created only for the cases that want one; emplacing nullopt makes the key without
    // its value.
    if (c.key) key.emplace(c.value);
    CRecordingUiHost host;  // nothing scripted: nothing may be opened or shown
    EXPECT_EQ(OpenFilterHelp(kTopic.c_str(), m_oWhere), -3) << c.what;
    EXPECT_TRUE(host.Calls().empty()) << c.what;
  }
}

// The limit is checked before any search: 261 characters give -2 from both entry points, with no
// call to the host. With 260 the search runs over the empty DIR1 and ends in the box with -1,
// which is why that answer is scripted only then.
TEST_F(FilterHelp, ATopicOverTwoHundredSixtyCharactersGivesMinusTwo) {
  CHelpPathKey key(Dir("DIR1"));
  CRecordingUiHost host;
  EXPECT_EQ(OpenFilterHelp(std::string(261, 'a').c_str(), m_oWhere), -2);
  EXPECT_EQ(OpenOnlineHelp(std::string(261, 'a').c_str(), {kBase, ""}), -2);
  host.AnswerMessageBox(IDOK);
  EXPECT_EQ(OpenFilterHelp(std::string(260, 'a').c_str(), m_oWhere), -1) << "260 is allowed";
}

// DIR1 is on the path but holds no file, so it causes no call at all, and the _UI page in the
// module's folder is the first candidate found.
TEST_F(FilterHelp, TheModulesFolderComesAfterThePath) {
  Put(m_oWhere.moduleDirectory, kPageB);
  CHelpPathKey key(Dir("DIR1"));
  CRecordingUiHost host;
  host.AnswerShellOpen(kShellOpenSucceeded);
  EXPECT_EQ(OpenFilterHelp(kTopic.c_str(), m_oWhere), 0);
  EXPECT_EQ(host.Described(), std::vector<std::string>{"ShellOpen|" + m_oWhere.moduleDirectory + kPageB});
}

// All three local files exist, so a search that went on after the online success would show up as
// a second call.
TEST_F(FilterHelp, AnOpenedOnlinePageEndsItBeforeAnyLocalFile) {
  PutAll(Dir("DIR1"));
  CHelpPathKey key(Dir("DIR1"));
  CRecordingUiHost host;
  host.AnswerShellOpen(kShellOpenSucceeded);
  m_oWhere.onlineBase = kBase;
  EXPECT_EQ(OpenFilterHelp(kTopic.c_str(), m_oWhere), 0);
  const std::vector<UiCall> calls = host.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].file, kBase + "v22/multimedia/filters/TEVO-Video-Deinterlace-Filter-2-0.html");
}

// A failed online attempt is not final: the same call goes on to the help path and returns 0 when
// the local page opens. The order of the two scripted answers matters, the first being used up by
// the online address.
TEST_F(FilterHelp, AnOnlinePageThatDidNotOpenGivesWayToTheLocalSearch) {
  Put(Dir("DIR1"), kPageA);
  CHelpPathKey key(Dir("DIR1"));
  CRecordingUiHost host;
  host.AnswerShellOpen(SE_ERR_NOASSOC);
  host.AnswerShellOpen(kShellOpenSucceeded);
  m_oWhere.onlineBase = kBase;
  EXPECT_EQ(OpenFilterHelp(kTopic.c_str(), m_oWhere), 0);
  EXPECT_EQ(host.Described(),
            (std::vector<std::string>{
                "ShellOpen|" + kBase + "v22/multimedia/filters/TEVO-Video-Deinterlace-Filter-2-0.html",
                "ShellOpen|" + Dir("DIR1") + "/" + kPageA}));
}

// The chm exists but its viewer refuses, so the box names it among the missing files all the same:
// the list is fixed and does not depend on what was found on disk.
TEST_F(FilterHelp, WhenNothingOpensTheMissingFilesAreListedInABoxCaptionedWithTheTopic) {
  Put(Dir("DIR1"), "vxfilters.chm");
  CHelpPathKey key(Dir("DIR1"));
  CRecordingUiHost host;
  host.AnswerHelpTopic(false);
  host.AnswerMessageBox(IDOK);
  EXPECT_EQ(OpenFilterHelp(kTopic.c_str(), m_oWhere), -1);
  EXPECT_EQ(host.Described(),
            (std::vector<std::string>{"HelpTopic|" + Dir("DIR1") + "/vxfilters.chm|" + kInside, NotFoundBox()}));
  EXPECT_EQ(host.Calls().back().owner, nullptr);
}

// Brackets become parentheses and are then escaped, so "[beta]" ends as "%28beta%29", while '?',
// '*' and the other characters barred from file names vanish. Text outside ASCII is escaped byte
// by byte in UTF-8. The literal is split before its last "e" because a hex escape would otherwise
// take that letter as another digit.
TEST(OnlineHelp, TheAddressIsWellFormedWhateverTheTopicHolds) {
  const struct {
    const char* topic;
    const char* name;
  } cases[] = {
      {"TEVO Video Deinterlace Filter (2.0)", "TEVO-Video-Deinterlace-Filter-2-0"},
      {"Fast & Slow #1 100% [beta]", "Fast-%26-Slow-%231-100%25-%28beta%29"},
      {"F\xC3\xBCr Gr\xC3\xB6\xC3\x9F"
       "e",
       "F%C3%BCr-Gr%C3%B6%C3%9Fe"},
      {"a\\b/c:d*e?f\"g<h>i|j-k", "abcdefghijk"},
      {"tab\there\nand?query=1", "tab%09here%0Aandquery%3D1"},
  };
  for (const auto& c : cases) {
    const std::string address = OnlineHelpAddress(c.topic, kBase);
    EXPECT_EQ(address, kBase + "v22/multimedia/filters/" + c.name + ".html") << c.topic;
    for (char ch : address) {
      // The cast matters because isalnum is undefined for a negative char. The percent sign is
      // allowed as the start of an escape.
      const bool allowed = std::isalnum(static_cast<unsigned char>(ch)) ||
                           std::string_view("-._~:/%").find(ch) != std::string_view::npos;
      EXPECT_TRUE(allowed) << "'" << ch << "' in " << address;
    }
  }
}

// A base is used only with http or https, a host that is not empty, no blank or quote, and the
// ending "/help/sdk/" with its slash. A refused base gives an empty address, and OpenOnlineHelp
// then returns -1 without opening anything.
TEST(OnlineHelp, OnlyAnHttpBaseEndingInTheSdkHelpFolderIsUsed) {
  const struct {
    const char* base;
    bool used;
  } cases[] = {
      {"", false},
      {"https://docs.example.com/help/sdk/", true},
      {"http://docs.example.com/help/sdk/", true},
      {"https://docs.example.com/vendor/help/sdk/", true},
      {"ftp://docs.example.com/help/sdk/", false},
      {"https:///help/sdk/", false},
      {"https://docs.example.com/help/", false},
      {"https://docs.example.com/help/sdk", false},
      {"https://docs example.com/help/sdk/", false},
      {"javascript:alert(1)//help/sdk/", false},
      {"https://docs.example.com/\"/help/sdk/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!OnlineHelpAddress("Topic", c.base).empty(), c.used) << c.base;
    // An accepted base would go on to open a page, for which this test scripts no answer.
    if (c.used) continue;
    CRecordingUiHost host;  // nothing may be opened
    EXPECT_EQ(OpenOnlineHelp("Topic", {c.base, ""}), -1) << c.base;
  }
}

// The two names treat the same character differently. The local one drops blanks and keeps dots
// and brackets; the online one turns blanks and dots into hyphens and brackets into parentheses.
// Hyphens and parentheses of the topic itself vanish from both, so "[x] y.z" gives "[x]y.z" and
// "(x)-y-z". A topic of blanks leaves an empty local name, hence the file ".htm".
TEST(HelpNames, LocalAndOnlineNamesDropAndReplaceTheirCharacters) {
  const struct {
    const char* topic;
    const char* local;
    const char* online;
  } cases[] = {
      {"TEVO Video Deinterlace Filter (2.0)", "TEVOVideoDeinterlaceFilter2.0", "TEVO-Video-Deinterlace-Filter-2-0"},
      {"a\\b/c:d*e?f\"g<h>i|j(k)l-m n", "abcdefghijklmn", "abcdefghijklm-n"},
      {"[x] y.z", "[x]y.z", "(x)-y-z"},
      {"  ", "", "--"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LocalHelpName(c.topic), c.local) << c.topic;
    EXPECT_EQ(HelpFileName(c.topic), std::string(c.local) + ".htm") << c.topic;
    EXPECT_EQ(OnlineHelpName(c.topic), c.online) << c.topic;
  }
}

TEST(HelpNames, TheDefaultLocationsAreThisBuildsBaseAndTheModulesFolder) {
  const HelpLocations where = DefaultHelpLocations();
  EXPECT_EQ(where.onlineBase, "") << "this build has no vendor site";
  char path[4096] = {};
  ASSERT_GT(GetModuleFileNameA(nullptr, path, sizeof path), 0u);
  const std::string program = path;
  // One past the last slash, so the expected folder keeps its closing slash as in the fixture.
  EXPECT_EQ(where.moduleDirectory, program.substr(0, program.rfind('/') + 1));
}

}  // namespace
