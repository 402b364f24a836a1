/*
 * Lets tests drive the settings page through its dialog controls and compare what it shows with
 * what the filter itself returns. The fixture makes a filter and hands its IUnknown to a page
 * host. One host creates the page object directly and makes the site, object and activation calls
 * itself; the other registers the page's class and lets OleCreatePropertyFrame create it by CLSID.
 * The second host runs on its own thread because the property frame is modal. Stored settings live
 * in one user hive on disk shared by the tests, so the fixture deletes it around each of them.
 */
#pragma once
// The settings page on a real filter: activated under a frame window of this thread with a
// recording site, its resources the module's; and the same page inside the platform's
// property frame on a thread of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "DialogDriver.h"
#include "PageResourceSets.h"
#include "PageTestSupport.h"
#include "RecordingUiHost.h"
#include "filter/DeinterlaceFilter.h"
#include "filter/ModuleIds.h"
#include "pages/DeinterlaceProperties.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassFactory.h"
#include "platform/win32/PropertyFrame.h"
#include "registrydir/RegistryTestDir.h"

namespace pagetest {

// Returning FALSE leaves each message to the dialog manager's default handling; for WM_INITDIALOG
// it also means that no default focus is set.
inline INT_PTR QuietFrameProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// The page connected to `object` and shown under a plain frame window.
class CSettingsPageUnderFrame {
 public:
  // Makes the calls a property frame would make before activation: site first, then the object.
  // The result of SetObjects is kept for Connected(), because a constructor cannot return it.
  explicit CSettingsPageUnderFrame(IUnknown* object) {
    static const DialogTemplate frame = {1,       WS_POPUP | WS_VISIBLE, 0, 0,       0, 320, 340,
                                         "Frame", "MS Shell Dlg",        8, nullptr, 0};
    m_hFrame = CreateDialogIndirectParamA(ModuleInstance(), &frame, nullptr, &QuietFrameProc, 0);
    HRESULT hr = S_OK;
    m_pPage = new CDeinterlaceProperties(nullptr, &hr);
    // Takes the reference that the destructor gives back with NonDelegatingRelease.
    m_pPage->NonDelegatingAddRef();
    m_pPage->SetPageSite(&m_oSite);
    m_hrConnect = m_pPage->SetObjects(1, &object);
  }
  ~CSettingsPageUnderFrame() {
    // The page's window goes first, while its object and site are still connected. The site is a
    // member of this class, so the page must let go of it before the members are destroyed.
    Deactivate();
    m_pPage->SetObjects(0, nullptr);
    m_pPage->SetPageSite(nullptr);
    m_pPage->NonDelegatingRelease();
    // IsWindow covers both a frame that was never created and one that is already gone.
    if (IsWindow(m_hFrame)) DestroyWindow(m_hFrame);
  }
  CSettingsPageUnderFrame(const CSettingsPageUnderFrame&) = delete;
  CSettingsPageUnderFrame& operator=(const CSettingsPageUnderFrame&) = delete;

  ::testing::AssertionResult Activate() {
    const RECT area = {0, 0, 460, 500};
    if (m_pPage->Activate(m_hFrame, &area, TRUE) != S_OK) return ::testing::AssertionFailure() << "Activate";
    if (m_pPage->Show(SW_SHOW) != S_OK) return ::testing::AssertionFailure() << "Show";
    m_bActive = true;
    return ::testing::AssertionSuccess();
  }
  // Does nothing unless Activate succeeded, so a test may call it early and the destructor's
  // second call has no effect.
  void Deactivate() {
    if (m_bActive) m_pPage->Deactivate();
    m_bActive = false;
  }
  HRESULT Connected() const { return m_hrConnect; }
  HWND Frame() const { return m_hFrame; }
  CDeinterlaceProperties& Page() { return *m_pPage; }
  CRecordingSite& Site() { return m_oSite; }
  // IsPageDirty answers S_OK for a changed page and S_FALSE for an unchanged one; a failure code
  // also reads as not dirty here.
  bool Dirty() { return m_pPage->IsPageDirty() == S_OK; }

 private:
  // Not used by name: as a member it exists before the constructor body creates a window and is
  // destroyed only after the destructor body has released the page.
  CPageResourceSets m_oResources;
  CRecordingSite m_oSite;
  HWND m_hFrame = nullptr;
  CDeinterlaceProperties* m_pPage = nullptr;
  HRESULT m_hrConnect = E_UNEXPECTED;
  bool m_bActive = false;
};

// The settings page's class served to the property frame for a test's lifetime.
class CSettingsPageClass {
 public:
  CSettingsPageClass() {
    // Static, so that the pointer handed to the factory stays valid however long COM keeps the
    // factory.
    static const CFactoryTemplate kTemplate = {u"Settings page", &CLSID_DeinterlaceProperties,
                                               &CreateFilterPropertyPage<CDeinterlaceProperties>, nullptr, nullptr};
    auto* factory = new CClassFactory(&kTemplate);
    // This reference only spans the registration. COM holds its own until CoRevokeClassObject, so
    // the release below leaves a registered factory alive.
    factory->NonDelegatingAddRef();
    // EXPECT rather than ASSERT, since a fatal assertion returns from the function and cannot be
    // used in a constructor.
    EXPECT_EQ(CoRegisterClassObject(CLSID_DeinterlaceProperties, factory->GetInner(), CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &m_dwCookie),
              S_OK);
    factory->NonDelegatingRelease();
  }
  ~CSettingsPageClass() { CoRevokeClassObject(m_dwCookie); }
  CSettingsPageClass(const CSettingsPageClass&) = delete;
  CSettingsPageClass& operator=(const CSettingsPageClass&) = delete;

 private:
  CPageResourceSets m_oResources;
  DWORD m_dwCookie = 0;
};

// A property frame with the settings page on `object`, run on a thread of its own; the host
// must answer the frame's opening (AnswerFrame(true)) before.
class CSettingsFrame {
 public:
  CSettingsFrame(IUnknown* object, CRecordingUiHost& host) {
    // OleCreatePropertyFrame returns only when the frame closes. The async policy forces a real
    // thread; a deferred call would not start before get(), and the wait below would never see a
    // frame. The lambda holds a plain pointer, so the caller must keep the object alive until
    // Finish returns.
    m_oResult = std::async(std::launch::async, [object] {
      IUnknown* objects[] = {object};
      const CLSID pages[] = {CLSID_DeinterlaceProperties};
      return OleCreatePropertyFrame(nullptr, 10, 20, u"Filter", 1, objects, 1, pages, 0, 0, nullptr);
    });
    m_hFrame = host.WaitForFrame();
  }
  ~CSettingsFrame() { Finish(); }
  CSettingsFrame(const CSettingsFrame&) = delete;
  CSettingsFrame& operator=(const CSettingsFrame&) = delete;

  HWND Window() const { return m_hFrame; }
  // Whether the frame closed (bounded); one still open is closed.
  bool Closed() {
    // No valid future means that Finish has already taken the result. Otherwise this waits up to
    // 20 seconds and leaves the result in place for Finish.
    if (!m_oResult.valid()) return true;
    return m_oResult.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  }
  // The first call returns what OleCreatePropertyFrame returned; later calls find the future spent
  // and return S_OK. After a timeout the test is marked failed and the close is posted, not sent,
  // because the window belongs to the other thread; get() then waits for that thread to end.
  HRESULT Finish() {
    if (!m_oResult.valid()) return S_OK;
    if (m_oResult.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the frame did not close";
      PostMessageA(m_hFrame, WM_CLOSE, 0, 0);
    }
    return m_oResult.get();
  }

 private:
  // Declared before the future, so the class is registered before the thread asks for it and
  // revoked after the thread has ended.
  CSettingsPageClass m_oClass;
  HWND m_hFrame = nullptr;
  std::future<HRESULT> m_oResult;
};

// A filter of its own for each test, the user's hive empty before and after.
// The user's hive removed, so that each test starts from nothing stored.
inline void ClearUserHive() {
  // The error code overload keeps a missing file from throwing. The suffixes are those of SQLite's
  // side files, which must go together with the database they belong to.
  std::error_code ignored;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::remove(TestRegistryDir() + "/user.hive" + suffix, ignored);
  }
}

// The hive is cleared before the filter is made, because a new filter loads what is stored, and
// again after the last references are dropped, so nothing a test stored reaches the next one.
class CSettingsPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearUserHive();
    HRESULT hr = S_OK;
    m_pFilter = ComPtr<CDeinterlaceFilter>(new CDeinterlaceFilter(nullptr, &hr));
    ASSERT_EQ(hr, S_OK);
    ASSERT_EQ(Object()->QueryInterface(IID_ITMVDeinterlace, reinterpret_cast<void**>(m_pControl.GetAddressOf())), S_OK);
  }
  void TearDown() override {
    m_pControl.Reset();
    m_pFilter.Reset();
    ClearUserHive();
  }

  // Returns a borrowed pointer: no reference is added, and it is good only while m_pFilter holds
  // the filter.
  IUnknown* Object() { return static_cast<IBaseFilter*>(m_pFilter.Get()); }
  ITMVDeinterlace* Control() { return m_pControl.Get(); }
  // A filter made now, which loads what the registry holds.
  ComPtr<CDeinterlaceFilter> Reloaded() {
    HRESULT hr = S_OK;
    return ComPtr<CDeinterlaceFilter>(new CDeinterlaceFilter(nullptr, &hr));
  }
  // Appends: the count before the call is also the index of the new segment, which the setters
  // then use. A failed ASSERT leaves only this helper, not the calling test. The pattern is set
  // for every mode, also for modes that do not display it.
  void AddFilterSegment(LONG h, LONG m, LONG s, LONG ms, sSEGMENT_OPERATION_MODE mode, LONG p = 1, LONG i = 1,
                        LONG d = 1) {
    LONG count = 0;
    Control()->get_SegmentsCount(&count);
    ASSERT_EQ(Control()->AddSegment(count), S_OK);
    ASSERT_EQ(Control()->SetSegmentStartTime(count, h, m, s, ms), S_OK);
    ASSERT_EQ(Control()->SetSegmentOperationMode(count, mode), S_OK);
    ASSERT_EQ(Control()->SetSegmentPattern(count, p, i, d, VARIANT_TRUE), S_OK);
  }
  // The list has one empty line after the last segment, so two segments give three items.
  static std::vector<std::string> Lines(const CDialogDriver& driver) { return driver.Describe(1172).items; }

  ComPtr<CDeinterlaceFilter> m_pFilter;
  ComPtr<ITMVDeinterlace> m_pControl;
};

// Describes each segment in one string for whole-list comparisons. The numbers start at -1 so that
// a getter which writes nothing does not look like a plausible zero. A pattern of 2, 1, 3 with its
// flag set appears as "2:1:3 D".
inline std::vector<std::string> SegmentTexts(ITMVDeinterlace* control) {
  std::vector<std::string> out;
  LONG count = 0;
  control->get_SegmentsCount(&count);
  for (LONG i = 0; i < count; ++i) {
    LONG h = -1, m = -1, s = -1, ms = -1, p = -1, ig = -1, d = -1, data = -1;
    LONGLONG frame = -1;
    VARIANT_BOOL dp = 0;
    sSEGMENT_OPERATION_MODE mode{};
    control->GetSegmentStartTime(i, &h, &m, &s, &ms);
    control->GetSegmentStartFrame(i, &frame);
    control->GetSegmentPattern(i, &p, &ig, &d, &dp);
    control->GetSegmentOperationMode(i, &mode);
    control->GetSegmentData(i, &data);
    out.push_back(std::to_string(h) + ":" + std::to_string(m) + ":" + std::to_string(s) + "." + std::to_string(ms) +
                  " f" + std::to_string(frame) + " m" + std::to_string(mode) + " " + std::to_string(p) + ":" +
                  std::to_string(ig) + ":" + std::to_string(d) + (dp ? " D" : " N") + " data" + std::to_string(data));
  }
  return out;
}

}  // namespace pagetest
