// The dialog model: what each control tells its parent for a user's action and for a
// program's call, radio groups, edits, numbers, up-down controls, lists, hit testing, the
// default routing of WM_HELP and WM_SETCURSOR, refused input and stale handles.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/DialogTestSupport.h"
#include "platform/win32/Handle.h"
#include "platform/win32/WinError.h"

namespace {

using namespace dialogtest;
using Commands = std::vector<std::pair<int, int>>;

// Each row runs on its own dialog, and the recorded pairs of control id and notification code must
// match the expected list exactly, so an extra or repeated notification fails as surely as a
// missing one. An empty list demands silence. The rows show the split: BM_SETCHECK, LB_SETCURSEL
// and CB_SETCURSEL tell the parent nothing, while a program's change of an edit's text sends
// EN_CHANGE just as typing does.
TEST(DialogModel, EachControlNotifiesForWhatAUserDoesAndOnlyForTheCallsThePlatformNotifies) {
  const struct {
    const char* what;
    std::function<void(CModelDialog&)> act;
    Commands expected;
  } cases[] = {
      {"BM_SETCHECK on a check box", [](CModelDialog& d) { CheckDlgButton(d.Handle(), kCheck, BST_CHECKED); }, {}},
      {"a click on a check box", [](CModelDialog& d) { ClickControl(d.Item(kCheck)); }, {{kCheck, BN_CLICKED}}},
      {"a click on a push button", [](CModelDialog& d) { ClickControl(d.Item(kPush)); }, {{kPush, BN_CLICKED}}},
      {"BM_CLICK on a push button",
       [](CModelDialog& d) { SendDlgItemMessageA(d.Handle(), kPush, BM_CLICK, 0, 0); },
       {{kPush, BN_CLICKED}}},
      {"Space on a focused button",
       [](CModelDialog& d) {
         // PressKey is given the dialog, not the button, so the focus has to be set first to
         // decide which control gets the key.
         FocusControl(d.Item(kPush));
         PressKey(d.Handle(), VK_SPACE);
       },
       {{kPush, BN_CLICKED}}},
      {"SetDlgItemTextA on an edit",
       [](CModelDialog& d) { SetDlgItemTextA(d.Handle(), kTextEdit, "x"); },
       {{kTextEdit, EN_CHANGE}}},
      {"SetDlgItemInt on an edit",
       [](CModelDialog& d) { SetDlgItemInt(d.Handle(), kNumberEdit, 12, FALSE); },
       {{kNumberEdit, EN_CHANGE}}},
      {"WM_SETTEXT on an edit",
       [](CModelDialog& d) { SendMessageA(d.Item(kTextEdit), WM_SETTEXT, 0, reinterpret_cast<LPARAM>("y")); },
       {{kTextEdit, EN_CHANGE}}},
      {"EM_REPLACESEL on an edit",
       [](CModelDialog& d) { SendMessageA(d.Item(kTextEdit), EM_REPLACESEL, 0, reinterpret_cast<LPARAM>("z")); },
       {{kTextEdit, EN_CHANGE}}},
      {"typing one character", [](CModelDialog& d) { TypeText(d.Item(kTextEdit), "q"); }, {{kTextEdit, EN_CHANGE}}},
      {"SetDlgItemTextA on a static", [](CModelDialog& d) { SetDlgItemTextA(d.Handle(), kPlainStatic, "s"); }, {}},
      {"a click on a notifying static",
       [](CModelDialog& d) { ClickControl(d.Item(kNotifyStatic)); },
       {{kNotifyStatic, STN_CLICKED}}},
      {"LB_SETCURSEL", [](CModelDialog& d) { SendDlgItemMessageA(d.Handle(), kNotifyList, LB_SETCURSEL, 1, 0); }, {}},
      {"choosing a line of a notifying list",
       [](CModelDialog& d) { ChooseItem(d.Item(kNotifyList), 1); },
       {{kNotifyList, LBN_SELCHANGE}}},
      {"choosing a line of a list without LBS_NOTIFY", [](CModelDialog& d) { ChooseItem(d.Item(kQuietList), 1); }, {}},
      {"CB_SETCURSEL", [](CModelDialog& d) { SendDlgItemMessageA(d.Handle(), kCombo, CB_SETCURSEL, 1, 0); }, {}},
      {"choosing a drop-down item", [](CModelDialog& d) { ChooseItem(d.Item(kCombo), 1); }, {{kCombo, CBN_SELCHANGE}}},
      {"UDM_SETPOS writes the buddy",
       [](CModelDialog& d) { SendDlgItemMessageA(d.Handle(), kSpin, UDM_SETPOS, 0, MAKELPARAM(7, 0)); },
       {{kBuddy, EN_CHANGE}}},
      {"an arrow click", [](CModelDialog& d) { StepSpin(d.Item(kSpin), 1); }, {{kBuddy, EN_CHANGE}}},
      {"an arrow key in the buddy",
       [](CModelDialog& d) {
         // The key is pressed with the focus in the edit, yet it steps the up-down. What the
         // parent hears is EN_CHANGE from the edit, because the new position is written there.
         FocusControl(d.Item(kBuddy));
         PressKey(d.Handle(), VK_UP);
       },
       {{kBuddy, EN_CHANGE}}},
  };
  // A fresh dialog for each row keeps a check mark, text or selection left by one action from
  // changing what the next one reports.
  for (const auto& c : cases) {
    CModelDialog dialog;
    ASSERT_NE(dialog.Handle(), nullptr);
    // Several rows pick index 1, so both lists need at least two lines before the action runs. The
    // drop-down list is filled below for the same reason.
    for (int id : {kNotifyList, kQuietList}) {
      for (const char* line : {"one", "two", "three"}) {
        SendDlgItemMessageA(dialog.Handle(), id, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line));
      }
    }
    for (const char* item : {"TIME", "FRAME"}) {
      SendDlgItemMessageA(dialog.Handle(), kCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    }
    // The low word is the upper end and the high word the lower, so this is 0 to 100 and the
    // position 7 used above lies inside it.
    SendDlgItemMessageA(dialog.Handle(), kSpin, UDM_SETRANGE, 0, MAKELPARAM(100, 0));
    // Whatever the setup made the controls report is dropped here, so that only the action under
    // test is compared.
    dialog.Recorder().m_vCommands.clear();
    c.act(dialog);
    EXPECT_EQ(dialog.Recorder().m_vCommands, c.expected) << c.what;
  }
}

// The button toggles by itself: the test never sets the check state, it only clicks and reads the
// state back. Three presses are made but only two BN_CLICKED are expected at the end, since the
// last one is released over another control.
TEST(DialogModel, AutomaticButtonsChangeTheirStateOnAClickAndNotOnANotification) {
  CModelDialog dialog;
  EXPECT_EQ(IsDlgButtonChecked(dialog.Handle(), kCheck), BST_UNCHECKED);
  ClickControl(dialog.Item(kCheck));
  EXPECT_EQ(IsDlgButtonChecked(dialog.Handle(), kCheck), BST_CHECKED);
  ClickControl(dialog.Item(kCheck));
  EXPECT_EQ(IsDlgButtonChecked(dialog.Handle(), kCheck), BST_UNCHECKED);
  // A press that is released outside the button is no click.
  const POINT inside = dialog.Centre(kCheck);
  PressMouseButton(dialog.Handle(), inside);
  ReleaseMouseButton(dialog.Handle(), dialog.Centre(kTextEdit));
  EXPECT_EQ(IsDlgButtonChecked(dialog.Handle(), kCheck), BST_UNCHECKED);
  EXPECT_TRUE(dialog.Recorder().m_vCommands == Commands({{kCheck, BN_CLICKED}, {kCheck, BN_CLICKED}}));
}

// A and B are one group, C and D the other. Clicking a button clears its group partner only, so
// the marks go from "..x." to "x.x." when A joins C, then to ".xx." when B displaces A, and to
// ".x.x" when D displaces C.
TEST(DialogModel, RadioButtonsFormGroupsFromOneWsGroupToTheNext) {
  CModelDialog dialog;
  // Gives one character per button in the order A, B, C, D, with "x" for checked, so a single
  // comparison covers both groups.
  auto checked = [&] {
    std::string marks;
    for (int id : {kRadioA, kRadioB, kRadioC, kRadioD}) marks += IsDlgButtonChecked(dialog.Handle(), id) ? "x" : ".";
    return marks;
  };
  ClickControl(dialog.Item(kRadioC));
  EXPECT_EQ(checked(), "..x.");
  ClickControl(dialog.Item(kRadioA));
  EXPECT_EQ(checked(), "x.x.") << "another group is left alone";
  ClickControl(dialog.Item(kRadioB));
  EXPECT_EQ(checked(), ".xx.");
  ClickControl(dialog.Item(kRadioD));
  EXPECT_EQ(checked(), ".x.x");
  // A program's calls check without notifying; CheckRadioButton clears the rest of its range.
  dialog.Recorder().m_vCommands.clear();
  // The range ends at B, so D keeps its mark from the click before: ".x.x" becomes "x..x".
  CheckRadioButton(dialog.Handle(), kRadioA, kRadioB, kRadioA);
  EXPECT_EQ(checked(), "x..x");
  EXPECT_TRUE(dialog.Recorder().m_vCommands.empty());
}

// The digit filter works on typed characters only. A paste puts "1a" into the edit and sends
// EN_CHANGE, so code that reads such an edit cannot count on finding digits alone.
TEST(DialogModel, ANumberEditRefusesATypedLetterButTakesAPaste) {
  CModelDialog dialog;
  HWND edit = dialog.Item(kNumberEdit);
  const InputResult typed = TypeText(edit, "a");
  // The keystroke counts as accepted because the control could receive it. That the edit then
  // turned the letter down is told by the refusal text, so a caller has to look at both fields.
  EXPECT_TRUE(typed.accepted);
  EXPECT_NE(typed.refusal.find("refused \"a\""), std::string::npos) << typed.refusal;
  EXPECT_EQ(dialog.Text(kNumberEdit), "");
  EXPECT_TRUE(dialog.Recorder().m_vCommands.empty());
  EXPECT_TRUE(PasteText(edit, "1a").accepted);
  EXPECT_EQ(dialog.Text(kNumberEdit), "1a");
  EXPECT_EQ(dialog.Recorder().m_vCommands, Commands({{kNumberEdit, EN_CHANGE}}));
}

TEST(DialogModel, TypingOverASelectionChangesOncePerCharacterAndAReplacementOnce) {
  CModelDialog dialog;
  HWND edit = dialog.Item(kNumberEdit);
  SetDlgItemTextA(dialog.Handle(), kNumberEdit, "120");
  // The range 0 to -1 selects the whole text, so the first typed digit replaces "120" and the
  // other three are appended: "5", "50", "500", "5000", one EN_CHANGE for each.
  SendMessageA(edit, EM_SETSEL, 0, -1);
  dialog.Recorder().m_vCommands.clear();
  TypeText(edit, "5000");
  EXPECT_EQ(dialog.Text(kNumberEdit), "5000");
  EXPECT_EQ(dialog.Recorder().m_vCommands.size(), 4u);
  const DialogView described = dialog.View();
  const ControlView* view = described.Find(kNumberEdit);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->caret, 4u);
  EXPECT_EQ(view->selectionStart, view->selectionEnd);

  // Setting the text sends an EN_CHANGE of its own, so the record is cleared after it and not
  // before. ReplaceText then makes the same change from "120" to "5000" with one notification
  // instead of four.
  SetDlgItemTextA(dialog.Handle(), kNumberEdit, "120");
  dialog.Recorder().m_vCommands.clear();
  EXPECT_TRUE(ReplaceText(edit, "5000").accepted);
  EXPECT_EQ(dialog.Text(kNumberEdit), "5000");
  EXPECT_EQ(dialog.Recorder().m_vCommands, Commands({{kNumberEdit, EN_CHANGE}}));
}

TEST(DialogModel, EditingKeysMoveTheCaretAndDeleteCharacters) {
  CModelDialog dialog;
  HWND edit = dialog.Item(kTextEdit);
  // The text is four bytes but three characters. Backspace at the end must take both bytes of the
  // last one, since removing a single byte would leave a broken UTF-8 sequence. Home and Delete
  // then leave "b", Right moves the caret behind it, and typing gives "bc".
  SetDlgItemTextA(dialog.Handle(), kTextEdit, "ab\xC3\xA9");  // "abé"
  FocusControl(edit);
  PressKey(dialog.Handle(), VK_END);
  PressKey(dialog.Handle(), VK_BACK);
  EXPECT_EQ(dialog.Text(kTextEdit), "ab") << "one character, two bytes";
  PressKey(dialog.Handle(), VK_HOME);
  PressKey(dialog.Handle(), VK_DELETE);
  EXPECT_EQ(dialog.Text(kTextEdit), "b");
  PressKey(dialog.Handle(), VK_RIGHT);
  TypeText(edit, "c");
  EXPECT_EQ(dialog.Text(kTextEdit), "bc");
  // The starting value 99 is no possible position in this text, so reading 2 twice proves that
  // both outputs were written. Equal ends mean a bare caret with nothing selected.
  DWORD start = 99, end = 99;
  SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 2u);
  EXPECT_EQ(end, 2u);
}

// A result of 0 can be a number or a failure, so only the translated flag tells them apart.
// Leading blanks are skipped and reading stops at the first character that is no digit, so "  12x"
// gives 12. A number that does not fit fails with 0 and is not clamped: 4294967295 is valid
// unsigned but too large for signed, and 4294967296 fits neither. A minus sign fails an unsigned
// read.
TEST(DialogModel, GetDlgItemIntReadsSignedAndUnsignedNumbersAsThePlatformDoes) {
  const struct {
    const char* text;
    BOOL isSigned;
    UINT value;
    BOOL translated;
  } cases[] = {
      {"", TRUE, 0, FALSE},
      {"", FALSE, 0, FALSE},
      {"12", TRUE, 12, TRUE},
      {"12", FALSE, 12, TRUE},
      {"  12x", FALSE, 12, TRUE},
      {"-3", TRUE, static_cast<UINT>(-3), TRUE},
      {"-3", FALSE, 0, FALSE},
      {"4294967295", TRUE, 0, FALSE},
      {"4294967295", FALSE, 4294967295u, TRUE},
      {"4294967296", TRUE, 0, FALSE},
      {"4294967296", FALSE, 0, FALSE},
      {"2147483647", TRUE, 2147483647u, TRUE},
      {"-2147483648", TRUE, 0x80000000u, TRUE},
      {"-2147483649", TRUE, 0, FALSE},
  };
  CModelDialog dialog;
  for (const auto& c : cases) {
    SetDlgItemTextA(dialog.Handle(), kTextEdit, c.text);
    // 7 is neither TRUE nor FALSE, so a call that left the flag unwritten would fail the
    // comparison in every row.
    BOOL translated = 7;
    EXPECT_EQ(GetDlgItemInt(dialog.Handle(), kTextEdit, &translated, c.isSigned), c.value)
        << '"' << c.text << "\" signed " << c.isSigned;
    EXPECT_EQ(translated, c.translated) << '"' << c.text << "\" signed " << c.isSigned;
  }
  // Starts as TRUE so that the FALSE expected below must come from the call.
  BOOL translated = TRUE;
  EXPECT_EQ(GetDlgItemInt(dialog.Handle(), 999, &translated, TRUE), 0u);
  EXPECT_EQ(translated, FALSE) << "no such control";
}

TEST(DialogModel, UpDownPacksItsRangeClampsItsPositionAndStepsFromTheBuddysNumber) {
  CModelDialog dialog;
  HWND spin = dialog.Item(kSpin);
  EXPECT_EQ(reinterpret_cast<HWND>(SendMessageA(spin, UDM_GETBUDDY, 0, 0)), dialog.Item(kBuddy));
  // Both ends of the range are packed as 16-bit words, upper end low and lower end high, and
  // UDM_GETRANGE hands them back in the same layout.
  SendMessageA(spin, UDM_SETRANGE, 0, MAKELPARAM(720, 0));
  EXPECT_EQ(SendMessageA(spin, UDM_GETRANGE, 0, 0), MAKELONG(720, 0));
  // 5000 is above the range and is clamped to 720, which is also what the buddy shows. The return
  // value is the position before the call, here still 0.
  EXPECT_EQ(SendMessageA(spin, UDM_SETPOS, 0, MAKELPARAM(5000, 0)), 0) << "the previous position";
  EXPECT_EQ(dialog.Text(kBuddy), "720");
  EXPECT_EQ(LOWORD(SendMessageA(spin, UDM_GETPOS, 0, 0)), 720);
  // The low word is read as a signed 16-bit number. As -5 it is clamped to the lower end 0; taken
  // as unsigned it would be 65531 and end up at 720.
  SendMessageA(spin, UDM_SETPOS, 0, MAKELPARAM(static_cast<WORD>(-5), 0));
  EXPECT_EQ(dialog.Text(kBuddy), "0");
  // A step reads the buddy first.
  SetDlgItemTextA(dialog.Handle(), kBuddy, "300");
  // The position last set was 0, so a result of 301 and not 1 shows that the step started from the
  // text in the buddy.
  StepSpin(spin, 1);
  EXPECT_EQ(dialog.Text(kBuddy), "301");
  StepSpin(spin, -2);
  EXPECT_EQ(dialog.Text(kBuddy), "299");
  // No step past the end; no thousands separators.
  SendMessageA(spin, UDM_SETRANGE, 0, MAKELPARAM(1920, 0));
  SetDlgItemTextA(dialog.Handle(), kBuddy, "1919");
  // The steps made above may have left scroll records, and the comparison below is for an exact
  // list.
  dialog.Recorder().m_vScroll.clear();
  // Three steps are asked for from 1919 but only one is left before the end. The text stops at
  // 1920, and the parent gets one scroll notification carrying the final position.
  StepSpin(spin, 3);
  EXPECT_EQ(dialog.Text(kBuddy), "1920");
  EXPECT_EQ(dialog.Recorder().m_vScroll, (std::vector<std::pair<WORD, WORD>>{{SB_THUMBPOSITION, 1920}}));
  // A buddy that holds no number in the range: UDM_GETPOS says so.
  SetDlgItemTextA(dialog.Handle(), kBuddy, "abc");
  // UDM_GETPOS returns the position in the low word and an error flag in the high word, so a
  // caller that looks only at the low word would miss that "abc" is no number.
  EXPECT_NE(HIWORD(SendMessageA(spin, UDM_GETPOS, 0, 0)), 0);
  // The up-down sits at the buddy's right edge, which gave up its width.
  const DialogView view = dialog.View();
  const ControlView* buddy = view.Find(kBuddy);
  const ControlView* updown = view.Find(kSpin);
  ASSERT_TRUE(buddy && updown);
  EXPECT_EQ(updown->rect.left, buddy->rect.right);
  EXPECT_EQ(updown->rect.top, buddy->rect.top);
  EXPECT_EQ(updown->rangeUpper, 1920);
}

TEST(DialogModel, ListSelectionsAtMinusOneTheCountAndBeyondAnswerAsThePlatformDoes) {
  CModelDialog dialog;
  HWND list = dialog.Item(kNotifyList);
  for (const char* line : {"a", "b", "c"}) SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line));
  // The rows run in order on one list and build on each other: 3 and 7 are out of range and must
  // leave the selection 2 made by the row before them. Index -1 also answers LB_ERR, yet it
  // succeeds in clearing the selection, so the return value alone does not tell a cleared
  // selection from a refused index.
  const struct {
    WPARAM index;
    LRESULT result;
    LRESULT selectionAfter;
  } cases[] = {
      {1, 1, 1}, {static_cast<WPARAM>(-1), LB_ERR, -1}, {2, 2, 2}, {3, LB_ERR, 2}, {7, LB_ERR, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SendMessageA(list, LB_SETCURSEL, c.index, 0), c.result) << static_cast<intptr_t>(c.index);
    EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), c.selectionAfter) << static_cast<intptr_t>(c.index);
  }
  // Lines before the selection move it; deleting it takes it away.
  SendMessageA(list, LB_SETCURSEL, 1, 0);
  // With "b" selected at index 1, putting "z" in front gives z, a, b, c and the selection follows
  // "b" to index 2. Deleting index 2 removes the selected line itself, so three lines remain and
  // none is selected.
  SendMessageA(list, LB_INSERTSTRING, 0, reinterpret_cast<LPARAM>("z"));
  EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(SendMessageA(list, LB_DELETESTRING, 2, 0), 3) << "the lines left";
  EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), LB_ERR);
  // Three lines are left, so index 9 for an insertion and index 5 for a length are both beyond the
  // end and are refused.
  EXPECT_EQ(SendMessageA(list, LB_INSERTSTRING, 9, reinterpret_cast<LPARAM>("late")), LB_ERR);
  EXPECT_EQ(SendMessageA(list, LB_GETTEXTLEN, 5, 0), LB_ERR);
  char text[16] = {};
  EXPECT_EQ(SendMessageA(list, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(text)), 1);
  EXPECT_STREQ(text, "z");
  // A drop-down list clears its selection for an index it does not have.
  HWND combo = dialog.Item(kCombo);
  SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("TIME"));
  EXPECT_EQ(SendMessageA(combo, CB_SETCURSEL, 0, 0), 0);
  EXPECT_EQ(dialog.Text(kCombo), "TIME");
  // The list box above kept its selection when given an index that was too large. Here the same
  // kind of failure also loses the selection, and with it the text shown, so a caller cannot treat
  // CB_ERR as "nothing changed".
  EXPECT_EQ(SendMessageA(combo, CB_SETCURSEL, 4, 0), CB_ERR);
  EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_EQ(dialog.Text(kCombo), "");
}

// Each control is probed at its centre. Where the control does not take the mouse, the answer is
// the dialog under it and not null; null is kept for points outside the dialog, such as x = -1.
TEST(DialogModel, HitTestingPassesOverPlainStaticsGroupBoxesAndDisabledOrHiddenWindows) {
  CModelDialog dialog;
  const struct {
    int id;
    int expected;  // 0: the dialog itself
  } cases[] = {
      {kPlainStatic, 0},  {kNotifyStatic, kNotifyStatic},   {kDisabled, 0}, {kPush, kPush},
      {kRadioA, kRadioA}, {kInGroupButton, kInGroupButton}, {kIcon, 0},
  };
  for (const auto& c : cases) {
    HWND hit = HitTestWindow(dialog.Handle(), dialog.Centre(c.id));
    EXPECT_EQ(hit, c.expected == 0 ? dialog.Handle() : dialog.Item(c.expected)) << c.id;
  }
  // The group box's own area, away from what it holds, is the dialog's.
  const DialogView described = dialog.View();
  const ControlView* group = described.Find(kGroup);
  ASSERT_NE(group, nullptr);
  // Three units in from the right and bottom edges is still inside the group box but clear of the
  // controls it surrounds.
  EXPECT_EQ(HitTestWindow(dialog.Handle(), {group->rect.right - 3, group->rect.bottom - 3}), dialog.Handle());
  EXPECT_EQ(HitTestWindow(dialog.Handle(), {-1, 5}), nullptr);
  // Where a hidden button would be: what is under it.
  ShowWindow(dialog.Item(kHidden), SW_SHOW);
  // The button is shown first to prove that this point really hits it. Only then does the dialog's
  // answer after hiding it mean that hidden windows are skipped.
  EXPECT_EQ(HitTestWindow(dialog.Handle(), dialog.Centre(kHidden)), dialog.Item(kHidden));
  ShowWindow(dialog.Item(kHidden), SW_HIDE);
  EXPECT_EQ(HitTestWindow(dialog.Handle(), dialog.Centre(kHidden)), dialog.Handle());
}

// F1 makes WM_HELP for the focused window, and a control's default handling passes it on to the
// parent. The recorder keeps the window the help is about, so three presses give the two controls
// and then the dialog itself, once each and in that order.
TEST(DialogModel, HelpFromAControlGoesToItsParent) {
  CModelDialog dialog;
  FocusControl(dialog.Item(kPush));
  EXPECT_TRUE(PressKey(dialog.Handle(), VK_F1).accepted);
  FocusControl(dialog.Item(kTextEdit));
  PressKey(dialog.Handle(), VK_F1);
  SetFocus(dialog.Handle());
  PressKey(dialog.Handle(), VK_F1);
  EXPECT_EQ(dialog.Recorder().m_vHelpItems,
            (std::vector<HWND>{dialog.Item(kPush), dialog.Item(kTextEdit), dialog.Handle()}));
}

TEST(DialogModel, SetCursorGoesToTheParentFirstAndOnlyUnhandledSetsTheClassCursor) {
  CModelDialog dialog;
  HWND button = dialog.Item(kPush);
  HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
  HCURSOR hand = LoadCursorA(nullptr, IDC_HAND);
  ASSERT_NE(arrow, hand);
  // The class cursor belongs to every button of the process: put back afterwards.
  const ULONG_PTR buttonCursor = SetClassLongPtrA(button, GCLP_HCURSOR, reinterpret_cast<LONG_PTR>(hand));
  // The cursor is set to the arrow before each row, so the result shows who decided. The hand
  // means the default handling went on and set the button's class cursor; the arrow means the
  // parent's answer stopped it.
  const struct {
    CRecorder::SetCursorAnswer answer;
    HCURSOR expected;
  } cases[] = {
      {CRecorder::SetCursorAnswer::NotHandled, hand},
      {CRecorder::SetCursorAnswer::Handled, arrow},
      // TRUE without a result: SendMessageA answers 0 and the default handling goes on.
      {CRecorder::SetCursorAnswer::TrueWithoutResult, hand},
  };
  for (const auto& c : cases) {
    // A row may leave the hand cursor behind. Without this reset the Handled row could not show
    // that the cursor was left alone.
    SetCursor(arrow);
    dialog.Recorder().m_eSetCursor = c.answer;
    dialog.Recorder().m_vSetCursor.clear();
    EXPECT_TRUE(MoveMouse(dialog.Handle(), dialog.Centre(kPush)).accepted);
    EXPECT_EQ(GetCursor(), c.expected) << static_cast<int>(c.answer);
    // Each pair is the window under the mouse and the mouse message that caused the WM_SETCURSOR.
    // One entry means the dialog was asked just once for the move.
    EXPECT_EQ(dialog.Recorder().m_vSetCursor, (std::vector<std::pair<HWND, WORD>>{{button, WM_MOUSEMOVE}}));
  }
  // Over the background the dialog's own class cursor.
  dialog.Recorder().m_eSetCursor = CRecorder::SetCursorAnswer::NotHandled;
  dialog.Recorder().m_vSetCursor.clear();
  // A plain static is passed over by hit testing, so the press counts as one on the dialog, and
  // the dialog is the window recorded.
  PressMouseButton(dialog.Handle(), dialog.Centre(kPlainStatic));
  EXPECT_EQ(GetCursor(), arrow);
  EXPECT_EQ(dialog.Recorder().m_vSetCursor, (std::vector<std::pair<HWND, WORD>>{{dialog.Handle(), WM_LBUTTONDOWN}}));
  EXPECT_EQ(DescribeWindowTree(dialog.Handle(), nullptr, 100), FALSE);
  DialogView view = dialog.View();
  EXPECT_EQ(view.cursorName, "arrow");
  // The checks since the class cursor was changed are EXPECTs, which carry on after a failure, so
  // this line is reached even when one of them fails. Leaving it out would give buttons in later
  // tests the hand cursor.
  SetClassLongPtrA(button, GCLP_HCURSOR, static_cast<LONG_PTR>(buttonCursor));
}

// The input helpers do not force an action on a control that a user could not reach. They return
// accepted as false with a reason, and the parent hears nothing. The reason is matched as a part
// of the refusal text, so the rest of the wording is free to change.
TEST(DialogModel, InputAtADisabledOrHiddenControlIsRefusedAndReported) {
  CModelDialog dialog;
  const struct {
    const char* what;
    std::function<InputResult(CModelDialog&)> act;
    const char* reason;
  } cases[] = {
      {"click a disabled button", [](CModelDialog& d) { return ClickControl(d.Item(kDisabled)); }, "is disabled"},
      {"click a hidden button", [](CModelDialog& d) { return ClickControl(d.Item(kHidden)); }, "is hidden"},
      {"type into a disabled edit",
       [](CModelDialog& d) {
         EnableWindow(d.Item(kTextEdit), FALSE);
         return TypeText(d.Item(kTextEdit), "1");
       },
       "is disabled"},
      {"choose in a hidden list",
       [](CModelDialog& d) {
         ShowWindow(d.Item(kNotifyList), SW_HIDE);
         return ChooseItem(d.Item(kNotifyList), 0);
       },
       "is hidden"},
      {"spin inside a disabled dialog",
       [](CModelDialog& d) {
         // Only the dialog is disabled, not the up-down, so the refusal has to come from looking
         // at the parent as well as the control.
         EnableWindow(d.Handle(), FALSE);
         return StepSpin(d.Item(kSpin), 1);
       },
       "parent"},
      {"click a plain static", [](CModelDialog& d) { return ClickControl(d.Item(kPlainStatic)); }, "not under"},
  };
  for (const auto& c : cases) {
    CModelDialog d;
    // The list gets a line so that choosing index 0 would be possible if the list were visible.
    // The refusal then comes from its being hidden and not from its being empty.
    SendDlgItemMessageA(d.Handle(), kNotifyList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("x"));
    const InputResult result = c.act(d);
    EXPECT_FALSE(result.accepted) << c.what;
    EXPECT_NE(result.refusal.find(c.reason), std::string::npos) << c.what << ": " << result.refusal;
    EXPECT_TRUE(d.Recorder().m_vCommands.empty()) << c.what;
  }
}

TEST(DialogModel, ADestroyedWindowAndCloseHandleOnAWindowFailCleanly) {
  auto dialog = std::make_unique<CModelDialog>();
  HWND handle = dialog->Handle();
  HWND edit = dialog->Item(kTextEdit);
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(static_cast<HANDLE>(handle)));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(IsWindow(handle)) << "CloseHandle leaves a window alone";
  // DestroyWindow ends the window but not the CModelDialog object, which the unique_ptr holds
  // until the test ends. The recorder can therefore still be read after its window is gone.
  CRecorder& recorder = dialog->Recorder();
  recorder.m_vLifecycle.clear();
  EXPECT_TRUE(DestroyWindow(handle));
  EXPECT_EQ(recorder.m_vLifecycle, (std::vector<std::string>{"destroy", "ncdestroy"}));
  // Destroying the dialog makes the handle of its child stale too, so both are put through the
  // same calls.
  for (HWND stale : {handle, edit}) {
    EXPECT_FALSE(IsWindow(stale));
    // Clearing the last error first ties the code read below to this SendMessageA call, whose
    // result 0 could also be an ordinary answer.
    SetLastError(0);
    EXPECT_EQ(SendMessageA(stale, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("x")), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(SetWindowTextA(stale, "x"));
    EXPECT_EQ(GetWindowLongPtrA(stale, GWLP_USERDATA), 0);
    EXPECT_FALSE(DestroyWindow(stale));
    EXPECT_FALSE(ClickControl(stale).accepted);
  }
  EXPECT_EQ(GetDlgItem(handle, kTextEdit), nullptr);
  DialogView view;
  EXPECT_FALSE(DescribeWindowTree(handle, &view, 100));
  EXPECT_FALSE(IsWindow(reinterpret_cast<HWND>(uintptr_t{0x12345678})));
}

TEST(DialogModel, ChildrenAreDestroyedBeforeTheirParentIsGone) {
  // The dialogs here are created directly from the template kDialogId and not through
  // CModelDialog, so the resources are ensured by hand first.
  EnsureResources();
  std::vector<std::string> log;
  // The window keeps a pointer to its recorder, and the recorder one to the log. Both are declared
  // before the windows are created and have to outlive them, which is so because DestroyWindow
  // runs before they go out of scope.
  CRecorder outer;
  outer.m_pLog = &log;
  outer.m_sName = "parent";
  HWND parent = CreateDialogParamA(ModuleInstance(), MAKEINTRESOURCEA(kDialogId), nullptr, &RecordingDialogProc,
                                   reinterpret_cast<LPARAM>(&outer));
  CRecorder inner;
  inner.m_pLog = &log;
  inner.m_sName = "child";
  HWND child = CreateDialogParamA(ModuleInstance(), MAKEINTRESOURCEA(kDialogId), parent, &RecordingDialogProc,
                                  reinterpret_cast<LPARAM>(&inner));
  ASSERT_TRUE(parent && child);
  EXPECT_EQ(GetParent(child), parent);
  DestroyWindow(parent);
  // The two messages run in opposite directions: WM_DESTROY reaches the parent first, while its
  // child still exists, and WM_NCDESTROY reaches it last, after the child is gone. Cleanup that
  // needs the children belongs in WM_DESTROY.
  EXPECT_EQ(log, (std::vector<std::string>{"parent destroy", "child destroy", "child ncdestroy", "parent ncdestroy"}));
  EXPECT_FALSE(IsWindow(child));
}

TEST(DialogModel, WindowDataSlotsAndWindowProceduresCanBeReplacedAndChained) {
  CModelDialog dialog;
  HWND h = dialog.Handle();
  // DWLP_USER holds the recorder's pointer, so the test writes its own number to GWLP_USERDATA, a
  // separate slot, and leaves this one alone.
  EXPECT_EQ(GetWindowLongPtrA(h, DWLP_USER), reinterpret_cast<LONG_PTR>(&dialog.Recorder()));
  EXPECT_EQ(SetWindowLongPtrA(h, GWLP_USERDATA, 42), 0);
  EXPECT_EQ(GetWindowLongPtrA(h, GWLP_USERDATA), 42);
  // 0 is also a valid slot value, so only the last error shows that the index was refused. It is
  // cleared first for that reason.
  SetLastError(0);
  EXPECT_EQ(GetWindowLongPtrA(dialog.Item(kPush), DWLP_USER), 0) << "a button has no dialog slots";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
  // A lambda converts to a WNDPROC only if it captures nothing, so what the hook needs has to be
  // static. The counter is set to 0 again below because a static keeps its value if the test is
  // run more than once in a process.
  static WNDPROC previous = nullptr;
  static int seen = 0;
  seen = 0;
  WNDPROC hook = [](HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (msg == WM_USER + 7) {
      ++seen;
      return 77;
    }
    return CallWindowProcA(previous, hwnd, msg, wParam, lParam);
  };
  previous = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(hook)));
  EXPECT_EQ(previous, &DefDlgProcA);
  EXPECT_EQ(SendMessageA(h, WM_USER + 7, 0, 0), 77);
  // Everything else still reaches the dialog procedure through the previous procedure.
  ClickControl(dialog.Item(kPush));
  EXPECT_EQ(dialog.Recorder().m_vCommands, Commands({{kPush, BN_CLICKED}}));
  // The procedure is put back before the dialog goes away. The same message now answers 0 and the
  // count stays at 1, which shows that the hook is out of the chain.
  SetWindowLongPtrA(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
  EXPECT_EQ(SendMessageA(h, WM_USER + 7, 0, 0), 0);
  EXPECT_EQ(seen, 1);
}

TEST(DialogModel, ShowingAndEnablingTellTheWindowAndFocusFollowsTheRules) {
  CModelDialog dialog;
  std::vector<std::pair<UINT, WPARAM>> seen;
  // Returning FALSE marks the message as not handled, so recording it does not change what the
  // dialog does with it.
  dialog.Recorder().m_fnOther = [&seen](HWND, UINT msg, WPARAM wParam, LPARAM) -> INT_PTR {
    if (msg == WM_SHOWWINDOW || msg == WM_ENABLE) seen.emplace_back(msg, wParam);
    return FALSE;
  };
  EXPECT_TRUE(ShowWindow(dialog.Handle(), SW_HIDE)) << "was visible";
  EXPECT_FALSE(ShowWindow(dialog.Handle(), SW_HIDE)) << "no second WM_SHOWWINDOW";
  EXPECT_FALSE(IsWindowVisible(dialog.Item(kPush))) << "a hidden parent hides its children";
  ShowWindow(dialog.Handle(), SW_SHOW);
  // The two calls report the old state in opposite senses: ShowWindow returns TRUE if the window
  // was visible, EnableWindow returns TRUE if it was disabled.
  EXPECT_FALSE(EnableWindow(dialog.Handle(), FALSE)) << "was enabled";
  EXPECT_TRUE(EnableWindow(dialog.Handle(), TRUE)) << "was disabled";
  EXPECT_EQ(seen, (std::vector<std::pair<UINT, WPARAM>>{{WM_SHOWWINDOW, FALSE},
                                                        {WM_SHOWWINDOW, TRUE},
                                                        {WM_ENABLE, FALSE},
                                                        {WM_ENABLE, TRUE}}));
  SetFocus(dialog.Item(kPush));
  EnableWindow(dialog.Item(kPush), FALSE);
  EXPECT_EQ(GetFocus(), nullptr) << "a disabled window loses the focus";
  SetFocus(dialog.Item(kTextEdit));
  EXPECT_EQ(GetFocus(), dialog.Item(kTextEdit));
  // The focus is on a child here, not on the window being hidden, so the check covers focus held
  // anywhere below a window that disappears.
  ShowWindow(dialog.Handle(), SW_HIDE);
  EXPECT_EQ(GetFocus(), nullptr) << "hiding the parent takes the focus away";
  EXPECT_NE(GetDesktopWindow(), nullptr);
  EXPECT_EQ(GetParent(dialog.Handle()), nullptr);
  EXPECT_EQ(GetParent(dialog.Item(kPush)), dialog.Handle());
  EXPECT_EQ(GetDlgCtrlID(dialog.Item(kPush)), kPush);
  EXPECT_EQ(GetDlgCtrlID(dialog.Handle()), 0);
}

}  // namespace
