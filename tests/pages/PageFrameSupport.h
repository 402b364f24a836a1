#pragma once
// The filter's pages in a real property frame: the page classes served from this program
// (the About page's with a vendor address of the test's choosing), the pages' resources, a
// filter (in a graph with an input connected when a test needs one), and the frame run on a
// thread of its own while the test drives it as a user would.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DialogDriver.h"
#include "PageResourceSets.h"
#include "RecordingUiHost.h"
#include "TestSource.h"
#include "VideoTypes.h"
#include "control/ITMMCommon.h"
#include "control/ITMVDeinterlace.h"
#include "filter/DeinterlaceFilter.h"
#include "filter/ModuleIds.h"
#include "pages/AboutProperties.h"
#include "pages/DeinterlaceIOProperties.h"
#include "pages/DeinterlaceROIProperties.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/ComPtr.h"
#include "platform/com/ScopedBstr.h"
#include "platform/dshow/FilterGraph.h"
#include "platform/win32/PropertyFrame.h"
#include "platform/win32/Window.h"

namespace pagetest {

// The vendor address the About pages of this program are made with.
inline std::string& AboutVendorAddress() {
  static std::string address;
  return address;
}

inline CUnknown* CreateAboutPage(IUnknown* outer, HRESULT* phr) {
  return new (std::nothrow) CAboutProperties(outer, phr, AboutVendorAddress());
}

inline const CFactoryTemplate kPageTemplates[] = {
    {kAboutPropertiesName, &CLSID_AboutProperties, &CreateAboutPage, nullptr, nullptr},
    {kDeinterlaceROIPropertiesName, &CLSID_DeinterlaceROIProperties,
     &CreateFilterPropertyPage<CDeinterlaceROIProperties>, nullptr, nullptr},
    {kDeinterlaceIOPropertiesName, &CLSID_DeinterlaceIOProperties, &CreateFilterPropertyPage<CDeinterlaceIOProperties>,
     nullptr, nullptr},
};

// The page classes registered for the object's lifetime.
class CPageClassObjects {
 public:
  CPageClassObjects() {
    for (const CFactoryTemplate& t : kPageTemplates) {
      auto* factory = new CClassFactory(&t);
      factory->NonDelegatingAddRef();
      DWORD cookie = 0;
      EXPECT_EQ(CoRegisterClassObject(*t.m_ClsID, factory->GetInner(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                      &cookie),
                S_OK);
      factory->NonDelegatingRelease();
      m_vCookies.push_back(cookie);
    }
  }
  ~CPageClassObjects() {
    for (DWORD cookie : m_vCookies) CoRevokeClassObject(cookie);
  }
  CPageClassObjects(const CPageClassObjects&) = delete;
  CPageClassObjects& operator=(const CPageClassObjects&) = delete;

 private:
  std::vector<DWORD> m_vCookies;
};

class FilterPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AboutVendorAddress().clear();
    if (!m_oHost) m_oHost.emplace();
    HRESULT hr = S_OK;
    filter = ComPtr<CDeinterlaceFilter>(new CDeinterlaceFilter(nullptr, &hr));
    ASSERT_EQ(hr, S_OK);
    ASSERT_EQ(filter.As(&control), S_OK);
    ASSERT_EQ(filter.As(&common), S_OK);
  }
  void TearDown() override {
    Close();
    if (m_pGraph) m_pGraph.Reset();
    m_pSource.Reset();
  }

  // The filter's input connected to a source of this type.
  void ConnectInput(const CMediaType& type) {
    ASSERT_EQ(CreateFilterGraph(m_pGraph.GetAddressOf()), S_OK);
    m_pSource = ComPtr<CTestSource>(new CTestSource(type));
    ASSERT_EQ(m_pGraph->AddFilter(m_pSource.Get(), u"Source"), S_OK);
    ASSERT_EQ(m_pGraph->AddFilter(filter.Get(), u"Deinterlace"), S_OK);
    ASSERT_EQ(m_pGraph->ConnectDirect(m_pSource->OutputPin(), filter->GetPin(0), nullptr), S_OK);
  }

  // A frame on the filter with these pages, the first shown; the host is told to show it.
  void Open(const std::vector<CLSID>& pages) {
    Host().AnswerFrame(true);
    IUnknown* object = static_cast<IBaseFilter*>(filter.Get());
    m_oResult = std::async(std::launch::async, [object, pages] {
      IUnknown* objects[] = {object};
      return OleCreatePropertyFrame(nullptr, 10, 20, u"Deinterlace", 1, objects, static_cast<ULONG>(pages.size()),
                                    pages.data(), 0, 0, nullptr);
    });
    m_hFrame = Host().WaitForFrame();
    ASSERT_NE(m_hFrame, nullptr);
    m_pDriver = std::make_unique<CDialogDriver>(m_hFrame);
  }
  CDialogDriver& Driver() { return *m_pDriver; }
  // An input that led to a host call comes back as soon as the call starts; the rest of it
  // runs on the frame's thread after the script's answer. A view is taken on that thread, so
  // once one comes back the input has run to its end.
  void Settle() { (void)Driver().View(); }
  // The user-interface host of the frame open now (or of the next one).
  CRecordingUiHost& Host() { return *m_oHost; }
  HWND Frame() const { return m_hFrame; }

  // Waits for the frame that OK or Cancel closed; one still open is cancelled first.
  void Close() {
    if (!m_oResult.valid()) return;
    if (IsWindow(m_hFrame)) EXPECT_TRUE(m_pDriver->Cancel());
    if (m_oResult.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the frame did not close";
      PostMessageA(m_hFrame, WM_CLOSE, 0, 0);
    }
    EXPECT_EQ(m_oResult.get(), S_OK);
    EXPECT_TRUE(Host().WaitForFrameClosed());
    // A new host for the next frame: the old one checks that every answer it had was used.
    m_oHost.reset();
    m_oHost.emplace();
  }

  // A second filter loading what the first committed.
  static ComPtr<CDeinterlaceFilter> FilterFromRegistry() {
    HRESULT hr = S_OK;
    ComPtr<CDeinterlaceFilter> other(new CDeinterlaceFilter(nullptr, &hr));
    ComPtr<ITMMCommon> otherCommon;
    EXPECT_EQ(other.As(&otherCommon), S_OK);
    if (otherCommon) EXPECT_EQ(otherCommon->LoadSettings(), S_OK);
    return other;
  }

  // The control interface of a second filter loading what the first committed.
  static ComPtr<ITMVDeinterlace> ControlOfRegistry() {
    ComPtr<ITMVDeinterlace> c;
    EXPECT_EQ(FilterFromRegistry().As(&c), S_OK);
    return c;
  }

  CPageResourceSets resources;
  CPageClassObjects classes;
  ComPtr<CDeinterlaceFilter> filter;
  ComPtr<ITMVDeinterlace> control;
  ComPtr<ITMMCommon> common;

 private:
  ComPtr<IGraphBuilder> m_pGraph;
  ComPtr<CTestSource> m_pSource;
  std::optional<CRecordingUiHost> m_oHost;
  std::future<HRESULT> m_oResult;
  HWND m_hFrame = nullptr;
  std::unique_ptr<CDialogDriver> m_pDriver;
};

}  // namespace pagetest
