#pragma once
// The host's one way of failing: a subject (what) and a reason (why), printed as
// "deinterlace: <what>: <why>", with the exit status that goes with the kind of failure.
#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/com/HResult.h"

enum class ExitStatus : int { Ok = 0, Processing = 1, Usage = 2 };

class HostError : public std::runtime_error {
 public:
  HostError(ExitStatus status, std::string what, std::string why)
      : std::runtime_error(what + ": " + why), m_status(status), m_what(std::move(what)), m_why(std::move(why)) {}

  ExitStatus Status() const { return m_status; }
  const std::string& What() const { return m_what; }
  const std::string& Why() const { return m_why; }

 private:
  ExitStatus m_status;
  std::string m_what;
  std::string m_why;
};

[[noreturn]] inline void UsageError(std::string what, std::string why) {
  throw HostError(ExitStatus::Usage, std::move(what), std::move(why));
}
[[noreturn]] inline void ProcessingError(std::string what, std::string why) {
  throw HostError(ExitStatus::Processing, std::move(what), std::move(why));
}

// User text echoed in a message: control characters escaped, very long text cut, so
// that a message stays one readable line.
std::string Printable(const std::string& text);
// "deinterlace: warning: <subject>: <text>" on standard error, both made printable.
void Warn(const std::string& subject, const std::string& text);
// The text of an errno value.
std::string ErrnoText(int error);
// The text of an FFmpeg error code.
std::string AvErrorText(int error);

// The first failure of a run that happened on a streaming thread, kept until the
// application thread reports it. Later failures are dropped: the first one is the cause.
class FailureSlot {
 public:
  void Set(std::string what, std::string why) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_set) return;
    m_set = true;
    m_what = std::move(what);
    m_why = std::move(why);
  }
  // Throws the kept failure as a processing error, if there is one.
  void ThrowIfSet() const {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_set) throw HostError(ExitStatus::Processing, m_what, m_why);
  }

 private:
  mutable std::mutex m_lock;
  bool m_set = false;
  std::string m_what;
  std::string m_why;
};
