#pragma once
// The registration routine a filter module runs from DllRegisterServer and DllUnregisterServer
// over its factory templates, and the recursive key deletion that goes with it.
#include "platform/com/ClassFactory.h"
#include "platform/dshow/FilterMapper.h"
#include "platform/win32/Registry.h"

// Register mode: for every template HKEY_CLASSES_ROOT\CLSID\{clsid} = its name, with
// InprocServer32 = modulePath and ThreadingModel "Both" (the first failure is the result);
// then, through the filter mapper, each template with setup data is unregistered from the
// default category and registered again with its version 1 record, a file-not-found result
// of the pair counting as success. The result is that of the last mapper call.
// Unregister mode: each filter's mapper entry removed (file-not-found is success), and only if
// all of that succeeded, every template's CLSID key with its subkeys.
// An empty modulePath gives HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND).
HRESULT AMovieSetupRegisterServer(const CFactoryTemplate* templates, int count, const char* modulePath, BOOL bRegister);

// Deletes hKey\subKey with everything below it, bottom up: a missing key ends the deletion
// with ERROR_FILE_NOT_FOUND; the first failure stops it; a subkey still listed after its
// deletion (one the deletion cannot reach) fails with ERROR_ACCESS_DENIED rather than looping.
// Every key it opens is closed on every path.
LONG DeleteKeyTree(HKEY hKey, const char* subKey);
