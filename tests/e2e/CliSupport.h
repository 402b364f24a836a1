#pragma once
// What the end-to-end tests of the executable share: a run's outcome, shell quoting, whole
// files and their lines, whether a tool is installed, and a temporary folder for each test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct Outcome {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// A folder of its own for each test, under /tmp/deinterlace-<name>-XXXXXX, removed with all
// it holds at the end.
class CTempFolderTest : public ::testing::Test {
 public:
  explicit CTempFolderTest(std::string name) : m_sName(std::move(name)) {}
  void SetUp() override {
    std::string pattern = "/tmp/deinterlace-" + m_sName + "-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
  }
  void TearDown() override {
    if (m_dir.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }
  std::filesystem::path Path(const std::string& name) const { return m_dir / name; }

  std::filesystem::path m_dir;

 private:
  std::string m_sName;
};

inline bool HaveTool(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// A shell command line run in dir with the given environment assignments before it
// ("NAME=value ..." quoted by the caller), its standard output and error kept in dir, cut
// off after timeoutSeconds (status 124, and a line saying so at the end of err).
inline Outcome ShellIn(const std::filesystem::path& dir, const std::string& environment, const std::string& command,
                       int timeoutSeconds = 120) {
  const std::string out = (dir / ".stdout").string(), err = (dir / ".stderr").string();
  const std::string line = "cd " + Quote(dir.string()) + " && " + environment + " timeout -k 5 " +
                           std::to_string(timeoutSeconds) + " sh -c " + Quote(command) + " >" + Quote(out) + " 2>" +
                           Quote(err);
  const int raw = std::system(line.c_str());
  Outcome o;
  o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  o.out = ReadFile(out);
  o.err = ReadFile(err);
  if (o.status == 124) o.err += "[cut off after " + std::to_string(timeoutSeconds) + " s]\n";
  return o;
}

// A process started in the background (argv[0] looked up on PATH), its standard output on a
// pipe the test reads, standard error in a file; its first line is waited for, bounded, and
// it is signalled and reaped by its id. Killed at the end if still running.
class CBackgroundProcess {
 public:
  CBackgroundProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     const std::filesystem::path& errFile) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    m_lOut = out[0];
    std::vector<std::string> envText;
    extern char** environ;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('=') + 1);
      bool replaced = false;
      for (const std::string& o : env) replaced = replaced || o.rfind(name, 0) == 0;
      if (!replaced) envText.push_back(entry);
    }
    envText.insert(envText.end(), env.begin(), env.end());
    std::vector<char*> cargv, cenv;
    std::vector<std::string> args = argv;
    for (auto& a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : envText) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    m_bSpawned = ::posix_spawnp(&m_pid, cargv[0], &actions, &attr, cargv.data(), cenv.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
  }
  ~CBackgroundProcess() {
    if (m_bSpawned && !m_bReaped) {
      ::kill(m_pid, SIGKILL);
      Wait(std::chrono::seconds(10));
    }
    if (m_lOut >= 0) ::close(m_lOut);
  }
  CBackgroundProcess(const CBackgroundProcess&) = delete;
  CBackgroundProcess& operator=(const CBackgroundProcess&) = delete;

  bool Spawned() const { return m_bSpawned; }
  pid_t Pid() const { return m_pid; }
  void Signal(int sig) const {
    if (m_bSpawned && !m_bReaped) ::kill(m_pid, sig);
  }
  // The first line of its standard output (without the newline), or nothing when it ended or
  // the bound passed first.
  bool FirstLine(std::chrono::milliseconds bound, std::string* line) {
    const auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
      const size_t nl = m_sPending.find('\n');
      if (nl != std::string::npos) {
        *line = m_sPending.substr(0, nl);
        m_sPending.erase(0, nl + 1);
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{m_lOut, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(m_lOut, buf, sizeof buf);
      if (n <= 0) return false;
      m_sPending.append(buf, static_cast<size_t>(n));
    }
  }
  // The exit status (128 + signal), or -1 when it still runs after the bound.
  int Wait(std::chrono::milliseconds bound) {
    if (!m_bSpawned) return -1;
    if (m_bReaped) return m_lStatus;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(bound.count()));
      ::close(pidfd);
    }
    int raw = 0;
    if (::waitpid(m_pid, &raw, pidfd >= 0 ? WNOHANG : 0) != m_pid) return -1;
    m_bReaped = true;
    m_lStatus = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return m_lStatus;
  }

 private:
  pid_t m_pid = -1;
  bool m_bSpawned = false;
  bool m_bReaped = false;
  int m_lStatus = -1;
  int m_lOut = -1;
  std::string m_sPending;
};
