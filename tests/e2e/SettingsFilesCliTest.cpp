// The files the settings words write: a failed export leaves no folder it made, "-" is
// standard output (and input), a hard-linked target is refused and left as it is, and the
// temporary a killed write left beside a target goes with the next write to that name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "CliSupport.h"

namespace fs = std::filesystem;

namespace {

class SettingsFilesCli : public CTempFolderTest {
 protected:
  SettingsFilesCli() : CTempFolderTest("settings-files") {}
  void SetUp() override {
    CTempFolderTest::SetUp();
    if (HasFatalFailure()) return;
    fs::create_directory(m_dir / "tmp");
  }

  // The command line in this test's folder, with its own hives and temporary folder.
  Outcome Shell(const std::string& command) const {
    return ShellIn(m_dir,
                   "TMV_REGISTRY_DIR=" + Quote((m_dir / "hives").string()) +
                       " TMPDIR=" + Quote((m_dir / "tmp").string()) + " DEINTERLACE=" + Quote(DEINTERLACE_EXE),
                   command, 60);
  }
  Outcome Settings(const std::string& words) const { return Shell("\"$DEINTERLACE\" settings " + words); }
  bool TemporaryFolderEmpty() const { return fs::is_empty(m_dir / "tmp"); }
};

TEST_F(SettingsFilesCli, AFailedExportLeavesNoFolderItMade) {
  fs::create_directory(Path("kept"));
  for (const char* file : {"out.f/", "new1/new2/", "kept/sub/"}) {
    SCOPED_TRACE(file);
    const Outcome o = Settings(std::string("--export ") + file);
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(Lines(o.err).size(), 1u) << o.err;
  }
  EXPECT_FALSE(fs::exists(Path("out.f")));
  EXPECT_FALSE(fs::exists(Path("new1")));
  EXPECT_TRUE(fs::is_directory(Path("kept"))) << "a folder that was there stays";
  EXPECT_TRUE(fs::is_empty(Path("kept")));
  // The folders a successful export needs are made and stay.
  ASSERT_EQ(Settings("--export made/here/s.xml").status, 0);
  EXPECT_TRUE(fs::is_regular_file(Path("made/here/s.xml")));
}

TEST_F(SettingsFilesCli, DashIsStandardOutputAndInput) {
  ASSERT_EQ(Settings("--set Even=true --export file.xml --write-image file.bin --save-stream file.stream").status, 0);
  // Each writing word to standard output gives the bytes it gives a file, and nothing else.
  for (const auto& [word, file] : {std::pair{"--export", "file.xml"}, std::pair{"--write-image", "file.bin"},
                                   std::pair{"--save-stream", "file.stream"}}) {
    SCOPED_TRACE(word);
    const Outcome o = Settings(std::string("--set Even=true ") + word + " -");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, ReadFile(Path(file)));
  }
  // And each reading word takes them from standard input.
  for (const char* word : {"--import", "--read-image", "--load-stream"}) {
    SCOPED_TRACE(word);
    const std::string file = std::string(word) == "--import"       ? "file.xml"
                             : std::string(word) == "--read-image" ? "file.bin"
                                                                   : "file.stream";
    const Outcome o = Settings(std::string(word) + " - --json <" + file);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("\"Even\": true"), std::string::npos) << o.out;
  }
  const Outcome piped = Shell(
      "\"$DEINTERLACE\" settings --set Even=true --export - | \"$DEINTERLACE\" settings --import - "
      "--json");
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_NE(piped.out.find("\"Even\": true"), std::string::npos) << piped.out;
  EXPECT_TRUE(TemporaryFolderEmpty()) << "the file the filter wrote or read is gone";

  // Standard output holds one thing: not with --json, not when it carries the video.
  for (const auto& [command, line] :
       {std::pair{"settings --export - --json",
                  "deinterlace: --json: standard output carries what a settings word writes there\n"},
        std::pair{"run test:frames=2 - --export -",
                  "deinterlace: --export -: standard output carries the video (OUTPUT is -)\n"},
        std::pair{"run - out.mkv --import -",
                  "deinterlace: --import -: standard input carries the video (INPUT is -)\n"}}) {
    SCOPED_TRACE(command);
    const Outcome o = Shell(std::string("\"$DEINTERLACE\" ") + command + " </dev/null");
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, line);
    EXPECT_EQ(o.out, "");
  }
}

TEST_F(SettingsFilesCli, AHardLinkedTargetIsRefusedAndLeftAsItIs) {
  for (const char* word : {"--export", "--write-image", "--save-stream"}) {
    SCOPED_TRACE(word);
    WriteFile(Path("target"), "old");
    fs::remove(Path("other name"));
    fs::create_hard_link(Path("target"), Path("other name"));
    const Outcome o = Settings(std::string(word) + " target");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, std::string("deinterlace: ") + word +
                         " target: has 2 names (hard links); it was left as it is, since a new file in its place would "
                         "part it from the others (remove the other names, or write to another file)\n");
    EXPECT_EQ(ReadFile(Path("target")), "old");
    EXPECT_EQ(ReadFile(Path("other name")), "old");
    EXPECT_EQ(fs::hard_link_count(Path("target")), 2u);
  }
}

TEST_F(SettingsFilesCli, TheNextWriteRemovesWhatAKilledWriteLeft) {
  for (const char* word : {"--export", "--write-image", "--save-stream"}) {
    SCOPED_TRACE(word);
    const fs::path stale = Path(".s.out.0123456789ab.tmp"), held = Path(".s.out.00000000beef.tmp");
    WriteFile(stale, "left by a killed write");
    WriteFile(held, "a write going on");
    // Another writer holds its temporary as every write does, locked while it is open.
    const int writer = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);
    const Outcome o = Settings(std::string(word) + " s.out");
    ::close(writer);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_EQ(ReadFile(held), "a write going on");
    fs::remove(held);
  }
}

}  // namespace
