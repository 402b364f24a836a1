#pragma once
// One run of the executable as a real process (posix_spawn), and the waits of a test on
// it: each one for an event (the run opening a FIFO, a pipe filling up, the run falling
// asleep, its exit), each one bounded, so that a broken assumption fails with a message
// instead of hanging the test. Linux only: the exit is watched through a pidfd, the run's
// threads through /proc.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CliSupport.h"

extern char** environ;

namespace cli {

using Clock = std::chrono::steady_clock;

// The bound of every wait for the run to reach a point (start, open its FIFO, fill a
// pipe, fall asleep): far beyond what a run needs even under a sanitizer on a loaded
// machine, far below CTest's time-out.
constexpr std::chrono::seconds kEventBound{20};
// The bound of a whole run that the test waits to end.
constexpr std::chrono::seconds kRunBound{30};

inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A descriptor of the test's own, closed when it goes.
class CDescriptor {
 public:
  CDescriptor() = default;
  ~CDescriptor() { Reset(-1); }
  CDescriptor(const CDescriptor&) = delete;
  CDescriptor& operator=(const CDescriptor&) = delete;
  void Reset(int fd) {
    if (m_lFd >= 0) ::close(m_lFd);
    m_lFd = fd;
  }
  int Get() const { return m_lFd; }

 private:
  int m_lFd = -1;
};

// What the scheduler tells about one thread: its state letter (R, S, D, Z...) and its
// time on a processor and waiting in a run queue for one (schedstat, nanoseconds; 0
// where the kernel keeps none).
struct ThreadLook {
  char state = '?';
  uint64_t runNs = 0;
  uint64_t queuedNs = 0;
};

// Every thread of a process, by thread id; empty once the process is gone.
inline std::map<pid_t, ThreadLook> LookAtThreads(pid_t pid) {
  std::map<pid_t, ThreadLook> looks;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (!dir) return looks;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string task = tasks + "/" + e->d_name;
    ThreadLook look;
    std::ifstream stat(task + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;  // gone meanwhile
    // "tid (name) S ...": the name may hold anything, the state follows its last ')'.
    const size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size()) look.state = line[close + 2];
    std::ifstream sched(task + "/schedstat");
    sched >> look.runNs >> look.queuedNs;
    looks[static_cast<pid_t>(std::atoi(e->d_name))] = look;
  }
  ::closedir(dir);
  return looks;
}

inline std::string States(const std::map<pid_t, ThreadLook>& looks) {
  std::string s;
  for (const auto& [tid, look] : looks) s += look.state;
  return s;
}

// How the run ended after a signal: its status (nothing when still running at the
// bound), the time from the signal to the exit, the part of it its threads spent ready
// to run but queued for a processor, and the processor time it used meanwhile.
struct StopTiming {
  std::optional<int> status;
  double seconds = 0;
  double queuedSeconds = 0;
  double cpuSeconds = 0;
};

class CProcess {
 public:
  struct Options {
    int stdinFd = -1;              // -1: /dev/null
    int stdoutFd = -1;             // -1: a file in the folder
    std::vector<std::string> env;  // NAME=VALUE added to the environment, or in place of it
  };

  // Standard input and output are files or descriptors the test chooses; standard error
  // goes to a file in dir.
  CProcess(const std::filesystem::path& dir, const std::vector<std::string>& args, const Options& options)
      : m_dir(dir) {
    std::vector<std::string> argv{DEINTERLACE_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    // The test's own environment, but for the names the options set.
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('=') + 1);
      const bool replaced = std::any_of(options.env.begin(), options.env.end(),
                                        [&](const std::string& o) { return o.rfind(name, 0) == 0; });
      if (!replaced) envText.push_back(entry);
    }
    for (const auto& e : options.env) envText.push_back(e);
    std::vector<char*> cenv;
    for (auto& e : envText) cenv.push_back(e.data());
    cenv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string in = "/dev/null", out = (dir / ".stdout").string(), err = (dir / ".stderr").string();
    if (options.stdinFd >= 0)
      posix_spawn_file_actions_adddup2(&actions, options.stdinFd, 0);
    else
      posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    if (options.stdoutFd >= 0)
      posix_spawn_file_actions_adddup2(&actions, options.stdoutFd, 1);
    else
      posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    // The child starts with the default dispositions and an empty mask, whatever the
    // test runner set.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    m_spawned = posix_spawn(&m_pid, cargv[0], &actions, &attr, cargv.data(), cenv.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // Nobody else reaps the child, so its pid still names it here.
    if (m_spawned) m_lPidFd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
  }
  ~CProcess() {
    if (m_spawned && !m_status) {
      ::kill(m_pid, SIGKILL);
      Wait(std::chrono::seconds(10));
    }
    if (m_lPidFd >= 0) ::close(m_lPidFd);
  }
  CProcess(const CProcess&) = delete;
  CProcess& operator=(const CProcess&) = delete;

  pid_t Pid() const { return m_pid; }
  bool Spawned() const { return m_spawned; }
  void Signal(int sig) const { ::kill(m_pid, sig); }

  // The exit status (128 + signal for a death by signal), or nothing when it is still
  // running after `limit`.
  std::optional<int> Wait(Clock::duration limit) {
    if (m_status || !m_spawned) return m_status;
    const auto end = Clock::now() + limit;
    for (;;) {
      if (ExitedBy(end)) return Reap(nullptr) ? m_status : std::nullopt;
      if (Clock::now() >= end) return std::nullopt;
    }
  }
  bool Ended() { return Wait(Clock::duration::zero()).has_value(); }

  // Waits for the end of a run that is expected to end by itself; a run still going at
  // the bound fails the test with what it wrote, and gives -1.
  int Finish() {
    const std::optional<int> status = Wait(kRunBound);
    if (status) return *status;
    ADD_FAILURE() << "the run is still going " << kRunBound.count() << " s after its start: " << Err();
    return -1;
  }

  // Sends sig and waits, at most `limit`, for the exit.
  //
  // The promise is that the run stops within a second of the signal, wherever it waits.
  // It is about the run, and a loaded machine can hold any process back for longer than
  // that, so the time is taken where it happens and the machine's part is taken off:
  // - the clock starts right before kill(), and stops when the pidfd turns readable,
  //   which the kernel does at the exit itself: the wait is a poll on that event, not a
  //   look every few milliseconds;
  // - from that time the run's threads' run-queue time is taken off: time they were
  //   ready to run but had no processor (schedstat, per thread, looked at while waiting;
  //   a thread's counts go with it, so each is counted to within a look of its end).
  //   It is summed over the threads, which can only take off too much, and only while
  //   threads queue side by side: a run that sleeps through the stop queues for nothing
  //   and still shows its whole time. On a quiet machine the sum is next to nothing and
  //   the time is the plain wall time.
  // The processor time used after the signal (the child's rusage, less what its clock
  // showed before) goes with it, for the message.
  StopTiming Stop(int sig, Clock::duration limit) {
    StopTiming t;
    std::map<pid_t, ThreadLook> before = LookAtThreads(m_pid), last = before;
    clockid_t cpuClock;
    timespec cpuBefore{};
    const bool haveCpu = ::clock_getcpuclockid(m_pid, &cpuClock) == 0 && ::clock_gettime(cpuClock, &cpuBefore) == 0;
    const auto sent = Clock::now();
    Signal(sig);
    const auto end = sent + limit;
    bool exited = false;
    while (!(exited = ExitedBy(std::min(end, Clock::now() + std::chrono::milliseconds(2))))) {
      if (Clock::now() >= end) break;
      for (const auto& [tid, look] : LookAtThreads(m_pid)) last[tid] = look;
    }
    if (!exited) {
      t.seconds = Seconds(Clock::now() - sent);
      return t;
    }
    t.seconds = Seconds(Clock::now() - sent);
    // The thread that leads the process stays until it is reaped: its counts are final.
    for (const auto& [tid, look] : LookAtThreads(m_pid)) last[tid] = look;
    rusage usage{};
    if (!Reap(&usage)) return t;
    t.status = m_status;
    uint64_t queued = 0;
    for (const auto& [tid, look] : last) {
      const auto b = before.find(tid);
      queued += look.queuedNs - (b == before.end() ? 0 : std::min(b->second.queuedNs, look.queuedNs));
    }
    t.queuedSeconds = static_cast<double>(queued) / 1e9;
    if (haveCpu) {
      const double used = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
      t.cpuSeconds = used - (static_cast<double>(cpuBefore.tv_sec) + static_cast<double>(cpuBefore.tv_nsec) / 1e9);
    }
    return t;
  }

  std::string Err() const { return ReadFile(m_dir / ".stderr"); }
  std::string Out() const { return ReadFile(m_dir / ".stdout"); }

 private:
  // True once the child has exited (not yet reaped), waiting for it until `end`.
  bool ExitedBy(Clock::time_point end) {
    if (m_lPidFd < 0) {
      // No pidfd (a kernel before 5.3): a look every few milliseconds.
      for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == m_pid)
          return true;
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      pollfd p{m_lPidFd, POLLIN, 0};
      const int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left)));
      if (r > 0) return true;
      if (r == 0 || errno != EINTR) return false;
    }
  }
  bool Reap(rusage* usage) {
    int raw = 0;
    rusage ignored{};
    if (::wait4(m_pid, &raw, WNOHANG, usage ? usage : &ignored) != m_pid) return false;
    m_status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return true;
  }

  std::filesystem::path m_dir;
  pid_t m_pid = -1;
  bool m_spawned = false;
  int m_lPidFd = -1;
  std::optional<int> m_status;
};

// Waits until ready() holds, looking every few milliseconds; fails when the run ends
// first or at the bound, naming what it waited for (and what the run wrote).
inline ::testing::AssertionResult WaitUntil(CProcess& p, const std::string& what, const std::function<bool()>& ready,
                                            Clock::duration limit = kEventBound) {
  const auto end = Clock::now() + limit;
  for (;;) {
    if (ready()) return ::testing::AssertionSuccess();
    if (p.Ended())
      return ::testing::AssertionFailure() << "the run ended (status " << *p.Wait(Clock::duration::zero())
                                           << ") while the test waited for " << what << ": " << p.Err();
    if (Clock::now() >= end)
      return ::testing::AssertionFailure()
             << "still waiting for " << what << " after " << Seconds(limit) << " s; the run wrote: " << p.Err();
    // Between looks, the run's exit is the event waited for: an end is seen at once.
    p.Wait(std::chrono::milliseconds(5));
  }
}

// Opens the writing end of a FIFO once the run has opened it for reading. A blocking open
// would wait for ever for a run that never opens it; O_NONBLOCK gives ENXIO while there is
// no reader. The descriptor is blocking again when it is handed back.
inline ::testing::AssertionResult OpenFifoWriter(CProcess& p, const std::filesystem::path& fifo, int* fd) {
  std::string error;
  const auto opened = WaitUntil(p, "the run to open " + fifo.filename().string() + " for reading", [&] {
    *fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (*fd < 0 && errno != ENXIO) error = std::strerror(errno);
    return *fd >= 0 || !error.empty();
  });
  if (!opened) return opened;
  if (*fd < 0) return ::testing::AssertionFailure() << fifo << ": " << error;
  ::fcntl(*fd, F_SETFL, ::fcntl(*fd, F_GETFL) & ~O_NONBLOCK);
  return ::testing::AssertionSuccess();
}

// Writes all of bytes into a pipe or FIFO whose reader is the run, by `end`.
inline ::testing::AssertionResult WriteAll(int fd, const std::string& bytes, Clock::time_point end) {
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);  // a write never waits past the poll's bound
  size_t done = 0;
  std::string error;
  while (done < bytes.size() && error.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) {
      error = "the reader took " + std::to_string(done) + " of " + std::to_string(bytes.size()) + " bytes";
      break;
    }
    pollfd pfd{fd, POLLOUT, 0};
    if (::poll(&pfd, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0)
      done += static_cast<size_t>(n);
    else if (n < 0 && errno != EINTR && errno != EAGAIN)
      error = std::strerror(errno);
  }
  ::fcntl(fd, F_SETFL, flags);
  if (!error.empty()) return ::testing::AssertionFailure() << "writing the run's input: " << error;
  return ::testing::AssertionSuccess();
}

// Reads a FIFO the run writes until the run closes it, by `end`. fd was opened with
// O_NONBLOCK: before a writer has come, poll reports nothing; once it has gone, a hang-up.
inline ::testing::AssertionResult ReadToEnd(int fd, std::string* got, Clock::time_point end) {
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0)
      return ::testing::AssertionFailure() << "the writer had not closed after " << got->size() << " bytes";
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) got->append(buffer, static_cast<size_t>(n));
    if (n == 0) return ::testing::AssertionSuccess();
    if (n < 0 && errno != EINTR && errno != EAGAIN)
      return ::testing::AssertionFailure() << "reading: " << std::strerror(errno);
  }
}

// True when a writer of this pipe would have to wait: no room for a single byte.
inline bool PipeFull(int writeEnd) {
  pollfd pfd{writeEnd, POLLOUT, 0};
  return ::poll(&pfd, 1, 0) == 0;
}

// Bytes queued in a pipe (either end).
inline int PipeQueued(int fd) {
  int queued = -1;
  return ::ioctl(fd, FIONREAD, &queued) == 0 ? queued : -1;
}

// Waits until the run sits in a wait: every thread asleep (S) through 50 ms, using next
// to no processor time meanwhile (the looks at a stop request every 0.1 s take
// microseconds). A thread that is running or ready to run (R), or in the disk (D), is no
// wait of the run's own; on a loaded machine it takes as long as the machine makes it.
inline ::testing::AssertionResult WaitUntilAsleep(CProcess& p) {
  std::map<pid_t, ThreadLook> since;
  Clock::time_point sinceAt;
  std::string states;
  auto total = [](const std::map<pid_t, ThreadLook>& looks) {
    uint64_t ns = 0;
    for (const auto& [tid, look] : looks) ns += look.runNs;
    return ns;
  };
  const auto asleep = WaitUntil(p, "every thread of the run asleep in a wait", [&] {
    const std::map<pid_t, ThreadLook> now = LookAtThreads(p.Pid());
    states = States(now);
    bool all = !now.empty();
    for (const auto& [tid, look] : now) all = all && (look.state == 'S' || look.state == 'Z');
    bool same = all && now.size() == since.size();
    for (auto a = now.cbegin(), b = since.cbegin(); same && a != now.cend(); ++a, ++b) same = a->first == b->first;
    if (!same) {
      since = all ? now : std::map<pid_t, ThreadLook>{};
      sinceAt = Clock::now();
      return false;
    }
    if (total(now) - total(since) > 2'000'000) {  // it ran meanwhile: a new start
      since = now;
      sinceAt = Clock::now();
      return false;
    }
    return Clock::now() - sinceAt >= std::chrono::milliseconds(50);
  });
  if (!asleep)
    return ::testing::AssertionFailure() << asleep.message() << " (thread states at the last look: " << states << ")";
  return asleep;
}

}  // namespace cli
