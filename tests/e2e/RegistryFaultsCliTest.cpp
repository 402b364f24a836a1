// The user's hive under faults, seen from the command line: every command that reads or
// writes the committed settings says which hive failed and why (a damaged file, a foreign one,
// a read-only folder, another process's lock), and writes nothing to a file that is not a hive
// of ours. A reader goes on while another process holds a write; a write that cannot get the
// lock fails with the code that says so. The dump stops on a signal, escapes names that would
// not print as one line, and names a key it cannot read without hiding the others.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CliSupport.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

// What "within a second" allows: a second, and the pause ThreadSanitizer makes at every
// exit (its atexit_sleep_ms, one second) in a build made with it.
#ifdef __SANITIZE_THREAD__
constexpr auto kStopBound = std::chrono::seconds(2);
#else
constexpr auto kStopBound = std::chrono::seconds(1);
#endif

// A process of the test: the host or the registry helper, started directly (no shell), its
// standard output into a pipe or a file, as root or as the user nobody.
class CChild {
 public:
  struct Options {
    const passwd* user = nullptr;  // run as this user
    bool pipeInput = false;        // standard input from a pipe the test closes
    bool pipeOutput = false;       // standard output into a pipe the test reads
    std::vector<std::string> env;  // NAME=VALUE over the test's own environment
  };

  CChild(const std::vector<std::string>& argv, const fs::path& dir, const Options& options) : m_dir(dir) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const std::string& e : options.env) {
      const std::string name = e.substr(0, e.find('=') + 1);
      env.erase(std::remove_if(env.begin(), env.end(), [&](const std::string& x) { return x.rfind(name, 0) == 0; }),
                env.end());
      env.push_back(e);
    }
    std::vector<char*> cargv, cenv;
    std::vector<std::string> args = argv;
    for (std::string& a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (std::string& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (options.pipeInput && ::pipe2(in, O_CLOEXEC) != 0) return;
    if (options.pipeOutput && ::pipe2(out, O_CLOEXEC) != 0) return;
    const std::string outFile = (dir / "stdout").string(), errFile = (dir / "stderr").string();
    // Made afresh by the child, so that they are its own whoever it runs as.
    ::unlink(outFile.c_str());
    ::unlink(errFile.c_str());
    const uid_t uid = options.user ? options.user->pw_uid : 0;
    const gid_t gid = options.user ? options.user->pw_gid : 0;
    m_pid = ::fork();
    if (m_pid == 0) {
      // Only calls that are safe after a fork, until the exec.
      if (options.user && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) ::_exit(126);
      const int fdIn = options.pipeInput ? in[0] : ::open("/dev/null", O_RDONLY);
      const int fdOut = options.pipeOutput ? out[1] : ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      const int fdErr = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (fdIn < 0 || fdOut < 0 || fdErr < 0 || ::dup2(fdIn, 0) < 0 || ::dup2(fdOut, 1) < 0 || ::dup2(fdErr, 2) < 0)
        ::_exit(126);
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      ::execve(cargv[0], cargv.data(), cenv.data());
      ::_exit(127);
    }
    if (options.pipeInput) {
      ::close(in[0]);
      m_input = in[1];
    }
    if (options.pipeOutput) {
      ::close(out[1]);
      m_output = out[0];
    }
    if (m_pid > 0) m_pidFd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
  }
  ~CChild() {
    CloseInput();
    if (m_output >= 0) ::close(m_output);
    if (m_pid > 0 && !m_status) {
      ::kill(m_pid, SIGKILL);
      Wait(std::chrono::seconds(30));
    }
    if (m_pidFd >= 0) ::close(m_pidFd);
  }
  CChild(const CChild&) = delete;
  CChild& operator=(const CChild&) = delete;

  bool Started() const { return m_pid > 0 && m_pidFd >= 0; }
  pid_t Pid() const { return m_pid; }
  void CloseInput() {
    if (m_input >= 0) ::close(m_input);
    m_input = -1;
  }

  // Reads standard output until it holds `lines` line feeds; false when the output ended or
  // the limit passed first.
  bool ReadLines(int lines, std::chrono::seconds limit, std::string* text) {
    const auto deadline = Clock::now() + limit;
    while (std::count(text->begin(), text->end(), '\n') < lines) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{m_output, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(m_output, buffer, sizeof buffer);
      if (n <= 0) return false;
      text->append(buffer, static_cast<size_t>(n));
    }
    return true;
  }

  // The exit status (128 + signal for a death by signal), once the process ended within limit.
  std::optional<int> Wait(std::chrono::milliseconds limit) {
    if (m_status) return m_status;
    if (m_pid <= 0) return std::nullopt;
    pollfd p{m_pidFd, POLLIN, 0};
    if (m_pidFd >= 0 && ::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
    int raw = 0;
    if (::waitpid(m_pid, &raw, 0) != m_pid) return std::nullopt;
    m_status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return m_status;
  }

  // Whether the process's main thread sleeps, as a wait for a lock does between its looks.
  bool Sleeping() const {
    const std::string call = ReadFile("/proc/" + std::to_string(m_pid) + "/syscall");
    const long number = std::strtol(call.c_str(), nullptr, 10);
    return call.rfind("running", 0) != 0 && (number == SYS_clock_nanosleep || number == SYS_nanosleep);
  }

  std::string Err() const { return ReadFile(m_dir / "stderr"); }
  std::string Out() const { return ReadFile(m_dir / "stdout"); }

 private:
  fs::path m_dir;
  pid_t m_pid = -1;
  int m_pidFd = -1;
  int m_input = -1;
  int m_output = -1;
  std::optional<int> m_status;
};

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The value a property line of `deinterlace settings` shows.
std::string PropertyShown(const std::string& out, const std::string& name) {
  for (const std::string& line : Lines(out)) {
    if (line.rfind(name + " ", 0) == 0) return line.substr(line.find_last_of(' ') + 1);
  }
  return "(not shown)";
}

// The names in a folder with their sizes, sorted; but for the log's shared-memory file and
// an empty log, which SQLite makes to read a hive in log mode and which hold nothing.
std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    const bool file = entry.is_regular_file();
    if (name.ends_with("-shm") || (name.ends_with("-wal") && file && entry.file_size() == 0)) continue;
    names.push_back(name + " " + (file ? std::to_string(entry.file_size()) : std::string("-")));
  }
  std::sort(names.begin(), names.end());
  return names;
}

class RegistryCli : public CTempFolderTest {
 protected:
  RegistryCli() : CTempFolderTest("hive-faults") {}
  void SetUp() override {
    CTempFolderTest::SetUp();
    if (HasFatalFailure()) return;
    // The user nobody must reach the folder and write its outputs there.
    fs::permissions(m_dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    m_out = m_dir / "out";
    fs::create_directory(m_out);
    fs::permissions(m_out, fs::perms::all);
    m_hives = m_dir / "hives";
  }
  void TearDown() override {
    m_holder.reset();
    std::error_code ignored;
    if (fs::exists(m_hives)) fs::permissions(m_hives, fs::perms::owner_all, ignored);
    CTempFolderTest::TearDown();
  }

  std::vector<std::string> Environment() const {
    return {"TMV_REGISTRY_DIR=" + m_hives.string(), "HOME=" + m_out.string(),
            "XDG_CONFIG_HOME=" + (m_out / ".config").string(), "XDG_STATE_HOME=" + (m_out / ".state").string()};
  }

  // The host with these arguments, to its end (bounded well below CTest's limit).
  Outcome Host(const std::vector<std::string>& args, const passwd* user = nullptr) {
    std::vector<std::string> argv{DEINTERLACE_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    CChild::Options options;
    options.user = user;
    options.env = Environment();
    CChild child(argv, m_out, options);
    Outcome o;
    if (!child.Started()) {
      ADD_FAILURE() << "cannot start the host";
      return o;
    }
    o.status = child.Wait(std::chrono::seconds(120)).value_or(-1);
    o.out = child.Out();
    o.err = child.Err();
    return o;
  }

  // The registry helper with these arguments, to its end; its status.
  int Writer(const std::vector<std::string>& args) {
    std::vector<std::string> argv{REGISTRY_WRITER};
    argv.insert(argv.end(), args.begin(), args.end());
    CChild::Options options;
    options.env = Environment();
    CChild child(argv, m_out, options);
    return child.Wait(std::chrono::seconds(120)).value_or(-1);
  }

  // Starts the helper holding the user's hive ("hold": a write transaction; "lock": an
  // exclusive lock), returning once it said it holds it. It lets go when the test ends.
  void HoldHive(const std::string& how) {
    CChild::Options options;
    options.pipeInput = true;
    options.pipeOutput = true;
    options.env = Environment();
    fs::create_directory(m_dir / "holder");
    m_holder =
        std::make_unique<CChild>(std::vector<std::string>{REGISTRY_WRITER, how, "HKCU"}, m_dir / "holder", options);
    std::string said;
    ASSERT_TRUE(m_holder->ReadLines(1, std::chrono::seconds(60), &said)) << ReadFile(m_dir / "holder" / "stderr");
    ASSERT_EQ(said, how == "hold" ? "held\n" : "locked\n");
  }

  std::string Hive() const { return (m_hives / "user.hive").string(); }

  // The committed settings the faults put at risk.
  void Commit() {
    const Outcome o = Host({"settings", "--set", "DoubleFrameRate=true", "--commit"});
    ASSERT_EQ(o.status, 0) << o.err;
    ASSERT_EQ(PropertyShown(Host({"settings"}).out, "DoubleFrameRate"), "true");
  }

  fs::path m_out, m_hives;
  std::unique_ptr<CChild> m_holder;
};

// ---------------------------------------------------------------------------
// Faults x commands.

struct FaultCase {
  const char* name;
  // Makes the fault after the committed settings were written.
  std::function<void(RegistryCli&)> make;
  const char* reason;  // what every command says of the hive; null: it is read as it is
  const char* code;    // the failed load's and commit's result
  bool asNobody = false;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class HiveFaults : public RegistryCli, public ::testing::WithParamInterface<FaultCase> {
 public:
  using RegistryCli::Hive;
  using RegistryCli::HoldHive;
  using RegistryCli::m_hives;
  using RegistryCli::Writer;
};

constexpr char kCorrupt[] = "damaged, or not a registry hive (ERROR_REGISTRY_CORRUPT)";
constexpr char kCorruptCode[] = "HRESULT_FROM_WIN32(ERROR_REGISTRY_CORRUPT) (0x800703F7)";

// Garbage over every page of the file but the first, which keeps the ids and the schema.
void GarblePages(const std::string& path) {
  std::string bytes = ReadFile(path);
  ASSERT_GT(bytes.size(), 4096u);
  std::mt19937 random(7);
  for (size_t i = 4096; i < bytes.size(); ++i) bytes[i] = static_cast<char>(random());
  WriteFile(path, bytes);
}

TEST_P(HiveFaults, EachCommandSaysItAndNothingIsWrittenToTheFile) {
  const FaultCase& c = GetParam();
  const passwd* nobody = ::getpwnam("nobody");
  if (c.asNobody && !nobody) GTEST_SKIP() << "no user nobody to run as";
  Commit();
  c.make(*this);
  if (::testing::Test::HasFatalFailure()) return;
  const std::string hive = Hive();
  const std::string before = fs::exists(hive) ? ReadFile(hive) : "";
  const std::vector<std::string> listing = Listing(m_hives);
  const passwd* user = c.asNobody ? nobody : nullptr;

  struct Command {
    const char* what;
    std::vector<std::string> args;
  };
  const Command commands[] = {
      {"run", {"run", "--quiet", "test:size=64x48,frames=2", "null"}},
      {"settings", {"settings"}},
      {"load", {"settings", "--load"}},
      {"commit", {"settings", "--set", "Even=true", "--commit"}},
      {"dump", {"registry", "dump"}},
  };
  for (const Command& command : commands) {
    SCOPED_TRACE(command.what);
    const Outcome o = Host(command.args, user);
    const std::string what = command.what;
    std::vector<std::string> lines;
    int status = 0;
    if (c.reason) {
      const std::string warning = "deinterlace: warning: " + hive + ": " + c.reason +
                                  ": the committed settings were not loaded; the filter starts from the level-1 values";
      if (what == "dump") {
        lines = {"deinterlace: registry dump: " + hive + ": " + c.reason};
        status = 1;
        EXPECT_EQ(o.out, "");
      } else {
        lines = {warning};
      }
      if (what == "load" || what == "commit") {
        lines.push_back("deinterlace: --" + what + ": " + hive + ": " + c.reason + "; " +
                        (what == "load" ? "LoadSettings" : "CommitSettings") + " failed: " + c.code);
        status = 1;
      }
      if (what == "settings") EXPECT_EQ(PropertyShown(o.out, "DoubleFrameRate"), "false");
    } else {
      // Read as it is: the committed settings are there; only a write is refused.
      if (what == "commit") {
        lines = {"deinterlace: --commit: " + hive +
                 ": cannot be written (ERROR_ACCESS_DENIED); CommitSettings failed: " + c.code};
        status = 1;
      }
      if (what == "settings") EXPECT_EQ(PropertyShown(o.out, "DoubleFrameRate"), "true");
      if (what == "dump") EXPECT_NE(o.out.find("\"Double\"=\"1\"\n"), std::string::npos) << o.out;
    }
    EXPECT_EQ(o.status, status) << o.err;
    EXPECT_EQ(o.err, Joined(lines));
    EXPECT_EQ(fs::exists(hive) ? ReadFile(hive) : "", before) << "the file changed";
    EXPECT_EQ(Listing(m_hives), listing) << "files appeared beside it";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, HiveFaults,
    ::testing::Values(
        FaultCase{"not_a_database",
                  [](RegistryCli& t) {
                    ASSERT_EQ(static_cast<HiveFaults&>(t).Writer({"damage", "random", "HKCU"}), 0);
                  },
                  kCorrupt, kCorruptCode},
        FaultCase{"damaged_pages", [](RegistryCli& t) { GarblePages(static_cast<HiveFaults&>(t).Hive()); }, kCorrupt,
                  kCorruptCode},
        FaultCase{"truncated",
                  [](RegistryCli& t) {
                    ASSERT_EQ(static_cast<HiveFaults&>(t).Writer({"damage", "truncated", "HKCU"}), 0);
                  },
                  kCorrupt, kCorruptCode},
        FaultCase{"zero_length", [](RegistryCli& t) { fs::resize_file(static_cast<HiveFaults&>(t).Hive(), 0); },
                  kCorrupt, kCorruptCode},
        // Our application id and version over tables a write would go into without a word.
        FaultCase{"foreign_schema",
                  [](RegistryCli& t) {
                    auto& f = static_cast<HiveFaults&>(t);
                    fs::remove(f.Hive());
                    ASSERT_EQ(f.Writer({"sql", "HKCU",
                                        "CREATE TABLE keys(id INTEGER PRIMARY KEY, parent INTEGER, name TEXT);"
                                        "CREATE TABLE key_values(key INTEGER, name TEXT, type INTEGER, data BLOB,"
                                        " PRIMARY KEY(key, name));"
                                        "INSERT INTO keys VALUES(1, NULL, '');"
                                        "PRAGMA application_id = 1414354514; PRAGMA user_version = 1;"}),
                              0);
                  },
                  kCorrupt, kCorruptCode},
        FaultCase{"read_only_folder",
                  [](RegistryCli& t) {
                    auto& f = static_cast<HiveFaults&>(t);
                    const passwd* nobody = ::getpwnam("nobody");
                    // The folder as the last writer left it: the hive alone (a reader leaves the
                    // log's empty files, through which a write could still go).
                    ASSERT_EQ(fs::file_size(f.Hive() + "-wal"), 0u);
                    fs::remove(f.Hive() + "-wal");
                    fs::remove(f.Hive() + "-shm");
                    for (const auto& entry : fs::directory_iterator(f.m_hives))
                      ASSERT_EQ(::chown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
                    ASSERT_EQ(::chown(f.m_hives.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
                    fs::permissions(f.m_hives, fs::perms::owner_read | fs::perms::owner_exec);
                  },
                  nullptr, "E_ACCESSDENIED (0x80070005)", true},
        FaultCase{"exclusive_lock", [](RegistryCli& t) { static_cast<HiveFaults&>(t).HoldHive("lock"); },
                  "locked by another process (ERROR_REGISTRY_HIVE_LOCKED)",
                  "HRESULT_FROM_WIN32(ERROR_REGISTRY_HIVE_LOCKED) (0x800703FF)"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Another process's write transaction.

TEST_F(RegistryCli, AReaderGoesOnWhileAWriterHoldsAndALockedCommitFailsWithItsCode) {
  Commit();
  HoldHive("hold");
  // A reader that waited for the writer would fail after its wait with the locked line.
  const Outcome settings = Host({"settings"});
  EXPECT_EQ(settings.status, 0);
  EXPECT_EQ(settings.err, "");
  EXPECT_EQ(PropertyShown(settings.out, "DoubleFrameRate"), "true");
  const Outcome load = Host({"settings", "--load"});
  EXPECT_EQ(load.status, 0);
  EXPECT_EQ(load.err, "");
  const Outcome dump = Host({"registry", "dump"});
  EXPECT_EQ(dump.status, 0);
  EXPECT_EQ(dump.err, "");
  EXPECT_NE(dump.out.find("\"Double\"=\"1\"\n"), std::string::npos);
  EXPECT_EQ(dump.out.find("\"Held\""), std::string::npos) << "the writer's value is not committed";

  const Outcome commit = Host({"settings", "--set", "DoubleFrameRate=false", "--commit"});
  EXPECT_EQ(commit.status, 1);
  EXPECT_EQ(commit.err, "deinterlace: --commit: " + Hive() +
                            ": locked by another process (ERROR_REGISTRY_HIVE_LOCKED); CommitSettings failed: "
                            "HRESULT_FROM_WIN32(ERROR_REGISTRY_HIVE_LOCKED) (0x800703FF)\n");
  m_holder.reset();
  EXPECT_EQ(PropertyShown(Host({"settings"}).out, "DoubleFrameRate"), "true");
}

// ---------------------------------------------------------------------------
// Signals.

struct SignalCase {
  int signal;
  int status;
  const char* name;
};

// A wait for another process's lock ends on a signal within a second: a commit waiting for a
// writer, a run waiting for an exclusive lock at its start. The wait has begun once the
// host's main thread sleeps between its looks at the lock.
TEST_F(RegistryCli, ASignalEndsALockWaitWithinASecond) {
  Commit();
  const struct {
    const char* hold;
    std::vector<std::string> args;
    SignalCase signal;
  } cases[] = {
      {"hold", {"settings", "--set", "Even=true", "--commit"}, {SIGTERM, 143, "SIGTERM"}},
      {"lock", {"run", "--quiet", "test:size=64x48,frames=2", "null"}, {SIGINT, 130, "SIGINT"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hold);
    HoldHive(c.hold);
    std::vector<std::string> argv{DEINTERLACE_EXE};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    CChild::Options options;
    options.env = Environment();
    CChild host(argv, m_out, options);
    ASSERT_TRUE(host.Started());
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    bool waiting = false;
    while (!(waiting = host.Sleeping()) && Clock::now() < deadline && !host.Wait(std::chrono::milliseconds(1))) {
    }
    ASSERT_TRUE(waiting) << "the host never waited: " << host.Err();
    const auto signalled = Clock::now();
    ::kill(host.Pid(), c.signal.signal);
    const std::optional<int> status = host.Wait(std::chrono::seconds(30));
    const auto ended = Clock::now();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, c.signal.status) << host.Err();
    EXPECT_LT(ended - signalled, kStopBound);
    EXPECT_EQ(host.Err().rfind(std::string("deinterlace: stopped by ") + c.signal.name, 0), 0u) << host.Err();
    m_holder.reset();
  }
}

// A dump into a pipe nobody reads any more is a long one: it stops on a signal within a
// second, once it has printed its first lines.
TEST_F(RegistryCli, ASignalStopsALongDumpWithinASecond) {
  ASSERT_EQ(Writer({"keys", "HKCU", "SOFTWARE\\Many", "30000"}), 0);
  for (const SignalCase& c : {SignalCase{SIGTERM, 143, "SIGTERM"}, SignalCase{SIGINT, 130, "SIGINT"}}) {
    SCOPED_TRACE(c.name);
    CChild::Options options;
    options.pipeOutput = true;
    options.env = Environment();
    CChild dump({DEINTERLACE_EXE, "registry", "dump"}, m_out, options);
    ASSERT_TRUE(dump.Started());
    std::string first;
    ASSERT_TRUE(dump.ReadLines(20, std::chrono::seconds(60), &first)) << dump.Err();
    EXPECT_EQ(first.rfind("[HKEY_CURRENT_USER]\n", 0), 0u);
    const auto signalled = Clock::now();
    ::kill(dump.Pid(), c.signal);
    const std::optional<int> status = dump.Wait(std::chrono::seconds(30));
    const auto ended = Clock::now();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, c.status) << dump.Err();
    EXPECT_LT(ended - signalled, kStopBound);
    EXPECT_EQ(dump.Err().rfind(std::string("deinterlace: stopped by ") + c.name, 0), 0u) << dump.Err();
  }
}

// ---------------------------------------------------------------------------
// What the dump prints.

// Names that would not print as one key line get quoted with their escapes; a name that
// prints stays as it is. Made through the registry (any name but one holding '\') and
// planted with SQL (a '\', a byte that is not UTF-8).
TEST_F(RegistryCli, AKeyWhoseNameCannotBePrintedGetsItsEscapedLine) {
  ASSERT_EQ(Writer({"set", "HKCU", "SOFTWARE\\a]\n[HKEY_CURRENT_USER\\evil", "name\nx", "da\"ta\ny"}), 0);
  ASSERT_EQ(Writer({"set", "HKCU",
                    "SOFTWARE\\\xc3\x9c"
                    "berblick",
                    "v", "1"}),
            0);
  ASSERT_EQ(Writer({"set", "HKCU", "SOFTWARE\\\"quoted", "v", "1"}), 0);
  ASSERT_EQ(Writer({"set", "HKCU", "SOFTWARE\\tab\t", "v", "1"}), 0);
  ASSERT_EQ(Writer({"sql", "HKCU",
                    "INSERT INTO keys(parent, name) SELECT id, 'x\\y' FROM keys WHERE parent = 1 AND name = 'SOFTWARE';"
                    "INSERT INTO keys(parent, name) SELECT id, CAST(X'78FF79' AS TEXT) FROM keys"
                    " WHERE parent = 1 AND name = 'SOFTWARE';"}),
            0);
  const Outcome o = Host({"registry", "dump"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  const std::string software = "[HKEY_CURRENT_USER\\SOFTWARE\\";
  for (const std::string& line : {
           software + "\"a]\\x0a[HKEY_CURRENT_USER\"]",
           software + "\"a]\\x0a[HKEY_CURRENT_USER\"\\evil]",
           std::string("\"name\\x0ax\"=\"da\\\"ta\\x0ay\""),
           software + "\"\\\"quoted\"]",
           software + "\"tab\\x09\"]",
           software + "\"x\\\\y\"]",
           software + "\"x\\xffy\"]",
           software + "\xc3\x9c"
                      "berblick]",
       }) {
    EXPECT_NE(o.out.find("\n" + line + "\n"), std::string::npos) << line << "\n" << o.out;
  }
  // Every line is a whole key line, a value line or empty: 9 keys, 4 values.
  int keys = 0, values = 0;
  for (const std::string& line : Lines(o.out)) {
    if (line.front() == '[') {
      EXPECT_EQ(line.back(), ']') << line;
      ++keys;
    } else {
      EXPECT_TRUE(line.front() == '"' || line.front() == '@') << line;
      ++values;
    }
  }
  EXPECT_EQ(keys, 9);
  EXPECT_EQ(values, 4);
}

// A key whose values cannot be read is named on standard error and left out; every other key
// is listed, and the status says the listing is not whole.
TEST_F(RegistryCli, AKeyThatCannotBeReadIsNamedAndTheOthersListed) {
  ASSERT_EQ(Writer({"keys", "HKCU", "SOFTWARE\\Many", "3"}), 0);
  ASSERT_EQ(Writer({"breakvalues", "HKCU", "SOFTWARE\\Many\\K1"}), 0);
  ASSERT_EQ(Writer({"keys", "HKCU", "SOFTWARE\\More", "2"}), 0);
  const Outcome o = Host({"registry", "dump"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "deinterlace: registry dump: HKEY_CURRENT_USER\\SOFTWARE\\Many\\K1: " + std::string(kCorrupt) +
                       ", left out\n");
  std::vector<std::string> keys;
  for (const std::string& line : Lines(o.out))
    if (line.front() == '[') keys.push_back(line);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "[HKEY_CURRENT_USER]", "[HKEY_CURRENT_USER\\SOFTWARE]", "[HKEY_CURRENT_USER\\SOFTWARE\\Many]",
                      "[HKEY_CURRENT_USER\\SOFTWARE\\Many\\K0]", "[HKEY_CURRENT_USER\\SOFTWARE\\Many\\K2]",
                      "[HKEY_CURRENT_USER\\SOFTWARE\\More]", "[HKEY_CURRENT_USER\\SOFTWARE\\More\\K0]",
                      "[HKEY_CURRENT_USER\\SOFTWARE\\More\\K1]"}));
  EXPECT_NE(o.out.find("\"Text\"=\"value of SOFTWARE\\\\Many\\\\K2\"\n"), std::string::npos);
}

}  // namespace
