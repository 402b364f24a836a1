// The property frame with two small pages of this program (their own templates and strings,
// served by registered class objects) on a test object: the order of the page calls, Apply,
// Cancel, the status flags, Help, the pages array, and a box another thread answers.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "DialogDriver.h"
#include "RecordingUiHost.h"
#include "SpinUntil.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/TaskMemory.h"
#include "platform/dshow/BasePropertyPage.h"
#include "platform/win32/Dialog.h"
#include "platform/win32/PropertyFrame.h"

namespace {

// {5D4C1E0A-7A61-4E0B-9C1D-1A2B3C4D5E01} and ...02: the two pages of this program.
constexpr CLSID CLSID_AlphaPage = {0x5D4C1E0A, 0x7A61, 0x4E0B, {0x9C, 0x1D, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x01}};
constexpr CLSID CLSID_BetaPage = {0x5D4C1E0A, 0x7A61, 0x4E0B, {0x9C, 0x1D, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x02}};
// No class object is registered under this id, so creating the page fails with
// REGDB_E_CLASSNOTREG, which the last test needs.
constexpr CLSID CLSID_Unregistered = {0x5D4C1E0A, 0x7A61, 0x4E0B, {0x9C, 0x1D, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x03}};

constexpr WORD kAlphaDialog = 9301;
constexpr WORD kBetaDialog = 9302;
constexpr UINT kAlphaTitle = 9311;
constexpr UINT kBetaTitle = 9312;
// Both pages use the same id for their check box. Only the shown page has a window, so a click on
// kDirtyCheck reaches whichever page is in front.
enum : WORD { kDirtyCheck = 100, kEdit = 101, kBoxButton = 102, kStatusButton = 103 };

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
const DialogItemTemplate kAlphaItems[] = {
    {WC_BUTTON, kDirtyCheck, "Dirty", 5, 5, 60, 10, kChild | WS_TABSTOP | BS_AUTOCHECKBOX, 0},
    {WC_EDIT, kEdit, "", 5, 20, 60, 12, kChild | WS_TABSTOP | WS_BORDER, 0},
    {WC_BUTTON, kBoxButton, "Box", 70, 5, 40, 14, kChild | WS_TABSTOP | BS_PUSHBUTTON, 0},
    {WC_BUTTON, kStatusButton, "Status", 70, 22, 40, 14, kChild | WS_TABSTOP | BS_PUSHBUTTON, 0},
};
const DialogItemTemplate kBetaItems[] = {
    {WC_BUTTON, kDirtyCheck, "Dirty", 5, 5, 60, 10, kChild | WS_TABSTOP | BS_AUTOCHECKBOX, 0},
};
// The last number of each row is the length of its item array, 4 and 1, and must change with it.
// Beta is larger than Alpha in both directions, so a frame sized to the first page alone would
// fail the width check: 150 units at an average character width of 6 pixels are 150 * 6 / 4 = 225
// pixels.
const DialogTemplate kPageDialogs[] = {
    {kAlphaDialog, WS_CHILD | DS_CONTROL, 0, 0, 0, 120, 60, "", "MS Shell Dlg", 8, kAlphaItems, 4},
    {kBetaDialog, WS_CHILD | DS_CONTROL, 0, 0, 0, 150, 80, "", "MS Shell Dlg", 8, kBetaItems, 1},
};
const StringResource kPageStrings[] = {{kAlphaTitle, "Alpha"}, {kBetaTitle, "Beta"}};

// The calls of every page, in order, from whichever thread runs the frame.
class CCallLog {
 public:
  void Add(const std::string& entry) {
    std::lock_guard<std::mutex> guard(m_csLock);
    m_vEntries.push_back(entry);
  }
  // Empties the log as it reads it, under one lock, so no entry is lost or seen twice. Tests also
  // call it just to drop the entries so far, which leaves the next Take with the calls of a single
  // step.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> guard(m_csLock);
    std::vector<std::string> out;
    out.swap(m_vEntries);
    return out;
  }
  bool Has(const std::string& entry) {
    std::lock_guard<std::mutex> guard(m_csLock);
    return std::find(m_vEntries.begin(), m_vEntries.end(), entry) != m_vEntries.end();
  }

 private:
  std::mutex m_csLock;
  std::vector<std::string> m_vEntries;
};
// Global because the class factories create the pages and have no way to hand them a log. The
// frame's thread writes it while the test's thread reads it.
CCallLog g_log;
// What Alpha's OnApplyChanges returns. SetUp puts it back to S_OK, so a test that wants a failure
// sets it in its own body.
std::atomic<HRESULT> g_alphaApply{S_OK};
// What the Status button reports. SetUp does not reset it, so a test that clicks the button stores
// its flags first.
std::atomic<DWORD> g_statusFlags{PROPPAGESTATUS_DIRTY};

// A page that writes each call to g_log before passing it to the base class. The base then calls
// the On... hooks, which log too, so one call of the frame leaves a pair such as "Alpha.Activate",
// "Alpha.OnActivate". Logging after the base call would turn the pairs round and break the
// expected lists.
class CTestPage : public CBasePropertyPage {
 public:
  CTestPage(const char* name, IUnknown* outer, int dialog, int title, bool help)
      : CBasePropertyPage(name, outer, dialog, title), m_sName(name), m_bHelp(help) {}

  HRESULT SetPageSite(IPropertyPageSite* site) override {
    Log(site != nullptr ? "SetPageSite(site)" : "SetPageSite(null)");
    return CBasePropertyPage::SetPageSite(site);
  }
  HRESULT SetObjects(ULONG count, IUnknown** objects) override {
    Log("SetObjects(" + std::to_string(count) + ")");
    return CBasePropertyPage::SetObjects(count, objects);
  }
  HRESULT GetPageInfo(PROPPAGEINFO* info) override {
    Log("GetPageInfo");
    const HRESULT hr = CBasePropertyPage::GetPageInfo(info);
    // Only a page built with help names a file, and that is what enables the frame's Help button.
    // The string is task memory because the caller of GetPageInfo frees it. The size counts bytes
    // with the terminator: 9 characters of 2 bytes, 18 in all.
    if (SUCCEEDED(hr) && m_bHelp) {
      info->pszHelpFile = static_cast<LPOLESTR>(CoTaskMemAlloc(sizeof(u"beta.htm")));
      std::memcpy(info->pszHelpFile, u"beta.htm", sizeof(u"beta.htm"));
    }
    return hr;
  }
  HRESULT Activate(HWND parent, LPCRECT rect, BOOL modal) override {
    Log("Activate");
    return CBasePropertyPage::Activate(parent, rect, modal);
  }
  HRESULT Deactivate() override {
    Log("Deactivate");
    return CBasePropertyPage::Deactivate();
  }
  HRESULT Show(UINT command) override {
    Log("Show(" + std::to_string(command) + ")");
    return CBasePropertyPage::Show(command);
  }
  HRESULT Apply() override {
    Log("Apply");
    return CBasePropertyPage::Apply();
  }
  HRESULT Help(LPCOLESTR) override {
    Log("Help");
    return S_OK;
  }
  HRESULT OnConnect(IUnknown*) override {
    Log("OnConnect");
    return S_OK;
  }
  HRESULT OnDisconnect() override {
    Log("OnDisconnect");
    return S_OK;
  }
  HRESULT OnActivate() override {
    Log("OnActivate");
    return S_OK;
  }
  HRESULT OnDeactivate() override {
    Log("OnDeactivate");
    return S_OK;
  }
  HRESULT OnApplyChanges() override {
    Log("OnApplyChanges");
    // Only Alpha can be made to fail; Beta succeeds whatever g_alphaApply holds.
    return m_sName == "Alpha" ? g_alphaApply.load() : S_OK;
  }
  INT_PTR OnReceiveMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
    // For WM_COMMAND the high word of wParam is the notification and the low word the control's
    // id. Anything but a button click, such as the edit box's notifications, goes to the base
    // class.
    if (msg != WM_COMMAND || HIWORD(wParam) != BN_CLICKED) {
      return CBasePropertyPage::OnReceiveMessage(hwnd, msg, wParam, lParam);
    }
    switch (LOWORD(wParam)) {
      case kDirtyCheck:
        // An automatic check box has already toggled when BN_CLICKED arrives, so this reads the
        // new state.
        m_bDirty = IsDlgButtonChecked(hwnd, kDirtyCheck) == BST_CHECKED ? TRUE : FALSE;
        // Ticking tells the frame; unticking only clears m_bDirty and says nothing. The status
        // flags test relies on that silence to change the page's state without touching the Apply
        // button.
        if (m_bDirty) m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
        return TRUE;
      case kBoxButton: {
        // Blocks the frame's thread until the box is answered, so the log entry appears only
        // afterwards. IDYES is 6 and gives "Alpha.Box=6" on the Alpha page.
        const int answer = MessageBoxA(hwnd, "Sure?", m_sName.c_str(), MB_YESNO);
        Log("Box=" + std::to_string(answer));
        return TRUE;
      }
      // The flags are read at the moment of the click, so they must be stored before it.
      case kStatusButton: m_pPageSite->OnStatusChange(g_statusFlags); return TRUE;
      default: return FALSE;
    }
  }

  static CUnknown* CreateAlpha(IUnknown* outer, HRESULT*) {
    return new CTestPage("Alpha", outer, kAlphaDialog, kAlphaTitle, false);
  }
  static CUnknown* CreateBeta(IUnknown* outer, HRESULT*) {
    return new CTestPage("Beta", outer, kBetaDialog, kBetaTitle, true);
  }

 private:
  void Log(const std::string& what) { g_log.Add(m_sName + "." + what); }
  std::string m_sName;
  bool m_bHelp;
};

// SetUp walks this table by index and keeps the cookie of row i in m_dwCookies[i]; a further row
// needs a larger array and loop bound there.
const CFactoryTemplate kPageTemplates[] = {
    {u"Alpha", &CLSID_AlphaPage, &CTestPage::CreateAlpha, nullptr, nullptr},
    {u"Beta", &CLSID_BetaPage, &CTestPage::CreateBeta, nullptr, nullptr},
};

// The object the frame edits: names the two pages, and counts what its array holds.
class CTestObject final : public CUnknown, public ISpecifyPropertyPages {
 public:
  CTestObject() : CUnknown("object", nullptr) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  HRESULT GetPages(CAUUID* pages) override {
    // A block large enough to be mapped on its own, so that its release shows in mallinfo2.
    constexpr size_t kBlock = 4 << 20;
    // hblkhd is the number of bytes malloc holds in separately mapped blocks. Reading it on both
    // sides of the allocation shows whether the 4 MiB block was counted at all, which decides if
    // the test can check its release.
    m_llMappedBefore = static_cast<long long>(mallinfo2().hblkhd);
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(kBlock));
    if (pages->pElems == nullptr) return E_OUTOFMEMORY;
    m_llMappedWith = static_cast<long long>(mallinfo2().hblkhd);
    // The count covers the two ids written below, not the size of the block. The array then
    // belongs to the caller, who frees it as task memory.
    pages->cElems = 2;
    pages->pElems[0] = CLSID_AlphaPage;
    pages->pElems[1] = CLSID_BetaPage;
    ++m_cGetPages;
    return S_OK;
  }
  int m_cGetPages = 0;
  long long m_llMappedBefore = 0;
  long long m_llMappedWith = 0;
};

// Fixture that runs the modal frame on a second thread while the test's thread drives it. A test
// sets up its host, calls Open, waits for the frame, works it through a driver and collects the
// result with Finish. Pages report through g_log, which SetUp empties, so every test starts with
// no entries.
class PropertyFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    // A static initialiser runs once per process, so the strings and dialogs are registered by the
    // first test and shared by the later ones.
    static const bool registered = [] {
      const ModuleResources resources = {kPageStrings, 2, kPageDialogs, 2, nullptr, 0};
      DWORD cookie = 0;
      return RegisterModuleResources(ModuleInstance(), &resources, &cookie) == S_OK;
    }();
    ASSERT_TRUE(registered);
    for (int i = 0; i < 2; ++i) {
      auto* factory = new CClassFactory(&kPageTemplates[i]);
      // Holds the factory during registration; once registered, the class table keeps its own
      // reference and this one is given up below.
      factory->NonDelegatingAddRef();
      ASSERT_EQ(CoRegisterClassObject(*kPageTemplates[i].m_ClsID, factory->GetInner(), CLSCTX_INPROC_SERVER,
                                      REGCLS_MULTIPLEUSE, &m_dwCookies[i]),
                S_OK);
      factory->NonDelegatingRelease();
    }
    // Drops whatever the previous test left in the log.
    g_log.Take();
    g_alphaApply = S_OK;
    m_pObject = new CTestObject();
    m_pObject->NonDelegatingAddRef();
    // Taken after the test object exists, so a later equal count means that the pages are gone,
    // with the object itself still alive.
    m_lLiveBefore = ActiveObjectCount();
  }
  void TearDown() override {
    // TearDown runs even when an assertion stopped SetUp before the object was made, hence the
    // test for null.
    if (m_pObject != nullptr) m_pObject->NonDelegatingRelease();
    for (DWORD cookie : m_dwCookies) CoRevokeClassObject(cookie);
  }

  // Runs OleCreatePropertyFrame on a thread of its own until the frame closes.
  void Open(std::vector<CLSID> pages) {
    IUnknown* object = static_cast<ISpecifyPropertyPages*>(m_pObject);
    // The async policy forces a real thread; a deferred call would start only at get(), and the
    // wait for the frame would find nothing. Object and page list are captured by value because
    // Open returns while the frame is still running.
    m_oResult = std::async(std::launch::async, [object, pages] {
      IUnknown* objects[] = {object};
      // An empty list is passed as a count of 0 and a null pointer, which makes the frame ask the
      // object for its pages.
      return OleCreatePropertyFrame(nullptr, 10, 20, u"Test Frame", 1, objects, static_cast<ULONG>(pages.size()),
                                    pages.empty() ? nullptr : pages.data(), 0, 0, nullptr);
    });
  }
  // What OleCreatePropertyFrame returned once the frame closed; a frame still open is closed.
  HRESULT Finish(HWND frame) {
    // After 20 seconds the failure is recorded and a close is posted, so that get() below has a
    // chance to return. Posting does not wait for the frame's thread, which may be stuck.
    if (m_oResult.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the frame did not close";
      PostMessageA(frame, WM_CLOSE, 0, 0);
    }
    // A future gives its result once, so a test calls Finish at most once per Open.
    return m_oResult.get();
  }
  // The pages' windows: a page window is a direct child of the frame with identifier 0.
  static std::vector<const ControlView*> PageWindows(const DialogView& view) {
    // The pointers lead into the view's own list, so the view must outlive the result.
    std::vector<const ControlView*> pages;
    for (const ControlView& c : view.controls) {
      if (c.depth == 1 && c.kind == "dialog") pages.push_back(&c);
    }
    return pages;
  }

  CTestObject* m_pObject = nullptr;
  LONG m_lLiveBefore = 0;
  DWORD m_dwCookies[2] = {};
  std::future<HRESULT> m_oResult;
};

TEST_F(PropertyFrame, PagesAreCalledInOrderOnOpenTabSwitchAndCloseAndAllReleased) {
  CRecordingUiHost host;
  // Scripted before Open, since the frame's thread may reach the host at once.
  host.AnswerFrame(true);
  Open({CLSID_AlphaPage, CLSID_BetaPage});
  HWND frame = host.WaitForFrame();
  ASSERT_NE(frame, nullptr);
  CDialogDriver driver(frame);
  // Each page gets its site, its objects and its GetPageInfo call before the next page is touched,
  // and only the first is then activated. The 5 in Show(5) is SW_SHOW.
  EXPECT_EQ(g_log.Take(), (std::vector<std::string>{"Alpha.SetPageSite(site)", "Alpha.SetObjects(1)", "Alpha.OnConnect",
                                                    "Alpha.GetPageInfo", "Beta.SetPageSite(site)", "Beta.SetObjects(1)",
                                                    "Beta.OnConnect", "Beta.GetPageInfo", "Alpha.Activate",
                                                    "Alpha.OnActivate", "Alpha.Show(5)"}));
  const DialogView view = driver.View();
  EXPECT_EQ(view.controls[0].text, "Test Frame");
  const ControlView* tabs = view.Find(IDC_PROPERTY_TABS, frame);
  ASSERT_NE(tabs, nullptr);
  EXPECT_EQ(tabs->items, (std::vector<std::string>{"Alpha", "Beta"}));
  const std::vector<const ControlView*> pages = PageWindows(view);
  ASSERT_EQ(pages.size(), 1u) << "only the shown page has a window";
  EXPECT_EQ(pages[0]->id, 0);
  EXPECT_EQ(pages[0]->parent, frame);
  EXPECT_TRUE(pages[0]->visible);
  // The frame fits the largest page (Beta: 150 x 80 units).
  EXPECT_GE(pages[0]->rect.right - pages[0]->rect.left, 225);
  EXPECT_FALSE(view.Find(ID_APPLY_NOW, frame)->enabled);

  ASSERT_TRUE(driver.Tab(1));
  // The old page is deactivated before the new one is activated, and switching applies nothing.
  EXPECT_EQ(g_log.Take(), (std::vector<std::string>{"Alpha.Deactivate", "Alpha.OnDeactivate", "Beta.Activate",
                                                    "Beta.OnActivate", "Beta.Show(5)"}));
  ASSERT_TRUE(driver.Cancel());
  EXPECT_EQ(Finish(frame), S_OK);
  // The shown page loses its window first. Then each page in turn gives up its objects before its
  // site; Alpha was deactivated at the tab switch and is not deactivated again.
  EXPECT_EQ(g_log.Take(),
            (std::vector<std::string>{"Beta.Deactivate", "Beta.OnDeactivate", "Alpha.SetObjects(0)",
                                      "Alpha.OnDisconnect", "Alpha.SetPageSite(null)", "Beta.SetObjects(0)",
                                      "Beta.OnDisconnect", "Beta.SetPageSite(null)"}));
  EXPECT_TRUE(host.WaitForFrameClosed());
  EXPECT_FALSE(IsWindow(frame));
  EXPECT_EQ(ActiveObjectCount(), m_lLiveBefore) << "every page released";
}

TEST_F(PropertyFrame, ApplyCallsOnlyTheDirtyPagesAndOkClosesAfterIt) {
  CRecordingUiHost host;
  host.AnswerFrame(true);
  Open({CLSID_AlphaPage, CLSID_BetaPage});
  HWND frame = host.WaitForFrame();
  ASSERT_NE(frame, nullptr);
  CDialogDriver driver(frame);
  ASSERT_TRUE(driver.Click(kDirtyCheck));
  EXPECT_TRUE(driver.Enabled(ID_APPLY_NOW));
  g_log.Take();
  ASSERT_TRUE(driver.Apply());
  // The whole log is compared, so a call to the clean Beta page would fail here.
  EXPECT_EQ(g_log.Take(), (std::vector<std::string>{"Alpha.Apply", "Alpha.OnApplyChanges"}));
  EXPECT_FALSE(driver.Enabled(ID_APPLY_NOW)) << "nothing dirty is left";
  ASSERT_TRUE(driver.Tab(1));
  ASSERT_TRUE(driver.Click(kDirtyCheck));
  g_log.Take();
  ASSERT_TRUE(driver.Ok());
  EXPECT_EQ(Finish(frame), S_OK);
  // Read once into a variable because Take empties the log. The closing calls follow the two apply
  // entries, so the list is only checked from its front.
  const std::vector<std::string> log = g_log.Take();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], "Beta.Apply");
  EXPECT_EQ(log[1], "Beta.OnApplyChanges");
  // Alpha was applied by the Apply button and has not been changed since, so OK passes it over.
  EXPECT_EQ(std::count(log.begin(), log.end(), "Alpha.Apply"), 0);
}

TEST_F(PropertyFrame, AFailingApplyKeepsTheFrameOpenOnThatPageOkToo) {
  g_alphaApply = E_FAIL;
  CRecordingUiHost host;
  host.AnswerFrame(true);
  Open({CLSID_AlphaPage, CLSID_BetaPage});
  HWND frame = host.WaitForFrame();
  ASSERT_NE(frame, nullptr);
  CDialogDriver driver(frame);
  ASSERT_TRUE(driver.Click(kDirtyCheck));
  // Leaves both pages dirty with Beta in front, so the frame has to switch back to show the page
  // that failed.
  ASSERT_TRUE(driver.Tab(1));
  ASSERT_TRUE(driver.Click(kDirtyCheck));
  g_log.Take();
  ASSERT_TRUE(driver.Ok());
  EXPECT_EQ(g_log.Take(),
            (std::vector<std::string>{"Alpha.Apply", "Alpha.OnApplyChanges", "Beta.Deactivate", "Beta.OnDeactivate",
                                      "Alpha.Activate", "Alpha.OnActivate", "Alpha.Show(5)"}))
      << "Beta is not applied after Alpha failed, and Alpha is shown";
  EXPECT_TRUE(IsWindow(frame));
  const DialogView view = driver.View();
  EXPECT_EQ(view.Find(IDC_PROPERTY_TABS, frame)->selection, 0);
  // The failed page is still dirty and Beta was never reached, so there is still something to
  // apply.
  EXPECT_TRUE(view.Find(ID_APPLY_NOW, frame)->enabled);
  ASSERT_TRUE(driver.Apply());
  EXPECT_TRUE(IsWindow(frame));
  // Cancel does not apply, so Alpha's failure cannot hold the frame open.
  ASSERT_TRUE(driver.Cancel());
  EXPECT_EQ(Finish(frame), S_OK);
}

TEST_F(PropertyFrame, CancelAppliesNothing) {
  CRecordingUiHost host;
  host.AnswerFrame(true);
  Open({CLSID_AlphaPage, CLSID_BetaPage});
  HWND frame = host.WaitForFrame();
  ASSERT_NE(frame, nullptr);
  CDialogDriver driver(frame);
  ASSERT_TRUE(driver.Click(kDirtyCheck));
  ASSERT_TRUE(driver.PressKey(VK_ESCAPE));
  EXPECT_EQ(Finish(frame), S_OK);
  // Searching for "Apply" catches both "Apply" and "OnApplyChanges", on either page.
  for (const std::string& entry : g_log.Take()) EXPECT_EQ(entry.find("Apply"), std::string::npos) << entry;
}

TEST_F(PropertyFrame, StatusFlagsEnableApplyAsTheyShould) {
  CRecordingUiHost host;
  host.AnswerFrame(true);
  Open({CLSID_AlphaPage});
  HWND frame = host.WaitForFrame();
  ASSERT_NE(frame, nullptr);
  CDialogDriver driver(frame);
  // The rows depend on their order, as VALIDATE alone keeps the state before it. Row 3 sends CLEAN
  // from a page that is still dirty, and Apply stays enabled. Row 4 unticks the box, which reports
  // nothing, and VALIDATE leaves Apply enabled; row 5 adds CLEAN and disables it. Row 6 shows that
  // DIRTY wins over CLEAN, and row 7 keeps that result.
  const struct {
    bool pageDirty;
    DWORD flags;
    bool applyEnabled;
  } steps[] = {
      {false, PROPPAGESTATUS_DIRTY, true},
      {false, PROPPAGESTATUS_CLEAN, false},
      {true, PROPPAGESTATUS_CLEAN, true},
      {false, PROPPAGESTATUS_VALIDATE, true},  // changes nothing
      {false, PROPPAGESTATUS_VALIDATE | PROPPAGESTATUS_CLEAN, false},
      {false, PROPPAGESTATUS_DIRTY | PROPPAGESTATUS_VALIDATE | PROPPAGESTATUS_CLEAN, true},
      {false, PROPPAGESTATUS_VALIDATE, true},
  };
  for (const auto& s : steps) {
    // A click toggles the box, so it is clicked only when its state differs from the row's.
    if (driver.Checked(kDirtyCheck) != s.pageDirty) {
      ASSERT_TRUE(driver.Click(kDirtyCheck));
    }
    // The check box's own DIRTY must not decide the step: the step's flags come last.
    g_statusFlags = s.flags;
    ASSERT_TRUE(driver.Click(kStatusButton));
    EXPECT_EQ(driver.Enabled(ID_APPLY_NOW), s.applyEnabled) << "flags " << s.flags << " dirty " << s.pageDirty;
  }
  ASSERT_TRUE(driver.Cancel());
  EXPECT_EQ(Finish(frame), S_OK);
}

TEST_F(PropertyFrame, HelpIsEnabledWhenThePageNamesAHelpFileAndCallsThePage) {
  CRecordingUiHost host;
  host.AnswerFrame(true);
  Open({CLSID_AlphaPage, CLSID_BetaPage});
  HWND frame = host.WaitForFrame();
  ASSERT_NE(frame, nullptr);
  CDialogDriver driver(frame);
  EXPECT_FALSE(driver.Enabled(IDHELP));
  // The driver refuses the click, so no Help call reaches Alpha.
  EXPECT_FALSE(driver.Click(IDHELP)) << "a user cannot press a disabled button";
  ASSERT_TRUE(driver.Tab(1));
  EXPECT_TRUE(driver.Enabled(IDHELP));
  g_log.Take();
  ASSERT_TRUE(driver.Click(IDHELP));
  EXPECT_EQ(g_log.Take(), std::vector<std::string>{"Beta.Help"});
  ASSERT_TRUE(driver.Cancel());
  EXPECT_EQ(Finish(frame), S_OK);
}

TEST_F(PropertyFrame, PagesComeFromTheObjectWhoseArrayIsFreed) {
  CRecordingUiHost host;
  host.AnswerFrame(true);
  // No page list is given, so both tabs must come from the object's GetPages.
  Open({});
  HWND frame = host.WaitForFrame();
  ASSERT_NE(frame, nullptr);
  CDialogDriver driver(frame);
  EXPECT_EQ(driver.View().Find(IDC_PROPERTY_TABS, frame)->items, (std::vector<std::string>{"Alpha", "Beta"}));
  ASSERT_TRUE(driver.Cancel());
  EXPECT_EQ(Finish(frame), S_OK);
  // Finish has waited for the frame's thread, so the object's plain fields can be read here
  // without a lock.
  EXPECT_EQ(m_pObject->m_cGetPages, 1);
  // Where the allocator reports its mapped blocks, the array's is gone again (a sanitizer's
  // allocator does not; its leak check fails the program instead).
  if (m_pObject->m_llMappedWith > m_pObject->m_llMappedBefore) {
    // At most, not equal: other mapped blocks may have been released since the first reading.
    EXPECT_LE(static_cast<long long>(mallinfo2().hblkhd), m_pObject->m_llMappedBefore);
  }
}

TEST_F(PropertyFrame, APendingBoxIsReadAndAnsweredFromAnotherThreadWhileTheFrameTakesNoInput) {
  CRecordingUiHost host;
  host.AnswerFrame(true);
  // Leaves the box open until AnswerPending, which keeps the page inside MessageBoxA while the
  // checks below run.
  host.AnswerMessageBoxLater();
  Open({CLSID_AlphaPage});
  HWND frame = host.WaitForFrame();
  ASSERT_NE(frame, nullptr);
  CDialogDriver driver(frame);
  // The click counts as done although the page's handler has not returned; hostCallPending tells
  // the two cases apart.
  ASSERT_TRUE(driver.Click(kBoxButton));
  EXPECT_TRUE(driver.Last().hostCallPending);
  const std::optional<UiCall> box = host.WaitForPendingBox();
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->text, "Sure?");
  EXPECT_EQ(box->caption, "Alpha");
  EXPECT_NE(box->owner, nullptr);
  // Under the box: the view is there, input is not taken.
  const DialogView view = driver.View();
  EXPECT_EQ(view.hostCallDepth, 1);
  EXPECT_FALSE(driver.Click(kDirtyCheck));
  EXPECT_NE(driver.Last().refusal.find("message box"), std::string::npos) << driver.Last().refusal;
  EXPECT_FALSE(driver.Cancel());
  ASSERT_TRUE(host.AnswerPending(IDYES));
  // The page logs the answer on the frame's thread some time after AnswerPending, so the test
  // polls for the entry. Has leaves the log as it is, unlike Take.
  EXPECT_TRUE(SpinUntil([] { return g_log.Has("Alpha.Box=6"); }));
  EXPECT_FALSE(driver.Checked(kDirtyCheck)) << "the refused click did nothing";
  ASSERT_TRUE(driver.Cancel());
  EXPECT_EQ(Finish(frame), S_OK);
}

TEST_F(PropertyFrame, TheDefaultHostCannotShowAFrameAndItClosesAsCancelled) {
  ::testing::internal::CaptureStderr();
  // No recording host is created here, so the default one gets the frame.
  Open({CLSID_AlphaPage, CLSID_BetaPage});
  // Waits directly instead of through Finish, which needs a frame window to close.
  ASSERT_EQ(m_oResult.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(m_oResult.get(), S_OK);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Test Frame: no user interface to show the property frame; closed as cancelled\n");
  const std::vector<std::string> log = g_log.Take();
  ASSERT_FALSE(log.empty());
  // The pages were still set up and taken down in full: the last call of a normal close is the
  // last one here too.
  EXPECT_EQ(log.back(), "Beta.SetPageSite(null)");
  EXPECT_EQ(std::count(log.begin(), log.end(), "Alpha.Apply"), 0);
  EXPECT_EQ(ActiveObjectCount(), m_lLiveBefore);
}

TEST_F(PropertyFrame, APageThatCannotBeCreatedFailsTheFrameBeforeAnythingIsShown) {
  CRecordingUiHost host;  // nothing scripted: no frame may be announced
  // Alpha comes first and can be created, so the count below also shows that it is released when
  // the second page fails.
  Open({CLSID_AlphaPage, CLSID_Unregistered});
  ASSERT_EQ(m_oResult.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(m_oResult.get(), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(ActiveObjectCount(), m_lLiveBefore);
  IUnknown* none = nullptr;
  // No objects at all is an invalid argument, reported without a frame.
  EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"x", 0, &none, 0, nullptr, 0, 0, nullptr), E_INVALIDARG);
}

}  // namespace
