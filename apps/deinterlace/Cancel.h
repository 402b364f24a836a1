#pragma once
// Stopping a run on SIGINT, SIGTERM or SIGHUP wherever it waits. The handlers only note
// the signal; every wait of the host (reading a pipe, writing a full pipe, opening a
// FIFO, FFmpeg's own I/O) either polls the cancel descriptor or is woken by a signal sent
// to its thread, and then gives up with an error that the run reports as cancelled.
#include <pthread.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// The cancel state is the executable's alone. The media library compiles the same calls
// against the table of host services the executable passes to its entry function
// (MediaLibrary.h), so the executable exports none of them.

// Installs the handlers (without SA_RESTART, so a blocked call returns EINTR), ignores
// SIGPIPE (a closed pipe is an EPIPE error return) and starts the waker thread.
void InstallCancelHandlers();

// The signal that asked the run to stop, or 0.
int CancelSignal();
inline bool CancelRequested() { return CancelSignal() != 0; }
// The exit status that goes with it: 128 + signal number (130 for SIGINT, 143 for
// SIGTERM; SIGHUP is treated as SIGTERM).
int CancelExitStatus();
// For tests of the host's own code paths: behaves as if the signal had arrived.
void RequestCancel(int signal);

// A descriptor that becomes readable once a stop was asked for; for poll().
int CancelFd();

// FFmpeg's AVIOInterruptCB callback: non-zero once a stop was asked for.
int CancelInterruptCallback(void* opaque);

// While alive, the current thread is woken (its blocking system call returns EINTR)
// when a stop is asked for. Wrap calls that block inside code we do not control.
// Its two halves: `thread` is woken from now on (true), or no longer (false).
void WakeOnCancel(pthread_t thread, bool wake);

class CCancelWakeScope {
 public:
  CCancelWakeScope();
  ~CCancelWakeScope();
  CCancelWakeScope(const CCancelWakeScope&) = delete;
  CCancelWakeScope& operator=(const CCancelWakeScope&) = delete;

 private:
  pthread_t m_thread;
};

// Waits until fd is ready for `events` (POLLIN / POLLOUT); false when a stop was asked
// for first. Retries EINTR.
bool WaitReady(int fd, short events);

// Writes all n bytes to fd, waiting on pipes and devices without blocking a stop. -1 with
// errno set on failure (ECANCELED when a stop was asked for).
ssize_t WriteFully(int fd, const void* data, size_t n);
