#include "Cancel.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_signal{0};
int g_pipe[2] = {-1, -1};
// The signal sent to a thread to make its blocking call return; its handler does nothing.
constexpr int kWakeSignal = SIGURG;

// Never destroyed: the waker thread may still look at them while the process exits.
std::mutex& WaitersLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::vector<pthread_t>& Waiters() {
  static auto* waiters = new std::vector<pthread_t>;
  return *waiters;
}

void OnStopSignal(int sig) {
  const int saved = errno;
  int expected = 0;
  g_signal.compare_exchange_strong(expected, sig == SIGHUP ? SIGTERM : sig);
  if (g_pipe[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(g_pipe[1], &byte, 1);
  }
  errno = saved;
}

void OnWake(int) {}

// Once a stop is asked for, wakes the registered threads again and again: a wake that
// lands just before a thread enters its blocking call would otherwise be lost.
void WakerLoop() {
  pollfd p{g_pipe[0], POLLIN, 0};
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(WaitersLock());
      for (pthread_t t : Waiters()) pthread_kill(t, kWakeSignal);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

void InstallCancelHandlers() {
  if (g_pipe[0] >= 0) return;
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocked call returns EINTR
  sa.sa_handler = OnStopSignal;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
  sa.sa_handler = OnWake;
  ::sigaction(kWakeSignal, &sa, nullptr);
  sa.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &sa, nullptr);
  if (g_pipe[0] >= 0) std::thread(WakerLoop).detach();
}

int CancelSignal() { return g_signal.load(std::memory_order_relaxed); }

int CancelExitStatus() { return 128 + CancelSignal(); }

void RequestCancel(int signal) { OnStopSignal(signal); }

int CancelFd() { return g_pipe[0]; }

int CancelInterruptCallback(void*) { return CancelRequested() ? 1 : 0; }

void WakeOnCancel(pthread_t thread, bool wake) {
  std::lock_guard<std::mutex> lock(WaitersLock());
  auto& w = Waiters();
  if (wake) {
    w.push_back(thread);
    return;
  }
  auto it = std::find_if(w.begin(), w.end(), [&](pthread_t t) { return pthread_equal(t, thread); });
  if (it != w.end()) w.erase(it);
}

CCancelWakeScope::CCancelWakeScope() : m_thread(pthread_self()) { WakeOnCancel(m_thread, true); }

CCancelWakeScope::~CCancelWakeScope() { WakeOnCancel(m_thread, false); }

bool WaitReady(int fd, short events) {
  for (;;) {
    if (CancelRequested()) return false;
    pollfd p[2] = {{fd, events, 0}, {CancelFd(), POLLIN, 0}};
    // The time-out covers a stop asked for by RequestCancel before the pipe existed.
    const int r = ::poll(p, CancelFd() >= 0 ? 2 : 1, 100);
    if (r < 0 && errno != EINTR) return true;  // let the read or write report it
    if (CancelRequested()) return false;
    if (r > 0 && p[0].revents != 0) return true;
  }
}

ssize_t WriteFully(int fd, const void* data, size_t n) {
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const bool pipe = !regular && S_ISFIFO(st.st_mode);
  const uint8_t* at = static_cast<const uint8_t*>(data);
  size_t left = n;
  while (left > 0) {
    size_t chunk = left;
    if (!regular) {
      if (!WaitReady(fd, POLLOUT)) {
        errno = ECANCELED;
        return -1;
      }
      // A blocking write larger than the free space would wait for the reader. A ready
      // pipe takes PIPE_BUF bytes at once; more when its free pages are known (the bytes
      // queued fill whole pages but the first and the last, which may be partial).
      chunk = std::min<size_t>(left, PIPE_BUF);
      int queued = -1;
      if (pipe && ::ioctl(fd, FIONREAD, &queued) == 0 && queued >= 0) {
        const long page = ::sysconf(_SC_PAGESIZE);
        const long capacity = ::fcntl(fd, F_GETPIPE_SZ);
        const long freePages = page > 0 && capacity > 0 ? capacity / page - queued / page - 2 : 0;
        if (freePages > 0)
          chunk = std::min<size_t>(left, std::max<size_t>(chunk, static_cast<size_t>(freePages * page)));
      }
    }
    const ssize_t done = ::write(fd, at, chunk);
    if (done < 0) {
      if (errno == EINTR || errno == EAGAIN) {
        if (CancelRequested()) {
          errno = ECANCELED;
          return -1;
        }
        continue;
      }
      return -1;
    }
    at += done;
    left -= static_cast<size_t>(done);
  }
  return static_cast<ssize_t>(n);
}
