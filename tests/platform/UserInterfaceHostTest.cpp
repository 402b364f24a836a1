// The default user-interface host: one escaped line per box with the safe answer, and
// documents, addresses and help files handed to xdg-open as one argument, through no shell.
// A stand-in xdg-open first on PATH records the arguments it was given.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "RecordingUiHost.h"
#include "SpinUntil.h"
#include "platform/TempFolder.h"
#include "platform/win32/FileDialog.h"
#include "platform/win32/UserInterface.h"
#include "platform/win32/Window.h"

namespace {

// The stand-in: records its arguments (zero-separated) and, as told by the environment,
// fails or keeps running until a release file appears (or its folder is gone, or a minute
// has passed, so that a stand-in a failed test left behind ends by itself), then says so.
const char* const kStandIn =
    "#!/bin/sh\n"
    "printf '%s\\0' \"$@\" > \"$OPENER_RECORD.part\" && mv \"$OPENER_RECORD.part\" \"$OPENER_RECORD\"\n"
    "case \"$OPENER_MODE\" in\n"
    "  fail) exit 3 ;;\n"
    "  stay)\n"
    "    n=0\n"
    "    while [ ! -e \"$OPENER_RELEASE\" ] && [ -d \"${OPENER_RELEASE%/*}\" ] && [ $n -lt 1200 ]; do\n"
    "      sleep 0.05; n=$((n + 1))\n"
    "    done\n"
    "    : > \"$OPENER_RELEASE.done\" ;;\n"
    "esac\n"
    "exit 0\n";

// Puts a script called xdg-open first on PATH and tells it through environment variables where to
// write, so a test can read which arguments the host passed on. The environment belongs to the
// whole process, so TearDown puts PATH back and removes the other variables.
class DefaultHost : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    m_sPath = path != nullptr ? path : "";
    std::filesystem::create_directory(m_oFolder / "bin");
    // Serves as the entire PATH when a test wants no opener to be found.
    std::filesystem::create_directory(m_oFolder / "empty");
    WriteBytes(m_oFolder / "bin/xdg-open", kStandIn);
    ::chmod((m_oFolder / "bin/xdg-open").c_str(), 0755);
    ::setenv("OPENER_RECORD", Record().c_str(), 1);
    ::setenv("OPENER_RELEASE", (m_oFolder / "release").c_str(), 1);
    UsePath(m_oFolder / "bin");
    ::unsetenv("OPENER_MODE");
  }
  void TearDown() override {
    ::setenv("PATH", m_sPath.c_str(), 1);
    ::unsetenv("OPENER_RECORD");
    ::unsetenv("OPENER_RELEASE");
    ::unsetenv("OPENER_MODE");
  }
  // The old PATH stays behind the new folder, because the script itself needs commands such as mv
  // and sleep.
  void UsePath(const std::string& first) { ::setenv("PATH", (first + ":" + m_sPath).c_str(), 1); }
  std::string Record() const { return m_oFolder / "record"; }
  // The arguments of the last run, once it wrote them.
  std::vector<std::string> Arguments() {
    // The script writes to a ".part" file and renames it, so once the record exists it is
    // complete.
    EXPECT_TRUE(SpinUntil([this] { return std::filesystem::exists(Record()); })) << "the stand-in never ran";
    const std::optional<std::string> bytes = ReadBytes(Record());
    std::vector<std::string> arguments;
    if (!bytes) return arguments;
    // A zero byte ends each argument, so "a", zero, "b", zero gives two entries. Without a final
    // zero the rest of the bytes become the last entry and the loop ends.
    for (size_t start = 0; start < bytes->size();) {
      const size_t end = bytes->find('\0', start);
      arguments.push_back(bytes->substr(start, end - start));
      start = end == std::string::npos ? bytes->size() : end + 1;
    }
    // Removed so that the next call waits for a new run instead of reading this one again.
    std::filesystem::remove(Record());
    return arguments;
  }
  // ShellExecute reports through a handle that is really a number: above 32 means success,
  // anything else is an error code.
  static int Open(const std::string& file) {
    return static_cast<int>(reinterpret_cast<intptr_t>(ShellExecuteA(nullptr, "open", file.c_str(), nullptr, nullptr,
                                                                     1)));
  }

  CTempFolder m_oFolder;
  std::string m_sPath;
};

TEST_F(DefaultHost, EachNameArrivesAsOneArgumentAndNothingElseRuns) {
  const std::string pwned = m_oFolder / "pwned";
  // Pairs of the name given and the argument expected. Text that a shell would act on must arrive
  // untouched, while a leading dash gains "./" so that the opener cannot take the name for an
  // option.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://docs.example/help/sdk/v22/multimedia/filters/A-B.html?x=1&y=2",
       "https://docs.example/help/sdk/v22/multimedia/filters/A-B.html?x=1&y=2"},
      {m_oFolder / "dir with spaces/Filters/a b.htm", m_oFolder / "dir with spaces/Filters/a b.htm"},
      {"/help;touch " + pwned + ";/x.htm", "/help;touch " + pwned + ";/x.htm"},
      {"$(touch " + pwned + ")", "$(touch " + pwned + ")"},
      {"`touch " + pwned + "`", "`touch " + pwned + "`"},
      {"it's \"quoted\" & | > <", "it's \"quoted\" & | > <"},
      {"-rf", "./-rf"},
      {"--help", "./--help"},
  };
  for (const auto& [file, expected] : cases) {
    EXPECT_GT(Open(file), 32) << file;
    // Reading the record before the next case keeps the runs apart, since they share one record
    // file.
    EXPECT_EQ(Arguments(), std::vector<std::string>{expected}) << file;
  }
  // Three of the names contain a touch command for this path, which would have created the file
  // had a shell read them.
  EXPECT_FALSE(std::filesystem::exists(pwned)) << "a shell ran a command";
}

TEST_F(DefaultHost, TheHelpViewerOpensTheCompiledHelpFileItself) {
  const std::string chm = m_oFolder / "help dir/vxfilters.chm";
  HWND viewer = HtmlHelpA(GetDesktopWindow(), (chm + "::/Filters/N.htm").c_str(), HH_DISPLAY_TOPIC, 0);
  EXPECT_NE(viewer, nullptr);
  // The topic after "::" is dropped and the path with its space stays one argument.
  EXPECT_EQ(Arguments(), std::vector<std::string>{chm});
  EXPECT_EQ(HtmlHelpA(nullptr, "::/Filters/N.htm", HH_DISPLAY_TOPIC, 0), nullptr) << "no file";
  EXPECT_EQ(HtmlHelpA(nullptr, chm.c_str(), 0x000F, 0), nullptr) << "another command";
}

TEST_F(DefaultHost, AnOpenerThatKeepsRunningCountsAsOpenedWithinTheBound) {
  ::setenv("OPENER_MODE", "stay", 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Open("https://docs.example/help/sdk/x.html"), kShellOpenSucceeded);
  // The script gives up by itself only after 1200 waits of 0.05 seconds, about a minute, so a host
  // that waited for it to exit would miss this limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(Arguments(), std::vector<std::string>{"https://docs.example/help/sdk/x.html"});
  WriteBytes(m_oFolder / "release", "");  // the stand-in may end now
  // Waits for the script's last step, so that it is not still at work when the temporary folder
  // goes away.
  EXPECT_TRUE(SpinUntil([this] { return std::filesystem::exists(m_oFolder / "release.done"); }))
      << "the stand-in did not end";
}

TEST_F(DefaultHost, AFailingOrMissingOpenerIsAFailure) {
  ::setenv("OPENER_MODE", "fail", 1);
  // The script records its argument and then exits with 3, so a nonzero exit counts as a failure
  // even though the opener was found and started.
  EXPECT_EQ(Open("/x.htm"), SE_ERR_NOASSOC);
  EXPECT_EQ(Arguments(), std::vector<std::string>{"/x.htm"});
  ::setenv("PATH", (m_oFolder / "empty").c_str(), 1);
  EXPECT_LE(Open("/x.htm"), 32);
  // With the empty folder as the whole PATH there is no opener to start, which gives a different
  // code from one that fails.
  EXPECT_EQ(Open("/x.htm"), SE_ERR_FNF);
  EXPECT_EQ(HtmlHelpA(nullptr, "/h/vxfilters.chm::/Filters/N.htm", HH_DISPLAY_TOPIC, 0), nullptr);
}

TEST_F(DefaultHost, OnlyTheOpenVerbWithoutParametersRuns) {
  auto code = [](HINSTANCE h) { return static_cast<int>(reinterpret_cast<intptr_t>(h)); };
  EXPECT_EQ(code(ShellExecuteA(nullptr, "print", "/x.htm", nullptr, nullptr, 1)), SE_ERR_NOASSOC);
  EXPECT_EQ(code(ShellExecuteA(nullptr, "open", "/x.htm", "--flag", nullptr, 1)), SE_ERR_NOASSOC);
  EXPECT_EQ(code(ShellExecuteA(nullptr, "open", "", nullptr, nullptr, 1)), SE_ERR_FNF);
  // A refusal has to come before the opener is started, so after the three calls above there must
  // be no record.
  EXPECT_FALSE(std::filesystem::exists(Record())) << "nothing ran";
  EXPECT_GT(code(ShellExecuteA(nullptr, nullptr, "/x.htm", nullptr, nullptr, 1)), 32) << "no verb is open";
  EXPECT_EQ(Arguments(), std::vector<std::string>{"/x.htm"});
}

TEST(DefaultHostLine, ABoxStaysOneLineWithItsControlCharactersEscaped) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBoxA(nullptr, "first\nsecond\x1b[2J\x1b]0;title\x07", "Cap\ttion", MB_OK), IDOK);
  const std::string line = ::testing::internal::GetCapturedStderr();
  // The line is caption, colon, text. The line feed, tab, escape and bell inside become visible
  // sequences, and the one real line feed ends the line.
  EXPECT_EQ(line, "Cap\\ttion: first\\nsecond\\x1b[2J\\x1b]0;title\\x07\n");
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
}

TEST(DefaultHostLine, ControlCharactersAndBrokenTextAreEscapedAndTheRestKept) {
  const struct {
    const char* text;
    const char* escaped;
  } cases[] = {
      {"plain C:\\Help", "plain C:\\Help"},
      {"a\r\nb", "a\\r\\nb"},
      {"\x7f", "\\x7f"},
      {"csi \xC2\x9B"
       "31m",
       "csi \\u009b31m"},
      {"nel \xC2\x85", "nel \\u0085"},
      {"sep \xE2\x80\xA8", "sep \\u2028"},
      {"Gr\xC3\xB6\xC3\x9F"
       "e \xE2\x82\xAC",
       "Gr\xC3\xB6\xC3\x9F"
       "e \xE2\x82\xAC"},
      {"bad \xFF\xC3", "bad \\xff\\xc3"},
      {"overlong \xC0\xAF", "overlong \\xc0\\xaf"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeControlCharacters(c.text), c.escaped) << c.text;
}

TEST(DefaultHostLine, QuestionsGetTheSafeAnswerAndFileDialogsAreCancelledWithALine) {
  ::testing::internal::CaptureStderr();
  // With nobody to ask, the answer is the one that does not go ahead: No where there is no Cancel,
  // otherwise Cancel.
  EXPECT_EQ(MessageBoxA(nullptr, "Replace?", "Confirm", MB_YESNO), IDNO);
  EXPECT_EQ(MessageBoxA(nullptr, "Go on?", "Confirm", MB_YESNOCANCEL), IDCANCEL);
  char file[64] = "";
  OPENFILENAMEA ofn = {};
  ofn.lStructSize = sizeof ofn;
  ofn.lpstrFile = file;
  ofn.nMaxFile = sizeof file;
  EXPECT_FALSE(GetOpenFileNameA(&ofn));
  // Zero together with a false result is how the common dialogs report a cancel rather than an
  // error.
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Confirm: Replace?\nConfirm: Go on?\nOpen: no user interface to choose a file; cancelled\n");
}

}  // namespace
