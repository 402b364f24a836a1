// SIGTERM during a long `settings` command line: the words stop (status 143), and every
// file the words write is its old contents or its new ones, whole; no temporary is left.
//
// Two ways of meeting the run at each word, both on events: an import from standard input
// put at that place in the line, which the test feeds half of its data and then signals
// once the run has read it; and the signal sent as soon as a word's file has appeared, so
// that it lands in the words after it, with an import from a silent standard input at the
// end that the run cannot get past.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "CliSupport.h"

namespace fs = std::filesystem;

namespace {

using cli::Clock;
using cli::CProcess;

// Enough segments that each transfer takes a while, few enough for a sanitizer build.
constexpr uint32_t kSegments = 2000;

// The words, and the file each writes (none for the others).
struct Word {
  std::vector<std::string> args;
  std::string target;
};
const std::vector<Word> kWords = {
    {{"--read-image", "big.bin"}, ""},
    {{"--export", "a1.xml"}, "a1.xml"},
    {{"--write-image", "b1.bin"}, "b1.bin"},
    {{"--save-stream", "c1.stream"}, "c1.stream"},
    {{"--set", "Even=true"}, ""},
    {{"--import", "a1.xml"}, ""},
    {{"--commit"}, ""},
    {{"--export", "a2.xml"}, "a2.xml"},
    {{"--read-image", "b1.bin"}, ""},
    {{"--write-image", "b2.bin"}, "b2.bin"},
    {{"--load-stream", "c1.stream"}, ""},
    {{"--save-stream", "c2.stream"}, "c2.stream"},
    {{"--call", "SetGlobalPattern(2, 3, 4, false)"}, ""},
    {{"--load"}, ""},
    {{"--export", "a3.xml"}, "a3.xml"},
};

class SettingsStopCli : public CTempFolderTest {
 protected:
  SettingsStopCli() : CTempFolderTest("settings-stop") {}
  void SetUp() override {
    CTempFolderTest::SetUp();
    if (HasFatalFailure()) return;
    fs::create_directory(m_dir / "tmp");
    // A settings image with many segments, from the level-1 image.
    ASSERT_EQ(Run({"--write-image", "base.bin"}, ::open("/dev/null", O_RDONLY | O_CLOEXEC)), 0);
    std::string image = ReadFile(m_dir / "base.bin");
    ASSERT_EQ(image.size(), 94u);
    for (int i = 0; i < 4; ++i) image[90 + i] = static_cast<char>((kSegments >> (8 * i)) & 0xFF);
    image.append(64 * kSegments, '\0');
    WriteFile(m_dir / "big.bin", image);
    // What every file holds after the whole line.
    std::vector<std::string> all;
    for (const Word& w : kWords) all.insert(all.end(), w.args.begin(), w.args.end());
    ASSERT_EQ(Run(all, ::open("/dev/null", O_RDONLY | O_CLOEXEC)), 0);
    for (const Word& w : kWords) {
      if (!w.target.empty()) m_new[w.target] = ReadFile(m_dir / w.target);
    }
  }

  CProcess::Options Options(int stdinFd) const {
    CProcess::Options o;
    o.stdinFd = stdinFd;
    o.env = {"TMV_REGISTRY_DIR=" + (m_dir / "hives").string(), "TMPDIR=" + (m_dir / "tmp").string()};
    return o;
  }
  int Run(const std::vector<std::string>& words, int stdinFd) {
    std::vector<std::string> args{"settings"};
    args.insert(args.end(), words.begin(), words.end());
    CProcess p(m_dir, args, Options(stdinFd));
    ::close(stdinFd);
    const int status = p.Finish();
    EXPECT_EQ(status, 0) << p.Err();
    return status;
  }

  static std::string Old(const std::string& target) { return "old " + target + "\n"; }
  void PutOldFiles() const {
    for (const auto& [target, bytes] : m_new) WriteFile(m_dir / target, Old(target));
  }
  bool IsNew(const std::string& target) const { return ReadFile(m_dir / target) == m_new.at(target); }

  // After a stop: each file old or new, whole; the new ones those of the words before
  // `first` and maybe some after (at least those before `first`, at most those before `end`);
  // no temporary beside them or in the temporary folder.
  void ExpectStoppedWhole(const CProcess& p, size_t first, size_t end) const {
    std::vector<bool> written;
    for (size_t i = 0; i < kWords.size(); ++i) {
      const std::string& target = kWords[i].target;
      if (target.empty()) continue;
      const std::string bytes = ReadFile(m_dir / target);
      const bool isNew = bytes == m_new.at(target);
      EXPECT_TRUE(isNew || bytes == Old(target)) << target << " is neither old nor new: " << bytes.size() << " bytes";
      if (i < first) EXPECT_TRUE(isNew) << target << " was written before the stop";
      if (i >= end) EXPECT_FALSE(isNew) << target << " comes after the stop";
      written.push_back(isNew);
    }
    EXPECT_TRUE(std::is_sorted(written.rbegin(), written.rend())) << "the words stop in order";
    for (const auto& e : fs::directory_iterator(m_dir)) {
      const std::string name = e.path().filename();
      EXPECT_FALSE(name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) << name << " was left";
    }
    EXPECT_TRUE(fs::is_empty(m_dir / "tmp"));
    EXPECT_NE(p.Err().find("deinterlace: stopped by SIGTERM"), std::string::npos) << p.Err();
  }

  std::map<std::string, std::string> m_new;
};

// The line with "--import -" before word `at`: the run reads the start of an XML file from
// standard input and waits for the rest when the signal comes.
TEST_F(SettingsStopCli, ASignalWhileAWordReadsStandardInputStopsThereAtEveryWord) {
  const std::string start = m_new.at("a1.xml").substr(0, 4096);
  for (size_t at = 0; at <= kWords.size(); ++at) {
    SCOPED_TRACE("the import from standard input before word " + std::to_string(at));
    PutOldFiles();
    std::vector<std::string> args{"settings"};
    for (size_t i = 0; i <= kWords.size(); ++i) {
      if (i == at) args.insert(args.end(), {"--import", "-"});
      if (i < kWords.size()) args.insert(args.end(), kWords[i].args.begin(), kWords[i].args.end());
    }
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    cli::CDescriptor feed;
    feed.Reset(pipeFds[1]);
    CProcess p(m_dir, args, Options(pipeFds[0]));
    ::close(pipeFds[0]);
    ASSERT_TRUE(p.Spawned());
    ASSERT_TRUE(cli::WriteAll(feed.Get(), start, Clock::now() + cli::kEventBound));
    ASSERT_TRUE(cli::WaitUntil(p, "the run to read what it was fed", [&] { return cli::PipeQueued(feed.Get()) == 0; }));
    const cli::StopTiming t = p.Stop(SIGTERM, cli::kRunBound);
    ASSERT_TRUE(t.status.has_value()) << "still running " << t.seconds << " s after the signal: " << p.Err();
    EXPECT_EQ(*t.status, 143) << p.Err();
    ExpectStoppedWhole(p, at, at);
  }
}

// The signal sent as each word's file appears lands in the words after it: they stop there.
TEST_F(SettingsStopCli, ASignalAsAWordsFileAppearsStopsTheWordsAfterIt) {
  std::vector<std::string> args{"settings"};
  for (const Word& w : kWords) args.insert(args.end(), w.args.begin(), w.args.end());
  args.insert(args.end(), {"--import", "-"});
  // Each round stops within a word or two of its signal, long before the end of the line, so
  // the last file stays old in all but the round that waits for it (unless the run went on
  // past every signal).
  int stoppedEarly = 0;
  for (size_t k = 0; k < kWords.size(); ++k) {
    const std::string& target = kWords[k].target;
    if (target.empty()) continue;
    SCOPED_TRACE("the signal once " + target + " is written");
    PutOldFiles();
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    cli::CDescriptor silent;  // held open and never written: the run cannot get past its end
    silent.Reset(pipeFds[1]);
    CProcess p(m_dir, args, Options(pipeFds[0]));
    ::close(pipeFds[0]);
    ASSERT_TRUE(p.Spawned());
    ASSERT_TRUE(cli::WaitUntil(p, target + " written", [&] { return IsNew(target); }));
    const cli::StopTiming t = p.Stop(SIGTERM, cli::kRunBound);
    ASSERT_TRUE(t.status.has_value()) << "still running " << t.seconds << " s after the signal: " << p.Err();
    EXPECT_EQ(*t.status, 143) << p.Err();
    ExpectStoppedWhole(p, k + 1, kWords.size());
    stoppedEarly += IsNew(kWords.back().target) ? 0 : 1;
  }
  EXPECT_GT(stoppedEarly, 0) << "the words went on to the end after every signal";
}

}  // namespace
