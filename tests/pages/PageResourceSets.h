#pragma once
// The module's page resources registered under this program for a test's lifetime, found
// before any other set of it; revoked again at the end.
#include <gtest/gtest.h>

#include <vector>

#include "pages/Resources.h"
#include "platform/com/ComObject.h"

namespace pagetest {

class CPageResourceSets {
 public:
  CPageResourceSets() { EXPECT_EQ(RegisterPageResources(ModuleInstance(), &m_vCookies), S_OK); }
  ~CPageResourceSets() {
    for (DWORD cookie : m_vCookies) RevokeModuleResourceSet(cookie);
  }
  CPageResourceSets(const CPageResourceSets&) = delete;
  CPageResourceSets& operator=(const CPageResourceSets&) = delete;

 private:
  std::vector<DWORD> m_vCookies;
};

}  // namespace pagetest
