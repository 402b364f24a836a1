/*
 * Runs a property page against a small dialog and strings of its own, with no real property frame.
 * CPageUnderFrame registers the resources, makes the frame window, creates the page and gives it a
 * site and either an object or a help topic; a separate Activate call then puts the page's window
 * up, and the destructor takes everything but the registration down again. What happens is read
 * from two records: the frame procedure counts messages that reach the frame, and the site keeps
 * the status flags it is sent. The help path key stands apart and prepares the machine hive for
 * tests that need it.
 */
#pragma once
// A page built on CFilterPropertyPage with a template and strings of this program, a frame
// window to activate it under, and a page site that records what the page tells it.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "control/ITMVDeinterlace.h"
#include "filter/DeinterlaceFilter.h"
#include "pages/FilterPropertyPage.h"
#include "platform/com/ComPtr.h"
#include "platform/win32/Dialog.h"
#include "platform/win32/DialogView.h"
#include "platform/win32/Registry.h"

namespace pagetest {

constexpr WORD kPageDialog = 9401;
constexpr WORD kFrameDialog = 9402;
constexpr UINT kPageTitle = 9411;
// A control's id is also the id of its description in kStrings. The sensitivity label, kNoString
// and kDirtyButton have no row there, so they serve as controls without a description.
enum : WORD {
  kEnableCheck = 1075,
  kAutoCheck = 1196,
  kSensitivityLabel = 2096,
  kSensitivityEdit = 2095,
  kNoString = 3000,
  kDirtyButton = 3001,
  kFrameButton = 1,
};

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
inline const DialogItemTemplate kPageItems[] = {
    {WC_BUTTON, kEnableCheck, "Enable Deinterlace", 5, 5, 90, 10, kChild | WS_TABSTOP | BS_AUTOCHECKBOX, 0},
    {WC_BUTTON, kAutoCheck, "Auto Deinterlace", 5, 20, 90, 10, kChild | WS_TABSTOP | BS_AUTOCHECKBOX, 0},
    {WC_STATIC, kSensitivityLabel, "Sensitivity:", 5, 35, 40, 8, kChild | SS_LEFT, 0},
    {WC_EDIT, kSensitivityEdit, "", 50, 33, 40, 12, kChild | WS_TABSTOP | WS_BORDER, 0},
    {WC_BUTTON, kNoString, "Plain", 5, 50, 40, 14, kChild | WS_TABSTOP | BS_PUSHBUTTON, 0},
    {WC_BUTTON, kDirtyButton, "Change", 50, 50, 40, 14, kChild | WS_TABSTOP | BS_PUSHBUTTON, 0},
    {WC_STATIC, kDescriptionLineId, "", 5, 90, 190, 10, kChild | SS_SUNKEN | SS_LEFT, 0},
};
inline const DialogItemTemplate kFrameItems[] = {
    {WC_BUTTON, kFrameButton, "OK", 200, 180, 50, 14, kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0},
};
// The page has no WS_VISIBLE and stays hidden until it is shown, while the frame is visible at
// once. The page's item count follows its table, but the frame's is a literal 1, as is the 2 for
// this table in EnsureResources; both must be changed by hand when a row is added.
inline const DialogTemplate kDialogs[] = {
    {kPageDialog, WS_CHILD | DS_CONTROL, 0, 0, 0, 200, 110, "", "MS Shell Dlg", 8, kPageItems,
     static_cast<UINT>(sizeof(kPageItems) / sizeof(kPageItems[0]))},
    {kFrameDialog, WS_POPUP | WS_VISIBLE, 0, 0, 0, 260, 200, "Frame", "MS Shell Dlg", 8, kFrameItems, 1},
};
inline const StringResource kStrings[] = {
    {kPageTitle, "Test Settings"},
    {kEnableCheck, "Check to enable  deinterlacing."},
    {kAutoCheck, "Automatically determine whether the video needs deinterlaced."},
    {kSensitivityEdit, "Adjust the sensitivity."},
};

inline void EnsureResources() {
  // The static is initialised once per program, so repeated calls register nothing more, and a
  // failed first attempt fails each later call too. The cookie is dropped because the registration
  // is meant to last until the program ends.
  static const bool registered = [] {
    const ModuleResources resources = {
        kStrings, static_cast<UINT>(sizeof(kStrings) / sizeof(kStrings[0])), kDialogs, 2, nullptr, 0};
    DWORD cookie = 0;
    return RegisterModuleResources(ModuleInstance(), &resources, &cookie) == S_OK;
  }();
  // A fatal assertion returns from this function alone; the caller goes on, so a failure here may
  // be followed by others when the dialogs are looked up.
  ASSERT_TRUE(registered);
}

// The page: the shared behaviour with a topic read from the object it connects to.
class CTestFilterPage final : public CFilterPropertyPage {
 public:
  CTestFilterPage(IUnknown* outer, HRESULT*, unsigned shared = kDescriptionLine)
      : CFilterPropertyPage("Test page", outer, kPageDialog, kPageTitle, shared) {}
  HRESULT OnConnect(IUnknown* object) override {
    ReadHelpTopicName(object);
    return S_OK;
  }
  // The hook's result becomes the result of the activation, and OnDeactivate removes the hook
  // again, so the two have to stay paired.
  HRESULT OnActivate() override { return AttachHelpHook(); }
  HRESULT OnDeactivate() override {
    RemoveHelpHook();
    return S_OK;
  }
  INT_PTR OnPageMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
    // The notification code is checked as well as the id, so other messages from the same button
    // still reach the base class. TRUE marks the click as handled.
    if (msg == WM_COMMAND && LOWORD(wParam) == kDirtyButton && HIWORD(wParam) == BN_CLICKED) {
      MarkDirty();
      return TRUE;
    }
    return CFilterPropertyPage::OnPageMessage(hwnd, msg, wParam, lParam);
  }
  using CFilterPropertyPage::SetHelpTopicName;
  bool Applied() const { return m_bApplied; }
  HWND Window() const { return m_hwnd; }
};

// A site that records the status flags it hears.
class CRecordingSite final : public IPropertyPageSite {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IPropertyPageSite) {
      *ppv = static_cast<IPropertyPageSite*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_cRef; }
  ULONG Release() override { return --m_cRef; }  // lives on the test's stack
  HRESULT OnStatusChange(DWORD flags) override {
    m_vFlags.push_back(flags);
    return S_OK;
  }
  HRESULT GetLocaleID(LCID* locale) override {
    *locale = 0;
    return S_OK;
  }
  HRESULT GetPageContainer(IUnknown** unknown) override {
    *unknown = nullptr;
    return E_NOTIMPL;
  }
  HRESULT TranslateAccelerator(MSG*) override { return E_NOTIMPL; }
  std::vector<DWORD> m_vFlags;
  // Starts at 1 for the test's own hold. Release never deletes, so a count back at 1 shows that
  // the page returned its references.
  std::atomic<ULONG> m_cRef{1};
};

// What the frame window's own procedure saw.
struct FrameRecord {
  int setCursor = 0;
  int help = 0;
};

// The record's address arrives as the last argument of CreateDialogParamA and is kept in
// DWLP_USER. Messages sent before WM_INITDIALOG find null there and are not counted. FALSE is
// returned throughout, so counting does not alter how the frame behaves.
inline INT_PTR FrameProc(HWND hwnd, UINT msg, WPARAM, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
    return FALSE;
  }
  auto* record = reinterpret_cast<FrameRecord*>(GetWindowLongPtrA(hwnd, DWLP_USER));
  if (record == nullptr) return FALSE;
  // Default processing in a child passes WM_SETCURSOR and WM_HELP up to its parent, so these
  // counts show which of them the page let through.
  if (msg == WM_SETCURSOR) ++record->setCursor;
  if (msg == WM_HELP) ++record->help;
  return FALSE;
}

// A frame window on the calling thread with a page of this program activated under it.
class CPageUnderFrame {
 public:
  explicit CPageUnderFrame(unsigned shared = CFilterPropertyPage::kDescriptionLine, IUnknown* object = nullptr) {
    // Must come first, since the frame's template is found only once it is registered.
    EnsureResources();
    m_hFrame = CreateDialogParamA(ModuleInstance(), MAKEINTRESOURCEA(kFrameDialog), nullptr, &FrameProc,
                                  reinterpret_cast<LPARAM>(&m_oFrame));
    HRESULT hr = S_OK;
    m_pPage = new CTestFilterPage(nullptr, &hr, shared);
    // This is the reference the destructor gives back with NonDelegatingRelease.
    m_pPage->NonDelegatingAddRef();
    m_pPage->SetPageSite(&m_oSite);
    // With an object, the topic is read from it in OnConnect; without one, it is set directly, so
    // that the page has a topic either way.
    if (object != nullptr) {
      m_pPage->SetObjects(1, &object);
    } else {
      m_pPage->SetHelpTopicName("TEVO Video Deinterlace Filter (2.0)");
    }
  }
  ~CPageUnderFrame() {
    // The window goes first, and only if the page still has one. Objects and site are let go
    // before the last release, while m_oSite still exists, and the frame goes last because the
    // page's window lives under it.
    if (m_pPage->Window() != nullptr) m_pPage->Deactivate();
    m_pPage->SetObjects(0, nullptr);
    m_pPage->SetPageSite(nullptr);
    m_pPage->NonDelegatingRelease();
    if (IsWindow(m_hFrame)) DestroyWindow(m_hFrame);
  }
  // A copy would share the page and window handle, while the frame window keeps pointing at the
  // first object's m_oFrame.
  CPageUnderFrame(const CPageUnderFrame&) = delete;
  CPageUnderFrame& operator=(const CPageUnderFrame&) = delete;

  void Activate() {
    const RECT area = {10, 10, 310, 190};
    ASSERT_EQ(m_pPage->Activate(m_hFrame, &area, TRUE), S_OK);
    ASSERT_EQ(m_pPage->Show(SW_SHOW), S_OK);
  }
  HWND Frame() const { return m_hFrame; }
  HWND Page() const { return m_pPage->Window(); }
  CTestFilterPage& PageObject() { return *m_pPage; }
  CRecordingSite& Site() { return m_oSite; }
  FrameRecord& FrameSeen() { return m_oFrame; }

 private:
  FrameRecord m_oFrame;
  CRecordingSite m_oSite;
  HWND m_hFrame = nullptr;
  CTestFilterPage* m_pPage = nullptr;
};

// The help path key of the machine hive with its "Path" value when given, taken away again at
// the end; the default makes neither.
class CHelpPathKey {
 public:
  CHelpPathKey() = default;
  // An empty optional still creates the key but no "Path" value, which differs from the default
  // constructor, where no key is made.
  explicit CHelpPathKey(const std::optional<std::string>& value) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tevolar\\DShow\\Help", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (value) {
      // The size of a REG_SZ value includes the terminating null: a path of 7 characters is
      // written as 8 bytes.
      EXPECT_EQ(RegSetValueExA(key, "Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(value->c_str()),
                               static_cast<DWORD>(value->size() + 1)),
                ERROR_SUCCESS);
    }
    RegCloseKey(key);
  }
  ~CHelpPathKey() {
    // Creating the key also creates missing parents, and deleting it removes just the last one,
    // hence the pruning call after it.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tevolar\\DShow\\Help");
    RegPruneEmptyKeys(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tevolar\\DShow");
  }
  CHelpPathKey(const CHelpPathKey&) = delete;
  CHelpPathKey& operator=(const CHelpPathKey&) = delete;
};

}  // namespace pagetest
