/*
 * Passes message boxes, "open" requests and help topics from the Win32-style entry points to one
 * host per process. Each entry point cleans or checks its arguments, marks the calling thread as
 * waiting on a host, and forwards to UserInterfaceHost(), which falls back to a built-in host when
 * none is installed. The built-in answers show nothing: they write one escaped line to standard
 * error or start xdg-open as a child process. The installed host is a single atomic pointer, so it
 * can be swapped from another thread.
 */
#include "platform/win32/UserInterface.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/win32/Window.h"

extern char** environ;

namespace {

class CDefaultHost final : public IUserInterfaceHost {
 public:
  int MessageBox(HWND owner, const char* text, const char* caption, UINT type) override {
    return DefaultMessageBox(owner, text, caption, type);
  }
};

CDefaultHost g_defaultHost;
std::atomic<IUserInterfaceHost*> g_pHost{nullptr};

// A host call in progress on this thread: its windows take no input meanwhile.
class CHostCallScope {
 public:
  // Held through the return expression, so the thread's host-call depth goes back down even when
  // the host throws.
  CHostCallScope() { EnterHostCall(); }
  ~CHostCallScope() { LeaveHostCall(); }
  CHostCallScope(const CHostCallScope&) = delete;
  CHostCallScope& operator=(const CHostCallScope&) = delete;
};

void WriteLine(std::string_view caption, std::string_view text) {
  // Both parts are escaped first, so the newline added at the end is the one line break in the
  // output.
  const std::string line = EscapeControlCharacters(caption) + ": " + EscapeControlCharacters(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void AppendEscape(std::string& out, const char* format, unsigned value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, format, value);
  out += buffer;
}

// How long the opener may take before it counts as opened and running on its own.
constexpr int kOpenerWaitMs = 2000;

// True when the child ended within ms (its status in *status).
bool WaitForChild(pid_t pid, int ms, int* status) {
  // With a pidfd, poll sleeps until the child exits. If the kernel gives none, the loop checks
  // again after sleeps of at most 10 ms.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  bool ended = false;
  for (;;) {
    const pid_t r = ::waitpid(pid, status, WNOHANG);
    // waitpid returns 0 while the child runs. An error other than EINTR, such as a child already
    // reaped elsewhere, counts as ended with status -1.
    if (r == pid || (r == -1 && errno != EINTR)) {
      if (r == -1) *status = -1;
      ended = true;
      break;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Tested after waitpid, so the child is checked at least once even with ms at 0.
    if (left.count() <= 0) break;
    if (pidfd >= 0) {
      pollfd p = {pidfd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    } else {
      ::usleep(static_cast<useconds_t>(std::min<long long>(left.count(), 10) * 1000));
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  return ended;
}

// xdg-open with one argument, through no shell.
int RunOpener(std::string argument) {
  if (argument.empty()) return SE_ERR_FNF;
  // For example "-notes.txt" becomes "./-notes.txt", the same file in the current directory.
  if (argument[0] == '-') argument = "./" + argument;  // a name, never an option
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return SE_ERR_OOM;
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char program[] = "xdg-open";
  char* argv[] = {program, argument.data(), nullptr};
  pid_t pid = 0;
  // The result is the error code itself, not errno. Standard error is not redirected, so the
  // opener's complaints stay visible.
  const int rc = ::posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc == ENOENT) return SE_ERR_FNF;
  if (rc == ENOMEM) return SE_ERR_OOM;
  if (rc != 0) return SE_ERR_NOASSOC;
  int status = 0;
  if (WaitForChild(pid, kOpenerWaitMs, &status)) {
    // The -1 test comes first because that value is no wait status and the W macros would misread
    // it.
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? kShellOpenSucceeded : SE_ERR_NOASSOC;
  }
  // Still running: a viewer that stays open. It is reaped when it ends.
  try {
    // The timed-out wait did not reap the child. The pid is captured by value since this function
    // returns before the thread ends.
    std::thread([pid] {
      int ignored = 0;
      while (::waitpid(pid, &ignored, 0) == -1 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to reap it: it stays a zombie until the process ends.
  }
  return kShellOpenSucceeded;
}

}  // namespace

std::string EscapeControlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      switch (b) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (b < 0x20 || b == 0x7F) {
            AppendEscape(out, "\\x%02x", b);
          } else {
            out += static_cast<char>(b);
          }
      }
      ++i;
      continue;
    }
    // The lead byte gives the length: 0xC3 >> 5 is 6, so 2 bytes; 0xE2 >> 4 is 0xE, so 3. A stray
    // continuation byte such as 0x80 gives 0 and is escaped.
    const size_t length = (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    bool ok = length != 0 && i + length <= text.size();
    // The lead byte's payload bits, then six more per continuation byte: C3 A9 starts as 3 and
    // becomes (3 << 6) | 0x29 = 0xE9.
    uint32_t c = length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; ok && k < length; ++k) {
      const unsigned char n = static_cast<unsigned char>(text[i + k]);
      ok = (n & 0xC0) == 0x80;
      c = (c << 6) | (n & 0x3F);
    }
    if (ok) {
      // Refuses overlong forms (C0 80 decodes to 0, below 0x80), surrogates and values past the
      // Unicode range.
      const uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
      ok = c >= least && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
    }
    if (!ok) {
      // One byte is escaped and the scan resumes at the next, so E2 41 gives "\xe2A" and the
      // letter is kept.
      AppendEscape(out, "\\x%02x", b);
      ++i;
      continue;
    }
    if ((c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
      AppendEscape(out, "\\u%04x", c);
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

int DefaultMessageBox(HWND, const char* text, const char* caption, UINT type) {
  WriteLine(caption != nullptr ? caption : "", text != nullptr ? text : "");
  // The mask drops the icon bits: MB_YESNO | MB_ICONQUESTION is 0x24, and 0x24 & 0xF is 4, so the
  // answer is IDNO.
  switch (type & MB_TYPEMASK) {
    case MB_OK: return IDOK;
    case MB_YESNO: return IDNO;
    default: return IDCANCEL;
  }
}

int DefaultShellOpen(HWND, const char* file) { return RunOpener(file != nullptr ? file : ""); }

bool DefaultShowHelpTopic(HWND, const char* helpFile, const char*) {
  return RunOpener(helpFile != nullptr ? helpFile : "") > 32;
}

FileNameAnswer DefaultChooseFileName(const FileNameRequest& request) {
  WriteLine(request.title, "no user interface to choose a file; cancelled");
  return {};
}

bool DefaultPropertyFrameOpened(HWND, const char* caption) {
  WriteLine(caption != nullptr ? caption : "", "no user interface to show the property frame; closed as cancelled");
  return false;
}

// A call already running in the previous host goes on there after the swap, so that host must live
// until such calls return.
IUserInterfaceHost* SetUserInterfaceHost(IUserInterfaceHost* host) { return g_pHost.exchange(host); }

IUserInterfaceHost& UserInterfaceHost() {
  IUserInterfaceHost* host = g_pHost.load();
  return host != nullptr ? *host : g_defaultHost;
}

int MessageBoxA(HWND hWnd, const char* lpText, const char* lpCaption, UINT uType) {
  CHostCallScope scope;
  return UserInterfaceHost().MessageBox(hWnd, lpText ? lpText : "", lpCaption ? lpCaption : "", uType);
}

HINSTANCE ShellExecuteA(HWND hwnd, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters, LPCSTR, int) {
  auto result = [](int code) { return reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(code)); };
  if (lpOperation != nullptr && *lpOperation != '\0' && ::strcasecmp(lpOperation, "open") != 0) {
    return result(SE_ERR_NOASSOC);
  }
  if (lpParameters != nullptr && *lpParameters != '\0') return result(SE_ERR_NOASSOC);
  if (lpFile == nullptr || *lpFile == '\0') return result(SE_ERR_FNF);
  // Opened after the refusals above, so a refused request never marks the thread as waiting.
  CHostCallScope scope;
  return result(UserInterfaceHost().ShellOpen(hwnd, lpFile));
}

HWND HtmlHelpA(HWND hwndCaller, LPCSTR pszFile, UINT uCommand, DWORD_PTR dwData) {
  if (uCommand != HH_DISPLAY_TOPIC || pszFile == nullptr) return nullptr;
  const std::string_view whole(pszFile);
  // "guide.chm::/intro.htm" splits into "guide.chm" and "/intro.htm". Without "::" the whole
  // string is the file and the topic is empty.
  const size_t split = whole.find("::");
  const std::string file(whole.substr(0, split));
  std::string topic = split == std::string_view::npos ? "" : std::string(whole.substr(split + 2));
  // A nonzero dwData is read as a pointer to a terminated string and replaces a topic given in the
  // file name.
  if (dwData != 0) topic = reinterpret_cast<const char*>(dwData);
  if (file.empty()) return nullptr;
  CHostCallScope scope;
  return UserInterfaceHost().ShowHelpTopic(hwndCaller, file.c_str(), topic.c_str()) ? GetDesktopWindow() : nullptr;
}
