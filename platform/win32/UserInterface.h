#pragma once
// The user-interface host: message boxes, the shell's "open", the help viewer, the choice of a
// file name and the notices of property frames go to a host interface that the application
// installs, one per process. Host calls come on the user-interface thread and block it until
// answered; a host that answers from another thread lets the thread run its posted calls
// meanwhile (RunThreadCallsUntil, platform/win32/Window.h), and input to the thread's windows
// is refused while a call is open.
//
// The default host writes "<caption>: <text>" to standard error, control characters escaped
// so that a line stays one line, and gives the safe answer at once (OK to a notice, No or
// Cancel to a question); it cancels file dialogs and property frames with a line saying so,
// and opens documents, addresses and help files with xdg-open, never through a shell. Each
// member's default body is the default host's answer, so a host overrides what it shows.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com/RuntimeApi.h"
#include "platform/com/Types.h"
#include "platform/win32/WindowTypes.h"

constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_YESNOCANCEL = 0x3;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_TYPEMASK = 0xF;
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr UINT MB_ICONINFORMATION = 0x40;

// ShellExecuteA's results: above 32 is success.
constexpr int SE_ERR_FNF = 2;
constexpr int SE_ERR_PNF = 3;
constexpr int SE_ERR_ACCESSDENIED = 5;
constexpr int SE_ERR_OOM = 8;
constexpr int SE_ERR_NOASSOC = 31;
constexpr int kShellOpenSucceeded = 42;

// What a file dialog asks the host: one name to open or to save under.
struct FileNameRequest {
  HWND owner = nullptr;
  bool save = false;
  std::string title;                                         // "Open" / "Save As" unless the caller named one
  std::vector<std::pair<std::string, std::string>> filters;  // (description, pattern)
  DWORD filterIndex = 0;                                     // 1-based, 0 for none
  std::string defaultExtension;
  std::string initialName;  // what the caller's buffer held, or the name asked about before
  std::string initialDirectory;
};
struct FileNameAnswer {
  bool chosen = false;
  std::string name;
  DWORD filterIndex = 0;
};

// The default host's answers.
TMV_RUNTIME_API int DefaultMessageBox(HWND owner, const char* text, const char* caption, UINT type);
// xdg-open with the one argument; kShellOpenSucceeded when it exited 0 or still runs after a
// few seconds, SE_ERR_FNF when there is no xdg-open, SE_ERR_NOASSOC otherwise.
TMV_RUNTIME_API int DefaultShellOpen(HWND owner, const char* file);
// xdg-open with the compiled help file itself (the topic inside it has no viewer here).
TMV_RUNTIME_API bool DefaultShowHelpTopic(HWND owner, const char* helpFile, const char* topic);
TMV_RUNTIME_API FileNameAnswer DefaultChooseFileName(const FileNameRequest& request);
TMV_RUNTIME_API bool DefaultPropertyFrameOpened(HWND frame, const char* caption);
// The text with control characters (C0, DEL, C1, the line and paragraph separators) and bytes
// that are no UTF-8 written as escapes ("\n", "\x1b", "\u0085"), so that it stays one line.
TMV_RUNTIME_API std::string EscapeControlCharacters(std::string_view text);

class IUserInterfaceHost {
 public:
  // The button the user chose (IDOK, IDCANCEL, IDYES, IDNO ...).
  virtual int MessageBox(HWND owner, const char* text, const char* caption, UINT type) = 0;
  // Opens a document or an address as the shell's "open" verb does: above 32 when it opened.
  virtual int ShellOpen(HWND owner, const char* file) { return DefaultShellOpen(owner, file); }
  // Shows a topic of a compiled help file; true when a viewer shows it.
  virtual bool ShowHelpTopic(HWND owner, const char* helpFile, const char* topic) {
    return DefaultShowHelpTopic(owner, helpFile, topic);
  }
  // One name for an open or save dialog; the platform checks it (platform/win32/FileDialog.h).
  virtual FileNameAnswer ChooseFileName(const FileNameRequest& request) { return DefaultChooseFileName(request); }
  // A property frame is open and runs until it closes; false: the host cannot show it, and it
  // closes at once as cancelled.
  virtual bool PropertyFrameOpened(HWND frame, const char* caption) {
    return DefaultPropertyFrameOpened(frame, caption);
  }
  virtual void PropertyFrameClosed(HWND /*frame*/) {}

 protected:
  ~IUserInterfaceHost() = default;
};

// Installs the process's host (null: the default again); the previous one is returned. The host
// must outlive its installation.
TMV_RUNTIME_API IUserInterfaceHost* SetUserInterfaceHost(IUserInterfaceHost* host);
// The host installed now (the default one when none is).
TMV_RUNTIME_API IUserInterfaceHost& UserInterfaceHost();

// Texts are UTF-8 (the thread's ANSI code page on this platform); null texts are empty.
TMV_RUNTIME_API int MessageBoxA(HWND hWnd, const char* lpText, const char* lpCaption, UINT uType);

// The verb "open" (or none) only, without parameters: above 32 when it opened, else an
// SE_ERR_ code (SE_ERR_NOASSOC for another verb or for parameters, SE_ERR_FNF for no file).
TMV_RUNTIME_API HINSTANCE ShellExecuteA(HWND hwnd, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters,
                                        LPCSTR lpDirectory, int nShowCmd);

// The help viewer: HH_DISPLAY_TOPIC with "<file>::<topic>" (or dwData the topic). The viewer
// runs outside the process: the desktop window stands for its window when it opened, null
// when it did not.
constexpr UINT HH_DISPLAY_TOPIC = 0x0000;
TMV_RUNTIME_API HWND HtmlHelpA(HWND hwndCaller, LPCSTR pszFile, UINT uCommand, DWORD_PTR dwData);
