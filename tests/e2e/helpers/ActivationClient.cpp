// A second process for the registration tests: creates the deinterlace filter by its CLSID
// through the class registration and prints "name <display name>", or "result <code name>" (the code in hex when it has
// no name) when activation fails.
#include <cstdio>

#include "filter/DeinterlaceIds.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/com/TextConversion.h"

int main() {
  HRESULT hr = S_OK;
  {
    ComPtr<ITMAVBase> filter;
    hr = CoCreateInstance(CLSID_TMVDeinterlace, nullptr, CLSCTX_INPROC_SERVER, IID_ITMAVBase,
                          reinterpret_cast<void**>(filter.GetAddressOf()));
    BSTR name = nullptr;
    if (SUCCEEDED(hr)) hr = filter->GetDisplayName(&name);
    if (SUCCEEDED(hr)) {
      std::printf("name %s\n", Utf8FromBstr(name).c_str());
      SysFreeString(name);
    }
  }
  if (FAILED(hr)) {
    const char* known = PlatformResultName(hr);
    if (known)
      std::printf("result %s\n", known);
    else
      std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
  }
  CoFreeUnusedLibraries();
  return FAILED(hr) ? 1 : 0;
}
