#pragma once
// A test's front end to a dialog tree: it reads the view (platform/win32/DialogView.h) and
// acts only through the input layer, as a user would, from any thread. In a property frame,
// a control's identifier names a control of the shown page first, then one of the frame.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/DialogView.h"
#include "platform/win32/UserInput.h"

class CDialogDriver {
 public:
  explicit CDialogDriver(HWND root, unsigned waitMs = 10000) : m_hRoot(root), m_dwWaitMs(waitMs) {}

  HWND Root() const { return m_hRoot; }
  DialogView View() const;
  // The shown page of a frame (a visible dialog among the root's children); null for none.
  HWND ShownPage() const;
  // The control: on the shown page first, then the root's own; null when neither has it.
  HWND Control(int id) const;
  // Its description now (a default one with hwnd null when there is no such control).
  ControlView Describe(int id) const;
  std::string Text(int id) const { return Describe(id).text; }
  bool Enabled(int id) const { return Describe(id).enabled; }
  bool Checked(int id) const { return Describe(id).checked != 0; }

  // Each succeeds when the input was taken whole; the failure says why not.
  ::testing::AssertionResult Click(int id);
  ::testing::AssertionResult Type(int id, const std::string& text);
  ::testing::AssertionResult ReplaceText(int id, const std::string& text);
  ::testing::AssertionResult Paste(int id, const std::string& text);
  ::testing::AssertionResult Choose(int id, int index);
  ::testing::AssertionResult Spin(int id, int steps);
  ::testing::AssertionResult Focus(int id);
  // The mouse over a control's centre; 0: over the shown page's background (or the root's).
  ::testing::AssertionResult Hover(int id);
  ::testing::AssertionResult PressMouse(int id);
  ::testing::AssertionResult ReleaseMouse(int id);
  ::testing::AssertionResult PressKey(unsigned key);
  ::testing::AssertionResult PressF1() { return PressKey(0x70); }
  // The frame's tabs and buttons.
  ::testing::AssertionResult Tab(int index);
  ::testing::AssertionResult Apply();
  ::testing::AssertionResult Ok();
  ::testing::AssertionResult Cancel();

  // What the last input gave.
  const InputResult& Last() const { return m_oLast; }

 private:
  ::testing::AssertionResult Outcome(const InputResult& result, const std::string& what);
  ::testing::AssertionResult Missing(int id, const std::string& what);
  // A point of the root's client area over the control's centre, or over the background.
  bool PointFor(int id, POINT* point) const;

  HWND m_hRoot;
  unsigned m_dwWaitMs;
  InputResult m_oLast;
};
