// End-to-end tests of what the deinterlace executable must never do to a user's files,
// and of its stopping on signals: real processes (posix_spawn), each case in a folder
// of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "CliProcess.h"
#include "CliSupport.h"

namespace fs = std::filesystem;
using cli::Clock;
using cli::CProcess;

namespace {

// A name like a run's temporary file: ".NAME.<random>.tmp" beside the file it becomes,
// or a ".part" name of a predictable scheme.
bool LooksTemporary(const std::string& name) {
  const std::string tmp = ".tmp";
  return name.find(".part") != std::string::npos ||
         (name.size() > tmp.size() && name.compare(name.size() - tmp.size(), tmp.size(), tmp) == 0);
}

// Names in a folder that look like a run's temporary files.
std::vector<std::string> Leftovers(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (LooksTemporary(name)) found.push_back(name);
  }
  return found;
}

class SafetyTest : public CTempFolderTest {
 public:
  SafetyTest() : CTempFolderTest("safety") {}

  // Runs to the end; the status, with standard error in *err and standard output in *out.
  int Run(const std::vector<std::string>& args, std::string* err = nullptr, std::string* out = nullptr,
          const CProcess::Options& options = {}) const {
    CProcess p(m_dir, args, options);
    if (!p.Spawned()) return -1;
    const int status = p.Finish();
    if (err) *err = p.Err();
    if (out) *out = p.Out();
    return status;
  }

  // A tool's command line (ffmpeg, ffprobe...) run in the folder, cut off at the bound.
  Outcome Tool(const std::string& command) const {
    return ShellIn(m_dir, "", command, static_cast<int>(cli::kRunBound.count()));
  }

  // A Y4M stream of n small frames, as the test source makes them.
  std::string MakeY4m(int frames) const {
    const std::string name = ".source-" + std::to_string(frames) + ".y4m";
    std::string err;
    EXPECT_EQ(Run({"run", "--quiet", "-y", "--set", "Enabled=0", "test:size=64x48,frames=" + std::to_string(frames),
                   name},
                  &err),
              0)
        << err;
    return ReadFile(Path(name));
  }
};

// ---------------------------------------------------------------------------
// An OUTPUT that appears while the run waits for its input survives without -y, and is
// replaced in one step with it.

struct LateCase {
  const char* name;
  bool overwrite;
};

void PrintTo(const LateCase& c, std::ostream* os) { *os << c.name; }

class LateOutput : public SafetyTest, public ::testing::WithParamInterface<LateCase> {};

TEST_P(LateOutput, CreatedWhileTheRunIsBlockedOnItsInput) {
  const std::string y4m = MakeY4m(4);
  ASSERT_EQ(::mkfifo(Path("in.y4m").c_str(), 0600), 0);
  std::vector<std::string> args{"run", "--quiet"};
  if (GetParam().overwrite) args.push_back("-y");
  args.insert(args.end(), {"in.y4m", "out.mkv"});
  CProcess p(m_dir, args, {});
  ASSERT_TRUE(p.Spawned());
  // The run checks OUTPUT before it opens its input: once it has opened the FIFO, it is
  // past that check and waits for the frames.
  int fd = -1;
  ASSERT_TRUE(cli::OpenFifoWriter(p, Path("in.y4m"), &fd));
  WriteFile(Path("out.mkv"), "MINE");
  const auto fed = cli::WriteAll(fd, y4m, Clock::now() + cli::kEventBound);
  ::close(fd);
  ASSERT_TRUE(fed);
  const int status = p.Finish();
  const auto lines = Lines(p.Err());
  if (GetParam().overwrite) {
    EXPECT_EQ(status, 0) << p.Err();
    EXPECT_GT(fs::file_size(Path("out.mkv")), 100u);
  } else {
    EXPECT_EQ(status, 1) << p.Err();
    ASSERT_EQ(lines.size(), 1u) << p.Err();
    EXPECT_NE(lines[0].find("appeared"), std::string::npos) << lines[0];
    EXPECT_EQ(ReadFile(Path("out.mkv")), "MINE");
  }
  EXPECT_TRUE(Leftovers(m_dir).empty()) << Leftovers(m_dir)[0];
}

INSTANTIATE_TEST_SUITE_P(Cases, LateOutput,
                         ::testing::Values(LateCase{"kept_without_y", false}, LateCase{"replaced_with_y", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Links planted at every name the run might use never lead it to write elsewhere; a
// link as OUTPUT is written through; new files get the mode of a new file.

TEST_F(SafetyTest, PlantedLinksAtTemporaryNamesAreNeverFollowed) {
  const std::string y4m = MakeY4m(3);
  fs::create_directory(Path("real"));
  WriteFile(Path("victim"), "VICTIM");
  fs::create_symlink("real/target.mkv", Path("out.mkv"));  // OUTPUT resolves into real/
  ASSERT_EQ(::mkfifo(Path("in.y4m").c_str(), 0600), 0);
  fs::create_directory(Path("snaps"));
  CProcess p(m_dir, {"run", "--quiet", "--snapshot", "1:snaps", "in.y4m", "out.mkv"}, {});
  ASSERT_TRUE(p.Spawned());
  const std::string pid = std::to_string(p.Pid());
  // Planted while the run waits for its input, past its checks of the names it was given.
  int fd = -1;
  ASSERT_TRUE(cli::OpenFifoWriter(p, Path("in.y4m"), &fd));
  // The names a predictable scheme would use, beside OUTPUT, beside its target and
  // beside the pictures.
  const std::vector<fs::path> planted{Path(".out.mkv.part-" + pid),
                                      Path("real/.target.mkv.part-" + pid),
                                      Path("real/.target.mkv.part"),
                                      Path("out.mkv.part"),
                                      Path("snaps/frame-1-in.png.part"),
                                      Path("snaps/frame-1-out.png.part"),
                                      Path("snaps/.frame-1-in.png.part-" + pid)};
  for (const auto& link : planted) fs::create_symlink(Path("victim"), link);
  const auto fed = cli::WriteAll(fd, y4m, Clock::now() + cli::kEventBound);
  ::close(fd);
  ASSERT_TRUE(fed);
  ASSERT_EQ(p.Finish(), 0) << p.Err();
  EXPECT_EQ(ReadFile(Path("victim")), "VICTIM");
  for (const auto& link : planted) {
    EXPECT_TRUE(fs::is_symlink(link)) << link;
    EXPECT_EQ(fs::read_symlink(link), Path("victim")) << link;
  }
  EXPECT_TRUE(fs::is_symlink(Path("out.mkv")));
  EXPECT_GT(fs::file_size(Path("real/target.mkv")), 100u);
  EXPECT_GT(fs::file_size(Path("snaps/frame-1-in.png")), 0u);
}

struct LinkCase {
  const char* name;
  bool targetExists;
  bool overwrite;
  int status;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class LinkedOutput : public SafetyTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LinkedOutput, IsWrittenThroughTheLink) {
  const LinkCase& c = GetParam();
  fs::create_directory(Path("elsewhere"));
  if (c.targetExists) WriteFile(Path("elsewhere/target.yuv"), "OLD");
  fs::create_symlink("elsewhere/target.yuv", Path("out.yuv"));
  std::vector<std::string> args{"run", "--quiet"};
  if (c.overwrite) args.push_back("-y");
  args.insert(args.end(), {"--set", "Enabled=0", "test:size=64x48,frames=2", "out.yuv"});
  std::string err;
  EXPECT_EQ(Run(args, &err), c.status) << err;
  EXPECT_TRUE(fs::is_symlink(Path("out.yuv"))) << "the link itself is never replaced";
  if (c.status == 0)
    EXPECT_EQ(fs::file_size(Path("elsewhere/target.yuv")), 2u * 64 * 48 * 2);
  else
    EXPECT_EQ(ReadFile(Path("elsewhere/target.yuv")), "OLD");
  EXPECT_TRUE(Leftovers(m_dir).empty());
  EXPECT_TRUE(Leftovers(Path("elsewhere")).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkedOutput,
                         ::testing::Values(LinkCase{"dangling", false, false, 0},
                                           LinkCase{"existing_target_with_y", true, true, 0},
                                           LinkCase{"existing_target_without_y", true, false, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SafetyTest, DevicesAndFifosAreWrittenInPlace) {
  // A device: /dev/null stays the device (a rename over it would replace it for everyone).
  std::string err;
  fs::create_symlink("/dev/null", Path("null-link.yuv"));
  for (const char* out : {"/dev/null", "null-link.yuv"}) {
    EXPECT_EQ(Run({"run", "--quiet", "--output-format", "rawvideo", "test:size=64x48,frames=2", out}, &err), 0) << err;
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
  }
  // /dev/stdout names the process's standard output (here a file): written through it,
  // the link in /dev left alone.
  const bool wasLink = fs::is_symlink("/dev/stdout");
  std::string out;
  EXPECT_EQ(Run({"run", "--quiet", "--output-format", "rawvideo", "--set", "Enabled=0", "test:size=64x48,frames=2",
                 "/dev/stdout"},
                &err, &out),
            0)
      << err;
  EXPECT_EQ(out.size(), 2u * 64 * 48 * 2);
  EXPECT_EQ(fs::is_symlink("/dev/stdout"), wasLink);
  for (const auto& e : fs::directory_iterator("/dev"))
    EXPECT_FALSE(LooksTemporary(e.path().filename().string())) << e.path();
  // A FIFO: read by the test, never renamed over.
  ASSERT_EQ(::mkfifo(Path("pipe.yuv").c_str(), 0600), 0);
  CProcess p(m_dir, {"run", "--quiet", "--set", "Enabled=0", "test:size=64x48,frames=3", "pipe.yuv"}, {});
  ASSERT_TRUE(p.Spawned());
  // Opened without waiting for the writer; the reading waits for it, bounded.
  const int fd = ::open(Path("pipe.yuv").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  std::string got;
  const auto read = cli::ReadToEnd(fd, &got, Clock::now() + cli::kEventBound);
  ::close(fd);
  EXPECT_TRUE(read) << p.Err();
  EXPECT_EQ(p.Finish(), 0) << p.Err();
  EXPECT_EQ(got.size(), 3u * 64 * 48 * 2);
  EXPECT_TRUE(fs::is_fifo(Path("pipe.yuv")));
  EXPECT_TRUE(Leftovers(m_dir).empty());
}

struct ModeCase {
  const char* name;
  mode_t umask;
  fs::perms expected;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class NewFileMode : public SafetyTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(NewFileMode, IsTheModeOfAnyNewFile) {
  const mode_t old = ::umask(GetParam().umask);
  std::string err;
  const int status = Run({"run", "--quiet", "--snapshot", "0", "test:size=64x48,frames=2", "out.mkv"}, &err);
  ::umask(old);
  ASSERT_EQ(status, 0) << err;
  for (const char* name : {"out.mkv", "frame-0-in.png", "frame-0-out.png"})
    EXPECT_EQ(fs::status(Path(name)).permissions() & fs::perms::all, GetParam().expected) << name;
}

INSTANTIATE_TEST_SUITE_P(Cases, NewFileMode,
                         ::testing::Values(ModeCase{"umask_022", 022, fs::perms(0644)},
                                           ModeCase{"umask_027", 027, fs::perms(0640)}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Snapshots: checked before the run, never replacing a picture without -y.

struct SnapshotCase {
  const char* name;
  const char* snapshot;
  const char* prepare;  // "png": frame-1-in.png exists; "file": the folder is a file
  bool overwrite;
  int status;
};

void PrintTo(const SnapshotCase& c, std::ostream* os) { *os << c.name; }

class Snapshots : public SafetyTest, public ::testing::WithParamInterface<SnapshotCase> {};

TEST_P(Snapshots, AreCheckedBeforeTheRunAndNeverReplacedUnasked) {
  const SnapshotCase& c = GetParam();
  if (std::string(c.prepare) == "png") WriteFile(Path("frame-1-in.png"), "MINE");
  if (std::string(c.prepare) == "file") WriteFile(Path("pics"), "MINE");
  std::vector<std::string> args{"run", "--quiet"};
  if (c.overwrite) args.push_back("-y");
  args.insert(args.end(), {"--snapshot", c.snapshot, "test:size=64x48,frames=3", "out.mkv"});
  std::string err;
  EXPECT_EQ(Run(args, &err), c.status) << err;
  if (c.status != 0) {
    EXPECT_EQ(Lines(err).size(), 1u) << err;
    // Refused before the run: no output was made.
    EXPECT_FALSE(fs::exists(Path("out.mkv")));
    if (std::string(c.prepare) == "png") {
      EXPECT_EQ(ReadFile(Path("frame-1-in.png")), "MINE");
    }
    if (std::string(c.prepare) == "file") {
      EXPECT_EQ(ReadFile(Path("pics")), "MINE");
    }
  } else {
    EXPECT_NE(ReadFile(Path("frame-1-in.png")), "MINE");
  }
  EXPECT_TRUE(Leftovers(m_dir).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, Snapshots,
                         ::testing::Values(SnapshotCase{"existing_picture_without_y", "1", "png", false, 2},
                                           SnapshotCase{"existing_picture_with_y", "1", "png", true, 0},
                                           SnapshotCase{"folder_is_a_file", "1:pics", "file", false, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Nothing written that nobody can read: no frames, no file.

struct ZeroCase {
  const char* name;
  std::vector<std::string> args;
  const char* stdinFile;  // in the folder, or nullptr
  const char* output;     // the file that must not exist afterwards, or "" for standard output
  const char* says = "no frames to write";
};

void PrintTo(const ZeroCase& c, std::ostream* os) { *os << c.name; }

class ZeroFrames : public SafetyTest, public ::testing::WithParamInterface<ZeroCase> {};

TEST_P(ZeroFrames, ExitNonZeroAndLeaveNoOutput) {
  const ZeroCase& c = GetParam();
  WriteFile(Path("empty.mkv"), "");
  WriteFile(Path("empty.y4m"), "");
  WriteFile(Path("empty.input"), "");
  CProcess::Options options;
  int in = -1;
  if (c.stdinFile) {
    in = ::open(Path(c.stdinFile).c_str(), O_RDONLY);
    options.stdinFd = in;
  }
  std::string err, out;
  const int status = Run(c.args, &err, &out, options);
  if (in >= 0) ::close(in);
  EXPECT_EQ(status, 1) << err;
  const auto lines = Lines(err);
  ASSERT_EQ(lines.size(), 1u) << err;
  EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
  if (std::string(c.output).empty())
    EXPECT_TRUE(out.empty()) << out.size() << " bytes on standard output";
  else
    EXPECT_FALSE(fs::exists(Path(c.output)));
  EXPECT_TRUE(Leftovers(m_dir).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZeroFrames,
    ::testing::Values(ZeroCase{"start_past_the_end_matroska",
                               {"run", "--quiet", "--start", "100", "test:size=64x48,frames=3", "out.mkv"},
                               nullptr,
                               "out.mkv"},
                      ZeroCase{"start_past_the_end_y4m_stdout",
                               {"run", "--quiet", "--start", "100", "test:size=64x48,frames=3", "-"},
                               nullptr,
                               ""},
                      ZeroCase{"empty_stdin", {"run", "--quiet", "-", "out.mkv"}, "empty.input", "out.mkv"},
                      ZeroCase{
                          "empty_raw_stdin",
                          {"run", "--quiet", "--input-format", "rawvideo", "--input-size", "64x48", "-", "out.yuv"},
                          "empty.input",
                          "out.yuv"},
                      ZeroCase{"empty_matroska_file", {"run", "--quiet", "empty.mkv", "out.mkv"}, nullptr, "out.mkv"},
                      ZeroCase{"empty_y4m_file", {"run", "--quiet", "empty.y4m", "out.mkv"}, nullptr, "out.mkv"},
                      // Neither writes frames, so neither speaks of writing them.
                      ZeroCase{"info_of_an_empty_file", {"info", "empty.mkv"}, nullptr, "", "empty.mkv: is empty"},
                      ZeroCase{"ui_of_an_empty_file",
                               {"ui", "--no-open", "empty.mkv"},
                               nullptr,
                               "",
                               "empty.mkv: is empty: no frames to preview"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A disk that fills up during the run (a file-size limit stands in for it): the run fails
// with one line, leaves no partial file and keeps what the user had.

struct FullDiskCase {
  const char* name;
  std::string words;   // after "deinterlace run --quiet"
  std::string target;  // the file the run writes
  bool existing;       // the target exists before the run (and -y is given)
};

void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.name; }

class FullDisk : public SafetyTest, public ::testing::WithParamInterface<FullDiskCase> {};

TEST_P(FullDisk, FailsCleanlyAndKeepsTheOldFile) {
  const FullDiskCase& c = GetParam();
  fs::create_directory(Path("snaps"));
  if (c.existing) WriteFile(Path(c.target), "MINE");
  // 16 blocks of 512 bytes: more than any message, less than any output of these runs.
  const Outcome o = ShellIn(m_dir, "DEINTERLACE=" + Quote(DEINTERLACE_EXE),
                            "ulimit -f 16; trap '' XFSZ; exec \"$DEINTERLACE\" run --quiet " + c.words);
  EXPECT_EQ(o.status, 1) << o.err;
  const auto lines = Lines(o.err);
  ASSERT_EQ(lines.size(), 1u) << o.err;
  EXPECT_NE(lines[0].find(c.target), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("File too large"), std::string::npos) << lines[0];
  if (c.existing)
    EXPECT_EQ(ReadFile(Path(c.target)), "MINE");
  else
    EXPECT_FALSE(fs::exists(Path(c.target)));
  EXPECT_TRUE(Leftovers(m_dir).empty());
  EXPECT_TRUE(Leftovers(Path("snaps")).empty());
  if (!c.existing) {
    EXPECT_TRUE(fs::is_empty(Path("snaps")));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FullDisk,
    ::testing::Values(FullDiskCase{"output", "test:size=640x480,frames=10 out.mkv", "out.mkv", false},
                      FullDiskCase{"output_replaced", "-y test:size=640x480,frames=10 out.mkv", "out.mkv", true},
                      FullDiskCase{"snapshot", "--snapshot 1:snaps test:size=1280x720,frames=3 null",
                                   "snaps/frame-1-in.png", false},
                      FullDiskCase{"snapshot_replaced", "-y --snapshot 1:snaps test:size=1280x720,frames=3 null",
                                   "snaps/frame-1-in.png", true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Every write is checked: standard output on a full device or a closed pipe.

struct StdoutCase {
  const char* name;
  std::vector<std::string> args;
  bool closedPipe;  // else /dev/full
};

void PrintTo(const StdoutCase& c, std::ostream* os) { *os << c.name; }

class StandardOutputFailure : public SafetyTest, public ::testing::WithParamInterface<StdoutCase> {};

TEST_P(StandardOutputFailure, ExitsNonZeroWithOneLine) {
  const StdoutCase& c = GetParam();
  CProcess::Options options;
  int fds[2] = {-1, -1};
  if (c.closedPipe) {
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    options.stdoutFd = fds[1];
  } else {
    options.stdoutFd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(options.stdoutFd, 0);
  }
  // The test runner must not die of the closed pipe itself.
  signal(SIGPIPE, SIG_IGN);
  std::string err;
  const int status = Run(c.args, &err, nullptr, options);
  ::close(options.stdoutFd);
  EXPECT_EQ(status, 1) << err;
  const auto lines = Lines(err);
  ASSERT_EQ(lines.size(), 1u) << err;
  EXPECT_NE(lines[0].find("standard output"), std::string::npos) << lines[0];
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StandardOutputFailure,
    ::testing::Values(StdoutCase{"settings_full", {"settings"}, false},
                      StdoutCase{"settings_closed", {"settings"}, true},
                      StdoutCase{"info_full", {"info", "test:"}, false},
                      StdoutCase{"info_closed", {"info", "test:"}, true}, StdoutCase{"help_full", {"--help"}, false},
                      StdoutCase{"help_closed", {"--help"}, true},
                      StdoutCase{"y4m_full", {"run", "--quiet", "test:size=64x48,frames=3", "-"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Signals: wherever the run waits, it stops within a second with the signal's status,
// leaving no temporary file and an existing OUTPUT as it was.

enum class Blocked {
  FifoNeverOpened,
  FifoWithoutData,
  MatroskaFifoWithoutData,
  MatroskaFifoStalled,
  FullStdoutPipe,
  FullOutputFifo,
  FullOutputFifoFromFile,
  MidRun
};

struct SignalCase {
  const char* name;
  Blocked where;
  int signal;
  int status;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class Signals : public SafetyTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(Signals, StopTheRunWithinASecondAndCleanly) {
  const SignalCase& c = GetParam();
  WriteFile(Path("out.mkv"), "KEEP");
  std::string stalled;
  if (c.where == Blocked::FullOutputFifoFromFile) {
    std::string err;
    ASSERT_EQ(Run({"run", "--quiet", "test:size=320x240,frames=300", "src.mkv"}, &err), 0) << err;
  }
  if (c.where == Blocked::MatroskaFifoStalled) {
    std::string err;
    ASSERT_EQ(Run({"run", "--quiet", "test:size=64x48,frames=200", "src.mkv"}, &err), 0) << err;
    const std::string whole = ReadFile(Path("src.mkv"));
    stalled = whole.substr(0, whole.size() / 2);
  }
  std::vector<std::string> args{"run", "--quiet", "-y"};
  CProcess::Options options;
  // held: the test's end of the FIFO; probe: a writing end of the output pipe or FIFO
  // that tells whether a writer would have to wait.
  cli::CDescriptor held, probe, pipeRead;
  switch (c.where) {
    case Blocked::FifoNeverOpened:
    case Blocked::FifoWithoutData:
      ASSERT_EQ(::mkfifo(Path("in.y4m").c_str(), 0600), 0);
      args.insert(args.end(), {"in.y4m", "out.mkv"});
      break;
    case Blocked::MatroskaFifoWithoutData:
    case Blocked::MatroskaFifoStalled:
      ASSERT_EQ(::mkfifo(Path("in.mkv").c_str(), 0600), 0);
      args.insert(args.end(), {"in.mkv", "out.mkv"});
      break;
    case Blocked::FullStdoutPipe: {
      int fds[2];
      ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
      pipeRead.Reset(fds[0]);
      probe.Reset(fds[1]);
      options.stdoutFd = probe.Get();
      args.insert(args.end(), {"test:size=320x240,frames=100000", "-"});
      break;
    }
    case Blocked::FullOutputFifo:
    case Blocked::FullOutputFifoFromFile:
      // Held open for reading (without blocking) and never read. FromFile: every stage
      // waits, the writer on the FIFO, the queues before it full, the decoder ahead of
      // the conversion.
      ASSERT_EQ(::mkfifo(Path("fifo.mkv").c_str(), 0600), 0);
      held.Reset(::open(Path("fifo.mkv").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
      probe.Reset(::open(Path("fifo.mkv").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
      ASSERT_GE(probe.Get(), 0) << std::strerror(errno);
      args.insert(args.end(),
                  {c.where == Blocked::FullOutputFifo ? "test:size=320x240,frames=100000" : "src.mkv", "fifo.mkv"});
      break;
    case Blocked::MidRun: args.insert(args.end(), {"test:size=320x240,frames=100000", "out.mkv"}); break;
  }
  CProcess p(m_dir, args, options);
  ASSERT_TRUE(p.Spawned());
  // Into the wait: each case waits for the event that puts the run there, then for the
  // run to be asleep in it.
  int fd = -1;
  switch (c.where) {
    case Blocked::FifoNeverOpened: break;  // asleep, it can only be in the open
    case Blocked::FifoWithoutData:
      ASSERT_TRUE(cli::OpenFifoWriter(p, Path("in.y4m"), &fd));
      held.Reset(fd);
      break;
    case Blocked::MatroskaFifoWithoutData:
      ASSERT_TRUE(cli::OpenFifoWriter(p, Path("in.mkv"), &fd));
      held.Reset(fd);
      break;
    case Blocked::MatroskaFifoStalled:
      ASSERT_TRUE(cli::OpenFifoWriter(p, Path("in.mkv"), &fd));
      held.Reset(fd);
      ASSERT_TRUE(cli::WriteAll(fd, stalled, Clock::now() + cli::kEventBound));
      ASSERT_TRUE(cli::WaitUntil(p, "the run to read all of the stream's first half",
                                 [&] { return cli::PipeQueued(fd) == 0; }));
      break;
    case Blocked::FullStdoutPipe:
    case Blocked::FullOutputFifo:
    case Blocked::FullOutputFifoFromFile:
      ASSERT_TRUE(cli::WaitUntil(p, "the run to fill its output pipe", [&] { return cli::PipeFull(probe.Get()); }));
      break;
    case Blocked::MidRun:
      // Writing frames: the temporary file has grown.
      ASSERT_TRUE(cli::WaitUntil(p, "the run to write 64 KiB of frames", [&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(m_dir, ec))
          if (LooksTemporary(e.path().filename().string()) && e.file_size(ec) >= 65536) return true;
        return false;
      }));
      break;
  }
  if (c.where != Blocked::MidRun) {
    ASSERT_TRUE(cli::WaitUntilAsleep(p));
  }
  ASSERT_FALSE(p.Ended()) << "the run ended by itself: " << p.Err();
  const cli::StopTiming stop = p.Stop(c.signal, cli::kEventBound);
  // In the test's XML report, to see what a loaded machine does to the stop.
  RecordProperty("stop_seconds", std::to_string(stop.seconds));
  RecordProperty("queued_seconds", std::to_string(stop.queuedSeconds));
  RecordProperty("cpu_seconds", std::to_string(stop.cpuSeconds));
  ASSERT_TRUE(stop.status) << "still running " << stop.seconds << " s after the signal";
  EXPECT_EQ(*stop.status, c.status) << p.Err();
  // The run waits at most 0.1 s between looks at the stop request; the bound leaves room
  // for the cleaning up under a sanitizer. What is measured, and why so, is in Stop().
  EXPECT_LT(stop.seconds - stop.queuedSeconds, 1.5)
      << stop.seconds << " s from the signal to the exit, " << stop.queuedSeconds << " s of it queued for a processor; "
      << stop.cpuSeconds << " s of processor time meanwhile";
  EXPECT_LE(Lines(p.Err()).size(), 1u) << p.Err();
  EXPECT_EQ(ReadFile(Path("out.mkv")), "KEEP");
  EXPECT_TRUE(Leftovers(m_dir).empty()) << Leftovers(m_dir)[0];
}

std::vector<SignalCase> SignalCases() {
  struct Where {
    const char* name;
    Blocked where;
  };
  const Where places[] = {{"fifo_never_opened", Blocked::FifoNeverOpened},
                          {"fifo_without_data", Blocked::FifoWithoutData},
                          {"matroska_fifo_without_data", Blocked::MatroskaFifoWithoutData},
                          {"matroska_fifo_stalled_mid_stream", Blocked::MatroskaFifoStalled},
                          {"full_stdout_pipe", Blocked::FullStdoutPipe},
                          {"full_output_fifo", Blocked::FullOutputFifo},
                          {"full_output_fifo_from_a_file", Blocked::FullOutputFifoFromFile},
                          {"mid_run", Blocked::MidRun}};
  struct Sig {
    const char* name;
    int signal;
    int status;
  };
  const Sig sigs[] = {{"sigint", SIGINT, 130}, {"sigterm", SIGTERM, 143}, {"sighup", SIGHUP, 143}};
  static std::vector<std::string> names;
  std::vector<SignalCase> cases;
  names.reserve(std::size(places) * std::size(sigs));
  for (const Where& w : places)
    for (const Sig& s : sigs) {
      names.push_back(std::string(w.name) + "_" + s.name);
      cases.push_back(SignalCase{names.back().c_str(), w.where, s.signal, s.status});
    }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, Signals, ::testing::ValuesIn(SignalCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Inputs that fail half-way through opening: one line, status 1 (and nothing leaked,
// which the sanitizer build turns into a failing status).

struct OpenFailureCase {
  const char* name;
  const char* input;
  const char* reason;
};

void PrintTo(const OpenFailureCase& c, std::ostream* os) { *os << c.name; }

class OpenFailure : public SafetyTest, public ::testing::WithParamInterface<OpenFailureCase> {};

TEST_P(OpenFailure, GivesOneLineAndStatusOne) {
  if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed to make the inputs";
  const OpenFailureCase& c = GetParam();
  const std::string name = c.input;
  std::string err;
  if (name == "audio.mka") {
    const Outcome o = Tool("ffmpeg -nostdin -v error -f lavfi -i sine=duration=0.5 -y " + name);
    ASSERT_EQ(o.status, 0) << o.err;
  } else if (name == "nodecoder.mkv") {
    // A video stream of a kind no decoder knows: the test source's file with its codec tag renamed.
    ASSERT_EQ(Run({"run", "--quiet", "test:size=64x48,frames=3", "v.mkv"}, &err), 0) << err;
    std::string bytes = ReadFile(Path("v.mkv"));
    const size_t at = bytes.find("FFV1");
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, 4, "ZZZ9");
    WriteFile(Path(name), bytes);
  } else {
    // Only the tables of an MPEG transport stream: a video stream without a picture size.
    const Outcome o =
        Tool("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=64x48 -frames:v 3 -c:v mpeg2video -y v.ts");
    ASSERT_EQ(o.status, 0) << o.err;
    WriteFile(Path(name), ReadFile(Path("v.ts")).substr(0, 564));
  }
  EXPECT_EQ(Run({"run", "--quiet", "-y", name, "out.mkv"}, &err), 1) << err;
  const auto lines = Lines(err);
  ASSERT_EQ(lines.size(), 1u) << err;
  EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
  EXPECT_FALSE(fs::exists(Path("out.mkv")));
  EXPECT_TRUE(Leftovers(m_dir).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenFailure,
                         ::testing::Values(OpenFailureCase{"audio_only", "audio.mka", "no video stream"},
                                           OpenFailureCase{"no_decoder", "nodecoder.mkv", "no decoder"},
                                           OpenFailureCase{"unknown_picture_size", "nosize.ts", "frame size"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Tiny pictures encode (the FFV1 slice count suits the size).

class TinyFrames : public SafetyTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(TinyFrames, EncodeIntoMatroska) {
  const std::string size = GetParam();
  std::string err;
  ASSERT_EQ(Run({"run", "--quiet", "test:size=" + size + ",frames=3", "out.mkv"}, &err), 0) << err;
  if (!HaveTool("ffprobe")) return;
  const Outcome o = Tool(
      "ffprobe -v error -count_frames -select_streams v -show_entries stream=width,height,nb_read_frames "
      "-of csv=p=0 out.mkv");
  ASSERT_EQ(o.status, 0) << o.err;
  ASSERT_FALSE(Lines(o.out).empty()) << o.err;
  const size_t x = size.find('x');
  EXPECT_EQ(Lines(o.out).at(0), size.substr(0, x) + "," + size.substr(x + 1) + ",3");
}

INSTANTIATE_TEST_SUITE_P(Sizes, TinyFrames, ::testing::Values("1920x2", "4x4", "2x2", "1920x1080"),
                         [](const auto& info) { return std::string(info.param); });

// ---------------------------------------------------------------------------
// Numbers on the command line read the same under a comma-decimal locale.

class CommaLocale : public SafetyTest {
 protected:
  void SetUp() override {
    SafetyTest::SetUp();
    // The C library's own data when it can be made; the host's decimal separator for
    // LC_ALL is known without it too, so the case runs either way.
    m_env = {"LC_ALL=de_DE.UTF-8"};
    if (HaveTool("localedef") && Tool("localedef -i de_DE -f UTF-8 locales/de_DE.UTF-8").status == 0)
      m_env.push_back("LOCPATH=" + Path("locales").string());
  }
  int RunIn(bool comma, const std::vector<std::string>& args, std::string* err, std::string* out = nullptr) const {
    CProcess::Options options;
    if (comma) options.env = m_env;
    return Run(args, err, out, options);
  }
  std::vector<std::string> m_env;
};

TEST_F(CommaLocale, NumbersParseWithAPointOnly) {
  std::string err, plain, comma;
  // --set FrameRate=29.97 reads 29.97; a comma is not a decimal separator on the command line.
  ASSERT_EQ(RunIn(false, {"settings", "--set", "FrameRate=29.97"}, &err, &plain), 0) << err;
  ASSERT_EQ(RunIn(true, {"settings", "--set", "FrameRate=29.97"}, &err, &comma), 0) << err;
  EXPECT_EQ(comma, plain);
  EXPECT_NE(comma.find("29.97"), std::string::npos) << comma;
  EXPECT_NE(RunIn(true, {"settings", "--set", "FrameRate=29,97"}, &err), 0) << "a comma must not pass as a separator";
  // --start 1.5 and --input-rate 29.97 give the same frames as without the locale.
  for (bool c : {false, true}) {
    ASSERT_EQ(RunIn(c,
                    {"run", "--quiet", "-y", "--set", "Enabled=0", "--start", "0.5", "test:size=64x48,frames=30",
                     c ? "comma.yuv" : "plain.yuv"},
                    &err),
              0)
        << err;
  }
  EXPECT_EQ(ReadFile(Path("comma.yuv")), ReadFile(Path("plain.yuv")));
  EXPECT_EQ(fs::file_size(Path("plain.yuv")), 16u * 64 * 48 * 2);
  WriteFile(Path("in.yuv"), std::string(64 * 48 * 2 * 3, '\x50'));
  for (bool c : {false, true}) {
    std::string out;
    ASSERT_EQ(RunIn(c, {"info", "--input-size", "64x48", "--input-rate", "29.97", "in.yuv"}, &err, &out), 0) << err;
    EXPECT_NE(out.find("2997/100"), std::string::npos) << out;
  }
}

// ---------------------------------------------------------------------------
// Refusals say what is wrong and what to do; user text is echoed safely.

struct MessageCase {
  const char* name;
  std::vector<std::string> args;
  const char* expected;  // in the one line
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class Messages : public SafetyTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(Messages, SayWhatIsWrongAndWhatToDo) {
  const MessageCase& c = GetParam();
  fs::create_directory(Path("folder"));
  WriteFile(Path("odd.yuv"), std::string(63 * 48 * 2 * 2, '\x40'));
  std::string err;
  const int status = Run(c.args, &err);
  EXPECT_NE(status, 0);
  EXPECT_LT(status, 3) << err;
  const auto lines = Lines(err);
  ASSERT_EQ(lines.size(), 1u) << err;
  EXPECT_NE(lines[0].find(c.expected), std::string::npos) << lines[0];
  for (char ch : lines[0]) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20) << "a control character in " << lines[0];
  EXPECT_LT(lines[0].size(), 700u);
  EXPECT_FALSE(fs::exists(Path("out.png")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Messages,
    ::testing::Values(
        MessageCase{"rate_limit",
                    {"run", "--input-size", "64x48", "--input-rate", "200000", "odd.yuv", "o.yuv"},
                    "at most 100000 frames/s"},
        MessageCase{"odd_width", {"run", "--input-size", "63x48", "odd.yuv", "o.yuv"}, "use --format"},
        MessageCase{"directory_output", {"run", "test:size=64x48,frames=2", "folder"}, "name a file inside it"},
        MessageCase{"picture_extension", {"run", "test:size=64x48,frames=2", "out.png"}, "--snapshot"},
        MessageCase{"encoder_pixel_format",
                    {"run", "--codec", "ffv1", "--output-pix-fmt", "nv12", "test:size=64x48,frames=2", "o.mkv"},
                    "it takes"},
        MessageCase{"control_characters", {"run", "--frobnicate\x1b[2J\n", "test:", "o.mkv"}, "\\x1b[2J\\x0a"},
        MessageCase{"long_text", {"run", "--" + std::string(5000, 'a'), "test:", "o.mkv"}, "more bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// A warning is one printable line, whatever the names it echoes hold.
void ExpectOnePrintableWarning(const std::string& err, const std::string& expected, const std::string& name) {
  const auto lines = Lines(err);
  ASSERT_EQ(lines.size(), 1u) << err;
  EXPECT_NE(lines[0].find("warning"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(expected), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(name), std::string::npos) << lines[0];
  for (char ch : lines[0]) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20) << "a control character in " << lines[0];
}

// Frame rates beyond the container's clock and pictures that change size are warned about.
TEST_F(SafetyTest, CollapsingTimeStampsAreWarnedAbout) {
  std::string err;
  // The detector off, so that its own note about untouched frames stays out of the way.
  ASSERT_EQ(Run({"run", "--quiet", "--set", "AutoDeinterlace=false", "test:size=64x48,frames=3,rate=100000",
                 "out\x1b[2J.mkv"},
                &err),
            0)
      << err;
  ExpectOnePrintableWarning(err, "share time stamps", "out\\x1b[2J.mkv");
}

TEST_F(SafetyTest, APictureSizeChangeIsWarnedAbout) {
  if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed";
  for (const char* size : {"64x48", "96x64"})
    ASSERT_EQ(Tool("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=" + std::string(size) +
                   ":rate=25 -frames:v 5 -c:v mpeg2video -y " + size + ".ts")
                  .status,
              0);
  WriteFile(Path("bo\tth.ts"), ReadFile(Path("64x48.ts")) + ReadFile(Path("96x64.ts")));
  std::string err;
  ASSERT_EQ(Run({"run", "--quiet", "--field-order", "tff", "bo\tth.ts", "out.mkv"}, &err), 0) << err;
  ExpectOnePrintableWarning(err, "96 x 64", "bo\\x09th.ts");
}

// Y4M frame headers with parameters: --start still finds the right frame.
TEST_F(SafetyTest, Y4mWithFrameParametersSeeks) {
  const std::string plain = MakeY4m(12);
  WriteFile(Path("plain.y4m"), plain);
  std::string withParams;
  size_t at = plain.find('\n') + 1;
  withParams = plain.substr(0, at);
  const size_t frameBytes = 64 * 48 * 2;  // 4:2:2
  int n = 0;
  while (at < plain.size()) {
    EXPECT_EQ(plain.compare(at, 6, "FRAME\n"), 0);
    withParams += "FRAME Ip XTAG=" + std::to_string(n++) + "\n" + plain.substr(at + 6, frameBytes);
    at += 6 + frameBytes;
  }
  WriteFile(Path("params.y4m"), withParams);
  std::string err;
  for (const char* in : {"plain.y4m", "params.y4m"})
    ASSERT_EQ(Run({"run", "--quiet", "--set", "Enabled=0", "--start", "0.2", in, std::string(in) + ".yuv"}, &err), 0)
        << in << ": " << err;
  // 0.2 s at 25 frames/s is frame 5: seven frames of twelve remain.
  EXPECT_EQ(fs::file_size(Path("params.y4m.yuv")), 7u * frameBytes);
  EXPECT_EQ(ReadFile(Path("params.y4m.yuv")), ReadFile(Path("plain.y4m.yuv")));
}

}  // namespace
