#pragma once
// The About page: the component's icon and name, a short legal notice and a link to the
// vendor's web site, which a press and release on it opens. The name is the display name of
// the filter the page belongs to, or the best name another filter gives.
#include <string>
#include <string_view>

#include "pages/FilterPropertyPage.h"

// The name shown while no filter says a better one.
inline constexpr const char* kDefaultComponentName = "TEVO Multimedia Component";

// This build's vendor address (DEINT_VENDOR_ADDRESS; empty: no link).
std::string DefaultVendorAddress();
// The link for a component: the vendor address with a query naming the component, its name
// cut before the first "(", without the spaces before it, spaces, "/" and "." turned into
// "-" and square brackets into round ones, then percent-encoded. Empty without an address.
std::string AboutLinkAddress(std::string_view componentName, std::string_view vendorAddress);
// The component's name as the page finds it: a filter's display name, else its class's
// registered name, else its own name in the graph, else the default.
std::string ComponentName(IUnknown* object);

class CAboutProperties final : public CFilterPropertyPage {
 public:
  CAboutProperties(IUnknown* pUnk, HRESULT* phr);
  // With another vendor address (tests).
  CAboutProperties(IUnknown* pUnk, HRESULT* phr, std::string vendorAddress);

  HRESULT OnConnect(IUnknown* pUnknown) override;
  HRESULT OnActivate() override;
  HRESULT OnDeactivate() override;

  const std::string& LinkAddress() const { return m_sLinkAddress; }

 protected:
  INT_PTR OnPageMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  void OnSetCursor(HWND window, UINT mouseMessage);
  void OpenLink();

  std::string m_sVendorAddress;
  std::string m_sComponentName = kDefaultComponentName;
  std::string m_sLinkAddress;
  bool m_bHandShown = false;
  bool m_bPressed = false;
  HCURSOR m_hPreviousCursor = nullptr;
};
