/*
 * Turns blocking user-interface calls into shared state that other threads read and answer.
 * RunCall publishes a call under m_csLock, then runs the thread's posted calls until Answer stores
 * a reply or Stop ends the wait. Changes to the state bump its version, which wakes WaitForChange,
 * so a reader takes a Snapshot, shows it and waits for the next version. A stop is final: nothing
 * clears m_bStopping, and later calls get their fallback at once.
 */
#include "SheetHost.h"

#include <sys/random.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "HostError.h"
#include "platform/win32/Controls.h"
#include "platform/win32/Event.h"
#include "platform/win32/SystemServices.h"
#include "platform/win32/Window.h"

namespace {

// One frame a process: the frame's own procedure, and the host that watches its buttons.
DLGPROC g_pFrameProc = nullptr;
// FrameHook is a plain callback without an object pointer, so it finds the host here; the
// constructor sets it and the destructor clears it.
CSheetHost* g_pHost = nullptr;

// Stands in for the user when a stop ends a message box. The mask drops the icon and
// default-button bits, so MB_YESNO | MB_ICONWARNING still gives IDNO.
int SafeAnswer(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
    case MB_YESNOCANCEL: return IDCANCEL;
    case MB_YESNO: return IDNO;
    default: return IDOK;
  }
}

// MessageBox hands the reply's number on as it came, so a button the box does not have is refused
// here. Types outside the three cases take IDOK alone, the same button SafeAnswer gives for them.
bool ButtonFits(UINT type, int button) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return button == IDOK || button == IDCANCEL;
    case MB_YESNOCANCEL: return button == IDYES || button == IDNO || button == IDCANCEL;
    case MB_YESNO: return button == IDYES || button == IDNO;
    default: return button == IDOK;
  }
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

std::string RandomHex128() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    // A signal may interrupt the call, and it may return fewer bytes than asked for; either way
    // the loop goes on from what it has.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ProcessingError("ui", "no random bits from the kernel");
    got += static_cast<size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    // High half first: the byte 0xA7 becomes "a7", and 16 bytes make the 32 digits that the
    // server's /once/ route expects.
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

CSheetHost::CSheetHost() { g_pHost = this; }
CSheetHost::~CSheetHost() { g_pHost = nullptr; }

CSheetHost::State CSheetHost::Snapshot() const {
  std::lock_guard<std::mutex> guard(m_csLock);
  return m_state;
}

uint64_t CSheetHost::WaitForChange(uint64_t seen, unsigned ms) const {
  std::unique_lock<std::mutex> lock(m_csLock);
  // The condition is tested before sleeping, so a change made between the caller's snapshot and
  // this wait is not missed. After a stop it returns at once even with the version unchanged, so a
  // caller that loops must test Stopping.
  m_cvChanged.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_state.version != seen || m_bStopping; });
  return m_state.version;
}

void CSheetHost::Touch() {
  std::lock_guard<std::mutex> guard(m_csLock);
  BumpLocked();
}

bool CSheetHost::Answer(const SheetAnswer& answer) {
  DWORD thread = 0;
  {
    std::lock_guard<std::mutex> guard(m_csLock);
    // The first reply wins: m_oAnswer stays set until RunCall takes it, so a second one is
    // refused, as is a late one whose call has gone.
    if (!m_state.call || m_state.call->id != answer.call || m_oAnswer) return false;
    if (!m_state.call->file && !ButtonFits(m_state.call->type, answer.button)) return false;
    if (m_state.call->file && answer.button != 0) return false;
    m_oAnswer = answer;
    // Copied under the lock but used after it is released, since the loop that the posted call
    // wakes takes the same lock.
    thread = m_dwUiThread;
  }
  // The call's loop looks again when a posted call wakes it.
  PostThreadCall(thread, [] {});
  return true;
}

void CSheetHost::Stop() {
  DWORD thread = 0;
  {
    std::lock_guard<std::mutex> guard(m_csLock);
    m_bStopping = true;
    thread = m_dwUiThread;
    BumpLocked();
  }
  // Zero means that neither a call nor a frame has recorded its thread yet, so no loop is there to
  // wake.
  if (thread != 0) PostThreadCall(thread, [] {});
}

bool CSheetHost::Stopping() const {
  std::lock_guard<std::mutex> guard(m_csLock);
  return m_bStopping;
}

bool CSheetHost::ClosedByOk() const {
  std::lock_guard<std::mutex> guard(m_csLock);
  // Both parts are needed: an OK click that leaves the frame open also sets m_lLastCommand, and a
  // later Cancel overwrites it.
  return m_state.closed && m_lLastCommand == IDOK;
}

std::string CSheetHost::TakeOnceFile(const std::string& path) {
  // Lookup and removal share one lock, so two requests for the same path cannot both get the file.
  std::lock_guard<std::mutex> guard(m_csLock);
  const auto it = m_mOnce.find(path);
  if (it == m_mOnce.end()) return {};
  std::string file = it->second;
  m_mOnce.erase(it);
  return file;
}

std::optional<SheetAnswer> CSheetHost::RunCall(OpenCall call) {
  uint64_t id = 0;
  {
    std::lock_guard<std::mutex> guard(m_csLock);
    if (m_bStopping) return std::nullopt;
    m_dwUiThread = GetCurrentThreadId();
    // Calls and tabs draw on one counter, so an id is not used twice and an old reply cannot match
    // a newer call.
    id = call.id = m_llNextId++;
    m_state.call = std::move(call);
    m_oAnswer.reset();
    BumpLocked();
  }
  // The lock is free during the wait, because Answer, Stop and Snapshot need it from other
  // threads.
  RunThreadCallsUntil(
      [this] {
        std::lock_guard<std::mutex> guard(m_csLock);
        return m_oAnswer.has_value() || m_bStopping;
      },
      INFINITE);
  std::lock_guard<std::mutex> guard(m_csLock);
  std::optional<SheetAnswer> answer;
  // A reply stored just before a stop still counts; without one the result stays empty and the
  // caller uses its fallback.
  if (m_oAnswer && m_oAnswer->call == id) answer = m_oAnswer;
  m_oAnswer.reset();
  m_state.call.reset();
  BumpLocked();
  return answer;
}

int CSheetHost::MessageBox(HWND, const char* text, const char* caption, UINT type) {
  OpenCall call;
  call.caption = caption;
  call.text = text;
  call.type = type;
  const std::optional<SheetAnswer> answer = RunCall(std::move(call));
  return answer ? answer->button : SafeAnswer(type);
}

// A stop or a dismissed dialog returns the answer as constructed. A chosen name comes back with
// the filter index of the request.
FileNameAnswer CSheetHost::ChooseFileName(const FileNameRequest& request) {
  OpenCall call;
  call.file = true;
  call.caption = request.title;
  call.request = request;
  const std::optional<SheetAnswer> answer = RunCall(std::move(call));
  FileNameAnswer out;
  if (!answer || !answer->chosen) return out;
  out.chosen = true;
  out.name = answer->name;
  out.filterIndex = request.filterIndex;
  return out;
}

int CSheetHost::ShellOpen(HWND, const char* file) {
  const std::string target = file ? file : "";
  std::lock_guard<std::mutex> guard(m_csLock);
  if (m_bStopping) return SE_ERR_NOASSOC;
  if (StartsWith(target, "http://") || StartsWith(target, "https://")) {
    m_state.tabs.push_back({m_llNextId++, target});
    BumpLocked();
    return kShellOpenSucceeded;
  }
  struct stat st {};
  // What is not a web address must be an existing regular file; a folder is reported as not found.
  // The browser is given a random path in place of the file's name.
  if (target.empty() || ::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return SE_ERR_FNF;
  std::string path;
  try {
    path = "/once/" + RandomHex128();
  } catch (const HostError&) {
    // Callers of a shell open expect a number, so the exception ends here as an error code.
    return SE_ERR_OOM;
  }
  m_mOnce[path] = target;
  m_state.tabs.push_back({m_llNextId++, path});
  BumpLocked();
  return kShellOpenSucceeded;
}

// A browser has no viewer of compiled help.
bool CSheetHost::ShowHelpTopic(HWND, const char*, const char*) { return false; }

INT_PTR CSheetHost::FrameHook(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_COMMAND && HIWORD(wParam) == BN_CLICKED && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) &&
      g_pHost != nullptr) {
    std::lock_guard<std::mutex> guard(g_pHost->m_csLock);
    // Recorded before the message is passed on, since the frame may close while handling it. The
    // lock ends with this block because the frame's procedure can call back into the host, and the
    // mutex is not recursive.
    g_pHost->m_lLastCommand = LOWORD(wParam);
  }
  return g_pFrameProc != nullptr ? g_pFrameProc(hwnd, msg, wParam, lParam) : FALSE;
}

bool CSheetHost::PropertyFrameOpened(HWND frame, const char*) {
  {
    std::lock_guard<std::mutex> guard(m_csLock);
    if (m_bStopping) return false;
    m_dwUiThread = GetCurrentThreadId();
    m_state.frame = frame;
    BumpLocked();
  }
  // OK and Cancel both close the frame; which one did decides the exit status.
  g_pFrameProc = reinterpret_cast<DLGPROC>(GetWindowLongPtrA(frame, DWLP_DLGPROC));
  // The old procedure is saved before the hook goes in, as FrameHook forwards to it.
  SetWindowLongPtrA(frame, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(&CSheetHost::FrameHook));
  // Called without the lock, so the callback may use the host's own methods.
  if (m_fnOpened) m_fnOpened();
  return true;
}

void CSheetHost::PropertyFrameClosed(HWND) {
  std::lock_guard<std::mutex> guard(m_csLock);
  m_state.closed = true;
  m_state.frame = nullptr;
  BumpLocked();
}
