#pragma once
// The user-interface host of deinterlace ui: a message box or a file dialog becomes a call
// the sheet shows over the page and answers; an address to open becomes a new tab; a help
// file a page served once. Host calls come on the user-interface thread, which runs its
// posted calls meanwhile, so the sheet still sees the view.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "RequestDecoder.h"
#include "platform/win32/UserInterface.h"

class CSheetHost final : public IUserInterfaceHost {
 public:
  // A call the sheet shows and answers.
  struct OpenCall {
    uint64_t id = 0;
    bool file = false;  // a file dialog, else a message box
    std::string caption, text;
    UINT type = 0;
    FileNameRequest request;
  };
  struct TabToOpen {
    uint64_t id = 0;
    std::string address;  // an http(s) address or a path of this server
  };
  struct State {
    uint64_t version = 0;
    HWND frame = nullptr;
    bool closed = false;
    std::optional<OpenCall> call;
    std::vector<TabToOpen> tabs;
  };

  CSheetHost();
  ~CSheetHost();

  // Runs on the user-interface thread once the frame is open (prints the address ...).
  void SetOnFrameOpened(std::function<void()> fn) { m_fnOpened = std::move(fn); }

  State Snapshot() const;
  // Waits until the version differs from seen, or ms, or a stop; returns the version.
  uint64_t WaitForChange(uint64_t seen, unsigned ms) const;
  // The answer to the open call; false when it is not the one open.
  bool Answer(const SheetAnswer& answer);
  // Ends every open call with its safe answer and refuses new ones (a stop, the end).
  void Stop();
  bool Stopping() const;
  // Whether the frame closed through OK (its Apply having succeeded).
  bool ClosedByOk() const;
  // A help file's one-time path, taken once: its file name, or empty.
  std::string TakeOnceFile(const std::string& path);
  // Bumps the version: something the sheet shows besides the view changed (the preview).
  void Touch();

  int MessageBox(HWND owner, const char* text, const char* caption, UINT type) override;
  int ShellOpen(HWND owner, const char* file) override;
  bool ShowHelpTopic(HWND owner, const char* helpFile, const char* topic) override;
  FileNameAnswer ChooseFileName(const FileNameRequest& request) override;
  bool PropertyFrameOpened(HWND frame, const char* caption) override;
  void PropertyFrameClosed(HWND frame) override;

 private:
  // Opens the call and runs the thread's calls until it is answered or a stop.
  std::optional<SheetAnswer> RunCall(OpenCall call);
  void BumpLocked() {
    ++m_state.version;
    m_cvChanged.notify_all();
  }
  static INT_PTR FrameHook(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

  mutable std::mutex m_csLock;
  mutable std::condition_variable m_cvChanged;
  State m_state;
  uint64_t m_llNextId = 1;
  std::optional<SheetAnswer> m_oAnswer;
  bool m_bStopping = false;
  DWORD m_dwUiThread = 0;
  int m_lLastCommand = 0;
  std::map<std::string, std::string> m_mOnce;  // one-time path -> file
  std::function<void()> m_fnOpened;
};

// 128 random bits as 32 hex digits (getrandom). Throws HostError when the kernel gives none.
std::string RandomHex128();
