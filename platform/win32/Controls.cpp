// The built-in controls' window procedures.
#include "platform/win32/Controls.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/win32/Resources.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WindowRecord.h"

namespace {

// List messages carry their index in the unsigned wParam; the cast brings back a -1 sent as all
// bits set, so callers can test for negative values.
intptr_t SignedIndex(WPARAM value) { return static_cast<intptr_t>(value); }

// A null pointer reads as empty text. The result is a copy, so it does not depend on the sender's
// buffer afterwards.
std::string TextOf(LPARAM value) { return value != 0 ? std::string(reinterpret_cast<const char*>(value)) : ""; }

short LowSigned(LPARAM value) { return static_cast<short>(LOWORD(static_cast<uintptr_t>(value))); }
// The words are signed because a captured mouse can be left of or above the window: a high word of
// 0xFFF6 is y = -10, not 65526.
short HighSigned(LPARAM value) { return static_cast<short>(HIWORD(static_cast<uintptr_t>(value))); }

// The point is relative to the window's own corner, and the right and bottom edges lie outside: a
// control 80 wide takes x from 0 to 79.
bool InClient(const WindowRecord& w, LPARAM point) {
  const LONG x = LowSigned(point);
  const LONG y = HighSigned(point);
  return x >= 0 && y >= 0 && x < w.rect.right - w.rect.left && y < w.rect.bottom - w.rect.top;
}

// ---------------------------------------------------------------------------
// Buttons

DWORD ButtonType(const WindowRecord& w) { return w.style & BS_TYPEMASK; }

// Tells which button types keep a check state. For the others BM_GETCHECK answers unchecked and
// BM_SETCHECK changes nothing.
bool Checkable(const WindowRecord& w) {
  switch (ButtonType(w)) {
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON:
    case 0x5:  // three-state
    case 0x6: return true;
    default: return false;
  }
}

bool IsRadio(const WindowRecord& w) { return ButtonType(w) == BS_RADIOBUTTON || ButtonType(w) == BS_AUTORADIOBUTTON; }

// The siblings of a control's group: from the nearest one with WS_GROUP at or before it up to
// the next one with WS_GROUP.
std::vector<HWND> GroupOf(const WindowRecord& w) {
  std::shared_ptr<WindowRecord> parent = FindWindowRecord(w.parent);
  // Without a parent record, or when the parent does not list the window, the group is the window
  // alone.
  if (!parent) return {w.hwnd};
  const std::vector<HWND>& siblings = parent->children;
  auto self = std::find(siblings.begin(), siblings.end(), w.hwnd);
  if (self == siblings.end()) return {w.hwnd};
  auto first = self;
  // The test comes before the step back, so a control that has WS_GROUP itself starts its own
  // group. With no WS_GROUP found, the group reaches back to the first sibling.
  while (first != siblings.begin()) {
    std::shared_ptr<WindowRecord> s = FindWindowRecord(*first);
    if (s && (s->style & WS_GROUP) != 0) break;
    --first;
  }
  // Starts one past the control, so its own WS_GROUP does not end the group. With A (group), B, C
  // (group) and D, B gives A and B, while C gives C and D.
  auto last = self + 1;
  while (last != siblings.end()) {
    std::shared_ptr<WindowRecord> s = FindWindowRecord(*last);
    if (s && (s->style & WS_GROUP) != 0) break;
    ++last;
  }
  return std::vector<HWND>(first, last);
}

void SetCheck(WindowRecord& w, UINT check) {
  if (w.check == check) return;
  w.check = check;
  NotifyViewChanged();
}

// ---------------------------------------------------------------------------
// Edits

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Cuts a byte offset to the text's length and moves one that falls inside a UTF-8 character back
// to its first byte. In a text of the two bytes C3 A9, offset 1 becomes 0, while 0 and 2 stay.
size_t SnapBack(const std::string& text, size_t position) {
  position = std::min(position, text.size());
  while (position > 0 && position < text.size() && IsContinuation(text[position])) --position;
  return position;
}

// Steps back one byte and then over continuation bytes, which ends at the first byte of the
// character before.
size_t PreviousCharacter(const std::string& text, size_t position) {
  if (position == 0) return 0;
  --position;
  while (position > 0 && IsContinuation(text[position])) --position;
  return position;
}

// Passes the first byte and then the continuation bytes after it; at or past the end it answers
// the text's size.
size_t NextCharacter(const std::string& text, size_t position) {
  if (position >= text.size()) return text.size();
  ++position;
  while (position < text.size() && IsContinuation(text[position])) ++position;
  return position;
}

// Picks one to four bytes by the size of the code point. U+20AC takes three: E0 | 2 = E2, 80 | 02
// = 82, 80 | 2C = AC. Nothing here checks the upper end; TypeCharacter turns away values above
// 10FFFF first.
std::string Utf8Of(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// The caret can lie on either side of the anchor, so code that needs the selected byte range takes
// it from these two. Equal ends mean that nothing is selected.
size_t SelectionLow(const WindowRecord& w) { return std::min(w.anchor, w.caret); }
size_t SelectionHigh(const WindowRecord& w) { return std::max(w.anchor, w.caret); }

// Replaces the selection with text cut to the edit's limit; the caret follows the insertion.
// False when nothing would change.
bool ReplaceSelection(WindowRecord& w, std::string_view insert) {
  const size_t low = SelectionLow(w);
  const size_t high = SelectionHigh(w);
  const size_t kept = w.text.size() - (high - low);
  // Only text outside the selection counts against the limit: 8 bytes with 3 selected and a limit
  // of 10 keep 5 and leave room for 5. The comparison prevents an unsigned wrap when the limit was
  // set below the length of the text already there.
  const size_t room = w.limit > kept ? w.limit - kept : 0;
  insert = insert.substr(0, Utf8Prefix(insert, room));
  // An empty insertion still goes on when something is selected, since that is how the delete keys
  // remove text.
  if (low == high && insert.empty()) return false;
  w.text.replace(low, high - low, insert);
  w.anchor = w.caret = low + insert.size();
  NotifyViewChanged();
  return true;
}

// Backspace and ordinary characters both end in ReplaceSelection, and the parent hears EN_CHANGE
// only when that reports a change. A character turned away by ES_NUMBER or by the limit is added
// to refusedCharacters instead.
void TypeCharacter(const std::shared_ptr<WindowRecord>& w, char32_t c) {
  if ((w->style & ES_READONLY) != 0) return;
  if (c == VK_BACK) {
    // With nothing selected, the character before the caret is selected first, so one replacement
    // by empty text serves both cases. At the start of the text there is nothing to remove.
    if (w->anchor == w->caret) {
      if (w->caret == 0) return;
      w->anchor = PreviousCharacter(w->text, w->caret);
    }
    if (ReplaceSelection(*w, "")) NotifyParent(*w, EN_CHANGE);
    return;
  }
  if (c < 0x20 || c == 0x7F || c > 0x10FFFF) return;  // control characters type nothing here
  const std::string typed = Utf8Of(c);
  if ((w->style & ES_NUMBER) != 0 && (c < '0' || c > '9')) {
    w->refusedCharacters += typed;
    return;
  }
  // A character is refused whole when its bytes do not fit: with one byte of room, a two-byte
  // character is not typed. The test has to come before ReplaceSelection, which would cut the text
  // to the limit without recording it.
  if (w->text.size() - (SelectionHigh(*w) - SelectionLow(*w)) + typed.size() > w->limit) {
    w->refusedCharacters += typed;
    return;
  }
  if (ReplaceSelection(*w, typed)) NotifyParent(*w, EN_CHANGE);
}

// Delete removes text as backspace does, but forward. The movement keys set the caret and leave
// the switch, after which the anchor joins it and the selection is gone; up and down return early
// and keep the selection.
void EditKey(const std::shared_ptr<WindowRecord>& w, UINT key) {
  switch (key) {
    case VK_DELETE:
      if ((w->style & ES_READONLY) != 0) return;
      if (w->anchor == w->caret) {
        if (w->caret >= w->text.size()) return;
        w->anchor = NextCharacter(w->text, w->caret);
      }
      if (ReplaceSelection(*w, "")) NotifyParent(*w, EN_CHANGE);
      return;
    // With a selection, left and right collapse it to its low or high end; without one they move
    // the caret by a character.
    case VK_LEFT: w->caret = w->anchor != w->caret ? SelectionLow(*w) : PreviousCharacter(w->text, w->caret); break;
    case VK_RIGHT: w->caret = w->anchor != w->caret ? SelectionHigh(*w) : NextCharacter(w->text, w->caret); break;
    case VK_HOME: w->caret = 0; break;
    case VK_END: w->caret = w->text.size(); break;
    case VK_UP:
    case VK_DOWN: {
      std::shared_ptr<WindowRecord> updown = ArrowKeyUpDownFor(*w);
      if (updown) StepUpDown(updown, key == VK_UP ? 1 : -1);
      return;
    }
    default: return;
  }
  w->anchor = w->caret;
  NotifyViewChanged();
}

// ---------------------------------------------------------------------------
// Up-down controls

int RangeLow(const WindowRecord& w) { return std::min(w.lower, w.upper); }
// The lower limit may be the greater number, so range checks use these sorted ends and not the two
// fields directly.
int RangeHigh(const WindowRecord& w) { return std::max(w.lower, w.upper); }

// The magnitude is taken in long long because negating the smallest int would overflow. Separators
// go in from the right, so an insertion does not shift the places still to come: 1234567 becomes
// 1234,567 and then 1,234,567. The sign is added last, so it is not counted as a digit.
std::string FormatPosition(int value, bool thousands) {
  std::string digits = std::to_string(value < 0 ? -static_cast<long long>(value) : static_cast<long long>(value));
  if (thousands) {
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<size_t>(i), ",");
  }
  return value < 0 ? "-" + digits : digits;
}

// Without a buddy and this style the position stands on its own: WriteBuddy writes nothing and
// ReadBuddy leaves the position as it is.
bool HasBuddyInt(const WindowRecord& w) { return w.buddy != nullptr && (w.style & UDS_SETBUDDYINT) != 0; }

void WriteBuddy(const WindowRecord& w) {
  if (!HasBuddyInt(w)) return;
  SetWindowTextA(w.buddy, FormatPosition(w.position, (w.style & UDS_NOTHOUSANDS) == 0).c_str());
}

std::string BuddyText(const WindowRecord& w) {
  const int length = GetWindowTextLengthA(w.buddy);
  // The extra byte is for the terminating zero; the string is then cut to the count that was
  // really copied.
  std::string text(static_cast<size_t>(std::max(length, 0)) + 1, '\0');
  text.resize(static_cast<size_t>(GetWindowTextA(w.buddy, text.data(), static_cast<int>(text.size()))));
  return text;
}

// The buddy's number becomes the position when it is one within the range.
bool ReadBuddy(WindowRecord& w) {
  if (!HasBuddyInt(w)) return true;
  std::string text = BuddyText(w);
  // Takes out the separators that FormatPosition writes, so 1,234 reads as 1234. Leading spaces
  // are passed over below, but a space after the digits makes the reading fail.
  text.erase(std::remove(text.begin(), text.end(), ','), text.end());
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  const bool negative = i < text.size() && text[i] == '-';
  if (negative) ++i;
  // Empty text or a lone minus sign is no number. As with the failures below, the position keeps
  // its old value.
  if (i >= text.size()) return false;
  long long value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
    // Tested after each digit, so a long run of digits is refused before the long long can
    // overflow.
    if (value > 0x7FFFFFFFLL) return false;
  }
  if (negative) value = -value;
  // A number outside the range is refused here, whereas SetPosition clamps it.
  if (value < RangeLow(w) || value > RangeHigh(w)) return false;
  if (w.position != static_cast<int>(value)) {
    w.position = static_cast<int>(value);
    NotifyViewChanged();
  }
  return true;
}

// Answers the previous position, which the set-position messages return. The buddy is written even
// when the position stays the same, which replaces whatever text had been typed there.
int SetPosition(WindowRecord& w, int value) {
  value = std::clamp(value, RangeLow(w), RangeHigh(w));
  const int previous = w.position;
  w.position = value;
  if (previous != value) NotifyViewChanged();
  WriteBuddy(w);
  return previous;
}

// A buddy at the control's side gives up the control's width to it.
void AttachBuddy(WindowRecord& w) {
  if ((w.style & (UDS_ALIGNRIGHT | UDS_ALIGNLEFT)) == 0) return;
  std::shared_ptr<WindowRecord> buddy = FindWindowRecord(w.buddy);
  // The control's new rectangle is built from the buddy's, so both must be children of the same
  // parent.
  if (!buddy || buddy->parent != w.parent) return;
  LONG width = w.rect.right - w.rect.left;
  if (width <= 0) width = 16;
  RECT& b = buddy->rect;
  if ((w.style & UDS_ALIGNRIGHT) != 0) {
    // A buddy from 10 to 100 and a width of 16 give a buddy from 10 to 84 and the control from 84
    // to 100. A buddy narrower than the control shrinks to zero width but does not turn inside
    // out.
    b.right = std::max(b.left, b.right - width);
    w.rect = {b.right, b.top, b.right + width, b.bottom};
  } else {
    // The same numbers on the left side give the control 10 to 26 and the buddy 26 to 100.
    b.left = std::min(b.right, b.left + width);
    w.rect = {b.left - width, b.top, b.left, b.bottom};
  }
  NotifyViewChanged();
}

// ---------------------------------------------------------------------------
// Lists

LRESULT InsertItem(WindowRecord& w, intptr_t index, LPARAM text, LRESULT error) {
  const intptr_t count = static_cast<intptr_t>(w.items.size());
  // An index of -1 appends; an index equal to the count does the same, and anything beyond that is
  // an error.
  if (index == -1) index = count;
  if (index < 0 || index > count) return error;
  try {
    w.items.insert(w.items.begin() + index, TextOf(text));
  } catch (const std::bad_alloc&) {
    return error == LB_ERR ? LB_ERRSPACE : CB_ERRSPACE;
  }
  // An item put at or before the selected one moves it down, so the same item stays selected.
  // Having no selection is -1, which is below every index that gets this far.
  if (w.selection >= index) ++w.selection;
  NotifyViewChanged();
  return index;
}

// Answers the number of items left. Deleting the selected item clears the selection, and deleting
// one before it moves the index down, so the selection remains -1 or a valid index.
LRESULT DeleteItem(WindowRecord& w, intptr_t index, LRESULT error) {
  if (index < 0 || index >= static_cast<intptr_t>(w.items.size())) return error;
  w.items.erase(w.items.begin() + index);
  if (w.selection == index) {
    w.selection = -1;
  } else if (w.selection > index) {
    --w.selection;
  }
  NotifyViewChanged();
  return static_cast<LRESULT>(w.items.size());
}

// Answers the length without the terminating zero, which a buffer must have room for as well. A
// null buffer gets the length alone.
LRESULT ItemText(const WindowRecord& w, intptr_t index, LPARAM buffer, LRESULT error) {
  if (index < 0 || index >= static_cast<intptr_t>(w.items.size())) return error;
  const std::string& item = w.items[static_cast<size_t>(index)];
  // The platform's list texts have no buffer size: the caller sized it by the text length.
  if (buffer != 0) {
    char* out = reinterpret_cast<char*>(buffer);
    item.copy(out, item.size());
    out[item.size()] = '\0';
  }
  return static_cast<LRESULT>(item.size());
}

LRESULT ItemTextLength(const WindowRecord& w, intptr_t index, LRESULT error) {
  if (index < 0 || index >= static_cast<intptr_t>(w.items.size())) return error;
  return static_cast<LRESULT>(w.items[static_cast<size_t>(index)].size());
}

void ClearItems(WindowRecord& w) {
  w.items.clear();
  w.selection = -1;
  NotifyViewChanged();
}

void Select(WindowRecord& w, int index) {
  if (w.selection == index) return;
  w.selection = index;
  NotifyViewChanged();
}

}  // namespace

// ---------------------------------------------------------------------------
// What users do

void ClickButton(const std::shared_ptr<WindowRecord>& button) {
  // The check state changes before BN_CLICKED goes out, so a parent that asks for it while
  // handling the message gets the new one. A group box sends nothing; types without a case here,
  // such as BS_CHECKBOX, notify but keep their state.
  switch (ButtonType(*button)) {
    case BS_GROUPBOX: return;
    case BS_AUTOCHECKBOX: SetCheck(*button, button->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED); break;
    // Cycles through the three states: 0, 1, 2 and back to 0.
    case 0x6: SetCheck(*button, (button->check + 1) % 3); break;
    case BS_AUTORADIOBUTTON:
      SetCheck(*button, BST_CHECKED);
      for (HWND sibling : GroupOf(*button)) {
        std::shared_ptr<WindowRecord> s = FindWindowRecord(sibling);
        // Other kinds of sibling inside the group, such as labels and check boxes, are passed
        // over.
        if (s && s != button && s->kind == WindowKind::Button && ButtonType(*s) == BS_AUTORADIOBUTTON) {
          SetCheck(*s, BST_UNCHECKED);
        }
      }
      break;
    default: break;
  }
  NotifyParent(*button, BN_CLICKED);
}

bool ChooseItemAsUser(const std::shared_ptr<WindowRecord>& control, int index) {
  // The arrow keys of the list and combo boxes pass the selection plus or minus one unchecked, so
  // this test is what stops them at both ends. With nothing selected, down gives index 0 and up
  // gives -2, which is refused.
  if (index < 0 || index >= static_cast<int>(control->items.size())) return false;
  switch (control->kind) {
    case WindowKind::ListBox:
      Select(*control, index);
      if ((control->style & LBS_NOTIFY) != 0) NotifyParent(*control, LBN_SELCHANGE);
      return true;
    case WindowKind::ComboBox:
      Select(*control, index);
      NotifyParent(*control, CBN_SELCHANGE);
      return true;
    case WindowKind::Tab: {
      // A tab notifies only when the selection really changes, while the two lists above notify
      // even when the same item is chosen again.
      if (control->selection == index) return true;
      Select(*control, index);
      // The header may live on the stack because SendMessageA returns only after the parent has
      // handled the message.
      NMHDR header = {control->hwnd, static_cast<UINT_PTR>(control->id), TCN_SELCHANGE};
      if (control->parent != nullptr) {
        SendMessageA(control->parent, WM_NOTIFY, static_cast<WPARAM>(control->id), reinterpret_cast<LPARAM>(&header));
      }
      return true;
    }
    default: return false;
  }
}

void StepUpDown(const std::shared_ptr<WindowRecord>& updown, int delta) {
  // A number typed into the buddy becomes the starting point; when the text is not a valid one,
  // the step starts from the last position.
  ReadBuddy(*updown);
  if (updown->upper < updown->lower) delta = -delta;  // "up" runs toward the upper end
  // The wider type keeps a step at the end of the int range from overflowing before the range
  // test.
  long long next = static_cast<long long>(updown->position) + delta;
  const int low = RangeLow(*updown);
  const int high = RangeHigh(*updown);
  if (next < low || next > high) {
    // With a range of 0 to 10 and the position at 10, a step up gives 11: UDS_WRAP turns it into
    // 0, and without that style it is clamped back to 10 and counts as no move.
    if ((updown->style & UDS_WRAP) != 0) {
      next = next < low ? high : low;
    } else {
      next = std::clamp<long long>(next, low, high);
    }
  }
  const bool moved = next != updown->position;
  if (moved) {
    updown->position = static_cast<int>(next);
    NotifyViewChanged();
  }
  // Even without a move, text that differs from the formatted position is put right, for example
  // after letters were typed. Comparing first spares an edit buddy a needless text change and the
  // EN_CHANGE that goes with it.
  if (HasBuddyInt(*updown) &&
      (moved || BuddyText(*updown) != FormatPosition(updown->position, (updown->style & UDS_NOTHOUSANDS) == 0))) {
    WriteBuddy(*updown);
  }
  // The parent is told last, when the position and the buddy's text already agree. The message
  // carries only the low 16 bits of the position; UDM_GETPOS32 gives all of it.
  if (moved && updown->parent != nullptr) {
    SendMessageA(updown->parent, (updown->style & UDS_HORZ) != 0 ? 0x0114 /* WM_HSCROLL */ : WM_VSCROLL,
                 MAKEWPARAM(SB_THUMBPOSITION, static_cast<WORD>(updown->position)),
                 reinterpret_cast<LPARAM>(updown->hwnd));
  }
}

// Looks among the buddy's siblings for an up-down control attached to it that has UDS_ARROWKEYS;
// the first in the parent's order is taken. EditKey uses it to let the arrow keys in an edit step
// the number.
std::shared_ptr<WindowRecord> ArrowKeyUpDownFor(const WindowRecord& buddy) {
  std::shared_ptr<WindowRecord> parent = FindWindowRecord(buddy.parent);
  if (!parent) return nullptr;
  for (HWND sibling : parent->children) {
    std::shared_ptr<WindowRecord> s = FindWindowRecord(sibling);
    if (s && s->kind == WindowKind::UpDown && s->buddy == buddy.hwnd && (s->style & UDS_ARROWKEYS) != 0) return s;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Window procedures

LRESULT ButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // This shared pointer keeps the record alive until the procedure returns, even if the parent
  // destroys the window while it handles a notification. The other procedures here do the same.
  std::shared_ptr<WindowRecord> w = OwnedWindow(hwnd);
  if (!w) return 0;
  const bool groupBox = ButtonType(*w) == BS_GROUPBOX;
  switch (msg) {
    case WM_CREATE: return 0;
    case BM_GETCHECK: return Checkable(*w) ? w->check : BST_UNCHECKED;
    case BM_SETCHECK:
      // A radio button takes any nonzero value as checked, while the other types store the value
      // as given, so a third state can be set. The parent is not notified, unlike with a click.
      if (Checkable(*w))
        SetCheck(*w, IsRadio(*w) ? (wParam != 0 ? BST_CHECKED : BST_UNCHECKED) : static_cast<UINT>(wParam));
      return 0;
    case BM_CLICK:
      // As a press and release of the mouse on it.
      if (groupBox || (w->style & WS_DISABLED) != 0) return 0;
      SetFocus(hwnd);
      ClickButton(w);
      return 0;
    case WM_LBUTTONDOWN:
      if (groupBox) return 0;
      w->pressed = true;
      // Capture brings the release here even when the mouse has left the button, so the pressed
      // flag gets cleared.
      SetCapture(hwnd);
      SetFocus(hwnd);
      return 0;
    case WM_LBUTTONUP: {
      // The flag is read and cleared before anything that can send messages. A click needs both a
      // press that began here and a release inside the button; dragging off before letting go
      // cancels it.
      const bool wasPressed = w->pressed;
      w->pressed = false;
      if (GetCapture() == hwnd) ReleaseCapture();
      if (wasPressed && InClient(*w, lParam)) ClickButton(w);
      return 0;
    }
    case WM_KEYDOWN:
      if (wParam == VK_SPACE && !groupBox) ClickButton(w);
      return 0;
    case WM_SETFOCUS:
      if ((w->style & BS_NOTIFY) != 0) NotifyParent(*w, BN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      if ((w->style & BS_NOTIFY) != 0) NotifyParent(*w, BN_KILLFOCUS);
      return 0;
    default: return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
}

LRESULT EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<WindowRecord> w = OwnedWindow(hwnd);
  if (!w) return 0;
  switch (msg) {
    case WM_CREATE: w->anchor = w->caret = 0; return 0;
    // The copy is made before the assignment, so when memory runs out the old text stays. The
    // limit is not applied here; it governs changes that go through ReplaceSelection.
    case WM_SETTEXT: try { w->text = TextOf(lParam);
      } catch (const std::bad_alloc&) {
        return FALSE;
      }
      w->anchor = w->caret = 0;
      NotifyViewChanged();
      NotifyParent(*w, EN_CHANGE);
      return TRUE;
    case EM_GETSEL: {
      const DWORD start = static_cast<DWORD>(SelectionLow(*w));
      const DWORD end = static_cast<DWORD>(SelectionHigh(*w));
      if (wParam != 0) *reinterpret_cast<DWORD*>(wParam) = start;
      if (lParam != 0) *reinterpret_cast<DWORD*>(lParam) = end;
      // Each end has 16 bits in the answer, so larger offsets give -1 and must be fetched through
      // the two pointers.
      return start > 0xFFFF || end > 0xFFFF ? -1 : MAKELONG(static_cast<WORD>(start), static_cast<WORD>(end));
    }
    case EM_SETSEL: {
      // Going through 32 bits recognises -1 whether or not the sender extended it to 64. A start
      // of -1 drops the selection and keeps the caret; 0 and -1 select the whole text with the
      // caret at its end.
      const long long start = static_cast<int32_t>(static_cast<uint32_t>(wParam));
      const long long end = static_cast<int32_t>(static_cast<uint32_t>(lParam));
      if (start == -1) {
        w->anchor = w->caret;
      } else {
        const size_t length = w->text.size();
        w->anchor = SnapBack(w->text, start < 0 ? length : std::min<size_t>(static_cast<size_t>(start), length));
        w->caret = SnapBack(w->text, end < 0 ? length : std::min<size_t>(static_cast<size_t>(end), length));
      }
      NotifyViewChanged();
      return 0;
    }
    case EM_REPLACESEL:
      if (ReplaceSelection(*w, TextOf(lParam))) NotifyParent(*w, EN_CHANGE);
      return 0;
    // Zero asks for the largest limit. Text already longer than a new limit is not cut.
    case EM_LIMITTEXT: w->limit = wParam != 0 ? static_cast<size_t>(wParam) : 0x7FFFFFFE; return 0;
    case EM_GETLIMITTEXT: return static_cast<LRESULT>(w->limit);
    case WM_CHAR: TypeCharacter(w, static_cast<char32_t>(wParam)); return 0;
    case WM_KEYDOWN: EditKey(w, static_cast<UINT>(wParam)); return 0;
    case WM_PASTE:
      // Whatever the styles: a paste is not typing.
      if ((w->style & ES_READONLY) == 0 && ReplaceSelection(*w, ClipboardText())) NotifyParent(*w, EN_CHANGE);
      return 0;
    case WM_LBUTTONDOWN: SetFocus(hwnd); return 0;
    case WM_SETFOCUS: NotifyParent(*w, EN_SETFOCUS); return 0;
    case WM_KILLFOCUS: NotifyParent(*w, EN_KILLFOCUS); return 0;
    default: return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
}

LRESULT StaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<WindowRecord> w = OwnedWindow(hwnd);
  if (!w) return 0;
  switch (msg) {
    case WM_CREATE:
      // An icon static names its resource in its text: #101 loads icon 101. Only numbers from 1 to
      // 65535 are taken, since the identifier has to fit in a word.
      if ((w->style & SS_TYPEMASK) == SS_ICON && w->text.size() > 1 && w->text[0] == '#') {
        const long id = std::strtol(w->text.c_str() + 1, nullptr, 10);
        if (id > 0 && id <= 0xFFFF) w->icon = LoadIconA(w->instance, MAKEINTRESOURCEA(static_cast<WORD>(id)));
      }
      return 0;
    case STM_SETICON: {
      HICON previous = w->icon;
      w->icon = reinterpret_cast<HICON>(wParam);
      NotifyViewChanged();
      return reinterpret_cast<LRESULT>(previous);
    }
    case STM_GETICON: return reinterpret_cast<LRESULT>(w->icon);
    case WM_LBUTTONDOWN:
      if ((w->style & SS_NOTIFY) != 0) NotifyParent(*w, STN_CLICKED);
      return 0;
    default: return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
}

LRESULT ListBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<WindowRecord> w = OwnedWindow(hwnd);
  if (!w) return 0;
  const intptr_t index = SignedIndex(wParam);
  switch (msg) {
    case LB_ADDSTRING: return InsertItem(*w, -1, lParam, LB_ERR);
    case LB_INSERTSTRING: return InsertItem(*w, index, lParam, LB_ERR);
    case LB_DELETESTRING: return DeleteItem(*w, index, LB_ERR);
    case LB_RESETCONTENT: ClearItems(*w); return LB_OKAY;
    case LB_SETCURSEL:
      // -1 takes the selection away and still answers LB_ERR; an index past the end fails.
      if (index == -1) {
        Select(*w, -1);
        return LB_ERR;
      }
      if (index < 0 || index >= static_cast<intptr_t>(w->items.size())) return LB_ERR;
      Select(*w, static_cast<int>(index));
      return index;
    case LB_GETCURSEL: return w->selection;
    case LB_GETTEXT: return ItemText(*w, index, lParam, LB_ERR);
    case LB_GETTEXTLEN: return ItemTextLength(*w, index, LB_ERR);
    case LB_GETCOUNT: return static_cast<LRESULT>(w->items.size());
    case WM_LBUTTONDOWN: SetFocus(hwnd); return 0;
    case WM_KEYDOWN:
      if (wParam == VK_UP || wParam == VK_DOWN) ChooseItemAsUser(w, w->selection + (wParam == VK_UP ? -1 : 1));
      return 0;
    default: return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
}

LRESULT ComboBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<WindowRecord> w = OwnedWindow(hwnd);
  if (!w) return 0;
  const intptr_t index = SignedIndex(wParam);
  const bool dropDownList = (w->style & 0x3) == CBS_DROPDOWNLIST;
  switch (msg) {
    case CB_ADDSTRING: return InsertItem(*w, -1, lParam, CB_ERR);
    case CB_INSERTSTRING: return InsertItem(*w, index, lParam, CB_ERR);
    case CB_DELETESTRING: return DeleteItem(*w, index, CB_ERR);
    case CB_RESETCONTENT: ClearItems(*w); return CB_OKAY;
    case CB_SETCURSEL:
      // -1 or an index past the end clears the selection and answers CB_ERR.
      if (index < 0 || index >= static_cast<intptr_t>(w->items.size())) {
        Select(*w, -1);
        return CB_ERR;
      }
      Select(*w, static_cast<int>(index));
      return index;
    case CB_GETCURSEL: return w->selection;
    case CB_GETLBTEXT: return ItemText(*w, index, lParam, CB_ERR);
    case CB_GETLBTEXTLEN: return ItemTextLength(*w, index, CB_ERR);
    case CB_GETCOUNT: return static_cast<LRESULT>(w->items.size());
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH: {
      if (!dropDownList) return DefWindowProcA(hwnd, msg, wParam, lParam);
      // A drop-down list has no text of its own, so it shows the selected item, or nothing when
      // the selection is -1.
      const std::string shown = w->selection >= 0 ? w->items[static_cast<size_t>(w->selection)] : "";
      if (msg == WM_GETTEXTLENGTH) return static_cast<LRESULT>(shown.size());
      return CopyTextOut(shown, reinterpret_cast<char*>(lParam), static_cast<int>(wParam));
    }
    case WM_SETTEXT: {
      if (!dropDownList) return DefWindowProcA(hwnd, msg, wParam, lParam);
      // A drop-down list shows only its items: the text selects the item that holds it.
      const std::string text = TextOf(lParam);
      auto it = std::find(w->items.begin(), w->items.end(), text);
      // Text that matches no item leaves the selection as it was.
      if (it == w->items.end()) return CB_ERR;
      Select(*w, static_cast<int>(it - w->items.begin()));
      return TRUE;
    }
    case WM_LBUTTONDOWN: SetFocus(hwnd); return 0;
    case WM_KEYDOWN:
      if (wParam == VK_UP || wParam == VK_DOWN) ChooseItemAsUser(w, w->selection + (wParam == VK_UP ? -1 : 1));
      return 0;
    default: return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
}

LRESULT UpDownProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<WindowRecord> w = OwnedWindow(hwnd);
  if (!w) return 0;
  switch (msg) {
    case WM_CREATE:
      if ((w->style & UDS_AUTOBUDDY) != 0) {
        std::shared_ptr<WindowRecord> parent = FindWindowRecord(w->parent);
        if (parent) {
          // The automatic buddy is the sibling created just before this control in the parent's
          // list; a first child finds none.
          auto self = std::find(parent->children.begin(), parent->children.end(), hwnd);
          if (self != parent->children.begin() && self != parent->children.end()) w->buddy = *(self - 1);
        }
        AttachBuddy(*w);
      }
      return 0;
    case UDM_SETRANGE:
      // The upper limit is in the low word and the lower limit in the high word, both signed. The
      // position is left alone here; the next set or step brings it into the new range.
      w->upper = LowSigned(lParam);
      w->lower = HighSigned(lParam);
      NotifyViewChanged();
      return 0;
    case UDM_GETRANGE: return MAKELONG(static_cast<WORD>(w->upper), static_cast<WORD>(w->lower));
    case UDM_SETRANGE32:
      w->lower = static_cast<int>(static_cast<intptr_t>(wParam));
      w->upper = static_cast<int>(lParam);
      NotifyViewChanged();
      return 0;
    case UDM_GETRANGE32:
      if (wParam != 0) *reinterpret_cast<int*>(wParam) = w->lower;
      if (lParam != 0) *reinterpret_cast<int*>(lParam) = w->upper;
      return 0;
    // The old position is returned as an unsigned word, so -1 comes back as 65535.
    case UDM_SETPOS: return static_cast<WORD>(SetPosition(*w, LowSigned(lParam)));
    case UDM_SETPOS32: return SetPosition(*w, static_cast<int>(lParam));
    case UDM_GETPOS: {
      // The buddy has to be read before the position is answered, as the reading can change it. A
      // high word of 1 tells that the buddy's text was no valid number and that the position is
      // the last good one.
      const bool ok = ReadBuddy(*w);
      return MAKELONG(static_cast<WORD>(w->position), ok ? 0 : 1);
    }
    case UDM_GETPOS32: {
      const bool ok = ReadBuddy(*w);
      if (lParam != 0) *reinterpret_cast<BOOL*>(lParam) = ok ? FALSE : TRUE;
      return w->position;
    }
    case UDM_SETBUDDY: {
      HWND previous = w->buddy;
      w->buddy = reinterpret_cast<HWND>(wParam);
      AttachBuddy(*w);
      NotifyViewChanged();
      return reinterpret_cast<LRESULT>(previous);
    }
    case UDM_GETBUDDY: return reinterpret_cast<LRESULT>(w->buddy);
    case WM_LBUTTONDOWN:
      // The upper half is the up arrow.
      StepUpDown(w, HighSigned(lParam) < (w->rect.bottom - w->rect.top) / 2 ? 1 : -1);
      return 0;
    case WM_KEYDOWN:
      if (wParam == VK_UP || wParam == VK_DOWN) StepUpDown(w, wParam == VK_UP ? 1 : -1);
      return 0;
    default: return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
}

LRESULT TabProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<WindowRecord> w = OwnedWindow(hwnd);
  if (!w) return 0;
  const intptr_t index = SignedIndex(wParam);
  switch (msg) {
    case TCM_INSERTITEMA: {
      const auto* item = reinterpret_cast<const TCITEMA*>(lParam);
      const std::string title =
          item != nullptr && (item->mask & TCIF_TEXT) != 0 && item->pszText != nullptr ? item->pszText : "";
      // An index outside the list is moved to the nearest end and is not refused, so the answer
      // can differ from the index asked for.
      const intptr_t at = std::clamp<intptr_t>(index, 0, static_cast<intptr_t>(w->items.size()));
      try {
        w->items.insert(w->items.begin() + at, title);
      } catch (const std::bad_alloc&) {
        return -1;
      }
      // The first tab put into an empty control becomes the selected one. Later, a tab inserted at
      // or before the selection moves it up by one, so the same tab stays selected.
      if (w->selection < 0) {
        w->selection = 0;
      } else if (w->selection >= at) {
        ++w->selection;
      }
      NotifyViewChanged();
      return at;
    }
    case TCM_GETITEMCOUNT: return static_cast<LRESULT>(w->items.size());
    case TCM_GETCURSEL: return w->selection;
    case TCM_SETCURSEL: {
      if (index < 0 || index >= static_cast<intptr_t>(w->items.size())) return -1;
      // Answers the tab selected before. No TCN_SELCHANGE goes out; that comes only from
      // ChooseItemAsUser.
      const int previous = w->selection;
      Select(*w, static_cast<int>(index));
      return previous;
    }
    case TCM_DELETEALLITEMS: ClearItems(*w); return TRUE;
    default: return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
}
