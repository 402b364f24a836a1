#pragma once
// The window manager's records, for the sources of the runtime only (nothing here is exported).
// A record's fields are read and written on the owning thread only; other threads go through
// posted calls.
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/HandleTable.h"
#include "platform/win32/Resources.h"
#include "platform/win32/Window.h"

enum class WindowKind { Plain, Dialog, Button, Edit, Static, ListBox, ComboBox, UpDown, Tab };

struct WindowClassRecord {
  std::string name;
  WindowKind kind = WindowKind::Plain;
  WNDPROC proc = nullptr;
  HINSTANCE instance = nullptr;
  std::atomic<HCURSOR> cursor{nullptr};
};

// The colours a window's parent chose the last time it was asked how the window looks.
struct ColourChoice {
  bool asked = false;
  COLORREF text = 0;
  COLORREF background = 0;
  int backgroundMode = 0;
  HBRUSH brush = nullptr;
};

struct WindowRecord final : CKernelObject {
  bool ClosedByCloseHandle() const override { return false; }

  HWND hwnd = nullptr;
  DWORD owner = 0;  // 0: the desktop
  HWND parent = nullptr;
  std::vector<HWND> children;  // creation order: tab and hit-test order
  std::shared_ptr<WindowClassRecord> windowClass;
  WindowKind kind = WindowKind::Plain;
  DWORD style = 0;
  DWORD exStyle = 0;
  int id = 0;
  std::string text;
  RECT rect{};  // pixels, relative to the parent's client area
  HINSTANCE instance = nullptr;
  WNDPROC wndProc = nullptr;
  LONG_PTR userData = 0;
  bool destroying = false;

  // Dialogs.
  bool dialog = false;
  DLGPROC dlgProc = nullptr;
  LONG_PTR msgResult = 0;
  LONG_PTR dlgUser = 0;

  // Buttons.
  UINT check = 0;
  bool pressed = false;

  // Edits: the selection runs from anchor to caret (byte offsets at character boundaries).
  size_t anchor = 0;
  size_t caret = 0;
  size_t limit = 30000;
  std::string refusedCharacters;  // typed characters the edit refused since the input layer asked

  // List boxes, drop-down lists and tab strips.
  std::vector<std::string> items;
  int selection = -1;

  // Up-down controls; the platform's default range runs from 100 down to 0.
  int lower = 100;
  int upper = 0;
  int position = 0;
  HWND buddy = nullptr;

  // Statics.
  HICON icon = nullptr;

  ColourChoice colour;
};

// Any thread: the record behind a handle (null when stale).
std::shared_ptr<WindowRecord> FindWindowRecord(HWND hwnd);
// The record when the calling thread owns the window; else null with the last error set
// (ERROR_INVALID_WINDOW_HANDLE or ERROR_ACCESS_DENIED).
std::shared_ptr<WindowRecord> OwnedWindow(HWND hwnd);
DWORD CurrentThreadId();
// Something a front end sees changed: the view's change counter moves on.
void NotifyViewChanged();
bool IsDesktop(HWND hwnd);

// WM_COMMAND to the control's parent.
void NotifyParent(const WindowRecord& control, WORD code);
// The window procedures of the built-in classes.
LRESULT ButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT StaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT ListBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT ComboBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT UpDownProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT TabProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// What a user does, as the controls take it (owning thread, after the input layer's checks).
void ClickButton(const std::shared_ptr<WindowRecord>& button);
// A list line, drop-down item or tab chosen; false for an index the control does not have.
bool ChooseItemAsUser(const std::shared_ptr<WindowRecord>& control, int index);
void StepUpDown(const std::shared_ptr<WindowRecord>& updown, int delta);
// The up-down whose buddy is the window and which follows arrow keys, if any.
std::shared_ptr<WindowRecord> ArrowKeyUpDownFor(const WindowRecord& buddy);

// The process's clipboard text, for WM_PASTE.
void SetClipboardText(std::string_view text);
std::string ClipboardText();

// The mouse capture of the process (buttons take it while pressed).
HWND SetCapture(HWND hwnd);
BOOL ReleaseCapture();
HWND GetCapture();

// Text helpers: the length of the longest prefix of at most max bytes that ends at a UTF-8
// character boundary.
size_t Utf8Prefix(std::string_view text, size_t max);
// Copies text into a caller's buffer of size bytes (cut at a boundary, zero-terminated);
// returns the bytes copied.
int CopyTextOut(std::string_view text, char* buffer, int size);
// The rectangle of a window relative to an ancestor's client area (the root itself: from 0).
RECT RectInAncestor(const std::shared_ptr<WindowRecord>& window, HWND ancestor);

// A registered dialog template, copied: tmpl and its items point into the copy.
struct DialogResource {
  DialogTemplate tmpl{};
  std::string caption;
  std::string fontName;
  std::vector<DialogItemTemplate> items;
  std::vector<std::string> classNames;
  std::vector<std::string> texts;
};
std::shared_ptr<const DialogResource> FindDialogResource(HINSTANCE module, LPCSTR name);
// "arrow", "hand" or "" for a cursor; the module's identifier of an icon (0 when unknown).
std::string CursorName(HCURSOR cursor);
WORD IconIdOf(HICON icon);

// Device contexts for the questions of how a window looks.
HDC CreatePaintContext();
void DeletePaintContext(HDC dc);
ColourChoice ReadPaintContext(HDC dc);
