// deinterlace registry dump: values of every type written by another process, listed in the
// export-file text form and compared with fixture files; a missing key, a damaged or an
// unreadable hive answered with one line and status 1, the hive left as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "CliSupport.h"

namespace fs = std::filesystem;

namespace {

// Counts line feeds, not lines of text: "a\nb" gives 1 and an unfinished line gives 0. A count of
// 1 on standard error therefore also proves that the message was ended.
int CountLines(const std::string& text) {
  int lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

// Each test names a hive folder inside its own temporary folder and hands it to the writer and the
// host through the same environment variable, so the host reads what the writer left. The folder
// is only named here; a test that runs no writer starts without one.
class RegistryDumpCli : public CTempFolderTest {
 protected:
  RegistryDumpCli() : CTempFolderTest("registry") {}
  void SetUp() override {
    CTempFolderTest::SetUp();
    // A fatal assertion in the base SetUp returns from that function only, so without this check
    // the path would be built on a folder whose setup failed.
    if (HasFatalFailure()) return;
    m_hives = m_dir / "hives";
  }

  // A command line run with this test's own hives.
  Outcome Shell(const std::string& command) const {
    return ShellIn(m_dir,
                   "TMV_REGISTRY_DIR=" + Quote(m_hives.string()) + " DEINTERLACE=" + Quote(DEINTERLACE_EXE) +
                       " WRITER=" + Quote(REGISTRY_WRITER),
                   command, 60);
  }

  fs::path m_hives;
};

TEST_F(RegistryDumpCli, ListsEveryTypeInCaseBlindOrderAsTheFixturesShow) {
  const Outcome written = Shell("\"$WRITER\" fixture");
  ASSERT_EQ(written.status, 0) << written.err;
  // The first two rows share a fixture because no argument means the whole of HKEY_CURRENT_USER.
  // The third mixes the short root name with odd letter case. The single quotes keep the shell
  // from eating the backslashes.
  const struct {
    const char* arguments;
    const char* fixture;
  } cases[] = {
      {"", "registry-dump-hkcu.reg"},
      {"HKEY_CURRENT_USER", "registry-dump-hkcu.reg"},
      {"'hkcu\\software\\TEVOLAR\\dshow\\filters'", "registry-dump-filters.reg"},
      {"'HKEY_LOCAL_MACHINE\\SOFTWARE\\Tevolar'", "registry-dump-hklm.reg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Outcome o = Shell(std::string("\"$DEINTERLACE\" registry dump ") + c.arguments);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, ReadFile(fs::path(E2E_FIXTURES) / c.fixture));
  }
}

TEST_F(RegistryDumpCli, AMissingKeyIsOneLineAndStatusOne) {
  ASSERT_EQ(Shell("\"$WRITER\" fixture").status, 0);
  // The key is asked for by the short root name, and the message must answer with the full one.
  const Outcome o = Shell("\"$DEINTERLACE\" registry dump 'HKCU\\SOFTWARE\\Nowhere'");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "deinterlace: registry dump: HKEY_CURRENT_USER\\SOFTWARE\\Nowhere: no such key\n");
}

TEST_F(RegistryDumpCli, AnEmptyRegistryListsItsRootAndCreatesNoHive) {
  const Outcome o = Shell("\"$DEINTERLACE\" registry dump");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "[HKEY_CURRENT_USER]\n\n");
  EXPECT_FALSE(fs::exists(m_hives));
}

TEST_F(RegistryDumpCli, ADamagedOrUnreadableHiveIsNamedInOneLineAndLeftAsItIs) {
  const std::string hive = (m_hives / "user.hive").string();
  const struct {
    const char* make;
    const char* why;
  } cases[] = {
      {"\"$WRITER\" damage random HKCU", "damaged, or not a registry hive (ERROR_REGISTRY_CORRUPT)"},
      {"\"$WRITER\" damage truncated HKCU", "damaged, or not a registry hive (ERROR_REGISTRY_CORRUPT)"},
      {"\"$WRITER\" damage foreign HKCU", "damaged, or not a registry hive (ERROR_REGISTRY_CORRUPT)"},
      {"\"$WRITER\" damage version HKCU", "damaged, or not a registry hive (ERROR_REGISTRY_CORRUPT)"},
      {"mkdir -p \"$TMV_REGISTRY_DIR/user.hive\"", "cannot be read (ERROR_ACCESS_DENIED)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.make);
    // Each case starts with no hive, since the one before left a damaged file at the same path.
    fs::remove_all(m_hives);
    ASSERT_EQ(Shell(c.make).status, 0);
    const std::string before = fs::is_regular_file(hive) ? ReadFile(hive) : "";
    const Outcome o = Shell("\"$DEINTERLACE\" registry dump HKCU");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "deinterlace: registry dump: " + hive + ": " + c.why + "\n");
    EXPECT_EQ(CountLines(o.err), 1);
    if (fs::is_regular_file(hive)) {
      EXPECT_EQ(ReadFile(hive), before);
    }
  }
}

TEST_F(RegistryDumpCli, AFailedWriteOfTheListingIsReported) {
  ASSERT_EQ(Shell("\"$WRITER\" fixture").status, 0);
  // Every write to /dev/full fails with "no space left", while standard error stays captured.
  const Outcome o = Shell("\"$DEINTERLACE\" registry dump > /dev/full");
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("deinterlace: standard output: cannot write"), std::string::npos) << o.err;
  EXPECT_EQ(CountLines(o.err), 1);
}

TEST_F(RegistryDumpCli, ABadKeyArgumentIsAUsageError) {
  // The second argument reaches the program with two backslashes, hence an empty key name; the
  // third, unquoted, arrives as two arguments.
  for (const char* arguments : {"'HKEY_USERS\\x'", "'HKCU\\\\SOFTWARE'", "HKCU HKLM"}) {
    SCOPED_TRACE(arguments);
    const Outcome o = Shell(std::string("\"$DEINTERLACE\" registry dump ") + arguments);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(CountLines(o.err), 1) << o.err;
  }
}

}  // namespace
