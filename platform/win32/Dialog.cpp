/*
 * Builds dialogs from templates, runs their window procedure and gives programs access to controls
 * by identifier. Creation turns the template's rectangles into pixels, makes the dialog and then
 * its controls, and sends WM_INITDIALOG before anything is shown. DefDlgProcA then offers each
 * message to the dialog procedure kept in the window record and falls back to default handling
 * when that declines. The item helpers find a control through GetDlgItem and then send it a
 * message or read or set its text.
 */
#include "platform/win32/Dialog.h"

#include <climits>
#include <string>

#include "platform/win32/WinError.h"
#include "platform/win32/WindowRecord.h"

namespace {

// Converts the two corners, not the size, so callers take the width and height as differences of
// the mapped edges.
RECT MappedRect(short x, short y, short cx, short cy) {
  RECT rect = {x, y, x + cx, y + cy};
  MapDialogRect(nullptr, &rect);
  return rect;
}

// Messages whose answer is what the dialog procedure returns, not DWLP_MSGRESULT.
bool AnswersDirectly(UINT msg) {
  switch (msg) {
    case WM_CTLCOLORSTATIC:
    case WM_INITDIALOG:
    case 0x0037:  // WM_QUERYDRAGICON
    case 0x0039:  // WM_COMPAREITEM
    case 0x002E:  // WM_VKEYTOITEM
    case 0x002F:  // WM_CHARTOITEM
      return true;
    default: return false;
  }
}

// Allocates one character more than the length because GetWindowTextA also writes a terminator,
// then shrinks to the count it copied: a three-character text uses a buffer of 4 and ends with
// size 3. A length of zero or less still gives a valid buffer of 1.
std::string ControlText(HWND control) {
  const int length = GetWindowTextLengthA(control);
  std::string text(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
  text.resize(static_cast<size_t>(GetWindowTextA(control, text.data(), static_cast<int>(text.size()))));
  return text;
}

}  // namespace

HWND CreateDialogIndirectParamA(HINSTANCE hInstance, const DialogTemplate* lpTemplate, HWND hWndParent,
                                DLGPROC lpDialogFunc, LPARAM dwInitParam) {
  if (lpTemplate == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const DialogTemplate& t = *lpTemplate;
  const RECT r = MappedRect(t.x, t.y, t.cx, t.cy);
  const bool visible = (t.style & WS_VISIBLE) != 0;
  // WS_VISIBLE is held back so that the dialog appears only once its controls exist and
  // WM_INITDIALOG has been answered.
  HWND dialog = CreateWindowExA(t.exStyle, WC_DIALOG, t.caption, t.style & ~WS_VISIBLE, r.left, r.top, r.right - r.left,
                                r.bottom - r.top, hWndParent, nullptr, hInstance, nullptr);
  if (dialog == nullptr) return nullptr;
  std::shared_ptr<WindowRecord> record = OwnedWindow(dialog);
  // Until this assignment DefDlgProcA finds no procedure and uses default handling. It comes
  // before the loop so that messages caused by creating controls already reach the procedure.
  record->dlgProc = lpDialogFunc;
  HWND firstTabStop = nullptr;
  for (UINT i = 0; t.items != nullptr && i < t.itemCount; ++i) {
    const DialogItemTemplate& item = t.items[i];
    const RECT ir = MappedRect(item.x, item.y, item.cx, item.cy);
    HWND control = CreateWindowExA(item.exStyle, item.className, item.text, item.style | WS_CHILD, ir.left, ir.top,
                                   ir.right - ir.left, ir.bottom - ir.top, dialog,
                                   reinterpret_cast<HMENU>(static_cast<uintptr_t>(item.id)), hInstance, nullptr);
    if (control == nullptr) {
      // The error is saved first because DestroyWindow may overwrite it. Destroying the dialog
      // also takes down the controls made so far.
      const DWORD error = GetLastError();
      DestroyWindow(dialog);
      SetLastError(error);
      return nullptr;
    }
    // A control that the template disables is passed over, since it could not take the focus.
    if (firstTabStop == nullptr && (item.style & WS_TABSTOP) != 0 && (item.style & WS_DISABLED) == 0) {
      firstTabStop = control;
    }
  }
  const LRESULT focus = SendMessageA(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTabStop), dwInitParam);
  if (!IsWindow(dialog)) return nullptr;  // the procedure destroyed it
  // The procedure may have destroyed this control while handling WM_INITDIALOG, so the handle is
  // tested again.
  if (focus != 0 && firstTabStop != nullptr && IsWindow(firstTabStop)) SetFocus(firstTabStop);
  if (visible) ShowWindow(dialog, SW_SHOW);
  return dialog;
}

HWND CreateDialogParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam) {
  // Held until the function returns, because the call below gets a bare pointer into this
  // resource.
  std::shared_ptr<const DialogResource> resource = FindDialogResource(hInstance, lpTemplateName);
  if (!resource) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return CreateDialogIndirectParamA(hInstance, &resource->tmpl, hWndParent, lpDialogFunc, dwInitParam);
}

LRESULT DefDlgProcA(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<WindowRecord> dialog = OwnedWindow(hDlg);
  if (!dialog) return 0;
  if (!dialog->dialog) return DefWindowProcA(hDlg, Msg, wParam, lParam);
  DLGPROC proc = dialog->dlgProc;
  // Cleared before each call so that a procedure which answers TRUE without setting a result
  // yields 0, not the result of an earlier message.
  dialog->msgResult = 0;
  const INT_PTR handled = proc != nullptr ? proc(hDlg, Msg, wParam, lParam) : FALSE;
  if (handled != 0) {
    if (AnswersDirectly(Msg)) return handled;
    // The procedure may have destroyed the dialog, so the record is looked up again; a window that
    // is gone answers 0.
    std::shared_ptr<WindowRecord> after = FindWindowRecord(hDlg);
    return after ? after->msgResult : 0;
  }
  switch (Msg) {
    case WM_INITDIALOG: return FALSE;
    // Nothing is destroyed here: the dialog stays open unless its procedure acts on IDCANCEL. The
    // command is sent even when there is no such button, with a null control handle.
    case WM_CLOSE:
      // A dialog closes as if its Cancel button were pressed.
      SendMessageA(hDlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(hDlg, IDCANCEL)));
      return 0;
    default: return DefWindowProcA(hDlg, Msg, wParam, lParam);
  }
}

BOOL GetDialogTemplateSize(HINSTANCE hInstance, LPCSTR lpTemplateName, SIZE* size) {
  std::shared_ptr<const DialogResource> resource = FindDialogResource(hInstance, lpTemplateName);
  if (!resource || size == nullptr) {
    // A null size takes precedence when both checks fail.
    SetLastError(size == nullptr ? ERROR_INVALID_PARAMETER : ERROR_RESOURCE_NAME_NOT_FOUND);
    return FALSE;
  }
  // Mapped from the origin, so the right and bottom edges are the width and height.
  const RECT r = MappedRect(0, 0, resource->tmpl.cx, resource->tmpl.cy);
  *size = {r.right, r.bottom};
  return TRUE;
}

HWND GetDlgItem(HWND hDlg, int nIDDlgItem) {
  std::shared_ptr<WindowRecord> dialog = OwnedWindow(hDlg);
  if (!dialog) return nullptr;
  for (HWND child : dialog->children) {
    std::shared_ptr<WindowRecord> c = FindWindowRecord(child);
    if (c && c->id == nIDDlgItem) return child;
  }
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

int GetDlgCtrlID(HWND hWnd) {
  std::shared_ptr<WindowRecord> window = OwnedWindow(hWnd);
  if (!window) return 0;
  return (window->style & WS_CHILD) != 0 ? window->id : 0;
}

LRESULT SendDlgItemMessageA(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam) {
  HWND control = GetDlgItem(hDlg, nIDDlgItem);
  // A missing control gives 0, which a caller cannot tell from a control that answered 0;
  // IsDlgButtonChecked, for example, reports BST_UNCHECKED in both cases.
  return control != nullptr ? SendMessageA(control, Msg, wParam, lParam) : 0;
}

BOOL SetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPCSTR lpString) {
  HWND control = GetDlgItem(hDlg, nIDDlgItem);
  return control != nullptr ? SetWindowTextA(control, lpString) : FALSE;
}

UINT GetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPSTR lpString, int cchMax) {
  // Emptied before the lookup, so the caller has a terminated string even when the control does
  // not exist.
  if (lpString != nullptr && cchMax > 0) lpString[0] = '\0';
  HWND control = GetDlgItem(hDlg, nIDDlgItem);
  return control != nullptr ? static_cast<UINT>(GetWindowTextA(control, lpString, cchMax)) : 0;
}

BOOL SetDlgItemInt(HWND hDlg, int nIDDlgItem, UINT uValue, BOOL bSigned) {
  // The same bits give different text: 0xFFFFFFFF becomes "-1" when signed and "4294967295" when
  // unsigned.
  const std::string text = bSigned ? std::to_string(static_cast<int>(uValue)) : std::to_string(uValue);
  return SetDlgItemTextA(hDlg, nIDDlgItem, text.c_str());
}

UINT GetDlgItemInt(HWND hDlg, int nIDDlgItem, BOOL* lpTranslated, BOOL bSigned) {
  // Set to FALSE up front so that every early return reports failure; only the end of the function
  // sets TRUE. Signed " -42abc" skips the space, notes the sign, collects 4 and then 42, and stops
  // at 'a'. Unsigned, the same text stops at '-' without a digit and fails.
  if (lpTranslated != nullptr) *lpTranslated = FALSE;
  HWND control = GetDlgItem(hDlg, nIDDlgItem);
  if (control == nullptr) return 0;
  const std::string text = ControlText(control);
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (bSigned && i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  unsigned long long value = 0;
  bool digits = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    digits = true;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
    // The cap also keeps the multiplication from wrapping on long input: 0x1FFFFFFFF times 10 plus
    // 9 fits easily in 64 bits, while the capped value still exceeds UINT_MAX and fails the checks
    // below.
    if (value > 0x1FFFFFFFFULL) value = 0x1FFFFFFFFULL;  // beyond every type: stays out of range
  }
  if (!digits) return 0;
  UINT result = 0;
  if (bSigned) {
    const long long signedValue = negative ? -static_cast<long long>(value) : static_cast<long long>(value);
    // Compared in 64 bits so that "-2147483648" passes although its magnitude does not fit in an
    // int, while "2147483648" is refused.
    if (signedValue < INT_MIN || signedValue > INT_MAX) return 0;
    // A negative number is returned as its unsigned bit pattern, -42 as 4294967254; the caller
    // casts it back to int.
    result = static_cast<UINT>(static_cast<int>(signedValue));
  } else {
    if (value > UINT_MAX) return 0;
    result = static_cast<UINT>(value);
  }
  if (lpTranslated != nullptr) *lpTranslated = TRUE;
  return result;
}

BOOL CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck) {
  HWND control = GetDlgItem(hDlg, nIDButton);
  if (control == nullptr) return FALSE;
  SendMessageA(control, BM_SETCHECK, uCheck, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND hDlg, int nIDButton) {
  return static_cast<UINT>(SendDlgItemMessageA(hDlg, nIDButton, BM_GETCHECK, 0, 0));
}

BOOL CheckRadioButton(HWND hDlg, int nIDFirstButton, int nIDLastButton, int nIDCheckButton) {
  std::shared_ptr<WindowRecord> dialog = OwnedWindow(hDlg);
  if (!dialog) return FALSE;
  // Iterates over a copy, since a control's procedure run by SendMessageA could change the
  // dialog's child list.
  const std::vector<HWND> children = dialog->children;
  for (HWND child : children) {
    std::shared_ptr<WindowRecord> c = FindWindowRecord(child);
    // The range is inclusive and compares identifiers, not positions. If nIDCheckButton lies
    // outside it, every button in the range ends up unchecked.
    if (!c || c->id < nIDFirstButton || c->id > nIDLastButton) continue;
    SendMessageA(child, BM_SETCHECK, c->id == nIDCheckButton ? BST_CHECKED : BST_UNCHECKED, 0);
  }
  return TRUE;
}
