/*
 * Stands in for the user in tests: it logs each user-interface call and answers it from the front
 * of a queue filled beforehand. The calls that need an answer go through Take, which logs them and
 * matches them with the script; a frame's closing is only logged. A box scripted for later is
 * published as pending, and its thread runs posted calls until AnswerPending, called from another
 * thread, posts the answer to it. One mutex guards the script, the log, the pending box and the
 * frame state, and a condition variable wakes the threads waiting for a box or a frame.
 */
#include "RecordingUiHost.h"

#include <gtest/gtest.h>

#include "platform/win32/SystemServices.h"
#include "platform/win32/Window.h"

namespace {

const char* KindName(UiCall::Kind kind) {
  switch (kind) {
    case UiCall::Kind::MessageBox: return "message box";
    case UiCall::Kind::ShellOpen: return "shell open";
    case UiCall::Kind::HelpTopic: return "help topic";
    case UiCall::Kind::FileName: return "file name";
    case UiCall::Kind::FrameOpened: return "property frame";
    case UiCall::Kind::FrameClosed: return "closed frame";
  }
  // Reached only by a value outside the enumeration, since every enumerator returns above.
  return "call";
}

// The answer that agrees to least. The mask strips icon and default-button flags: MB_YESNO with
// MB_ICONQUESTION is 0x24, which masks to 4 and gives IDNO, as a yes/no box has no cancel button.
int SafeAnswer(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OK: return IDOK;
    case MB_YESNO: return IDNO;
    default: return IDCANCEL;
  }
}

// Keeps a test whose answer never comes from hanging. It is longer than the default 20 seconds of
// the waits on the other thread.
constexpr DWORD kLaterAnswerBoundMs = 30000;

}  // namespace

// Leaves out the owner and the thread, whose values change from run to run, so tests can compare
// whole strings. A yes/no question box gives, say, "MessageBox|Save|Replace?|36".
std::string UiCall::Describe() const {
  switch (kind) {
    case Kind::MessageBox: return "MessageBox|" + caption + "|" + text + "|" + std::to_string(type);
    case Kind::ShellOpen: return "ShellOpen|" + file;
    case Kind::HelpTopic: return "HelpTopic|" + file + "|" + topic;
    case Kind::FileName:
      return std::string(request.save ? "SaveFile|" : "OpenFile|") + request.initialName + "|" +
             request.defaultExtension + "|" + std::to_string(request.filterIndex);
    case Kind::FrameOpened: return "FrameOpened|" + caption;
    case Kind::FrameClosed: return "FrameClosed";
  }
  return "";
}

CRecordingUiHost::CRecordingUiHost() : m_pPrevious(SetUserInterfaceHost(this)) {}

// Puts the previous host back first, so nested hosts must be destroyed in the reverse order of
// their creation. ADD_FAILURE records the unused answers without throwing or returning, which
// suits a destructor.
CRecordingUiHost::~CRecordingUiHost() {
  SetUserInterfaceHost(m_pPrevious);
  std::lock_guard<std::mutex> guard(m_csLock);
  if (!m_vScript.empty()) {
    ADD_FAILURE() << m_vScript.size() << " scripted user-interface answer(s) left unused, the first for a "
                  << KindName(m_vScript.front().kind);
  }
}

void CRecordingUiHost::AnswerMessageBox(int answer) {
  std::lock_guard<std::mutex> guard(m_csLock);
  m_vScript.push_back({UiCall::Kind::MessageBox, answer, false, std::nullopt});
}

void CRecordingUiHost::AnswerMessageBoxLater() {
  std::lock_guard<std::mutex> guard(m_csLock);
  // The 0 is never used as an answer: the flag after it makes MessageBox wait for the real one.
  m_vScript.push_back({UiCall::Kind::MessageBox, 0, true, std::nullopt});
}

void CRecordingUiHost::AnswerShellOpen(int result) {
  std::lock_guard<std::mutex> guard(m_csLock);
  m_vScript.push_back({UiCall::Kind::ShellOpen, result, false, std::nullopt});
}

void CRecordingUiHost::AnswerHelpTopic(bool opened) {
  std::lock_guard<std::mutex> guard(m_csLock);
  m_vScript.push_back({UiCall::Kind::HelpTopic, opened ? 1 : 0, false, std::nullopt});
}

void CRecordingUiHost::AnswerFileName(std::optional<std::string> name) {
  std::lock_guard<std::mutex> guard(m_csLock);
  m_vScript.push_back({UiCall::Kind::FileName, 0, false, std::move(name)});
}

void CRecordingUiHost::AnswerFrame(bool show) {
  std::lock_guard<std::mutex> guard(m_csLock);
  m_vScript.push_back({UiCall::Kind::FrameOpened, show ? 1 : 0, false, std::nullopt});
}

// Returns a copy made under the lock, so a test can walk through it while another thread goes on
// recording.
std::vector<UiCall> CRecordingUiHost::Calls() const {
  std::lock_guard<std::mutex> guard(m_csLock);
  return m_vCalls;
}

std::vector<std::string> CRecordingUiHost::Described() const {
  std::vector<std::string> out;
  for (const UiCall& call : Calls()) out.push_back(call.Describe());
  return out;
}

std::vector<std::string> CRecordingUiHost::MessageBoxes() const {
  std::vector<std::string> out;
  for (const UiCall& call : Calls()) {
    if (call.kind != UiCall::Kind::MessageBox) continue;
    out.push_back(call.caption + "|" + call.text + "|" + std::to_string(call.type) + (call.owner ? "|owned" : ""));
  }
  return out;
}

// The call is logged before the script is checked, so an unexpected call shows up in Calls too. On
// a mismatch the front entry stays: if a file name is scripted and a box comes, the box fails and
// the file name still waits for its own call.
std::optional<CRecordingUiHost::Scripted> CRecordingUiHost::Take(const UiCall& call) {
  std::lock_guard<std::mutex> guard(m_csLock);
  m_vCalls.push_back(call);
  m_cvChanged.notify_all();
  if (m_vScript.empty() || m_vScript.front().kind != call.kind) {
    ADD_FAILURE() << "unscripted user-interface call: " << call.Describe()
                  << (m_vScript.empty()
                          ? std::string(" (nothing scripted)")
                          : std::string(" (the script expects a ") + KindName(m_vScript.front().kind) + ")");
    return std::nullopt;
  }
  Scripted next = m_vScript.front();
  m_vScript.pop_front();
  return next;
}

int CRecordingUiHost::MessageBox(HWND owner, const char* text, const char* caption, UINT type) {
  UiCall call;
  call.kind = UiCall::Kind::MessageBox;
  call.owner = owner;
  call.text = text;
  call.caption = caption;
  call.type = type;
  // AnswerPending needs this identifier to post the answer to the thread that waits here.
  call.threadId = GetCurrentThreadId();
  std::optional<Scripted> scripted = Take(call);
  if (!scripted) return SafeAnswer(type);
  if (!scripted->later) return scripted->number;
  {
    // Clears any old answer as the new box is published, so it can't be taken for this one's. The
    // block ends the lock before the wait, because both the wait's condition and the posted answer
    // take the same mutex, which is not recursive.
    std::lock_guard<std::mutex> guard(m_csLock);
    m_oPending = call;
    m_oPendingAnswer.reset();
    m_cvChanged.notify_all();
  }
  // The answer arrives as a call posted to this thread; everything else posted runs too.
  const bool answered = RunThreadCallsUntil(
      [this] {
        std::lock_guard<std::mutex> guard(m_csLock);
        return m_oPendingAnswer.has_value();
      },
      kLaterAnswerBoundMs);
  std::lock_guard<std::mutex> guard(m_csLock);
  // On a timeout the caller still gets an answer, the safe one, and the test fails below. The
  // pending state is cleared either way, so no later wait finds a finished box.
  const int answer = answered ? *m_oPendingAnswer : SafeAnswer(type);
  m_oPending.reset();
  m_oPendingAnswer.reset();
  if (!answered)
    ADD_FAILURE() << "a message box waited " << kLaterAnswerBoundMs << " ms for its answer: " << call.Describe();
  return answer;
}

int CRecordingUiHost::ShellOpen(HWND owner, const char* file) {
  UiCall call;
  call.kind = UiCall::Kind::ShellOpen;
  call.owner = owner;
  call.file = file;
  call.threadId = GetCurrentThreadId();
  std::optional<Scripted> scripted = Take(call);
  // Without a scripted answer the caller sees a failure: SE_ERR_NOASSOC is 31, and ShellExecute's
  // results up to 32 mean errors.
  return scripted ? scripted->number : SE_ERR_NOASSOC;
}

bool CRecordingUiHost::ShowHelpTopic(HWND owner, const char* helpFile, const char* topic) {
  UiCall call;
  call.kind = UiCall::Kind::HelpTopic;
  call.owner = owner;
  call.file = helpFile;
  call.topic = topic;
  call.threadId = GetCurrentThreadId();
  std::optional<Scripted> scripted = Take(call);
  return scripted && scripted->number != 0;
}

FileNameAnswer CRecordingUiHost::ChooseFileName(const FileNameRequest& request) {
  UiCall call;
  call.kind = UiCall::Kind::FileName;
  call.owner = request.owner;
  call.request = request;
  call.threadId = GetCurrentThreadId();
  std::optional<Scripted> scripted = Take(call);
  FileNameAnswer answer;
  // A cancel and an unscripted call both leave the answer as it was built. A scripted name comes
  // back with the filter index of the request, as if the user had left the filter alone.
  if (scripted && scripted->name) {
    answer.chosen = true;
    answer.name = *scripted->name;
    answer.filterIndex = request.filterIndex;
  }
  return answer;
}

bool CRecordingUiHost::PropertyFrameOpened(HWND frame, const char* caption) {
  UiCall call;
  call.kind = UiCall::Kind::FrameOpened;
  call.owner = frame;
  call.caption = caption;
  call.threadId = GetCurrentThreadId();
  std::optional<Scripted> scripted = Take(call);
  const bool show = scripted && scripted->number != 0;
  // Only a frame that is to be shown is remembered, so WaitForFrame doesn't wake for one the
  // script turned down. Take has already released the mutex, so it can be locked again here.
  if (show) {
    std::lock_guard<std::mutex> guard(m_csLock);
    m_hFrame = frame;
    m_bFrameClosed = false;
    m_cvChanged.notify_all();
  }
  return show;
}

// Logged directly rather than through Take, since closing needs no answer and so no script entry.
// Closing a frame other than the remembered one is logged but doesn't set the closed flag.
void CRecordingUiHost::PropertyFrameClosed(HWND frame) {
  std::lock_guard<std::mutex> guard(m_csLock);
  UiCall call;
  call.kind = UiCall::Kind::FrameClosed;
  call.owner = frame;
  call.threadId = GetCurrentThreadId();
  m_vCalls.push_back(call);
  if (frame == m_hFrame) m_bFrameClosed = true;
  m_cvChanged.notify_all();
}

std::optional<UiCall> CRecordingUiHost::WaitForPendingBox(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(m_csLock);
  // A box whose answer has arrived but which has not yet returned doesn't count, so a second wait
  // is not satisfied by the box just answered.
  m_cvChanged.wait_for(lock, bound, [this] { return m_oPending.has_value() && !m_oPendingAnswer.has_value(); });
  return m_oPending;
}

// False when no box is pending or the call could not be posted. True means only that the answer is
// on its way, as the box's thread stores it when it runs the posted call.
bool CRecordingUiHost::AnswerPending(int answer) {
  DWORD thread = 0;
  {
    std::lock_guard<std::mutex> guard(m_csLock);
    if (!m_oPending) return false;
    // Copied so that the lock is released before posting; the posted call takes the same mutex.
    thread = m_oPending->threadId;
  }
  return PostThreadCall(thread, [this, answer] {
           std::lock_guard<std::mutex> guard(m_csLock);
           m_oPendingAnswer = answer;
         }) != nullptr;
}

HWND CRecordingUiHost::WaitForFrame(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(m_csLock);
  m_cvChanged.wait_for(lock, bound, [this] { return m_hFrame != nullptr; });
  // Null after a timeout. The handle is kept after the frame closes, so a later wait returns at
  // once with the same frame until another is shown.
  return m_hFrame;
}

bool CRecordingUiHost::WaitForFrameClosed(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(m_csLock);
  // Returns the condition's final value: true at once if the frame has already closed, false if
  // the time runs out or no frame was shown.
  return m_cvChanged.wait_for(lock, bound, [this] { return m_hFrame != nullptr && m_bFrameClosed; });
}
