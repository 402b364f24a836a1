// The host's options come from one table, which both the parser and --help are written from:
// every spelling `deinterlace help --options` lists is in the help of each command that takes
// it, that command's parser takes it, and the other commands refuse it by name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "CliSupport.h"

namespace fs = std::filesystem;

namespace {

class HostOptions : public CTempFolderTest {
 protected:
  HostOptions() : CTempFolderTest("options") {}

  Outcome Run(const std::string& arguments) const {
    return ShellIn(m_dir,
                   "TMV_REGISTRY_DIR=" + Quote((m_dir / "hives").string()) + " DEINTERLACE=" + Quote(DEINTERLACE_EXE),
                   "\"$DEINTERLACE\" " + arguments + " </dev/null", 60);
  }
};

// The spelling as an option of the help text: at a line's start after the indent, or after
// ", ", and followed by a space, a comma or the line's end.
bool InHelp(const std::string& help, const std::string& spelling) {
  for (size_t at = help.find(spelling); at != std::string::npos; at = help.find(spelling, at + 1)) {
    const bool starts = at >= 2 && (help.compare(at - 2, 2, "  ") == 0 || help.compare(at - 2, 2, ", ") == 0);
    const size_t end = at + spelling.size();
    const bool ends = end == help.size() || help[end] == ' ' || help[end] == ',' || help[end] == '\n';
    if (starts && ends) return true;
  }
  return false;
}

TEST_F(HostOptions, EveryOptionTheParserTakesIsInTheHelpOfEachCommandThatTakesIt) {
  const Outcome listed = Run("help --options");
  ASSERT_EQ(listed.status, 0) << listed.err;
  const Outcome all = Run("--help");
  ASSERT_EQ(all.status, 0) << all.err;
  std::map<std::string, std::string> helps;
  for (const char* command : {"run", "info", "settings"}) {
    const Outcome o = Run(std::string(command) + " --help");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out.rfind(std::string("usage: deinterlace ") + command, 0), 0u) << o.out;
    helps[command] = o.out;
  }
  const auto rows = Lines(listed.out);
  ASSERT_FALSE(rows.empty());
  for (const std::string& row : rows) {
    std::istringstream fields(row);
    std::string spelling, argument, commands;
    ASSERT_TRUE(fields >> spelling >> argument >> commands) << row;
    SCOPED_TRACE(spelling);
    EXPECT_TRUE(InHelp(all.out, spelling)) << "not in deinterlace --help";
    for (const char* command : {"run", "info", "settings"}) {
      SCOPED_TRACE(command);
      const bool takes = ("," + commands + ",").find(std::string(",") + command + ",") != std::string::npos;
      // The parser's answer: anything but an unknown option, or the refusal by name.
      const Outcome o = Run(std::string(command) + " " + Quote(spelling) + (argument == "value" ? " x" : ""));
      if (takes) {
        EXPECT_TRUE(InHelp(helps[command], spelling)) << "parsed, but not in " << command << " --help";
        EXPECT_EQ(o.err.find("unknown option"), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find("not an option of"), std::string::npos) << o.err;
      } else {
        EXPECT_FALSE(InHelp(helps[command], spelling)) << "in " << command << " --help, but not taken";
        EXPECT_NE(o.err.find(spelling + ": not an option of deinterlace " + command), std::string::npos) << o.err;
        EXPECT_EQ(o.status, 2);
      }
    }
  }
  // A spelling outside the table is no option of any command.
  for (const char* command : {"run", "info", "settings"}) {
    const Outcome o = Run(std::string(command) + " --no-such-option");
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("--no-such-option: unknown option"), std::string::npos) << o.err;
  }
  // An option without an argument takes no attached value.
  const Outcome o = Run("run --bottom-up=yes test: null");
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("--bottom-up: takes no value"), std::string::npos) << o.err;
}

}  // namespace
