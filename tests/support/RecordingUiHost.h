#pragma once
// A user-interface host for tests: installed for its lifetime, it records every call with its
// arguments and answers from a script given in call order. A call the script did not expect
// fails the test (and gets the safe answer), and so do answers left unused at the end: no
// test passes by not looking at a box.
//
// A message box may be answered later, from another thread: the call then waits on the
// user-interface thread, running the calls posted to it, until the answer comes.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/UserInterface.h"

struct UiCall {
  enum class Kind { MessageBox, ShellOpen, HelpTopic, FileName, FrameOpened, FrameClosed };
  Kind kind = Kind::MessageBox;
  HWND owner = nullptr;
  std::string text;     // boxes
  std::string caption;  // boxes, frames
  UINT type = 0;        // boxes
  std::string file;     // shell, help
  std::string topic;    // help
  FileNameRequest request;
  DWORD threadId = 0;
  // "MessageBox|caption|text|type", "ShellOpen|file", "HelpTopic|file|topic",
  // "OpenFile|initial name|default extension|filter index", "SaveFile|...", "FrameOpened|caption",
  // "FrameClosed".
  std::string Describe() const;
};

class CRecordingUiHost final : public IUserInterfaceHost {
 public:
  CRecordingUiHost();
  ~CRecordingUiHost();
  CRecordingUiHost(const CRecordingUiHost&) = delete;
  CRecordingUiHost& operator=(const CRecordingUiHost&) = delete;

  // The script, in call order.
  void AnswerMessageBox(int answer);
  // The next box waits for AnswerPending from another thread.
  void AnswerMessageBoxLater();
  void AnswerShellOpen(int result);
  void AnswerHelpTopic(bool opened);
  // A name, or nothing for a cancel.
  void AnswerFileName(std::optional<std::string> name);
  void AnswerFrame(bool show);

  std::vector<UiCall> Calls() const;
  std::vector<std::string> Described() const;
  // The boxes as "caption|text|type", with "|owned" when they had an owner.
  std::vector<std::string> MessageBoxes() const;

  // From another thread: the box that waits for its answer (once it does, within bound), and
  // its answer, handed to the waiting thread.
  std::optional<UiCall> WaitForPendingBox(std::chrono::milliseconds bound = std::chrono::seconds(20));
  bool AnswerPending(int answer);
  // The frame of the latest FrameOpened notice, once there is one.
  HWND WaitForFrame(std::chrono::milliseconds bound = std::chrono::seconds(20));
  // Whether the latest frame has closed.
  bool WaitForFrameClosed(std::chrono::milliseconds bound = std::chrono::seconds(20));

  int MessageBox(HWND owner, const char* text, const char* caption, UINT type) override;
  int ShellOpen(HWND owner, const char* file) override;
  bool ShowHelpTopic(HWND owner, const char* helpFile, const char* topic) override;
  FileNameAnswer ChooseFileName(const FileNameRequest& request) override;
  bool PropertyFrameOpened(HWND frame, const char* caption) override;
  void PropertyFrameClosed(HWND frame) override;

 private:
  struct Scripted {
    UiCall::Kind kind;
    int number = 0;
    bool later = false;
    std::optional<std::string> name;
  };
  // The next scripted answer for a call of this kind; nothing (and a test failure) otherwise.
  std::optional<Scripted> Take(const UiCall& call);

  IUserInterfaceHost* m_pPrevious;
  mutable std::mutex m_csLock;
  std::condition_variable m_cvChanged;
  std::deque<Scripted> m_vScript;
  std::vector<UiCall> m_vCalls;
  std::optional<UiCall> m_oPending;
  std::optional<int> m_oPendingAnswer;
  HWND m_hFrame = nullptr;
  bool m_bFrameClosed = false;
};
