/*
 * Builds one modeless dialog out of in-memory resources and lets tests look at it from two sides:
 * the messages its controls send to the parent, and the description read back from the window
 * tree. CModelDialog registers the resources, creates the dialog and hands the address of its own
 * CRecorder to RecordingDialogProc, which keeps it in the window's user slot and appends to it as
 * messages arrive. Tests then drive the controls, read the recorder's lists or ask for a view. The
 * recorder has to outlive the window, because destruction messages are written to it as well.
 */
#pragma once
// A dialog with one control of every kind, registered as this program's resource, and a dialog
// procedure that records what the controls tell their parent.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/ComObject.h"
#include "platform/win32/Dialog.h"
#include "platform/win32/DialogView.h"
#include "platform/win32/UserInput.h"

namespace dialogtest {

constexpr WORD kDialogId = 9001;
// The icon control in kItems refers to this number as the text "#9101", so the two have to change
// together.
constexpr WORD kIconId = 9101;
constexpr UINT kStringId = 9201;

enum : WORD {
  kPush = 10,
  kCheck = 11,
  kRadioA = 12,
  kRadioB = 13,
  kRadioC = 14,
  kRadioD = 15,
  kNumberEdit = 20,
  kTextEdit = 21,
  kPlainStatic = 30,
  kNotifyStatic = 31,
  kIcon = 32,
  kGroup = 40,
  kInGroupButton = 41,
  kNotifyList = 50,
  kQuietList = 51,
  kCombo = 60,
  kBuddy = 70,
  kSpin = 71,
  kDisabled = 80,
  kHidden = 81,
};

constexpr DWORD kVisibleChild = WS_CHILD | WS_VISIBLE;
// The order of the rows matters. Focus goes to the first WS_TABSTOP control, which is kPush, and
// WS_GROUP starts a new radio group, so A and B exclude each other independently of C and D.
// UDS_AUTOBUDDY picks the window just before the up-down control, so kBuddy must stay directly
// ahead of kSpin.
inline const DialogItemTemplate kItems[] = {
    {WC_BUTTON, kPush, "Push", 5, 5, 50, 14, kVisibleChild | WS_TABSTOP | BS_PUSHBUTTON, 0},
    {WC_BUTTON, kCheck, "Check", 60, 5, 50, 10, kVisibleChild | WS_TABSTOP | BS_AUTOCHECKBOX, 0},
    {WC_BUTTON, kGroup, " Group ", 5, 22, 120, 50, kVisibleChild | BS_GROUPBOX, 0},
    {WC_BUTTON, kRadioA, "A", 10, 32, 30, 10, kVisibleChild | WS_GROUP | WS_TABSTOP | BS_AUTORADIOBUTTON, 0},
    {WC_BUTTON, kRadioB, "B", 45, 32, 30, 10, kVisibleChild | BS_AUTORADIOBUTTON, 0},
    {WC_BUTTON, kRadioC, "C", 80, 32, 30, 10, kVisibleChild | WS_GROUP | BS_AUTORADIOBUTTON, 0},
    {WC_BUTTON, kRadioD, "D", 80, 45, 30, 10, kVisibleChild | BS_AUTORADIOBUTTON, 0},
    {WC_BUTTON, kInGroupButton, "In", 10, 50, 30, 14, kVisibleChild | WS_GROUP | BS_PUSHBUTTON, 0},
    {WC_EDIT, kNumberEdit, "", 130, 5, 40, 12, kVisibleChild | WS_TABSTOP | WS_BORDER | ES_NUMBER, 0},
    {WC_EDIT, kTextEdit, "", 130, 20, 40, 12, kVisibleChild | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 0},
    {WC_STATIC, kPlainStatic, "Plain", 130, 35, 40, 8, kVisibleChild | SS_LEFT, 0},
    {WC_STATIC, kNotifyStatic, "Link", 130, 45, 40, 8, kVisibleChild | SS_NOTIFY | SS_CENTER, 0},
    {WC_LISTBOX, kNotifyList, "", 5, 75, 60, 40, kVisibleChild | WS_TABSTOP | LBS_NOTIFY, 0},
    {WC_LISTBOX, kQuietList, "", 70, 75, 60, 40, kVisibleChild | WS_TABSTOP, 0},
    {WC_COMBOBOX, kCombo, "", 135, 60, 60, 50, kVisibleChild | WS_TABSTOP | CBS_DROPDOWNLIST, 0},
    {WC_EDIT, kBuddy, "", 135, 115, 40, 12, kVisibleChild | WS_TABSTOP | WS_BORDER | ES_NUMBER, 0},
    {UPDOWN_CLASS, kSpin, "", 175, 115, 10, 12,
     kVisibleChild | UDS_AUTOBUDDY | UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS | UDS_NOTHOUSANDS, 0},
    {WC_BUTTON, kDisabled, "Off", 5, 120, 40, 14, kVisibleChild | WS_DISABLED | BS_PUSHBUTTON, 0},
    {WC_BUTTON, kHidden, "Hidden", 50, 120, 40, 14, WS_CHILD | BS_PUSHBUTTON, 0},
    {WC_STATIC, kIcon, "#9101", 100, 120, 20, 20, kVisibleChild | SS_ICON, 0},
};
// Positions and sizes are in dialog units, not pixels; the tests expect 200 by 150 units to become
// 300 by 244 pixels.
inline const DialogTemplate kDialogs[] = {
    {kDialogId, WS_POPUP | WS_VISIBLE | DS_SETFONT, 0, 0, 0, 200, 150, "Model", "MS Shell Dlg", 8, kItems,
     static_cast<UINT>(sizeof(kItems) / sizeof(kItems[0]))},
};
// The literal is split before the last "e" because a hex escape takes in as many hex digits as
// follow, so "\x9Fe" would be read as one oversized character.
inline const StringResource kStrings[] = {{kStringId,
                                           "Gr\xC3\xB6\xC3\x9F"
                                           "e"},
                                          {kStringId + 1, "plain"}};
inline const IconResource kIcons[] = {{kIconId, 16, 16, nullptr}};

// Registered once per program, under the program's own instance.
inline void EnsureResources() {
  // The local static runs the registration on the first call and keeps its outcome, so later calls
  // check the same result again without registering twice.
  static const bool registered = [] {
    // The counts are written by hand: two strings, one dialog, one icon. A row added to one of
    // those arrays stays unregistered until its count is raised.
    const ModuleResources resources = {kStrings, 2, kDialogs, 1, kIcons, 1};
    DWORD cookie = 0;
    return RegisterModuleResources(ModuleInstance(), &resources, &cookie) == S_OK;
  }();
  ASSERT_TRUE(registered);
}

// What the dialog procedure saw.
struct CRecorder {
  std::vector<std::pair<int, int>> m_vCommands;  // WM_COMMAND (identifier, code), focus codes left out
  std::vector<HWND> m_vHelpItems;                // WM_HELP's window
  std::vector<std::pair<HWND, WORD>> m_vSetCursor;
  std::vector<std::pair<WORD, WORD>> m_vScroll;  // WM_VSCROLL (code, position)
  std::vector<std::string> m_vLifecycle;         // WM_DESTROY / WM_NCDESTROY of the dialog
  std::vector<std::string>* m_pLog = nullptr;    // the same, named, into a log of several dialogs
  std::string m_sName;
  // Answers for other messages (return FALSE to leave them to the default handling).
  std::function<INT_PTR(HWND, UINT, WPARAM, LPARAM)> m_fnOther;
  // How WM_SETCURSOR is answered: not handled, handled (TRUE with DWLP_MSGRESULT TRUE), or
  // TRUE without setting DWLP_MSGRESULT.
  enum class SetCursorAnswer { NotHandled, Handled, TrueWithoutResult } m_eSetCursor = SetCursorAnswer::NotHandled;
};

inline INT_PTR RecordingDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    // lParam is the last argument of CreateDialogParamA, here the recorder's address; later
    // messages fetch it from this slot.
    SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
    return TRUE;  // the first tab stop takes the focus
  }
  auto* r = reinterpret_cast<CRecorder*>(GetWindowLongPtrA(hwnd, DWLP_USER));
  // Messages such as WM_SETFONT arrive before WM_INITDIALOG has stored the recorder, so they go to
  // the default handling.
  if (r == nullptr) return FALSE;
  switch (msg) {
    case WM_COMMAND:
      // The test looks at the code alone, whichever control sent it. Focus codes of other control
      // kinds have different values and are recorded.
      if (HIWORD(wParam) != EN_SETFOCUS && HIWORD(wParam) != EN_KILLFOCUS) {
        r->m_vCommands.emplace_back(LOWORD(wParam), HIWORD(wParam));
      }
      return TRUE;
    case WM_HELP: r->m_vHelpItems.push_back(reinterpret_cast<const HELPINFO*>(lParam)->hItemHandle); return TRUE;
    case WM_SETCURSOR:
      r->m_vSetCursor.emplace_back(reinterpret_cast<HWND>(wParam), HIWORD(static_cast<uintptr_t>(lParam)));
      if (r->m_eSetCursor == CRecorder::SetCursorAnswer::NotHandled) return FALSE;
      // A dialog procedure's return value only says whether the message was handled; the actual
      // answer to WM_SETCURSOR travels in DWLP_MSGRESULT.
      if (r->m_eSetCursor == CRecorder::SetCursorAnswer::Handled) SetWindowLongPtrA(hwnd, DWLP_MSGRESULT, TRUE);
      return TRUE;
    case WM_VSCROLL: r->m_vScroll.emplace_back(LOWORD(wParam), HIWORD(wParam)); return TRUE;
    case WM_DESTROY:
    case WM_NCDESTROY:
      r->m_vLifecycle.push_back(msg == WM_DESTROY ? "destroy" : "ncdestroy");
      if (r->m_pLog != nullptr) r->m_pLog->push_back(r->m_sName + " " + r->m_vLifecycle.back());
      return FALSE;
    // The callback sees only messages without a case above, so it cannot replace the answer to
    // WM_COMMAND or WM_SETCURSOR.
    default: return r->m_fnOther ? r->m_fnOther(hwnd, msg, wParam, lParam) : FALSE;
  }
}

// A model dialog on the calling thread, destroyed with the object.
class CModelDialog {
 public:
  // The window keeps a pointer to m_oRecorder, which is why the object can be neither copied nor
  // moved.
  explicit CModelDialog(HWND parent = nullptr) {
    EnsureResources();
    m_hDialog = CreateDialogParamA(ModuleInstance(), MAKEINTRESOURCEA(kDialogId), parent, &RecordingDialogProc,
                                   reinterpret_cast<LPARAM>(&m_oRecorder));
  }
  ~CModelDialog() {
    // A test may have destroyed the dialog already. Otherwise this happens while m_oRecorder still
    // exists, so the final messages can be recorded.
    if (IsWindow(m_hDialog)) DestroyWindow(m_hDialog);
  }
  CModelDialog(const CModelDialog&) = delete;
  CModelDialog& operator=(const CModelDialog&) = delete;

  HWND Handle() const { return m_hDialog; }
  HWND Item(int id) const { return GetDlgItem(m_hDialog, id); }
  CRecorder& Recorder() { return m_oRecorder; }
  std::string Text(int id) const {
    char text[256] = {};
    GetDlgItemTextA(m_hDialog, id, text, sizeof text);
    return text;
  }
  DialogView View() const {
    DialogView view;
    EXPECT_TRUE(DescribeWindowTree(m_hDialog, &view, 5000));
    return view;
  }
  // The centre of a control in the dialog's client area.
  POINT Centre(int id) const {
    const DialogView view = View();
    const ControlView* c = view.Find(id);
    // An unknown identifier gives (-1, -1), a point outside the client area.
    if (c == nullptr) return {-1, -1};
    return {(c->rect.left + c->rect.right) / 2, (c->rect.top + c->rect.bottom) / 2};
  }

 private:
  CRecorder m_oRecorder;
  HWND m_hDialog = nullptr;
};

}  // namespace dialogtest
