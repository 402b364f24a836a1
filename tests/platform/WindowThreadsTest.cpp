// Windows belong to the thread that made them: another thread's direct call fails, a posted
// call runs on the owner, input and descriptions are carried there, and the change counter
// wakes a thread that waits on it.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "platform/DialogTestSupport.h"
#include "platform/win32/SystemServices.h"
#include "platform/win32/WinError.h"

namespace {

using namespace dialogtest;

// A thread that owns the model dialog and runs its loop until told to stop.
class COwnerThread {
 public:
  COwnerThread() {
    std::promise<HWND> made;
    std::future<HWND> dialog = made.get_future();
    m_oThread = std::thread([this, &made] {
      // The id and the dialog pointer are stored before set_value, so a constructor that finds the
      // future ready also sees both values.
      m_dwThreadId = GetCurrentThreadId();
      CModelDialog d;
      m_pDialog = &d;
      made.set_value(d.Handle());
      // m_bStop is set by a call that runs inside this very loop, so the loop tests its condition
      // again on the thread that changed it.
      RunThreadCallsUntil([this] { return m_bStop.load(); }, 60000);
      m_pDialog = nullptr;
    });
    if (dialog.wait_for(std::chrono::seconds(10)) == std::future_status::ready) m_hDialog = dialog.get();
  }
  ~COwnerThread() {
    // The stop request runs on the owner, as a direct call from here would fail. The join must
    // follow before the members go, since the thread uses them through this.
    if (m_hDialog != nullptr)
      RunOnWindowThread(
          m_hDialog, [this] { m_bStop = true; }, 10000);
    m_oThread.join();
  }
  HWND Dialog() const { return m_hDialog; }
  DWORD ThreadId() const { return m_dwThreadId; }
  // The recorder, read on the owner.
  CRecorder* Recorder() const { return &m_pDialog->Recorder(); }

 private:
  // Assigned in the constructor's body, so the thread starts only after the members declared below
  // have their initial values.
  std::thread m_oThread;
  std::atomic<bool> m_bStop{false};
  HWND m_hDialog = nullptr;
  DWORD m_dwThreadId = 0;
  CModelDialog* m_pDialog = nullptr;
};

TEST(WindowThreads, ADirectCallFromAnotherThreadFailsCleanly) {
  COwnerThread owner;
  ASSERT_NE(owner.Dialog(), nullptr);
  HWND dialog = owner.Dialog();
  // Clearing the error first means that ERROR_ACCESS_DENIED can only come from the SendMessageA
  // call.
  SetLastError(0);
  EXPECT_EQ(SendMessageA(dialog, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("x")), 0);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetDlgItem(dialog, kPush), nullptr);
  EXPECT_FALSE(DestroyWindow(dialog));
  EXPECT_FALSE(SetWindowTextA(dialog, "x"));
  EXPECT_TRUE(IsWindow(dialog)) << "any thread may ask whether a window exists";
  EXPECT_EQ(GetWindowThreadProcessId(dialog, nullptr), owner.ThreadId());
}

TEST(WindowThreads, APostedCallRunsOnTheOwnerAndAPostedMessageReachesIt) {
  COwnerThread owner;
  HWND dialog = owner.Dialog();
  ASSERT_NE(dialog, nullptr);
  // The lambda writes these locals by reference. They are read only after RunOnWindowThread has
  // reported true, when the call has finished.
  DWORD ranOn = 0;
  std::string text;
  ASSERT_TRUE(RunOnWindowThread(
      dialog,
      [&] {
        ranOn = GetCurrentThreadId();
        SetDlgItemTextA(dialog, kTextEdit, "from afar");
        char buffer[32] = {};
        GetDlgItemTextA(dialog, kTextEdit, buffer, sizeof buffer);
        text = buffer;
      },
      10000));
  EXPECT_EQ(ranOn, owner.ThreadId());
  EXPECT_EQ(text, "from afar");
  EXPECT_TRUE(PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(kPush, BN_CLICKED), 0));
  std::vector<std::pair<int, int>> commands;
  // This second call doubles as a barrier: it queues behind the posted message, so the copied list
  // already holds the click.
  ASSERT_TRUE(RunOnWindowThread(
      dialog, [&] { commands = owner.Recorder()->m_vCommands; }, 10000));
  EXPECT_EQ(commands.back(), std::make_pair(static_cast<int>(kPush), static_cast<int>(BN_CLICKED)))
      << "the posted message ran before the later call";
}

TEST(WindowThreads, InputAndDescriptionsFromAnotherThreadRunOnTheOwner) {
  COwnerThread owner;
  HWND dialog = owner.Dialog();
  ASSERT_NE(dialog, nullptr);
  // GetDlgItem yields null on a foreign thread, so the handles are fetched in a call on the owner.
  HWND check = nullptr;
  HWND edit = nullptr;
  RunOnWindowThread(
      dialog,
      [&] {
        check = GetDlgItem(dialog, kCheck);
        edit = GetDlgItem(dialog, kNumberEdit);
      },
      10000);
  EXPECT_TRUE(ClickControl(check).accepted);
  EXPECT_TRUE(ReplaceText(edit, "300").accepted);
  DialogView view;
  ASSERT_TRUE(DescribeWindowTree(dialog, &view, 10000));
  ASSERT_NE(view.Find(kCheck), nullptr);
  EXPECT_EQ(view.Find(kCheck)->checked, BST_CHECKED);
  EXPECT_EQ(view.Find(kNumberEdit)->text, "300");
  // Replacing the text came after the click on the check box, so the focus ends on the edit.
  EXPECT_TRUE(view.Find(kNumberEdit)->focused);
}

TEST(WindowThreads, TheChangeCounterWakesAThreadThatWaitsOnIt) {
  COwnerThread owner;
  HWND dialog = owner.Dialog();
  ASSERT_NE(dialog, nullptr);
  // Taken before the waiter starts and before the change is posted. A change that lands before the
  // wait begins still differs from this value, so the wake-up is not lost.
  const uint64_t before = ViewChangeCount();
  std::promise<uint64_t> woke;
  std::future<uint64_t> seen = woke.get_future();
  std::thread waiter([&] { woke.set_value(WaitForViewChange(before, 10000)); });
  // The change happens on the owner, posted without waiting.
  ASSERT_NE(PostWindowCall(dialog, [dialog] { SetDlgItemTextA(dialog, kTextEdit, "changed"); }), nullptr);
  ASSERT_EQ(seen.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_NE(seen.get(), before);
  waiter.join();
  DialogView view;
  ASSERT_TRUE(DescribeWindowTree(dialog, &view, 10000));
  EXPECT_EQ(view.Find(kTextEdit)->text, "changed");
  // At least one step, not exactly one, because other view changes may be counted too.
  EXPECT_GE(view.changeCount, before + 1);
}

TEST(WindowThreads, ACallThatHasNotStartedIsTakenBackAfterItsWaitAndAnEndedThreadTakesItsWindows) {
  EnsureResources();
  HWND left = nullptr;
  std::shared_ptr<CWindowCall> never;
  // Declared outside the thread because the dialog gets its address and it is read after that
  // thread has ended.
  CRecorder recorder;
  std::thread quiet([&] {
    // Made and never destroyed; no loop runs here, so a posted call waits until the thread
    // ends, which cancels it.
    left = CreateDialogParamA(ModuleInstance(), MAKEINTRESOURCEA(kDialogId), nullptr, &RecordingDialogProc,
                              reinterpret_cast<LPARAM>(&recorder));
    // The poster is a second thread, started inside the first, so that its calls count as foreign
    // while the owner is alive but blocked in join.
    std::thread poster([&] {
      never = PostWindowCall(left, [] { ADD_FAILURE() << "ran on a thread that had no loop"; });
      SetLastError(0);
      // The wait of 50 runs out with the call still queued. It must then be withdrawn, or its
      // ADD_FAILURE could run later.
      EXPECT_FALSE(RunOnWindowThread(
          left, [] { ADD_FAILURE() << "ran"; }, 50));
      EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    });
    poster.join();
  });
  quiet.join();
  ASSERT_NE(left, nullptr);
  ASSERT_NE(never, nullptr);
  // The shared pointer keeps the call's state readable after its thread has gone.
  EXPECT_EQ(never->CurrentState(), CWindowCall::State::Cancelled);
  EXPECT_FALSE(IsWindow(left));
  EXPECT_FALSE(ClickControl(left).accepted);
  EXPECT_TRUE(recorder.m_vLifecycle.empty()) << "no messages from a thread that has ended";
}

}  // namespace
