/*
 * Models windows as records inside the process and delivers their messages by calling window
 * procedures directly on the thread that owns them. A handle is looked up to its record, and most
 * functions go through OwnedWindow, which turns away other threads; those reach a window by
 * posting a call to its owner's queue, which the owner drains in RunThreadCallsUntil. Creating and
 * destroying a window must keep the handle table, the parent's child list and the thread's owned
 * list in step. Classes, clipboard and view counter are shared by the process under their own
 * locks, the cursor and capture as atomics. Changes a front end could show bump the view counter.
 */
#include "platform/win32/Window.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <limits>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/win32/Controls.h"
#include "platform/win32/Dialog.h"
#include "platform/win32/DialogView.h"
#include "platform/win32/Event.h"
#include "platform/win32/Resources.h"
#include "platform/win32/SystemServices.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WindowRecord.h"

namespace {

// ---------------------------------------------------------------------------
// Threads: each thread that uses windows has a queue of posted calls, its focus and the
// windows it owns.

struct QueuedCall {
  // Shared with the poster, who waits on it or cancels it while fn sits in the queue.
  std::shared_ptr<CWindowCall> call;
  std::function<void()> fn;
};

// Kept as a stack, because a running call may itself enter RunThreadCallsUntil and start further
// calls inside it.
struct RunningCall {
  std::shared_ptr<CWindowCall> call;
  int startDepth;  // host calls open when it started
};

// Other threads reach a queue through the map and may touch just the locked members and the atomic
// depth, which HostCallDepth reads without the lock.
struct ThreadQueue {
  DWORD id = 0;
  std::mutex lock;
  std::condition_variable wake;
  std::deque<QueuedCall> items;  // under lock
  bool ended = false;            // under lock
  std::atomic<int> hostCalls{0};
  // The owning thread's alone.
  std::vector<RunningCall> running;
  // May name a window that is already gone, so GetFocus and SetFocus test it with IsWindow before
  // using it.
  HWND focus = nullptr;
  // In creation order. A parent must exist before its child, so walking this backwards meets
  // children before their parents.
  std::vector<HWND> owned;
};

std::mutex& QueuesLock() {
  // Never freed, so a thread that ends late in the process's shutdown can still lock it from its
  // queue holder's destructor.
  static auto* mutex = new std::mutex();
  return *mutex;
}
std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>>& Queues() {
  static auto* queues = new std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>>();
  return *queues;
}

// The returned pointer keeps the queue alive after its thread has ended, which is why posters must
// also test ended under the queue's own lock.
std::shared_ptr<ThreadQueue> FindQueue(DWORD id) {
  std::lock_guard<std::mutex> guard(QueuesLock());
  auto it = Queues().find(id);
  return it == Queues().end() ? nullptr : it->second;
}

// A thread that ends takes its windows with it (without messages: the code behind their
// procedures may be gone) and cancels the calls still waiting for it.
class CThreadQueueHolder {
 public:
  ~CThreadQueueHolder() {
    if (!m_pQueue) return;
    {
      std::lock_guard<std::mutex> guard(QueuesLock());
      // Compares the queue and not just the id, since the system may give an ended thread's id to
      // a new thread.
      auto it = Queues().find(m_pQueue->id);
      if (it != Queues().end() && it->second == m_pQueue) Queues().erase(it);
    }
    std::deque<QueuedCall> pending;
    {
      std::lock_guard<std::mutex> guard(m_pQueue->lock);
      m_pQueue->ended = true;
      // Swapped out so that Cancel runs without the queue's lock held. With ended set in the same
      // locked block, no call can slip in afterwards and wait unanswered.
      pending.swap(m_pQueue->items);
    }
    for (QueuedCall& item : pending) item.call->Cancel();
    const bool hadWindows = !m_pQueue->owned.empty();
    for (auto it = m_pQueue->owned.rbegin(); it != m_pQueue->owned.rend(); ++it) RemoveKernelHandle(*it);
    m_pQueue->owned.clear();
    if (hadWindows) NotifyViewChanged();
  }
  std::shared_ptr<ThreadQueue> m_pQueue;
};
thread_local CThreadQueueHolder t_queue;
// 0 until the id is first asked for; CurrentThreadId caches it here.
thread_local DWORD t_threadId = 0;

ThreadQueue& CurrentQueue() {
  // The first use on a thread creates and publishes its queue. Before that, PostThreadCall finds
  // no queue for the thread and fails.
  if (!t_queue.m_pQueue) {
    auto queue = std::make_shared<ThreadQueue>();
    queue->id = CurrentThreadId();
    std::lock_guard<std::mutex> guard(QueuesLock());
    Queues()[queue->id] = queue;
    t_queue.m_pQueue = std::move(queue);
  }
  return *t_queue.m_pQueue;
}

void RunQueuedCall(ThreadQueue& queue, QueuedCall& item) {
  if (!item.call->Start()) return;  // cancelled meanwhile
  // Records the depth before fn runs, so that EnterHostCall can tell host calls this call opens
  // from those already open beneath it.
  queue.running.push_back({item.call, queue.hostCalls.load()});
  try {
    item.fn();
  } catch (...) {
    // A posted call's failure stays with it; the loop goes on.
  }
  queue.running.pop_back();
  // Reached after an exception too, so a thread waiting for the call is released either way.
  item.call->Finish();
}

// ---------------------------------------------------------------------------
// What front ends see changes: one counter for the process.

std::mutex& ViewLock() {
  static auto* mutex = new std::mutex();
  return *mutex;
}
std::condition_variable& ViewChanged() {
  static auto* cv = new std::condition_variable();
  return *cv;
}
// Compared for inequality alone; the number itself carries no meaning for a waiter.
uint64_t g_viewChanges = 0;  // under ViewLock

// ---------------------------------------------------------------------------
// Window classes.

std::mutex& ClassesLock() {
  static auto* mutex = new std::mutex();
  return *mutex;
}

// Class names match without regard to case, so "Button" and "BUTTON" share a key. The cast to
// unsigned char matters because tolower is undefined for negative values.
std::string ClassKey(std::string_view name) {
  std::string key(name);
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

std::unordered_map<std::string, std::shared_ptr<WindowClassRecord>>& Classes() {
  // Filled on first use, before a lookup or registration can see the table, so the built-in names
  // are already taken when an application registers its own. Callers hold ClassesLock.
  static auto* classes = [] {
    auto* table = new std::unordered_map<std::string, std::shared_ptr<WindowClassRecord>>();
    const struct {
      LPCSTR name;
      WindowKind kind;
      WNDPROC proc;
    } builtIn[] = {
        {WC_BUTTON, WindowKind::Button, &ButtonProc},       {WC_EDIT, WindowKind::Edit, &EditProc},
        {WC_STATIC, WindowKind::Static, &StaticProc},       {WC_LISTBOX, WindowKind::ListBox, &ListBoxProc},
        {WC_COMBOBOX, WindowKind::ComboBox, &ComboBoxProc}, {UPDOWN_CLASS, WindowKind::UpDown, &UpDownProc},
        {WC_TABCONTROL, WindowKind::Tab, &TabProc},         {WC_DIALOG, WindowKind::Dialog, &DefDlgProcA},
    };
    for (const auto& c : builtIn) {
      auto record = std::make_shared<WindowClassRecord>();
      record->name = c.name;
      record->kind = c.kind;
      record->proc = c.proc;
      record->cursor = LoadCursorA(nullptr, IDC_ARROW);
      (*table)[ClassKey(c.name)] = std::move(record);
    }
    return table;
  }();
  return *classes;
}

std::shared_ptr<WindowClassRecord> FindClass(LPCSTR name) {
  // An integer resource passed as a name is no string address and must not be read as one; such a
  // class is simply not found.
  if (name == nullptr || IS_INTRESOURCE(name)) return nullptr;
  std::lock_guard<std::mutex> guard(ClassesLock());
  auto it = Classes().find(ClassKey(name));
  return it == Classes().end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------------
// The desktop, the cursor, the capture and the clipboard.

std::shared_ptr<WindowRecord> DesktopRecord() {
  // Created on first use and kept for the life of the process. No owner thread is set here, so
  // functions that accept the desktop test for it before they call OwnedWindow.
  static auto* desktop = [] {
    auto record = std::make_shared<WindowRecord>();
    record->style = WS_VISIBLE;
    record->rect = {0, 0, 1920, 1080};
    record->hwnd = static_cast<HWND>(AddKernelHandle(record));
    return new std::shared_ptr<WindowRecord>(record);
  }();
  return *desktop;
}

std::atomic<HCURSOR> g_cursor{nullptr};
// Tells a cursor never set, for which GetCursor answers the arrow, from one set to null on
// purpose.
std::atomic<bool> g_cursorSet{false};
// One capture for the whole process. It can outlast its window, so GetCapture checks the handle
// before returning it.
std::atomic<HWND> g_capture{nullptr};

std::mutex& ClipboardLock() {
  static auto* mutex = new std::mutex();
  return *mutex;
}
std::string& Clipboard() {
  static auto* text = new std::string();
  return *text;
}

void DetachFromParent(const WindowRecord& window) {
  if (window.parent == nullptr) return;
  std::shared_ptr<WindowRecord> parent = FindWindowRecord(window.parent);
  if (!parent) return;
  // Changes the parent's live list, so code that walks children while destroying them must walk a
  // copy.
  auto& siblings = parent->children;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), window.hwnd), siblings.end());
}

// Climbs from the candidate towards the top. The candidate counts as its own descendant, and a
// handle without a record ends the climb with false.
bool IsSelfOrDescendant(HWND candidate, HWND ancestor) {
  for (HWND h = candidate; h != nullptr;) {
    if (h == ancestor) return true;
    std::shared_ptr<WindowRecord> w = FindWindowRecord(h);
    h = w ? w->parent : nullptr;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Records

DWORD CurrentThreadId() {
  if (t_threadId == 0) t_threadId = GetCurrentThreadId();
  return t_threadId;
}

std::shared_ptr<WindowRecord> FindWindowRecord(HWND hwnd) {
  if (hwnd == nullptr) return nullptr;
  return FindKernelObjectAs<WindowRecord>(static_cast<HANDLE>(hwnd));
}

// The gate for functions that touch a window's state: an unknown handle gives
// ERROR_INVALID_WINDOW_HANDLE, another thread's window ERROR_ACCESS_DENIED. The shared pointer
// keeps the record readable even if a message sent meanwhile destroys the window, so callers that
// go on afterwards may hold a record whose handle is dead.
std::shared_ptr<WindowRecord> OwnedWindow(HWND hwnd) {
  std::shared_ptr<WindowRecord> record = FindWindowRecord(hwnd);
  if (!record) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (record->owner != CurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return record;
}

bool IsDesktop(HWND hwnd) { return hwnd != nullptr && hwnd == DesktopRecord()->hwnd; }

void NotifyViewChanged() {
  std::lock_guard<std::mutex> guard(ViewLock());
  ++g_viewChanges;
  ViewChanged().notify_all();
}

uint64_t ViewChangeCount() {
  std::lock_guard<std::mutex> guard(ViewLock());
  return g_viewChanges;
}

// Returns the current count, which equals seen after a timeout. Passing the result back as the
// next seen loses no change: one made between two waits ends the second at once.
uint64_t WaitForViewChange(uint64_t seen, DWORD ms) {
  std::unique_lock<std::mutex> lock(ViewLock());
  ViewChanged().wait_for(lock, std::chrono::milliseconds(ms), [seen] { return g_viewChanges != seen; });
  return g_viewChanges;
}

void NotifyParent(const WindowRecord& control, WORD code) {
  if (control.parent == nullptr) return;
  // Id in the low word, code in the high: id 5 with code 2 gives 0x00020005. The parent handles it
  // before this returns and may destroy the control, so the caller must keep the record alive.
  SendMessageA(control.parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(control.id), code),
               reinterpret_cast<LPARAM>(control.hwnd));
}

// The text stays within this process; the system's own clipboard is not involved.
void SetClipboardText(std::string_view text) {
  std::lock_guard<std::mutex> guard(ClipboardLock());
  Clipboard().assign(text);
}

std::string ClipboardText() {
  std::lock_guard<std::mutex> guard(ClipboardLock());
  return Clipboard();
}

HWND SetCapture(HWND hwnd) { return g_capture.exchange(hwnd); }
BOOL ReleaseCapture() {
  g_capture = nullptr;
  return TRUE;
}
HWND GetCapture() {
  HWND capture = g_capture.load();
  return IsWindow(capture) ? capture : nullptr;
}

size_t Utf8Prefix(std::string_view text, size_t max) {
  if (text.size() <= max) return text.size();
  // For the bytes 61 C3 A9 and max 2, text[2] is a continuation byte, so n drops to 1 and the
  // two-byte character is left out whole. Reading text[n] is in range because the size exceeds
  // max.
  size_t n = max;
  // Back off continuation bytes: the cut falls before the character they belong to.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

int CopyTextOut(std::string_view text, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  // One byte of size is for the terminator, so a buffer of 4 takes at most 3 bytes of text. The
  // return value leaves the terminator out.
  const size_t n = Utf8Prefix(text, static_cast<size_t>(size) - 1);
  text.copy(buffer, n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

RECT RectInAncestor(const std::shared_ptr<WindowRecord>& window, HWND ancestor) {
  if (window->hwnd == ancestor)
    return {0, 0, window->rect.right - window->rect.left, window->rect.bottom - window->rect.top};
  RECT rect = window->rect;
  // Each rect is relative to its parent, so every parent below the ancestor adds its origin: a
  // control at (10, 10) in a panel at (5, 20) of the root gives (15, 30). The ancestor's own
  // origin is not added. With a null ancestor the sum runs to the top window and gives screen
  // coordinates.
  for (HWND h = window->parent; h != nullptr && h != ancestor;) {
    std::shared_ptr<WindowRecord> w = FindWindowRecord(h);
    if (!w) break;
    rect.left += w->rect.left;
    rect.right += w->rect.left;
    rect.top += w->rect.top;
    rect.bottom += w->rect.top;
    h = w->parent;
  }
  return rect;
}

// ---------------------------------------------------------------------------
// Classes and windows

ATOM RegisterClassA(const WNDCLASSA* lpWndClass) {
  if (lpWndClass == nullptr || lpWndClass->lpszClassName == nullptr || IS_INTRESOURCE(lpWndClass->lpszClassName) ||
      lpWndClass->lpfnWndProc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  try {
    auto record = std::make_shared<WindowClassRecord>();
    record->name = lpWndClass->lpszClassName;
    record->proc = lpWndClass->lpfnWndProc;
    record->instance = lpWndClass->hInstance;
    record->cursor = lpWndClass->hCursor;
    std::lock_guard<std::mutex> guard(ClassesLock());
    // try_emplace leaves an existing entry untouched, so a duplicate name, in whatever case, fails
    // without disturbing windows of the first class.
    auto [it, added] = Classes().try_emplace(ClassKey(record->name), record);
    if (!added) {
      SetLastError(ERROR_CLASS_ALREADY_EXISTS);
      return 0;
    }
    // Built from the table's size after insertion: with the eight built-in classes, the first
    // registered one gets 0xC009. CreateWindowExA finds classes by name and does not accept this
    // value in its place.
    return static_cast<ATOM>(0xC000 + Classes().size());
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}

HWND CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X, int Y, int nWidth,
                     int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, void* lpParam) {
  std::shared_ptr<WindowClassRecord> windowClass = FindClass(lpClassName);
  if (!windowClass) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  // A window created under the desktop is a top-level window, stored with no parent.
  if (IsDesktop(hWndParent)) hWndParent = nullptr;
  std::shared_ptr<WindowRecord> parent;
  if (hWndParent != nullptr) {
    parent = OwnedWindow(hWndParent);  // a tree lives on one thread
    if (!parent) return nullptr;
  } else if ((dwStyle & WS_CHILD) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);  // a child needs a parent
    return nullptr;
  }
  // Makes sure the thread has a queue, and so can be posted to, before the window exists.
  ThreadQueue& queue = CurrentQueue();
  std::shared_ptr<WindowRecord> record;
  HWND hwnd = nullptr;
  try {
    record = std::make_shared<WindowRecord>();
    record->owner = CurrentThreadId();
    record->parent = hWndParent;
    record->windowClass = windowClass;
    record->kind = windowClass->kind;
    record->dialog = windowClass->kind == WindowKind::Dialog;
    record->style = dwStyle;
    record->exStyle = dwExStyle;
    // For a child the menu argument carries the control id; other windows get id 0.
    record->id = (dwStyle & WS_CHILD) != 0 ? static_cast<int>(reinterpret_cast<uintptr_t>(hMenu)) : 0;
    record->text = lpWindowName != nullptr && !IS_INTRESOURCE(lpWindowName) ? lpWindowName : "";
    // Stored as edges, with negative sizes taken as 0: X 10 and width 50 give left 10 and right
    // 60.
    record->rect = {X, Y, X + std::max(nWidth, 0), Y + std::max(nHeight, 0)};
    record->instance = hInstance;
    record->wndProc = windowClass->proc;
    hwnd = static_cast<HWND>(AddKernelHandle(record));
    if (hwnd == nullptr) return nullptr;
    record->hwnd = hwnd;
    if (parent) parent->children.push_back(hwnd);
    queue.owned.push_back(hwnd);
  } catch (const std::bad_alloc&) {
    // Undoes the steps already taken. A null hwnd means memory ran out before the handle was made,
    // so there is nothing to remove.
    if (hwnd != nullptr) {
      if (parent) DetachFromParent(*record);
      RemoveKernelHandle(hwnd);
    }
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  NotifyViewChanged();
  // The fields follow the structure's own order, with height before width and Y before X.
  CREATESTRUCTA create = {lpParam,
                          hInstance,
                          hMenu,
                          hWndParent,
                          nHeight,
                          nWidth,
                          Y,
                          X,
                          static_cast<LONG>(dwStyle),
                          record->text.c_str(),
                          lpClassName,
                          dwExStyle};
  // A procedure refuses the window by returning -1. It is then destroyed with the usual messages,
  // and the error is set last because those handlers may change it.
  if (SendMessageA(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    DestroyWindow(hwnd);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return hwnd;
}

BOOL DestroyWindow(HWND hWnd) {
  std::shared_ptr<WindowRecord> window = OwnedWindow(hWnd);
  if (!window) return FALSE;
  // A handler that calls DestroyWindow again for the same window, during WM_DESTROY for instance,
  // gets TRUE and the teardown is not started twice.
  if (window->destroying) return TRUE;
  window->destroying = true;
  ThreadQueue& queue = CurrentQueue();
  // Focus inside the tree is dropped without WM_KILLFOCUS, unlike in SetFocus.
  if (queue.focus != nullptr && IsSelfOrDescendant(queue.focus, hWnd)) queue.focus = nullptr;
  HWND capture = g_capture.load();
  // Clears the capture if it is still the window read above; one that another thread has set
  // meanwhile stays.
  if (capture != nullptr && IsSelfOrDescendant(capture, hWnd)) g_capture.compare_exchange_strong(capture, nullptr);
  // The window hears WM_DESTROY before its children go and WM_NCDESTROY after. Its handle must
  // stay in the table until both are delivered, since SendMessageA looks it up.
  SendMessageA(hWnd, WM_DESTROY, 0, 0);
  // A copy, because each child's DestroyWindow erases it from window->children.
  const std::vector<HWND> children = window->children;
  for (HWND child : children) DestroyWindow(child);
  SendMessageA(hWnd, WM_NCDESTROY, 0, 0);
  DetachFromParent(*window);
  queue.owned.erase(std::remove(queue.owned.begin(), queue.owned.end(), hWnd), queue.owned.end());
  RemoveKernelHandle(hWnd);
  NotifyViewChanged();
  return TRUE;
}

BOOL IsWindow(HWND hWnd) { return FindWindowRecord(hWnd) ? TRUE : FALSE; }

DWORD GetWindowThreadProcessId(HWND hWnd, DWORD* lpdwProcessId) {
  std::shared_ptr<WindowRecord> window = FindWindowRecord(hWnd);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (lpdwProcessId != nullptr) *lpdwProcessId = GetCurrentProcessId();
  // Uses no ownership test, so another thread can find out where to post its calls.
  return window->owner;
}

HWND GetDesktopWindow() { return DesktopRecord()->hwnd; }

// ---------------------------------------------------------------------------
// Messages

LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (IsDesktop(hWnd)) return 0;
  // There is no hand-over between threads here: from another thread this returns 0 with
  // ERROR_ACCESS_DENIED. Use PostMessageA or RunOnWindowThread instead. The local pointer keeps
  // the record alive while the procedure runs, even if it destroys the window.
  std::shared_ptr<WindowRecord> window = OwnedWindow(hWnd);
  if (!window) return 0;
  WNDPROC proc = window->wndProc;
  return proc != nullptr ? proc(hWnd, Msg, wParam, lParam) : 0;
}

BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (IsDesktop(hWnd)) return TRUE;
  std::shared_ptr<WindowRecord> window = FindWindowRecord(hWnd);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Runs when the owner next drains its queue. The window may be gone by then, hence the second
  // test, and whatever wParam or lParam point to must live until then.
  auto call = PostThreadCall(window->owner, [hWnd, Msg, wParam, lParam] {
    if (IsWindow(hWnd)) SendMessageA(hWnd, Msg, wParam, lParam);
  });
  if (!call) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return TRUE;
}

LRESULT CallWindowProcA(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return lpPrevWndFunc != nullptr ? lpPrevWndFunc(hWnd, Msg, wParam, lParam) : 0;
}

LRESULT DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<WindowRecord> window = OwnedWindow(hWnd);
  if (!window) return 0;
  // Both are needed: a window with a parent but without WS_CHILD, such as an owned popup, passes
  // no help or cursor message upwards.
  const bool child = (window->style & WS_CHILD) != 0 && window->parent != nullptr;
  switch (Msg) {
    case WM_SETTEXT: try { window->text = lParam != 0 ? reinterpret_cast<const char*>(lParam) : "";
      } catch (const std::bad_alloc&) {
        // Running out of memory becomes a FALSE answer, so no exception passes through the window
        // procedure.
        return FALSE;
      }
      NotifyViewChanged();
      return TRUE;
    case WM_GETTEXT: return CopyTextOut(window->text, reinterpret_cast<char*>(lParam), static_cast<int>(wParam));
    // Counts bytes of UTF-8, not characters.
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(window->text.size());
    // Climbs one parent at a time until a procedure handles it or a window that is no child is
    // reached.
    case WM_HELP: return child ? SendMessageA(window->parent, WM_HELP, wParam, lParam) : 0;
    case WM_SETCURSOR: {
      // The parent is asked first, and a nonzero answer from it settles the cursor for the child.
      if (child && SendMessageA(window->parent, WM_SETCURSOR, wParam, lParam) != 0) return TRUE;
      // Only the window under the mouse sets its class cursor, once every parent passed.
      if (reinterpret_cast<HWND>(wParam) != hWnd || LOWORD(static_cast<uintptr_t>(lParam)) != HTCLIENT) return FALSE;
      HCURSOR cursor = window->windowClass ? window->windowClass->cursor.load() : nullptr;
      if (cursor == nullptr) return FALSE;
      SetCursor(cursor);
      return TRUE;
    }
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    // The default for a close request; a procedure that wants to keep the window must handle the
    // message and not pass it on.
    case WM_CLOSE: DestroyWindow(hWnd); return 0;
    default: return 0;
  }
}

// ---------------------------------------------------------------------------
// Window and class data

LONG_PTR GetWindowLongPtrA(HWND hWnd, int nIndex) {
  std::shared_ptr<WindowRecord> window = OwnedWindow(hWnd);
  if (!window) return 0;
  switch (nIndex) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(window->wndProc);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(window->instance);
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(window->parent);
    case GWLP_ID: return window->id;
    case GWL_STYLE: return static_cast<LONG_PTR>(window->style);
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(window->exStyle);
    case GWLP_USERDATA: return window->userData;
    default: break;
  }
  // The dialog slots exist on dialog windows alone; for other windows these indexes end in
  // ERROR_INVALID_INDEX.
  if (window->dialog) {
    switch (nIndex) {
      case DWLP_MSGRESULT: return window->msgResult;
      case DWLP_DLGPROC: return reinterpret_cast<LONG_PTR>(window->dlgProc);
      case DWLP_USER: return window->dlgUser;
      default: break;
    }
  }
  SetLastError(ERROR_INVALID_INDEX);
  // 0 is also a valid value for several slots, and success leaves the last error as it was. A
  // caller that must tell them apart sets the last error to 0 beforehand.
  return 0;
}

LONG_PTR SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
  std::shared_ptr<WindowRecord> window = OwnedWindow(hWnd);
  if (!window) return 0;
  LONG_PTR previous = 0;
  switch (nIndex) {
    // Takes effect with the next message sent. The returned procedure is what a subclass hands to
    // CallWindowProcA for messages it does not handle.
    case GWLP_WNDPROC:
      previous = reinterpret_cast<LONG_PTR>(window->wndProc);
      window->wndProc = reinterpret_cast<WNDPROC>(dwNewLong);
      return previous;
    case GWLP_HINSTANCE:
      previous = reinterpret_cast<LONG_PTR>(window->instance);
      window->instance = reinterpret_cast<HINSTANCE>(dwNewLong);
      return previous;
    case GWLP_ID:
      previous = window->id;
      window->id = static_cast<int>(dwNewLong);
      NotifyViewChanged();
      return previous;
    // Writes the bits as they are: changing WS_DISABLED or WS_VISIBLE this way sends no message
    // and moves no focus, as EnableWindow and ShowWindow would.
    case GWL_STYLE:
      previous = static_cast<LONG_PTR>(window->style);
      window->style = static_cast<DWORD>(dwNewLong);
      NotifyViewChanged();
      return previous;
    case GWL_EXSTYLE:
      previous = static_cast<LONG_PTR>(window->exStyle);
      window->exStyle = static_cast<DWORD>(dwNewLong);
      return previous;
    case GWLP_USERDATA:
      previous = window->userData;
      window->userData = dwNewLong;
      return previous;
    default: break;
  }
  if (window->dialog) {
    switch (nIndex) {
      case DWLP_MSGRESULT:
        previous = window->msgResult;
        window->msgResult = dwNewLong;
        return previous;
      case DWLP_DLGPROC:
        previous = reinterpret_cast<LONG_PTR>(window->dlgProc);
        window->dlgProc = reinterpret_cast<DLGPROC>(dwNewLong);
        return previous;
      case DWLP_USER:
        previous = window->dlgUser;
        window->dlgUser = dwNewLong;
        return previous;
      default: break;
    }
  }
  // Also reached for GWLP_HWNDPARENT, which can be read but not changed.
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

// The 32-bit forms hold no pointers.
LONG GetWindowLongA(HWND hWnd, int nIndex) {
  if (nIndex == GWLP_WNDPROC || nIndex == GWLP_HINSTANCE || nIndex == GWLP_HWNDPARENT) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  return static_cast<LONG>(GetWindowLongPtrA(hWnd, nIndex));
}

LONG SetWindowLongA(HWND hWnd, int nIndex, LONG dwNewLong) {
  if (nIndex == GWLP_WNDPROC || nIndex == GWLP_HINSTANCE || nIndex == GWLP_HWNDPARENT) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  // Style bits widen without a sign: 0x80000000 stays 0x80000000 and does not become
  // 0xFFFFFFFF80000000. Other values keep theirs, so -1 stays -1.
  const LONG_PTR value = nIndex == GWL_STYLE || nIndex == GWL_EXSTYLE
                             ? static_cast<LONG_PTR>(static_cast<DWORD>(dwNewLong))
                             : static_cast<LONG_PTR>(dwNewLong);
  return static_cast<LONG>(SetWindowLongPtrA(hWnd, nIndex, value));
}

ULONG_PTR GetClassLongPtrA(HWND hWnd, int nIndex) {
  std::shared_ptr<WindowRecord> window = OwnedWindow(hWnd);
  if (!window) return 0;
  if (nIndex != GCLP_HCURSOR || !window->windowClass) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  return reinterpret_cast<ULONG_PTR>(window->windowClass->cursor.load());
}

ULONG_PTR SetClassLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
  std::shared_ptr<WindowRecord> window = OwnedWindow(hWnd);
  if (!window) return 0;
  if (nIndex != GCLP_HCURSOR || !window->windowClass) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  // The cursor belongs to the class, so the change shows on every window of it, on other threads
  // too; hence the atomic exchange.
  return reinterpret_cast<ULONG_PTR>(window->windowClass->cursor.exchange(reinterpret_cast<HCURSOR>(dwNewLong)));
}

int GetClassNameA(HWND hWnd, LPSTR lpClassName, int nMaxCount) {
  std::shared_ptr<WindowRecord> window = OwnedWindow(hWnd);
  if (!window || !window->windowClass) return 0;
  // Gives the name as it was registered, not the lower-case key used for lookup.
  return CopyTextOut(window->windowClass->name, lpClassName, nMaxCount);
}

// ---------------------------------------------------------------------------
// Tree, state, text and geometry

HWND GetParent(HWND hWnd) {
  std::shared_ptr<WindowRecord> window = OwnedWindow(hWnd);
  return window ? window->parent : nullptr;
}

BOOL IsChild(HWND hWndParent, HWND hWnd) {
  std::shared_ptr<WindowRecord> window = OwnedWindow(hWnd);
  if (!window || hWndParent == nullptr || hWndParent == hWnd) return FALSE;
  // The climb starts at the parent, so a window is not its own child.
  return IsSelfOrDescendant(window->parent, hWndParent) ? TRUE : FALSE;
}

BOOL EnableWindow(HWND hWnd, BOOL bEnable) {
  std::shared_ptr<WindowRecord> window = OwnedWindow(hWnd);
  if (!window) return FALSE;
  const bool wasDisabled = (window->style & WS_DISABLED) != 0;
  // Already in the wanted state, so no message is sent. The result tells whether the window was
  // disabled before, not whether the call worked.
  if (wasDisabled == (bEnable == FALSE)) return wasDisabled ? TRUE : FALSE;
  if (bEnable) {
    window->style &= ~WS_DISABLED;
  } else {
    window->style |= WS_DISABLED;
    ThreadQueue& queue = CurrentQueue();
    // Takes the focus from this window alone; a focused child of it keeps the focus.
    if (queue.focus == hWnd) SetFocus(nullptr);
  }
  NotifyViewChanged();
  // Sent after the style has changed, so a handler that asks IsWindowEnabled sees the new state.
  SendMessageA(hWnd, WM_ENABLE, bEnable ? TRUE : FALSE, 0);
  return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hWnd) {
  std::shared_ptr<WindowRecord> window = OwnedWindow(hWnd);
  return window && (window->style & WS_DISABLED) == 0 ? TRUE : FALSE;
}

BOOL ShowWindow(HWND hWnd, int nCmdShow) {
  std::shared_ptr<WindowRecord> window = OwnedWindow(hWnd);
  if (!window) return FALSE;
  const bool wasVisible = (window->style & WS_VISIBLE) != 0;
  // Any command other than SW_HIDE just shows the window; minimised and maximised forms are not
  // told apart.
  const bool show = nCmdShow != SW_HIDE;
  if (show == wasVisible) return wasVisible ? TRUE : FALSE;
  SendMessageA(hWnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
  window = FindWindowRecord(hWnd);  // the message may have destroyed it
  if (!window) return wasVisible ? TRUE : FALSE;
  if (show) {
    window->style |= WS_VISIBLE;
  } else {
    window->style &= ~WS_VISIBLE;
    ThreadQueue& queue = CurrentQueue();
    // A hidden tree cannot keep the focus, so unlike EnableWindow this covers descendants too.
    if (queue.focus != nullptr && IsSelfOrDescendant(queue.focus, hWnd)) SetFocus(nullptr);
  }
  NotifyViewChanged();
  return wasVisible ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hWnd) {
  std::shared_ptr<WindowRecord> window = OwnedWindow(hWnd);
  // Visible means that the window and each parent up to the top carry WS_VISIBLE; a parent whose
  // record is gone counts as hidden.
  while (window) {
    if ((window->style & WS_VISIBLE) == 0) return FALSE;
    if (window->parent == nullptr) return TRUE;
    window = FindWindowRecord(window->parent);
  }
  return FALSE;
}

HWND SetFocus(HWND hWnd) {
  if (hWnd != nullptr && !OwnedWindow(hWnd)) return nullptr;
  ThreadQueue& queue = CurrentQueue();
  HWND previous = queue.focus;
  if (previous != nullptr && !IsWindow(previous)) previous = nullptr;
  if (previous == hWnd) return previous;
  // Stored before the messages go out, so a WM_KILLFOCUS handler that calls GetFocus already sees
  // the new window.
  queue.focus = hWnd;
  NotifyViewChanged();
  if (previous != nullptr) SendMessageA(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hWnd), 0);
  // The WM_KILLFOCUS handler may have moved the focus or destroyed the window; WM_SETFOCUS then no
  // longer goes to it.
  if (hWnd != nullptr && queue.focus == hWnd) SendMessageA(hWnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
  return previous;
}

HWND GetFocus() {
  ThreadQueue& queue = CurrentQueue();
  return queue.focus != nullptr && IsWindow(queue.focus) ? queue.focus : nullptr;
}

BOOL SetWindowTextA(HWND hWnd, LPCSTR lpString) {
  return SendMessageA(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString != nullptr ? lpString : "")) != 0 ? TRUE
                                                                                                               : FALSE;
}

int GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount) {
  // Emptied first, so the caller has a valid string even when the window is gone and nothing is
  // copied.
  if (lpString != nullptr && nMaxCount > 0) lpString[0] = '\0';
  return static_cast<int>(SendMessageA(hWnd, WM_GETTEXT, static_cast<WPARAM>(std::max(nMaxCount, 0)),
                                       reinterpret_cast<LPARAM>(lpString)));
}

int GetWindowTextLengthA(HWND hWnd) { return static_cast<int>(SendMessageA(hWnd, WM_GETTEXTLENGTH, 0, 0)); }

BOOL GetWindowRect(HWND hWnd, LPRECT lpRect) {
  if (lpRect == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (IsDesktop(hWnd)) {
    *lpRect = DesktopRecord()->rect;
    return TRUE;
  }
  std::shared_ptr<WindowRecord> window = OwnedWindow(hWnd);
  if (!window) return FALSE;
  *lpRect = RectInAncestor(window, nullptr);  // from the screen's origin
  return TRUE;
}

BOOL GetClientRect(HWND hWnd, LPRECT lpRect) {
  if (lpRect == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::shared_ptr<WindowRecord> window = IsDesktop(hWnd) ? DesktopRecord() : OwnedWindow(hWnd);
  if (!window) return FALSE;
  *lpRect = {0, 0, window->rect.right - window->rect.left, window->rect.bottom - window->rect.top};
  return TRUE;
}

BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL) {
  std::shared_ptr<WindowRecord> window = OwnedWindow(hWnd);
  if (!window) return FALSE;
  // Updates the record and the view counter; the window gets no size or move message.
  window->rect = {X, Y, X + std::max(nWidth, 0), Y + std::max(nHeight, 0)};
  NotifyViewChanged();
  return TRUE;
}

BOOL InvalidateRect(HWND hWnd, const RECT*, BOOL) {
  // Nothing is queued for painting. The call just checks the handle, and front ends learn of
  // changes from the view counter instead.
  if (hWnd == nullptr) return TRUE;
  return OwnedWindow(hWnd) ? TRUE : FALSE;
}

HCURSOR SetCursor(HCURSOR hCursor) {
  // Read before g_cursorSet changes, so the first call returns the arrow and not null.
  HCURSOR previous = GetCursor();
  g_cursorSet = true;
  if (g_cursor.exchange(hCursor) != hCursor) NotifyViewChanged();
  return previous;
}

HCURSOR GetCursor() {
  // The arrow until someone sets another.
  return g_cursorSet ? g_cursor.load() : LoadCursorA(nullptr, IDC_ARROW);
}

// ---------------------------------------------------------------------------
// Calls between threads

std::shared_ptr<CWindowCall> PostThreadCall(DWORD threadId, std::function<void()> fn) {
  // Fails for a thread that has not used windows yet or has ended.
  std::shared_ptr<ThreadQueue> queue = FindQueue(threadId);
  if (!queue) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  try {
    auto call = std::make_shared<CWindowCall>();
    {
      std::lock_guard<std::mutex> guard(queue->lock);
      // The ending thread sets this under the same lock as it takes the pending items. A call is
      // therefore either queued in time to be cancelled or refused here, and never left waiting.
      if (queue->ended) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
      queue->items.push_back({call, std::move(fn)});
    }
    queue->wake.notify_all();
    return call;
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

std::shared_ptr<CWindowCall> PostWindowCall(HWND hWnd, std::function<void()> fn) {
  std::shared_ptr<WindowRecord> window = FindWindowRecord(hWnd);
  if (!window || window->owner == 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return PostThreadCall(window->owner, std::move(fn));
}

BOOL RunOnWindowThread(HWND hWnd, const std::function<void()>& fn, DWORD ms) {
  std::shared_ptr<WindowRecord> window = FindWindowRecord(hWnd);
  if (!window || window->owner == 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Posting to itself and waiting would hang until the timeout, since the thread cannot drain its
  // queue meanwhile. Run this way, an exception from fn reaches the caller; in a posted call
  // RunQueuedCall swallows it.
  if (window->owner == CurrentThreadId()) {
    fn();
    return TRUE;
  }
  // The queue gets its own copy of fn, but not of what fn refers to. After a timeout a call
  // already running goes on, so anything it captured by reference must outlive this function's
  // return.
  std::shared_ptr<CWindowCall> call = PostThreadCall(window->owner, fn);
  if (!call) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // The state is tested as well, so a wait that ended without the call being carried out does not
  // count as success.
  if (call->WaitDone(ms) && call->CurrentState() == CWindowCall::State::Done) return TRUE;
  // Taken back here, or still running: a timeout; cancelled by its thread's end: no window.
  const bool takenBack = call->Cancel();
  SetLastError(takenBack || call->CurrentState() == CWindowCall::State::Running ? ERROR_TIMEOUT
                                                                                : ERROR_INVALID_WINDOW_HANDLE);
  return FALSE;
}

BOOL RunThreadCallsUntil(const std::function<bool()>& done, DWORD ms) {
  ThreadQueue& queue = CurrentQueue();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms == INFINITE ? 0 : ms);
  for (;;) {
    // Checked before each queued call and once more at the timeout. A change that makes done true
    // does not wake a sleeping loop by itself; whoever makes it must also post a call to this
    // thread.
    if (done()) return TRUE;
    QueuedCall item;
    {
      std::unique_lock<std::mutex> lock(queue.lock);
      while (queue.items.empty()) {
        if (ms == INFINITE) {
          queue.wake.wait(lock);
        } else if (queue.wake.wait_until(lock, deadline) == std::cv_status::timeout && queue.items.empty()) {
          // done is called without the lock, so it may post calls to this thread itself.
          lock.unlock();
          if (done()) return TRUE;
          SetLastError(ERROR_TIMEOUT);
          return FALSE;
        }
      }
      // Taken off the queue and run after the lock is released, oldest first. The call can then
      // post more work or enter this loop again without blocking on the lock.
      item = std::move(queue.items.front());
      queue.items.pop_front();
    }
    RunQueuedCall(queue, item);
  }
}

void EnterHostCall() {
  ThreadQueue& queue = CurrentQueue();
  const int depth = ++queue.hostCalls;
  for (RunningCall& running : queue.running) {
    // Marks the calls that are held up by this host call. A call started at depth 0 that opens a
    // message box sees depth 1, and 1 > 0, so its waiter learns that an answer is pending.
    if (depth > running.startDepth) running.call->SetInHostCall(true);
  }
  NotifyViewChanged();
}

void LeaveHostCall() {
  ThreadQueue& queue = CurrentQueue();
  const int depth = --queue.hostCalls;
  for (RunningCall& running : queue.running) {
    // The mirror of EnterHostCall. With calls started at depths 0 and 1, falling from 2 to 1
    // clears the second (1 <= 1), while the first stays marked until the depth is 0.
    if (depth <= running.startDepth) running.call->SetInHostCall(false);
  }
  NotifyViewChanged();
}

int HostCallDepth(DWORD threadId) {
  std::shared_ptr<ThreadQueue> queue = FindQueue(threadId);
  // Can be asked from another thread; one without a queue counts as having no host call open.
  return queue ? queue->hostCalls.load() : 0;
}
