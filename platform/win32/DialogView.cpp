/*
 * Takes a snapshot of a window and its descendants as a flat list of controls, parents before
 * their children. The walk reads window records and sends colour queries, so it runs on the thread
 * that owns the root: directly when the caller is that thread, otherwise as a posted call awaited
 * for a limited time. Colour answers are kept in the window records, so a snapshot can update them
 * and raise a change notice.
 */
#include "platform/win32/DialogView.h"

#include <algorithm>

#include "platform/win32/Controls.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WindowRecord.h"

namespace {

std::string KindName(const WindowRecord& w) {
  switch (w.kind) {
    case WindowKind::Plain: return "window";
    case WindowKind::Dialog: return "dialog";
    case WindowKind::Button:
      // The type is a number in the low four bits, not a set of flags, so it is masked out before
      // comparing: 0x4009 (BS_NOTIFY with BS_AUTORADIOBUTTON) gives 9, a radio button.
      switch (w.style & BS_TYPEMASK) {
        case BS_PUSHBUTTON:
        case BS_DEFPUSHBUTTON: return "button";
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON: return "radio";
        case BS_GROUPBOX: return "groupbox";
        default: return "checkbox";
      }
    case WindowKind::Edit: return "edit";
    case WindowKind::Static: return (w.style & SS_TYPEMASK) == SS_ICON ? "icon" : "static";
    case WindowKind::ListBox: return "listbox";
    case WindowKind::ComboBox: return "combobox";
    case WindowKind::UpDown: return "updown";
    case WindowKind::Tab: return "tab";
  }
  return "window";
}

// Statics, check boxes, radio buttons and group boxes ask their parent for their colours.
bool AsksForColour(const WindowRecord& w) {
  if (w.kind == WindowKind::Static) return true;
  if (w.kind != WindowKind::Button) return false;
  const DWORD type = w.style & BS_TYPEMASK;
  return type != BS_PUSHBUTTON && type != BS_DEFPUSHBUTTON;
}

// Lets the parent choose colours by sending it WM_CTLCOLORSTATIC with a temporary device context.
// The choices are read back from that context, so this must happen before it is deleted; the brush
// is the message's result.
void AskColour(const std::shared_ptr<WindowRecord>& w) {
  if (w->parent == nullptr) return;
  HDC dc = CreatePaintContext();
  if (dc == nullptr) return;
  const LRESULT brush =
      SendMessageA(w->parent, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(w->hwnd));
  ColourChoice choice = ReadPaintContext(dc);
  DeletePaintContext(dc);
  choice.brush = reinterpret_cast<HBRUSH>(brush);
  const ColourChoice& old = w->colour;
  // An unchanged answer raises no notice, so describing the same window repeatedly does not itself
  // signal changes.
  if (!old.asked || old.text != choice.text || old.background != choice.background ||
      old.backgroundMode != choice.backgroundMode || old.brush != choice.brush) {
    w->colour = choice;
    NotifyViewChanged();
  }
}

void Walk(const std::shared_ptr<WindowRecord>& w, HWND root, int depth, bool parentVisible, HWND focus,
          DialogView& view) {
  ControlView c;
  c.hwnd = w->hwnd;
  // The root is reported without a parent even if it has one, because that window is not part of
  // the snapshot.
  c.parent = depth == 0 ? nullptr : w->parent;
  c.depth = depth;
  c.className = w->windowClass ? w->windowClass->name : "";
  c.kind = KindName(*w);
  c.id = (w->style & WS_CHILD) != 0 ? w->id : 0;
  c.rect = RectInAncestor(w, root);
  c.text = w->text;
  c.style = w->style;
  c.enabled = (w->style & WS_DISABLED) == 0;
  // A control counts as visible only if every window from the root down to it has WS_VISIBLE;
  // ancestors above the root are not considered. The enabled state, by contrast, comes from the
  // control's own style alone.
  c.visible = parentVisible && (w->style & WS_VISIBLE) != 0;
  c.checked = w->check;
  c.focused = w->hwnd == focus;
  switch (w->kind) {
    case WindowKind::Edit:
      // The anchor may lie after the caret when selecting backwards: anchor 5 and caret 2 give a
      // selection from 2 to 5 with the caret at 2.
      c.selectionStart = std::min(w->anchor, w->caret);
      c.selectionEnd = std::max(w->anchor, w->caret);
      c.caret = w->caret;
      break;
    case WindowKind::ListBox:
    case WindowKind::ComboBox:
    case WindowKind::Tab:
      c.items = w->items;
      c.selection = w->selection;
      // A drop-down list shows its selected item, so that replaces the window text; a negative
      // selection means none and gives empty text.
      if (w->kind == WindowKind::ComboBox && (w->style & 0x3) == CBS_DROPDOWNLIST) {
        c.text = w->selection >= 0 ? w->items[static_cast<size_t>(w->selection)] : "";
      }
      break;
    case WindowKind::UpDown:
      c.rangeLower = w->lower;
      c.rangeUpper = w->upper;
      c.position = w->position;
      c.buddy = w->buddy;
      break;
    case WindowKind::Static: c.iconId = IconIdOf(w->icon); break;
    default: break;
  }
  // Asked before the colours are copied so that this snapshot holds the new answer. A hidden
  // control is not asked but still reports an answer it got earlier.
  if (c.visible && AsksForColour(*w)) AskColour(w);
  if (w->colour.asked) {
    c.coloured = true;
    c.textColor = w->colour.text;
    c.backgroundColor = w->colour.background;
    c.backgroundMode = w->colour.backgroundMode;
    c.brushColor = BrushColor(w->colour.brush);
  }
  view.controls.push_back(std::move(c));
  // Read from the stored entry because c has been moved from, and before the recursion, which
  // appends further entries.
  const bool visible = view.controls.back().visible;
  // Copied because colour queries run the parent's procedure, which could add or destroy children
  // during the walk; those destroyed are skipped by the lookup.
  const std::vector<HWND> children = w->children;
  for (HWND child : children) {
    std::shared_ptr<WindowRecord> record = FindWindowRecord(child);
    if (record) Walk(record, root, depth + 1, visible, focus, view);
  }
}

bool Describe(HWND root, DialogView& view) {
  std::shared_ptr<WindowRecord> record = OwnedWindow(root);
  if (!record) return false;
  // Starts from an empty view, since Walk only appends.
  view = DialogView();
  view.root = root;
  view.hostCallDepth = HostCallDepth(CurrentThreadId());
  Walk(record, root, 0, true, GetFocus(), view);
  view.cursor = GetCursor();
  view.cursorName = CursorName(view.cursor);
  // Read after the walk, which may itself have raised change notices.
  view.changeCount = ViewChangeCount();
  return true;
}

}  // namespace

BOOL DescribeWindowTree(HWND root, DialogView* view, DWORD ms) {
  if (view == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::shared_ptr<WindowRecord> record = FindWindowRecord(root);
  if (!record || record->owner == 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (record->owner == CurrentThreadId()) {
    if (Describe(root, *view)) return TRUE;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Shared with the posted call, so that if the wait times out while it is running, it still
  // writes to live memory and not to the caller's view.
  auto result = std::make_shared<DialogView>();
  auto described = std::make_shared<bool>(false);
  std::shared_ptr<CWindowCall> call =
      PostWindowCall(root, [root, result, described] { *described = Describe(root, *result); });
  if (!call) return FALSE;
  if (!call->Wait(ms) || call->CurrentState() != CWindowCall::State::Done) {
    // Reports an invalid handle only if the call was cancelled and the window no longer exists;
    // other unfinished calls count as a timeout.
    const bool cancelled = call->Cancel() || call->CurrentState() == CWindowCall::State::Cancelled;
    SetLastError(cancelled && !IsWindow(root) ? ERROR_INVALID_WINDOW_HANDLE : ERROR_TIMEOUT);
    return FALSE;
  }
  // The call ran, but the root was no longer found on its thread.
  if (!*described) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *view = std::move(*result);
  return TRUE;
}
