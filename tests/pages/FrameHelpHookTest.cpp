// F1 anywhere in the property frame opens the filter's help, through the record a page puts on
// the frame window; whatever the frame's user data holds is compared, never read through.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DialogDriver.h"
#include "PageTestSupport.h"
#include "RecordingUiHost.h"
#include "pages/FrameHelpHook.h"

namespace {

using namespace pagetest;

const std::string kCantFind = "MessageBox|TEVO Video Deinterlace Filter (2.0)|Can't find help file.|0";

TEST(FrameHelpHook, FOneOnAPageControlThePageOrAFrameButtonOpensTheFiltersHelpOnce) {
  HRESULT hr = S_OK;
  ComPtr<CDeinterlaceFilter> filter(new CDeinterlaceFilter(nullptr, &hr));
  CPageUnderFrame under(CFilterPropertyPage::kDescriptionLine, static_cast<IBaseFilter*>(filter.Get()));
  under.Activate();
  ASSERT_TRUE(FrameHasHelpHook(under.Frame()));
  CDialogDriver driver(under.Frame());
  const struct {
    const char* where;
    std::function<void()> focus;
  } cases[] = {
      {"a page control", [&] { ASSERT_TRUE(driver.Focus(kEnableCheck)); }},
      {"the page", [&] { SetFocus(under.Page()); }},
      {"a frame button", [&] { ASSERT_TRUE(driver.Focus(kFrameButton)); }},
  };
  for (const auto& c : cases) {
    CRecordingUiHost host;
    host.AnswerMessageBox(IDOK);
    c.focus();
    ASSERT_TRUE(driver.PressF1()) << c.where;
    EXPECT_EQ(host.Described(), std::vector<std::string>{kCantFind}) << c.where;
  }
  EXPECT_EQ(under.FrameSeen().help, 0) << "the frame's own procedure never had to answer";
}

TEST(FrameHelpHook, TwoPagesOfAFrameAttachOnceAndRemovalRestoresProcedureAndUserData) {
  CPageUnderFrame first;
  HWND frame = first.Frame();
  SetWindowLongPtrA(frame, GWLP_USERDATA, 1234);
  const LONG_PTR procedure = GetWindowLongPtrA(frame, GWLP_WNDPROC);
  first.Activate();
  const LONG_PTR hooked = GetWindowLongPtrA(frame, GWLP_WNDPROC);
  EXPECT_NE(hooked, procedure);
  EXPECT_NE(GetWindowLongPtrA(frame, GWLP_USERDATA), 1234);
  // A second page under the same frame leaves the record in place.
  HRESULT hr = S_OK;
  auto* second = new CTestFilterPage(nullptr, &hr);
  second->NonDelegatingAddRef();
  second->SetHelpTopicName("Another topic");
  const RECT area = {10, 10, 310, 190};
  ASSERT_EQ(second->Activate(frame, &area, TRUE), S_OK);
  EXPECT_EQ(GetWindowLongPtrA(frame, GWLP_WNDPROC), hooked);
  {
    CRecordingUiHost host;
    host.AnswerMessageBox(IDOK);
    ASSERT_TRUE(CDialogDriver(frame).Focus(kFrameButton));
    ASSERT_TRUE(CDialogDriver(frame).PressF1());
    EXPECT_EQ(host.Described(), std::vector<std::string>{kCantFind}) << "one answer, the first page's topic";
  }
  second->Deactivate();
  EXPECT_FALSE(FrameHasHelpHook(frame));
  EXPECT_EQ(GetWindowLongPtrA(frame, GWLP_WNDPROC), procedure);
  EXPECT_EQ(GetWindowLongPtrA(frame, GWLP_USERDATA), 1234);
  second->NonDelegatingRelease();
  // The first page's removal then finds nothing to take away.
  first.PageObject().Deactivate();
  EXPECT_EQ(GetWindowLongPtrA(frame, GWLP_WNDPROC), procedure);
  EXPECT_EQ(GetWindowLongPtrA(frame, GWLP_USERDATA), 1234);
}

TEST(FrameHelpHook, WhateverTheFramesUserDataHoldsIsNeverReadThrough) {
  // A record of someone else that starts like ours, and memory given back already.
  auto lookalike = std::make_unique<char[]>(300);
  std::memcpy(lookalike.get(), "TEVO", 4);
  char* freed = new char[300];
  std::memcpy(freed, "TEVO", 4);
  const LONG_PTR freedAddress = reinterpret_cast<LONG_PTR>(freed);
  delete[] freed;
  const struct {
    const char* what;
    LONG_PTR userData;
    bool reusable;  // the allocator may hand the address out again, to the hook's record too
  } cases[] = {
      {"a small integer", 5, false},
      {"another's record starting with the marker", reinterpret_cast<LONG_PTR>(lookalike.get()), false},
      {"freed memory", freedAddress, true},
  };
  for (const auto& c : cases) {
    CPageUnderFrame under;
    HWND frame = under.Frame();
    SetWindowLongPtrA(frame, GWLP_USERDATA, c.userData);
    under.Activate();
    EXPECT_TRUE(FrameHasHelpHook(frame)) << c.what << ": the frame gets a record of its own";
    if (!c.reusable) {
      EXPECT_NE(GetWindowLongPtrA(frame, GWLP_USERDATA), c.userData) << c.what;
    }
    {
      CRecordingUiHost host;
      host.AnswerMessageBox(IDOK);
      CDialogDriver driver(frame);
      ASSERT_TRUE(driver.Focus(kFrameButton));
      ASSERT_TRUE(driver.PressF1());
      EXPECT_EQ(host.Described(), std::vector<std::string>{kCantFind}) << c.what;
    }
    under.PageObject().Deactivate();
    EXPECT_EQ(GetWindowLongPtrA(frame, GWLP_USERDATA), c.userData) << c.what;
    EXPECT_EQ(GetWindowLongPtrA(frame, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&DefDlgProcA)) << c.what;
  }
}

// Chains to the procedure it replaced.
WNDPROC g_replaced = nullptr;
LRESULT ChainingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return CallWindowProcA(g_replaced, hwnd, msg, wParam, lParam);
}

TEST(FrameHelpHook, AHookUnderAnotherProcedureStaysInItsChainPassingMessagesOn) {
  CPageUnderFrame under;
  HWND frame = under.Frame();
  under.Activate();
  g_replaced =
      reinterpret_cast<WNDPROC>(SetWindowLongPtrA(frame, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ChainingProc)));
  under.PageObject().Deactivate();
  EXPECT_EQ(GetWindowLongPtrA(frame, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&ChainingProc))
      << "another's procedure is left in place";
  EXPECT_FALSE(FrameHasHelpHook(frame));
  EXPECT_EQ(GetWindowLongPtrA(frame, GWLP_USERDATA), 0);
  {
    CRecordingUiHost host;  // F1 is no longer answered by the hook: no box
    CDialogDriver driver(frame);
    ASSERT_TRUE(driver.Focus(kFrameButton));
    ASSERT_TRUE(driver.PressF1());
    EXPECT_TRUE(host.Calls().empty());
  }
  EXPECT_EQ(under.FrameSeen().help, 1) << "the frame's own procedure got it through the chain";
  // Activating again brings the hook back to life where it is.
  under.Activate();
  EXPECT_TRUE(FrameHasHelpHook(frame));
  under.PageObject().Deactivate();
}

}  // namespace
