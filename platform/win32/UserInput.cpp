/*
 * Plays a user's mouse, keyboard and clipboard actions on windows and refuses those a user could
 * not perform at that moment. The exported actions pass their work as a body to RunReachable,
 * which checks the target and runs the body through RunInput on the thread that owns the window.
 * HitTestWindow only asks a question, so it uses RunInput directly, without that check. Inside a
 * body, mouse input goes through the hit test while the other actions send messages or call the
 * control code. Outcomes travel back as an InputResult, whose refusal text says what stood in the
 * way.
 */
#include "platform/win32/UserInput.h"

#include <functional>
#include <memory>

#include "platform/win32/Controls.h"
#include "platform/win32/Dialog.h"
#include "platform/win32/WindowRecord.h"

namespace {

InputResult Refused(std::string why) {
  InputResult result;
  result.refusal = std::move(why);
  return result;
}

InputResult Accepted() {
  InputResult result;
  result.accepted = true;
  return result;
}

// Names a window in refusal texts: a child of class "Edit" with id 7 reads "Edit 7", and a record
// without a class reads "window".
std::string Name(const WindowRecord& w) {
  std::string name = w.windowClass ? w.windowClass->name : "window";
  if ((w.style & WS_CHILD) != 0) name += " " + std::to_string(w.id);
  return name;
}

// Why a user could not reach the window now; empty when they could.
std::string Unreachable(const std::shared_ptr<WindowRecord>& target) {
  // Asks about the running thread, so this check has to run on the window's own thread, as
  // RunReachable arranges.
  if (HostCallDepth(CurrentThreadId()) > 0) return "a message box is open: the windows under it take no input";
  // A hidden or disabled ancestor blocks the target as well, so the walk climbs to the top and
  // reports the first obstacle it meets.
  for (std::shared_ptr<WindowRecord> w = target; w; w = FindWindowRecord(w->parent)) {
    const std::string whose = w == target ? Name(*w) : Name(*target) + "'s parent " + Name(*w);
    if ((w->style & WS_VISIBLE) == 0) return whose + " is hidden";
    if ((w->style & WS_DISABLED) != 0) return whose + " is disabled";
    if (w->parent == nullptr) break;
  }
  return "";
}

// Climbs to the window without a parent. If a parent's record is gone, the last window found
// counts as the top; null gives null.
std::shared_ptr<WindowRecord> TopOf(std::shared_ptr<WindowRecord> w) {
  while (w && w->parent != nullptr) {
    std::shared_ptr<WindowRecord> parent = FindWindowRecord(w->parent);
    if (!parent) break;
    w = parent;
  }
  return w;
}

// Labels without SS_NOTIFY and group boxes let the mouse through to what lies under them, as on
// the platform.
bool Transparent(const WindowRecord& w) {
  if (w.kind == WindowKind::Static) return (w.style & SS_NOTIFY) == 0;
  return w.kind == WindowKind::Button && (w.style & BS_TYPEMASK) == BS_GROUPBOX;
}

// The right and bottom edges are outside, so two controls that touch never both claim a point: 0
// to 10 holds 9 but not 10.
bool Inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// The deepest window under a point of w's client area that takes the mouse.
HWND HitTest(const std::shared_ptr<WindowRecord>& w, POINT point) {
  const std::vector<HWND> children = w->children;
  for (HWND child : children) {
    std::shared_ptr<WindowRecord> c = FindWindowRecord(child);
    // A child that cannot take the mouse is passed over, so the point goes to a later sibling or,
    // failing that, to the parent.
    if (!c || (c->style & WS_VISIBLE) == 0 || (c->style & WS_DISABLED) != 0 || Transparent(*c)) continue;
    if (!Inside(c->rect, point)) continue;
    // The first matching child in list order wins. Child rectangles are relative to the parent, so
    // the point is shifted: x 30 in a child whose left is 20 becomes 10.
    return HitTest(c, {point.x - c->rect.left, point.y - c->rect.top});
  }
  return w->hwnd;
}

// The point is relative to root's own corner, not to the screen; null means it lies outside root.
HWND HitFromRoot(const std::shared_ptr<WindowRecord>& root, POINT point) {
  const RECT client = {0, 0, root->rect.right - root->rect.left, root->rect.bottom - root->rect.top};
  if (!Inside(client, point)) return nullptr;
  return HitTest(root, point);
}

LPARAM LocalPoint(HWND target, HWND root, POINT point) {
  std::shared_ptr<WindowRecord> w = FindWindowRecord(target);
  if (!w) return 0;
  const RECT r = RectInAncestor(w, root);
  // With the capture held, the point can lie left of or above the target. The casts keep the low
  // 16 bits, so -5 travels as 0xFFFB and the receiver must read it as signed.
  return MAKELPARAM(static_cast<WORD>(point.x - r.left), static_cast<WORD>(point.y - r.top));
}

// One mouse event at a point of root: WM_SETCURSOR (unless a window holds the capture),
// then the mouse message to the window under it or to the capture.
InputResult Mouse(const std::shared_ptr<WindowRecord>& root, POINT point, UINT message) {
  HWND hit = HitFromRoot(root, point);
  // This holds during a capture too: a point outside root is refused even though the capture would
  // have received the message.
  if (hit == nullptr) return Refused("the point is outside " + Name(*root));
  HWND capture = GetCapture();
  if (capture == nullptr) {
    SendMessageA(hit, WM_SETCURSOR, reinterpret_cast<WPARAM>(hit), MAKELPARAM(HTCLIENT, static_cast<WORD>(message)));
  }
  HWND target = capture != nullptr ? capture : hit;
  // The WM_SETCURSOR handler may have destroyed the target, so it is checked again; the event
  // still counts as accepted.
  if (IsWindow(target)) SendMessageA(target, message, 0, LocalPoint(target, root->hwnd, point));
  return Accepted();
}

// Runs body on the window's thread and hands back what it says.
InputResult RunInput(HWND window, std::function<InputResult(const std::shared_ptr<WindowRecord>&)> body, unsigned ms) {
  std::shared_ptr<WindowRecord> record = FindWindowRecord(window);
  if (!record || record->owner == 0) return Refused("no such window");
  // Captures the handle, not the record, and looks it up again when it runs, because the window
  // may be destroyed while the call is queued.
  auto run = [window, body] {
    std::shared_ptr<WindowRecord> w = FindWindowRecord(window);
    return w ? body(w) : Refused("the window was destroyed");
  };
  // On the window's own thread the body runs at once; posting it and then waiting would block the
  // thread that has to run it.
  if (record->owner == CurrentThreadId()) return run();
  // Shared with the posted call, which may still write its result after this function has timed
  // out and returned.
  auto result = std::make_shared<InputResult>();
  std::shared_ptr<CWindowCall> call = PostWindowCall(window, [result, run] { *result = run(); });
  if (!call) return Refused("the window's thread has ended");
  if (!call->Wait(ms)) {
    // After a timeout, a successful Cancel() means the input was not taken; otherwise it has
    // already started and cannot be withdrawn.
    if (call->Cancel())
      return Refused("the window's thread did not take the input within " + std::to_string(ms) + " ms");
    return Refused("the input still runs after " + std::to_string(ms) + " ms");
  }
  if (call->CurrentState() == CWindowCall::State::Done) return *result;
  if (call->CurrentState() == CWindowCall::State::Cancelled) return Refused("the window's thread has ended");
  // The wait ended although the body is neither done nor cancelled. The input counts as accepted
  // with hostCallPending set, and *result is not read because the body has yet to write it.
  InputResult pending = Accepted();
  pending.hostCallPending = true;
  return pending;
}

// The same with the reachability check of the target first.
InputResult RunReachable(HWND window, std::function<InputResult(const std::shared_ptr<WindowRecord>&)> body,
                         unsigned ms) {
  return RunInput(
      window,
      [body](const std::shared_ptr<WindowRecord>& w) {
        // The check and the body share one call on the window's thread, so no other message of
        // that thread can change the window between them.
        const std::string why = Unreachable(w);
        return why.empty() ? body(w) : Refused(why);
      },
      ms);
}

// Decodes UTF-8 and puts U+FFFD in place of a byte that starts no complete sequence. The bytes E2
// 82 AC give 2, then 0x82, then 0x20AC.
std::u32string CodePoints(std::string_view text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    const int extra = b < 0x80 ? 0 : (b >> 5) == 0x6 ? 1 : (b >> 4) == 0xE ? 2 : (b >> 3) == 0x1E ? 3 : -1;
    // Tests the length before the continuation bytes are read, so a sequence cut off by the end of
    // the text is not read past it.
    if (extra < 0 || (extra > 0 && i + static_cast<size_t>(extra) >= text.size())) {
      out += U'\uFFFD';
      ++i;
      continue;
    }
    char32_t c = extra == 0 ? b : (b & (0x3F >> extra));
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      const unsigned char n = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
      if ((n & 0xC0) != 0x80) ok = false;
      c = (c << 6) | (n & 0x3F);
    }
    out += ok ? c : U'\uFFFD';
    // After a broken sequence only its first byte is skipped, so the bytes behind it still count:
    // C3 41 gives U+FFFD and then "A".
    i += ok ? static_cast<size_t>(extra) + 1 : 1;
  }
  return out;
}

// Null for a missing, a disabled and a hidden button alike; PressEnter asks GetDlgItem again to
// tell these apart.
HWND DialogButton(HWND dialog, int id) {
  HWND button = GetDlgItem(dialog, id);
  return button != nullptr && IsWindowEnabled(button) && IsWindowVisible(button) ? button : nullptr;
}

// Enter: the focused push button, else the dialog's default button, else IDOK.
void PressEnter(const std::shared_ptr<WindowRecord>& target) {
  // The two lowest button types are the plain and the default push button; check boxes, radio
  // buttons and group boxes lie above them.
  if (target->kind == WindowKind::Button && (target->style & BS_TYPEMASK) <= BS_DEFPUSHBUTTON) {
    ClickButton(target);
    return;
  }
  std::shared_ptr<WindowRecord> top = TopOf(target);
  int id = IDOK;
  // Looks at the top window's direct children only, and the last default button in the list wins.
  for (HWND child : top->children) {
    std::shared_ptr<WindowRecord> c = FindWindowRecord(child);
    if (c && c->kind == WindowKind::Button && (c->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) id = c->id;
  }
  HWND button = DialogButton(top->hwnd, id);
  // A button that exists but cannot be used swallows Enter. If there is no such control at all,
  // the command is still sent, with a null button handle.
  if (GetDlgItem(top->hwnd, id) != nullptr && button == nullptr) return;  // disabled or hidden
  SendMessageA(top->hwnd, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

}  // namespace

InputResult ClickControl(HWND control, unsigned ms) {
  return RunReachable(
      control,
      [](const std::shared_ptr<WindowRecord>& w) {
        std::shared_ptr<WindowRecord> top = TopOf(w);
        const RECT r = RectInAncestor(w, top->hwnd);
        const POINT centre = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        HWND hit = HitFromRoot(top, centre);
        // Another window may cover the centre. A child label without SS_NOTIFY or a group box is
        // refused here too, because the hit test looks through it.
        if (hit != w->hwnd) {
          std::shared_ptr<WindowRecord> other = FindWindowRecord(hit);
          return Refused(Name(*w) + " is not under the mouse at its centre" +
                         (other ? std::string(": ") + Name(*other) + " is" : std::string()));
        }
        // Each event is hit-tested anew, so if the press makes the control take the capture, the
        // release goes to that control.
        Mouse(top, centre, WM_MOUSEMOVE);
        Mouse(top, centre, WM_LBUTTONDOWN);
        return Mouse(top, centre, WM_LBUTTONUP);
      },
      ms);
}

InputResult TypeText(HWND control, std::string_view text, unsigned ms) {
  // The text is copied because the body may run after a timeout, when the caller's string_view may
  // no longer be valid.
  const std::string typed(text);
  return RunReachable(
      control,
      [typed](const std::shared_ptr<WindowRecord>& w) {
        SetFocus(w->hwnd);
        // Cleared before typing so that the list holds only characters refused from this text, and
        // cleared again once reported.
        w->refusedCharacters.clear();
        // Each WM_CHAR carries a whole code point, not a UTF-16 unit, so a character beyond U+FFFF
        // is one message.
        for (char32_t c : CodePoints(typed)) SendMessageA(w->hwnd, WM_CHAR, static_cast<WPARAM>(c), 1);
        InputResult result = Accepted();
        // The result stays accepted when only some characters were refused; a caller that needs
        // all of them must look at refusal as well.
        if (!w->refusedCharacters.empty()) result.refusal = Name(*w) + " refused \"" + w->refusedCharacters + "\"";
        w->refusedCharacters.clear();
        return result;
      },
      ms);
}

InputResult PressKey(HWND root, unsigned key, unsigned ms) {
  return RunReachable(
      root,
      [key](const std::shared_ptr<WindowRecord>& r) {
        HWND focus = GetFocus();
        std::shared_ptr<WindowRecord> target = r;
        // Keys go to the focused window only when it is root or lies inside it; otherwise root
        // itself receives them.
        if (focus != nullptr && (focus == r->hwnd || IsChild(r->hwnd, focus))) target = FindWindowRecord(focus);
        if (!target) target = r;
        // RunReachable has checked root only, and the focused control may itself be hidden or
        // disabled.
        const std::string why = Unreachable(target);
        if (!why.empty()) return Refused(why);
        HWND h = target->hwnd;
        switch (key) {
          case VK_F1: {
            HELPINFO info = {sizeof(HELPINFO), HELPINFO_WINDOW, GetDlgCtrlID(h), h, 0, {0, 0}};
            SendMessageA(h, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
            break;
          }
          case VK_RETURN: PressEnter(target); break;
          case VK_ESCAPE: {
            std::shared_ptr<WindowRecord> top = TopOf(target);
            // Escape goes to the top window as a Cancel command, not as a key message. The button
            // handle is null when no usable Cancel button exists.
            SendMessageA(top->hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                         reinterpret_cast<LPARAM>(DialogButton(top->hwnd, IDCANCEL)));
            break;
          }
          case VK_SPACE:
            SendMessageA(h, WM_KEYDOWN, VK_SPACE, 1);
            // The key-down handler may destroy the window, so it is checked before the character
            // follows.
            if (IsWindow(h)) SendMessageA(h, WM_CHAR, ' ', 1);
            break;
          case VK_BACK:
            SendMessageA(h, WM_KEYDOWN, VK_BACK, 1);
            if (IsWindow(h)) SendMessageA(h, WM_CHAR, VK_BACK, 1);
            break;
          default: SendMessageA(h, WM_KEYDOWN, key, 1); break;
        }
        return Accepted();
      },
      ms);
}

InputResult PasteText(HWND edit, std::string_view text, unsigned ms) {
  const std::string pasted(text);
  return RunReachable(
      edit,
      [pasted](const std::shared_ptr<WindowRecord>& w) {
        if (w->kind != WindowKind::Edit) return Refused(Name(*w) + " is not an edit");
        SetFocus(w->hwnd);
        // The pasted text replaces what the clipboard held and stays there afterwards.
        SetClipboardText(pasted);
        SendMessageA(w->hwnd, WM_PASTE, 0, 0);
        return Accepted();
      },
      ms);
}

InputResult ReplaceText(HWND edit, std::string_view text, unsigned ms) {
  const std::string pasted(text);
  return RunReachable(
      edit,
      [pasted](const std::shared_ptr<WindowRecord>& w) {
        if (w->kind != WindowKind::Edit) return Refused(Name(*w) + " is not an edit");
        SetFocus(w->hwnd);
        // 0 and -1 select the whole text, so the paste replaces it; without this the text would go
        // in at the current selection.
        SendMessageA(w->hwnd, EM_SETSEL, 0, -1);
        SetClipboardText(pasted);
        SendMessageA(w->hwnd, WM_PASTE, 0, 0);
        return Accepted();
      },
      ms);
}

InputResult ChooseItem(HWND control, int index, unsigned ms) {
  return RunReachable(
      control,
      [index](const std::shared_ptr<WindowRecord>& w) {
        if (w->kind != WindowKind::ListBox && w->kind != WindowKind::ComboBox && w->kind != WindowKind::Tab) {
          return Refused(Name(*w) + " has no items to choose");
        }
        // Indexes start at 0: with three items, 0 to 2 are valid and 3 is refused.
        if (index < 0 || index >= static_cast<int>(w->items.size())) {
          return Refused(Name(*w) + " has no item " + std::to_string(index));
        }
        // A tab control is switched without being given the focus; lists and combo boxes get it
        // first.
        if (w->kind != WindowKind::Tab) SetFocus(w->hwnd);
        ChooseItemAsUser(w, index);
        return Accepted();
      },
      ms);
}

InputResult StepSpin(HWND updown, int steps, unsigned ms) {
  return RunReachable(
      updown,
      [steps](const std::shared_ptr<WindowRecord>& w) {
        if (w->kind != WindowKind::UpDown) return Refused(Name(*w) + " is not an up-down control");
        // The sign gives the direction and the magnitude the count: -3 makes three steps of -1,
        // and 0 is accepted without a step. IsWindow is asked before each one because a step's
        // handler may destroy the control.
        for (int i = 0; i < (steps < 0 ? -steps : steps) && IsWindow(w->hwnd); ++i) StepUpDown(w, steps < 0 ? -1 : 1);
        return Accepted();
      },
      ms);
}

InputResult FocusControl(HWND control, unsigned ms) {
  return RunReachable(
      control,
      [](const std::shared_ptr<WindowRecord>& w) {
        SetFocus(w->hwnd);
        return Accepted();
      },
      ms);
}

// With PressMouseButton and ReleaseMouseButton this makes a drag: press, move, release, each as
// its own call, with the capture deciding who receives the later events.
InputResult MoveMouse(HWND root, POINT point, unsigned ms) {
  return RunReachable(
      root, [point](const std::shared_ptr<WindowRecord>& r) { return Mouse(r, point, WM_MOUSEMOVE); }, ms);
}

InputResult PressMouseButton(HWND root, POINT point, unsigned ms) {
  return RunReachable(
      root, [point](const std::shared_ptr<WindowRecord>& r) { return Mouse(r, point, WM_LBUTTONDOWN); }, ms);
}

InputResult ReleaseMouseButton(HWND root, POINT point, unsigned ms) {
  return RunReachable(
      root, [point](const std::shared_ptr<WindowRecord>& r) { return Mouse(r, point, WM_LBUTTONUP); }, ms);
}

HWND HitTestWindow(HWND root, POINT point, unsigned ms) {
  // Shared so that a body that runs after a timeout still has somewhere valid to write.
  auto hit = std::make_shared<HWND>(nullptr);
  RunInput(
      root,
      [hit, point](const std::shared_ptr<WindowRecord>& r) {
        *hit = HitFromRoot(r, point);
        return Accepted();
      },
      ms);
  // Null covers a point outside root, a missing window and a call that did not run; the refusal
  // text is not passed on.
  return *hit;
}
