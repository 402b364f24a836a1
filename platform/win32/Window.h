#pragma once
// Windows: one tree per top-level window, one manager per process (in the runtime). A window
// handle is an entry of the runtime's handle table that CloseHandle refuses, so a stale or
// invented handle gives an error result, never a use after free.
//
// Threads. The thread that creates a window owns it: its messages are sent and its state is
// changed on that thread only. A call from another thread on a window fails cleanly (0, FALSE
// or null with ERROR_ACCESS_DENIED); other threads reach a window through a posted call they
// can wait on (PostWindowCall), or PostMessageA, which the owner runs from its loop
// (RunThreadCallsUntil). IsWindow, GetWindowThreadProcessId and PostMessageA take any thread.
//
// Nothing is drawn: what a window looks like is a description a front end reads
// (platform/win32/DialogView.h), and input comes through platform/win32/UserInput.h.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/com/RuntimeApi.h"
#include "platform/win32/WindowTypes.h"

// Window messages.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_NOTIFY = 0x004E;
constexpr UINT WM_HELP = 0x0053;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_VSCROLL = 0x0115;
constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_PASTE = 0x0302;
constexpr UINT WM_USER = 0x0400;

// Window styles.
constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD WS_GROUP = 0x00020000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_VSCROLL = 0x00200000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_EX_CONTROLPARENT = 0x00010000;

// Window data slots. The dialog slots exist on dialog windows only.
constexpr int GWLP_WNDPROC = -4;
constexpr int GWLP_HINSTANCE = -6;
constexpr int GWLP_HWNDPARENT = -8;
constexpr int GWLP_ID = -12;
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWLP_USERDATA = -21;
constexpr int DWLP_MSGRESULT = 0;
constexpr int DWLP_DLGPROC = static_cast<int>(sizeof(LRESULT));
constexpr int DWLP_USER = DWLP_DLGPROC + static_cast<int>(sizeof(DLGPROC));
// Class data slots.
constexpr int GCLP_HCURSOR = -12;

// ShowWindow commands.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_NORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;

// WM_SETCURSOR's hit-test code and the cursors of the system.
constexpr WORD HTCLIENT = 1;
inline LPCSTR const IDC_ARROW = MAKEINTRESOURCEA(32512);
inline LPCSTR const IDC_HAND = MAKEINTRESOURCEA(32649);

// WM_HELP's parameter.
constexpr int HELPINFO_WINDOW = 1;
struct HELPINFO {
  UINT cbSize;
  int iContextType;
  int iCtrlId;
  HWND hItemHandle;
  DWORD_PTR dwContextId;
  POINT MousePos;
};

// WM_NOTIFY's header.
struct NMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
};

// Keys of WM_KEYDOWN.
constexpr UINT VK_BACK = 0x08;
constexpr UINT VK_TAB = 0x09;
constexpr UINT VK_RETURN = 0x0D;
constexpr UINT VK_ESCAPE = 0x1B;
constexpr UINT VK_SPACE = 0x20;
constexpr UINT VK_END = 0x23;
constexpr UINT VK_HOME = 0x24;
constexpr UINT VK_LEFT = 0x25;
constexpr UINT VK_UP = 0x26;
constexpr UINT VK_RIGHT = 0x27;
constexpr UINT VK_DOWN = 0x28;
constexpr UINT VK_DELETE = 0x2E;
constexpr UINT VK_F1 = 0x70;

// Window classes. The controls of platform/win32/Controls.h and the dialog class "#32770"
// are there from the start; RegisterClassA adds the process's own.
struct WNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
};
struct CREATESTRUCTA {
  void* lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCSTR lpszName;
  LPCSTR lpszClass;
  DWORD dwExStyle;
};
inline LPCSTR const WC_DIALOG = "#32770";

constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr DWORD ERROR_INVALID_INDEX = 1413;
constexpr DWORD ERROR_CONTROL_ID_NOT_FOUND = 1421;
constexpr DWORD ERROR_TIMEOUT = 1460;

// A class name is compared without regard to case. ERROR_CLASS_ALREADY_EXISTS when taken.
TMV_RUNTIME_API ATOM RegisterClassA(const WNDCLASSA* lpWndClass);
// Creates a window on the calling thread: a child (WS_CHILD, hMenu its control identifier)
// of hWndParent, or a top-level window. Sends WM_CREATE (lParam the CREATESTRUCTA); a window
// whose WM_CREATE answers -1 is destroyed again and null returned.
TMV_RUNTIME_API HWND CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X,
                                     int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                                     void* lpParam);
// Sends WM_DESTROY, destroys the children (each the same way), then sends WM_NCDESTROY; the
// handle is stale afterwards.
TMV_RUNTIME_API BOOL DestroyWindow(HWND hWnd);
// Any thread.
TMV_RUNTIME_API BOOL IsWindow(HWND hWnd);
// The owning thread's id (any thread); 0 for an unknown window.
TMV_RUNTIME_API DWORD GetWindowThreadProcessId(HWND hWnd, DWORD* lpdwProcessId);
// The one desktop window: the parent of nothing, owned by no thread; messages to it do nothing.
TMV_RUNTIME_API HWND GetDesktopWindow();

// Calls the window's procedure at once, on the owning thread (0 with ERROR_ACCESS_DENIED
// from another, ERROR_INVALID_WINDOW_HANDLE for a stale handle).
TMV_RUNTIME_API LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// Queues the message for the owning thread's loop; any thread. FALSE for a stale handle.
TMV_RUNTIME_API BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
TMV_RUNTIME_API LRESULT CallWindowProcA(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// The default handling: WM_SETTEXT/WM_GETTEXT keep the text, WM_HELP from a child goes on to
// its parent, WM_SETCURSOR goes to the parent first and, when nobody handled it, the window
// under the mouse (wParam) gets its class cursor; WM_CTLCOLORSTATIC answers the default
// colours; WM_CLOSE destroys the window.
TMV_RUNTIME_API LRESULT DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

TMV_RUNTIME_API LONG_PTR GetWindowLongPtrA(HWND hWnd, int nIndex);
// Returns the previous value (0 with the last error set on failure).
TMV_RUNTIME_API LONG_PTR SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong);
TMV_RUNTIME_API LONG GetWindowLongA(HWND hWnd, int nIndex);
TMV_RUNTIME_API LONG SetWindowLongA(HWND hWnd, int nIndex, LONG dwNewLong);
// Class data (GCLP_HCURSOR), shared by every window of the class.
TMV_RUNTIME_API ULONG_PTR GetClassLongPtrA(HWND hWnd, int nIndex);
TMV_RUNTIME_API ULONG_PTR SetClassLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong);
TMV_RUNTIME_API int GetClassNameA(HWND hWnd, LPSTR lpClassName, int nMaxCount);

// Null for a top-level window.
TMV_RUNTIME_API HWND GetParent(HWND hWnd);
TMV_RUNTIME_API BOOL IsChild(HWND hWndParent, HWND hWnd);
// Sends WM_ENABLE when the state changes; returns whether the window was disabled before.
TMV_RUNTIME_API BOOL EnableWindow(HWND hWnd, BOOL bEnable);
TMV_RUNTIME_API BOOL IsWindowEnabled(HWND hWnd);
// Sends WM_SHOWWINDOW when the visibility changes; returns whether it was visible before.
TMV_RUNTIME_API BOOL ShowWindow(HWND hWnd, int nCmdShow);
// The window and every ancestor have WS_VISIBLE.
TMV_RUNTIME_API BOOL IsWindowVisible(HWND hWnd);
// The calling thread's focus: WM_KILLFOCUS to the old window, WM_SETFOCUS to the new one.
// Returns the previous focus.
TMV_RUNTIME_API HWND SetFocus(HWND hWnd);
TMV_RUNTIME_API HWND GetFocus();

// Text through WM_SETTEXT / WM_GETTEXT (UTF-8).
TMV_RUNTIME_API BOOL SetWindowTextA(HWND hWnd, LPCSTR lpString);
TMV_RUNTIME_API int GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount);
TMV_RUNTIME_API int GetWindowTextLengthA(HWND hWnd);

// Rectangles in pixels: the window's relative to its parent's client area, the client
// rectangle from 0, 0.
TMV_RUNTIME_API BOOL GetWindowRect(HWND hWnd, LPRECT lpRect);
TMV_RUNTIME_API BOOL GetClientRect(HWND hWnd, LPRECT lpRect);
TMV_RUNTIME_API BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint);
TMV_RUNTIME_API BOOL InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase);

// The cursor of the process (one pointer on one screen).
TMV_RUNTIME_API HCURSOR SetCursor(HCURSOR hCursor);
TMV_RUNTIME_API HCURSOR GetCursor();

// Painting stand-ins: a device context records the colours a window procedure chooses.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;
constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_WINDOWTEXT = 8;
constexpr int COLOR_BTNFACE = 15;
constexpr int COLOR_3DFACE = COLOR_BTNFACE;
constexpr int COLOR_GRAYTEXT = 17;
constexpr int COLOR_BTNTEXT = 18;
TMV_RUNTIME_API COLORREF SetTextColor(HDC hdc, COLORREF color);
TMV_RUNTIME_API COLORREF SetBkColor(HDC hdc, COLORREF color);
TMV_RUNTIME_API int SetBkMode(HDC hdc, int mode);
TMV_RUNTIME_API DWORD GetSysColor(int nIndex);
// One brush per system colour, never freed; null for an unknown index.
TMV_RUNTIME_API HBRUSH GetSysColorBrush(int nIndex);
// The colour a brush paints with (CLR_INVALID for an unknown brush).
TMV_RUNTIME_API COLORREF BrushColor(HBRUSH hBrush);

// ---------------------------------------------------------------------------
// Calls between threads

// A call posted to a window's thread. Waiting returns when the call has run, or when the
// owning thread, inside the call, waits for a host's answer (a message box): the rest of the
// call then runs after the answer, and the waiter may meanwhile read the view and answer.
class CWindowCall {
 public:
  enum class State { Pending, Running, Done, Cancelled };

  // True when the call ended or its thread waits in a host call inside it; false after ms.
  bool Wait(DWORD ms) {
    std::unique_lock<std::mutex> lock(m_csLock);
    return m_cvChanged.wait_for(lock, std::chrono::milliseconds(ms), [this] {
      return m_eState == State::Done || m_eState == State::Cancelled || m_bInHostCall;
    });
  }
  // True once the call ended (whatever its thread waits for inside it); false after ms.
  bool WaitDone(DWORD ms) {
    std::unique_lock<std::mutex> lock(m_csLock);
    return m_cvChanged.wait_for(lock, std::chrono::milliseconds(ms),
                                [this] { return m_eState == State::Done || m_eState == State::Cancelled; });
  }
  State CurrentState() {
    std::lock_guard<std::mutex> guard(m_csLock);
    return m_eState;
  }
  bool InHostCall() {
    std::lock_guard<std::mutex> guard(m_csLock);
    return m_bInHostCall;
  }
  // Takes a call that has not started off its queue: true when it will never run.
  bool Cancel() {
    std::lock_guard<std::mutex> guard(m_csLock);
    if (m_eState != State::Pending) return false;
    m_eState = State::Cancelled;
    m_cvChanged.notify_all();
    return true;
  }

  // For the window manager.
  bool Start() {
    std::lock_guard<std::mutex> guard(m_csLock);
    if (m_eState != State::Pending) return false;
    m_eState = State::Running;
    return true;
  }
  void Finish() {
    std::lock_guard<std::mutex> guard(m_csLock);
    m_eState = State::Done;
    m_cvChanged.notify_all();
  }
  void SetInHostCall(bool inHostCall) {
    std::lock_guard<std::mutex> guard(m_csLock);
    m_bInHostCall = inHostCall;
    m_cvChanged.notify_all();
  }

 private:
  std::mutex m_csLock;
  std::condition_variable m_cvChanged;
  State m_eState = State::Pending;
  bool m_bInHostCall = false;
};

// Queues fn for the thread that owns hWnd (any thread, the owner too); null for a stale
// handle or a thread that has ended. fn owns what it uses: it may run after the poster
// stopped waiting.
TMV_RUNTIME_API std::shared_ptr<CWindowCall> PostWindowCall(HWND hWnd, std::function<void()> fn);
// The same for a thread by id (the thread need not own a window yet).
TMV_RUNTIME_API std::shared_ptr<CWindowCall> PostThreadCall(DWORD threadId, std::function<void()> fn);
// Runs fn on hWnd's thread and waits for it: at once on the owner, else posted and waited
// for at most ms. TRUE when it ran to its end; FALSE with ERROR_INVALID_WINDOW_HANDLE, or
// ERROR_TIMEOUT (the call is taken off the queue if it had not started).
TMV_RUNTIME_API BOOL RunOnWindowThread(HWND hWnd, const std::function<void()>& fn, DWORD ms);
// The calling thread's loop: runs the calls and messages posted to it until done() holds
// (tested before each one and after it), or for at most ms (INFINITE: no bound). TRUE when
// done() held, FALSE with ERROR_TIMEOUT. Another thread that changes what done() reads does
// so through a posted call, which wakes the loop.
TMV_RUNTIME_API BOOL RunThreadCallsUntil(const std::function<bool()>& done, DWORD ms);

// Host calls (message boxes, file dialogs ...) of the calling thread in progress: the
// user-interface host brackets each one, and input to the thread's windows is refused
// meanwhile.
TMV_RUNTIME_API void EnterHostCall();
TMV_RUNTIME_API void LeaveHostCall();
TMV_RUNTIME_API int HostCallDepth(DWORD threadId);
