// gst-inspect-1.0 finds the element in the plugin folder and lists every property with its
// range, as a pipeline author looks them up.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "GstTestSupport.h"

namespace {

using namespace gsttest;

// Runs the tool through a shell with its standard output sent to a file in a temporary folder,
// then returns that file's whole text and stores the exit status in *status. Check the status
// before the text, since a run that fails may leave the text empty.
std::string Inspect(const std::string& what, int* status) {
  CTempDir dir;
  const std::string out = (dir.Path() / "out").string();
  // The registry file lies in the new folder, so the tool has to scan for plugins instead of
  // reading the user's cached list. The empty system path keeps installed plugins out, which
  // leaves the build's own plugin folder as the place to search.
  std::string env = "GST_REGISTRY_1_0=" + Quote((dir.Path() / "registry.bin").string()) +
                    " GST_PLUGIN_SYSTEM_PATH_1_0= GST_PLUGIN_PATH_1_0=" + Quote(GST_PLUGIN_DIR);
#ifdef SANITIZER_PRELOAD
  // The tool itself is not instrumented; the plugin is.
  env += " LD_PRELOAD=" + Quote(SANITIZER_PRELOAD) + " ASAN_OPTIONS=detect_leaks=0";
#endif
  const CommandResult r = RunCommand(env + " gst-inspect-1.0 " + what + " >" + Quote(out));
  *status = r.status;
  std::ifstream in(out);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(InspectTest, ListsTheElementWithEveryPropertyAndItsRange) {
  int status = -1;
  const std::string text = Inspect("tmvdeinterlace", &status);
  ASSERT_EQ(status, 0) << text;
  EXPECT_NE(text.find("Long-name                TMV deinterlacer"), std::string::npos) << text;
  // detail is looked for as a substring, so a row may pin just the start of a type line: "Double.
  // Range:" for frame-rate leaves its limits and default unchecked.
  struct Expected {
    const char* name;
    const char* detail;  // the type line, with the range where there is one
  } expected[] = {
      {"enabled", "Boolean. Default: true"},
      {"even", "Boolean. Default: false"},
      {"resize", "Boolean. Default: false"},
      {"merge-fields", "Boolean. Default: false"},
      {"double-frame-rate", "Boolean. Default: false"},
      {"start-with-even-frame", "Boolean. Default: false"},
      {"enable-roi", "Boolean. Default: false"},
      {"roi-left", "Integer. Range: 0 - 2147483647 Default: 0"},
      {"roi-right", "Integer. Range: 0 - 2147483647 Default: 1"},
      {"roi-top", "Integer. Range: 0 - 2147483647 Default: 0"},
      {"roi-bottom", "Integer. Range: 0 - 2147483647 Default: 1"},
      {"enable-global-pattern", "Boolean. Default: false"},
      {"global-pattern", "String. Default: \"1/1/1 preamble=on\""},
      {"segments", "String. Default: \"\""},
      {"segments-time-format", "Integer. Range: 0 - 1 Default: 1"},
      {"enable-protected-area", "Boolean. Default: false"},
      {"protected-area-left", "Integer. Range: 0 - 2147483647 Default: 0"},
      {"protected-area-right", "Integer. Range: 0 - 2147483647 Default: 1"},
      {"protected-area-top", "Integer. Range: 0 - 2147483647 Default: 0"},
      {"protected-area-bottom", "Integer. Range: 0 - 2147483647 Default: 1"},
      {"auto-deinterlace", "Boolean. Default: false"},
      {"auto-deinterlace-sensitivity", "Double. Range:           0.001 -               8 Default:               1"},
      {"frame-rate", "Double. Range:"},
      {"process-progressive", "Boolean. Default: false"},
  };
  for (const Expected& e : expected) {
    // The newline and two blanks tie the match to the start of a property's line, so "even" is not
    // found inside "start-with-even-frame". The end of the name is not tied: "segments" also
    // begins "segments-time-format", and the first one listed is taken.
    const size_t at = text.find("\n  " + std::string(e.name));
    ASSERT_NE(at, std::string::npos) << e.name;
    // The type line follows the name's line and the flags line.
    const size_t end = text.find("\n  ", text.find('\n', text.find('\n', at + 1) + 1) + 1);
    // For the last property end may be npos; the length is then larger than what is left and
    // substr runs to the end of the text.
    const std::string block = text.substr(at, end - at);
    EXPECT_NE(block.find(e.detail), std::string::npos) << block;
  }
  EXPECT_NE(text.find("interlace-mode: { (string)progressive, (string)interleaved, (string)mixed }"),
            std::string::npos);
}

}  // namespace
