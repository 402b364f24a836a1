/*
 * Turns a test's requests, given as control identifiers, into simulated input on a dialog tree and
 * reports the outcome as a GoogleTest assertion result. Inputs aimed at a control first look it up
 * in a freshly read view, so they follow page changes between calls. Keyboard focus, text and
 * clicks then go to the control's window, while mouse moves and presses go to the root window with
 * a point worked out from the view. Every input ends in Outcome or Missing, and both set the
 * result that Last returns.
 */
#include "DialogDriver.h"

#include "platform/win32/Controls.h"
#include "platform/win32/Dialog.h"
#include "platform/win32/PropertyFrame.h"

namespace {

// Right and bottom edges are outside, as usual for a RECT: with left 10 and right 20, x = 10 is
// inside and x = 20 is not.
bool Inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// Whether a control takes the mouse, as the hit test decides.
bool TakesMouse(const ControlView& c) {
  if (!c.visible || !c.enabled) return false;
  if (c.kind == "groupbox") return false;
  // Static text and icons let the mouse through to what lies behind them unless SS_NOTIFY is set,
  // so without it they count as background.
  if (c.kind == "static" || c.kind == "icon") return (c.style & SS_NOTIFY) != 0;
  return true;
}

}  // namespace

DialogView CDialogDriver::View() const {
  DialogView view;
  // EXPECT rather than ASSERT, because ASSERT needs a function returning void. A failed read marks
  // the test as failed but lets it go on with whatever the view holds.
  EXPECT_TRUE(DescribeWindowTree(m_hRoot, &view, m_dwWaitMs)) << "no view of the dialog";
  return view;
}

HWND CDialogDriver::ShownPage() const {
  const DialogView view = View();
  for (const ControlView& c : view.controls) {
    if (c.depth == 1 && c.kind == "dialog" && c.visible) return c.hwnd;
  }
  return nullptr;
}

// The page is picked from the same view that is then searched, so page and control belong to one
// moment; calling ShownPage would read a second view. The result is a copy and outlives the local
// view.
ControlView CDialogDriver::Describe(int id) const {
  const DialogView view = View();
  HWND page = nullptr;
  for (const ControlView& c : view.controls) {
    if (c.depth == 1 && c.kind == "dialog" && c.visible) page = c.hwnd;
  }
  if (page != nullptr) {
    if (const ControlView* c = view.Find(id, page)) return *c;
  }
  if (const ControlView* c = view.Find(id, m_hRoot)) return *c;
  return ControlView();
}

HWND CDialogDriver::Control(int id) const { return Describe(id).hwnd; }

// For a control this gives its centre: left 10 and right 30 give x = 20. Identifier 0 asks for the
// background and starts a search instead. False means there is no such control, or no free point.
bool CDialogDriver::PointFor(int id, POINT* point) const {
  const DialogView view = View();
  if (id != 0) {
    const ControlView c = Describe(id);
    if (c.hwnd == nullptr) return false;
    *point = {(c.rect.left + c.rect.right) / 2, (c.rect.top + c.rect.bottom) / 2};
    return true;
  }
  // The background: a point of the page (or the root) that no control of it takes.
  HWND page = ShownPage();
  // Points into the local view, so it may be used only while that view lives. It is null if the
  // page is not in this view, which was read before ShownPage read its own.
  const ControlView* area = view.Find(page != nullptr ? page : m_hRoot);
  if (area == nullptr) return false;
  // Tries every second pixel, row by row, from one pixel inside the top left corner: an area
  // starting at 0 is probed at 1, 3, 5 and so on. A free gap one pixel wide can be missed.
  for (LONG y = area->rect.top + 1; y < area->rect.bottom; y += 2) {
    for (LONG x = area->rect.left + 1; x < area->rect.right; x += 2) {
      bool taken = false;
      for (const ControlView& c : view.controls) {
        // Only deeper controls can cover the area. This leaves out the area itself, which would
        // otherwise take every point.
        if (c.depth > area->depth && TakesMouse(c) && Inside(c.rect, {x, y})) taken = true;
      }
      if (!taken) {
        *point = {x, y};
        return true;
      }
    }
  }
  return false;
}

::testing::AssertionResult CDialogDriver::Outcome(const InputResult& result, const std::string& what) {
  // Stored before it is judged, so Last also describes an input that failed.
  m_oLast = result;
  // An input can be accepted and still carry a refusal, when only part of it was taken; that
  // counts as a failure and reads "taken, but".
  if (result.accepted && result.refusal.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << what << ": " << (result.accepted ? "taken, but " : "refused: ")
                                       << result.refusal;
}

::testing::AssertionResult CDialogDriver::Missing(int id, const std::string& what) {
  // Starts from a fresh result, so Last doesn't go on showing the previous input when nothing was
  // sent.
  m_oLast = InputResult();
  m_oLast.refusal = "no control " + std::to_string(id);
  return ::testing::AssertionFailure() << what << ": no control " << id;
}

::testing::AssertionResult CDialogDriver::Click(int id) {
  HWND control = Control(id);
  if (control == nullptr) return Missing(id, "click");
  return Outcome(ClickControl(control, m_dwWaitMs), "click " + std::to_string(id));
}

::testing::AssertionResult CDialogDriver::Type(int id, const std::string& text) {
  HWND control = Control(id);
  if (control == nullptr) return Missing(id, "type");
  return Outcome(TypeText(control, text, m_dwWaitMs), "type \"" + text + "\" into " + std::to_string(id));
}

::testing::AssertionResult CDialogDriver::ReplaceText(int id, const std::string& text) {
  HWND control = Control(id);
  if (control == nullptr) return Missing(id, "replace");
  // The leading :: is needed: inside the class the plain name means this member, which hides the
  // free function.
  return Outcome(::ReplaceText(control, text, m_dwWaitMs), "replace " + std::to_string(id) + " by \"" + text + "\"");
}

::testing::AssertionResult CDialogDriver::Paste(int id, const std::string& text) {
  HWND control = Control(id);
  if (control == nullptr) return Missing(id, "paste");
  return Outcome(PasteText(control, text, m_dwWaitMs), "paste \"" + text + "\" into " + std::to_string(id));
}

::testing::AssertionResult CDialogDriver::Choose(int id, int index) {
  HWND control = Control(id);
  if (control == nullptr) return Missing(id, "choose");
  return Outcome(ChooseItem(control, index, m_dwWaitMs),
                 "choose " + std::to_string(index) + " in " + std::to_string(id));
}

::testing::AssertionResult CDialogDriver::Spin(int id, int steps) {
  HWND control = Control(id);
  if (control == nullptr) return Missing(id, "spin");
  return Outcome(StepSpin(control, steps, m_dwWaitMs), "spin " + std::to_string(id));
}

::testing::AssertionResult CDialogDriver::Focus(int id) {
  HWND control = Control(id);
  if (control == nullptr) return Missing(id, "focus");
  return Outcome(FocusControl(control, m_dwWaitMs), "focus " + std::to_string(id));
}

::testing::AssertionResult CDialogDriver::Hover(int id) {
  POINT point{};
  // With identifier 0 this fails when the background has no free point, and the message then reads
  // "no control 0".
  if (!PointFor(id, &point)) return Missing(id, "hover");
  return Outcome(MoveMouse(m_hRoot, point, m_dwWaitMs), "hover over " + std::to_string(id));
}

::testing::AssertionResult CDialogDriver::PressMouse(int id) {
  POINT point{};
  if (!PointFor(id, &point)) return Missing(id, "press");
  return Outcome(PressMouseButton(m_hRoot, point, m_dwWaitMs), "press over " + std::to_string(id));
}

::testing::AssertionResult CDialogDriver::ReleaseMouse(int id) {
  POINT point{};
  if (!PointFor(id, &point)) return Missing(id, "release");
  return Outcome(ReleaseMouseButton(m_hRoot, point, m_dwWaitMs), "release over " + std::to_string(id));
}

::testing::AssertionResult CDialogDriver::PressKey(unsigned key) {
  // No control is looked up: the key is given to the root window, so a test sets the focus
  // beforehand if the target matters.
  return Outcome(::PressKey(m_hRoot, key, m_dwWaitMs), "key " + std::to_string(key));
}

::testing::AssertionResult CDialogDriver::Tab(int index) {
  const DialogView view = View();
  // Looked up under the root only, unlike Control, so a control on the shown page with the same
  // identifier can't be picked instead. Apply, Ok and Cancel do the same for their buttons.
  const ControlView* tabs = view.Find(IDC_PROPERTY_TABS, m_hRoot);
  if (tabs == nullptr) return Missing(IDC_PROPERTY_TABS, "tab");
  return Outcome(ChooseItem(tabs->hwnd, index, m_dwWaitMs), "tab " + std::to_string(index));
}

::testing::AssertionResult CDialogDriver::Apply() {
  const DialogView view = View();
  const ControlView* button = view.Find(ID_APPLY_NOW, m_hRoot);
  if (button == nullptr) return Missing(ID_APPLY_NOW, "apply");
  return Outcome(ClickControl(button->hwnd, m_dwWaitMs), "apply");
}

::testing::AssertionResult CDialogDriver::Ok() {
  const DialogView view = View();
  const ControlView* button = view.Find(IDOK, m_hRoot);
  if (button == nullptr) return Missing(IDOK, "OK");
  return Outcome(ClickControl(button->hwnd, m_dwWaitMs), "OK");
}

::testing::AssertionResult CDialogDriver::Cancel() {
  const DialogView view = View();
  const ControlView* button = view.Find(IDCANCEL, m_hRoot);
  if (button == nullptr) return Missing(IDCANCEL, "cancel");
  return Outcome(ClickControl(button->hwnd, m_dwWaitMs), "cancel");
}
