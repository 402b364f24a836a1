/*
 * Describes the filter's COM type library in static tables instead of a separate file, and
 * registers or unregisters it with the system. At load a constructor function offers the tables
 * under the module's real path, and at unload a destructor withdraws them.
 * RegisterModuleTypeLibrary then loads a library by path and registers what it got, so the offer
 * has to come first and the caller has to pass that same path. Unregistering works from the
 * library's identity alone.
 */
#include "module/TypeLibrary.h"

#include <cstdio>
#include <string>

#include "control/ITMMCommon.h"
#include "control/ITMVDeinterlace.h"
#include "control/ITMVDeinterlaceMethod.h"
#include "diagnostics/Trace.h"
#include "diagnostics/TraceLog.h"
#include "engine/DeinterlaceSettings.h"
#include "filter/ModuleIds.h"
#include "module/ModuleState.h"
#include "platform/com/ComPtr.h"
#include "platform/com/TextConversion.h"
#include "platform/win32/UserInterface.h"

namespace {

constexpr TypeLibEnumValue kOperationModes[] = {
    {"MODE_NO_DEINTERLACE", MODE_NO_DEINTERLACE},
    {"MODE_DEINTERLACE_ALL", MODE_DEINTERLACE_ALL},
    {"MODE_DEINTERLACE_PATTERN", MODE_DEINTERLACE_PATTERN},
};
constexpr TypeLibEnumValue kTimeFormats[] = {
    {"SEGMENT_TIME_FORMAT_FRAME", SEGMENT_TIME_FORMAT_FRAME},
    {"SEGMENT_TIME_FORMAT_TIME", SEGMENT_TIME_FORMAT_TIME},
};
constexpr TypeLibEnumValue kApiLevels[] = {
    {"TMVDeinterlace_APILEVEL_1", TMVDeinterlace_APILEVEL_1},
    {"TMVDeinterlace_APILEVEL_2", TMVDeinterlace_APILEVEL_2},
};
constexpr TypeLibEnumValue kMethods[] = {
    {"TMVDeinterlace_METHOD_INTERPOLATE", TMVDeinterlace_METHOD_INTERPOLATE},
    {"TMVDeinterlace_METHOD_ADAPTIVE", TMVDeinterlace_METHOD_ADAPTIVE},
};
constexpr TypeLibEnum kEnums[] = {
    {"sSEGMENT_OPERATION_MODE", kOperationModes},
    {"sSEGMENT_TIME_FORMAT", kTimeFormats},
    {"_TMVDeinterlace_APILEVEL", kApiLevels},
    {"TMVDeinterlace_METHOD", kMethods},
};

// Only the most derived interfaces are listed; ITMVDeinterlace1, ITMVDeinterlace2 and ITMMCommon1
// come in as their bases.
constexpr TypeLibCoclassMember kFilterInterfaces[] = {
    {&IID_ITMVDeinterlace, true},
    {&IID_ITMMCommon, false},
    {&IID_ITMVDeinterlaceMethod, false},
};
constexpr TypeLibCoclass kCoclasses[] = {
    {"TMVDeinterlace", &CLSID_TMVDeinterlace, "TEVO Video Deinterlace Filter (2.0)", kFilterInterfaces},
};

// Each level adds the members of its DISPID range to the one it derives from.
const TypeLibInterface kInterfaces[] = {
    {"ITMVDeinterlace1", &IID_ITMVDeinterlace1, -1, &DeinterlaceDispatchTable(), 1, 43, true},
    {"ITMVDeinterlace2", &IID_ITMVDeinterlace2, 0, &DeinterlaceDispatchTable(), 44, 45, true},
    {"ITMVDeinterlace", &IID_ITMVDeinterlace, 1, &DeinterlaceDispatchTable(), 46, 46, true},
    {"ITMMCommon1", &IID_ITMMCommon1, -1, &CommonDispatchTable(), 1, 28, true},
    {"ITMMCommon", &IID_ITMMCommon, 3, &CommonDispatchTable(), 29, 31, true},
    {"ITMVDeinterlaceMethod", &IID_ITMVDeinterlaceMethod, -1, &DeinterlaceMethodDispatchTable(), 1, 1, true},
};

// The number after each IID in kInterfaces is the base's index in that same array, -1 for none:
// ITMMCommon has 3, the row of ITMMCommon1. Inserting or moving a row means renumbering these.
const TypeLibDescription kLibrary = {
    &LIBID_TMVDeinterlaceLib,
    "TMVDeinterlaceLib",
    kTypeLibMajor,
    kTypeLibMinor,
    "TEVO Video Deinterlace Filter (2.0) Library",
    kInterfaces,
    kEnums,
    kCoclasses,
};

// After the module state (priority 101) has the real path.
__attribute__((constructor(102))) void OfferTypeLibrary() {
  if (ModuleRealPath()[0] != '\0') RegisterTypeLibDescription(ModuleRealPath(), &kLibrary);
}
// Matches by the description's address, and runs even when an empty path meant nothing was
// offered.
__attribute__((destructor)) void WithdrawTypeLibrary() { RevokeTypeLibDescription(&kLibrary); }

// The format must take exactly one unsigned value, the result code. Without a log the line goes to
// the module-wide trace.
void Trace(CTraceLog* log, const char* format, HRESULT hr) {
  if (log)
    log->TraceMessage(format, static_cast<unsigned>(hr));
  else
    TraceMessage(format, static_cast<unsigned>(hr));
}

}  // namespace

const TypeLibDescription& ModuleTypeLibrary() { return kLibrary; }

// A null file gives an empty name in the messages. RegisterModule drops the result, so there a
// failure shows only in the trace and the message box.
HRESULT RegisterModuleTypeLibrary(const WCHAR* file, BOOL messages, CTraceLog* log) {
  const std::string fileName = file ? Utf8FromWide(file) : std::string();
  ComPtr<ITypeLib> library;
  HRESULT hr = LoadTypeLib(file, library.GetAddressOf());
  if (FAILED(hr)) {
    Trace(log, "\nT_RegisterTypeLibrary: LoadTypeLib failed 0x%08x", hr);
    if (messages) {
      char text[4200];
      // A path too long for the buffer is cut, not overrun.
      std::snprintf(text, sizeof text, "Failed %s to register type library: %s", ResultCodeName(hr), fileName.c_str());
      MessageBoxA(nullptr, text, "Error", MB_OK);
    }
    return hr;
  }
  hr = RegisterTypeLib(library.Get(), file, nullptr);
  if (FAILED(hr)) {
    Trace(log, "\nT_RegisterTypeLibrary: RegisterTypeLib failed 0x%08x", hr);
    if (messages) {
      char text[4200];
      std::snprintf(text, sizeof text, "Failed to register type library: %s", fileName.c_str());
      MessageBoxA(nullptr, text, "Error", MB_OK);
    }
  }
  return hr;
}

HRESULT UnregisterModuleTypeLibrary() {
  // Uses the same identifier and version constants as kLibrary, so both must change together; no
  // path is needed.
  return UnRegisterTypeLib(LIBID_TMVDeinterlaceLib, kTypeLibMajor, kTypeLibMinor, 0, SYS_WIN32);
}
