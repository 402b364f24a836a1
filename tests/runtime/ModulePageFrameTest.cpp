// A property frame opened on a filter of the module by the page identifiers the filter names:
// the module's own class objects create the four pages, with the titles of its own string
// table.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "DialogDriver.h"
#include "RecordingUiHost.h"
#include "filter/ModuleIds.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/ComPtr.h"
#include "platform/dshow/Interfaces.h"
#include "platform/win32/PropertyFrame.h"
#include "platform/win32/Window.h"

namespace {

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);

TEST(ModulePageFrame, AFrameOnTheModulesFilterShowsItsFourPages) {
  // Unloaded at the end: once its frame closed, the module keeps nothing a leak check would
  // find unreachable.
  void* module = ::dlopen(FILTER_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << ::dlerror();
  auto getClassObject = reinterpret_cast<GetClassObjectFn>(::dlsym(module, "DllGetClassObject"));
  ASSERT_NE(getClassObject, nullptr);
  {
    // The page classes as a host that loads the module by path offers them.
    std::vector<DWORD> cookies;
    for (const CLSID* clsid : {&CLSID_DeinterlaceProperties, &CLSID_DeinterlaceROIProperties,
                               &CLSID_DeinterlaceIOProperties, &CLSID_AboutProperties}) {
      ComPtr<IClassFactory> factory;
      ASSERT_EQ(getClassObject(*clsid, IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf())), S_OK);
      DWORD cookie = 0;
      ASSERT_EQ(CoRegisterClassObject(*clsid, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
      cookies.push_back(cookie);
    }
    ComPtr<IClassFactory> filterFactory;
    ASSERT_EQ(getClassObject(CLSID_TMVDeinterlace, IID_IClassFactory,
                             reinterpret_cast<void**>(filterFactory.GetAddressOf())),
              S_OK);
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(filterFactory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter.GetAddressOf())),
              S_OK);

    CRecordingUiHost host;
    host.AnswerFrame(true);
    IUnknown* object = filter.Get();
    // No page identifiers: the frame asks the filter which pages it has.
    std::future<HRESULT> result = std::async(std::launch::async, [object] {
      IUnknown* objects[] = {object};
      return OleCreatePropertyFrame(nullptr, 0, 0, u"Deinterlace", 1, objects, 0, nullptr, 0, 0, nullptr);
    });
    HWND frame = host.WaitForFrame();
    ASSERT_NE(frame, nullptr);
    CDialogDriver driver(frame);
    const ControlView tabs = driver.Describe(IDC_PROPERTY_TABS);
    EXPECT_EQ(tabs.items,
              (std::vector<std::string>{"Deinterlace Settings", "ROI Settings", "Import / Export Settings", "About"}));
    // Each page shows its own dialog from the module's templates.
    const int firstControl[] = {1075, 1080, 1193, 5244};
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(driver.Tab(i));
      EXPECT_NE(driver.Describe(firstControl[i]).hwnd, nullptr) << i;
    }
    EXPECT_EQ(driver.Text(5244), "TEVO Video Deinterlace Filter (2.0)");
    ASSERT_TRUE(driver.Cancel());
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(result.get(), S_OK);
    EXPECT_TRUE(host.WaitForFrameClosed());
    for (DWORD cookie : cookies) CoRevokeClassObject(cookie);
  }
  ::dlclose(module);
}

}  // namespace
