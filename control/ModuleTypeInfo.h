#pragma once
// The type information of one of the module's interfaces, loaded from the module's own type
// library on first use and kept for the life of the object that answers for it.
#include <mutex>

#include "platform/com/ComPtr.h"
#include "platform/com/TypeLib.h"

class CModuleTypeInfo {
 public:
  // The interface's type information with a reference for the caller; the library's
  // failure (TYPE_E_CANTLOADLIBRARY in a program that carries no library) otherwise.
  HRESULT Get(REFIID iid, ITypeInfo** ppTInfo);

 private:
  std::mutex m_csLock;
  ComPtr<ITypeInfo> m_pTypeInfo;  // empty until first asked for
};
