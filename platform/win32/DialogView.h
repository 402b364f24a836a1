#pragma once
// What a front end shows: a read-only description of a window tree, taken on the tree's
// thread (posted there from any other), and a change counter that moves on whenever anything
// a description holds changes, which any thread may wait on.
//
// Taking a description asks each static, check box, radio button and group box how it looks:
// its parent gets WM_CTLCOLORSTATIC with a device context, and the colours and brush it
// chooses are recorded with the control.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/RuntimeApi.h"
#include "platform/win32/WindowTypes.h"

struct ControlView {
  HWND hwnd = nullptr;
  HWND parent = nullptr;
  int depth = 0;  // 0 for the root
  std::string className;
  // "window", "dialog", "button", "checkbox", "radio", "groupbox", "edit", "static", "icon",
  // "listbox", "combobox", "updown", "tab".
  std::string kind;
  int id = 0;
  RECT rect{};  // pixels, relative to the root's client area
  std::string text;
  DWORD style = 0;
  bool enabled = false;  // its own state
  bool visible = false;  // it and every ancestor up to the root
  UINT checked = 0;
  std::vector<std::string> items;
  int selection = -1;
  int rangeLower = 0;
  int rangeUpper = 0;
  int position = 0;
  HWND buddy = nullptr;
  bool focused = false;
  // Edits: the selection (start <= end, bytes) and the caret.
  size_t selectionStart = 0;
  size_t selectionEnd = 0;
  size_t caret = 0;
  // What its parent chose when asked how it looks.
  bool coloured = false;
  COLORREF textColor = 0;
  COLORREF backgroundColor = 0;
  int backgroundMode = 0;
  COLORREF brushColor = 0;
  WORD iconId = 0;
};

struct DialogView {
  HWND root = nullptr;
  std::vector<ControlView> controls;  // the root first, then depth first in child order
  HCURSOR cursor = nullptr;
  std::string cursorName;  // "arrow", "hand", "" for none
  int hostCallDepth = 0;   // host calls (boxes) open on the tree's thread
  uint64_t changeCount = 0;

  // The first control with the identifier whose parent is `parent` (any parent when null).
  const ControlView* Find(int id, HWND parent = nullptr) const {
    for (const ControlView& c : controls) {
      if (c.id == id && c.depth > 0 && (parent == nullptr || c.parent == parent)) return &c;
    }
    return nullptr;
  }
  const ControlView* Find(HWND hwnd) const {
    for (const ControlView& c : controls) {
      if (c.hwnd == hwnd) return &c;
    }
    return nullptr;
  }
};

// Describes the tree under root; waits at most ms for its thread. FALSE with
// ERROR_INVALID_WINDOW_HANDLE or ERROR_TIMEOUT.
TMV_RUNTIME_API BOOL DescribeWindowTree(HWND root, DialogView* view, DWORD ms);
TMV_RUNTIME_API uint64_t ViewChangeCount();
// Waits until the count differs from seen, at most ms; returns the count then.
TMV_RUNTIME_API uint64_t WaitForViewChange(uint64_t seen, DWORD ms);
