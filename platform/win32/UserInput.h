#pragma once
// What a user does, handed to the window model by a front end from any thread: each input
// runs on the thread that owns the window (posted there and waited for). Input a user could
// not give is refused and reported: at a hidden or disabled window (or one inside a hidden or
// disabled parent), and at any window of a thread that waits for a host's answer (a message
// box is open). Mouse input finds its window by hit testing as the platform does: hidden and
// disabled windows, group boxes and statics without SS_NOTIFY are passed over.
#include <string>
#include <string_view>

#include "platform/com/RuntimeApi.h"
#include "platform/win32/WindowTypes.h"

struct InputResult {
  bool accepted = false;
  // Why the input was not taken (empty when it was); a typed character an edit refused
  // is said here too, with the input still accepted.
  std::string refusal;
  // The input led to a host call (a message box ...) that still waits for its answer; the
  // rest of it runs after the answer.
  bool hostCallPending = false;
};

// How long an input waits for the window's thread.
constexpr unsigned kInputWaitMs = 10000;

// Presses and releases the left button at the control's centre (root-relative hit test):
// refused when another window is there.
TMV_RUNTIME_API InputResult ClickControl(HWND control, unsigned ms = kInputWaitMs);
// Focuses the control, then types each character (UTF-8 text) as WM_CHAR.
TMV_RUNTIME_API InputResult TypeText(HWND control, std::string_view text, unsigned ms = kInputWaitMs);
// A key pressed in the window that has the focus in root's tree: the editing keys, VK_UP and
// VK_DOWN, VK_SPACE (clicks a focused button), VK_RETURN (the dialog's default button),
// VK_ESCAPE (Cancel), VK_F1 (WM_HELP to the focused window). Without focus in the tree the key
// goes to root.
TMV_RUNTIME_API InputResult PressKey(HWND root, unsigned key, unsigned ms = kInputWaitMs);
// Inserts text at the edit's selection as a paste does (any characters, one EN_CHANGE).
TMV_RUNTIME_API InputResult PasteText(HWND edit, std::string_view text, unsigned ms = kInputWaitMs);
// Selects the edit's whole text and pastes text over it: one EN_CHANGE. A front end that
// edits text itself hands the result over this way.
TMV_RUNTIME_API InputResult ReplaceText(HWND edit, std::string_view text, unsigned ms = kInputWaitMs);
// A list line, drop-down item or tab chosen by the user.
TMV_RUNTIME_API InputResult ChooseItem(HWND control, int index, unsigned ms = kInputWaitMs);
// Arrow clicks on an up-down control: positive steps up, negative down.
TMV_RUNTIME_API InputResult StepSpin(HWND updown, int steps, unsigned ms = kInputWaitMs);
TMV_RUNTIME_API InputResult FocusControl(HWND control, unsigned ms = kInputWaitMs);
// The mouse at a point of root's client area: WM_SETCURSOR (the window under the mouse, and
// WM_MOUSEMOVE, WM_LBUTTONDOWN or WM_LBUTTONUP in the high word of its second parameter),
// then the mouse message itself.
TMV_RUNTIME_API InputResult MoveMouse(HWND root, POINT point, unsigned ms = kInputWaitMs);
TMV_RUNTIME_API InputResult PressMouseButton(HWND root, POINT point, unsigned ms = kInputWaitMs);
TMV_RUNTIME_API InputResult ReleaseMouseButton(HWND root, POINT point, unsigned ms = kInputWaitMs);
// The window a mouse at the point of root's client area is over (null outside root).
TMV_RUNTIME_API HWND HitTestWindow(HWND root, POINT point, unsigned ms = kInputWaitMs);
