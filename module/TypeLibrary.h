#pragma once
// The module's type library TMVDeinterlaceLib 1.0: a description built from the dispatch
// tables, handed to the runtime's type-library registry when the module is loaded, and its
// registration from the module's file.
#include "platform/com/TypeLib.h"

class CTraceLog;

const TypeLibDescription& ModuleTypeLibrary();

// Loads the library of file and registers it. A failure is traced ("LoadTypeLib failed" or
// "RegisterTypeLib failed" with the code; to log when given, else to the module's trace) and,
// when messages are allowed, shown in a message box; its code is returned.
HRESULT RegisterModuleTypeLibrary(const WCHAR* file, BOOL messages, CTraceLog* log = nullptr);
// Removes the registration of TMVDeinterlaceLib 1.0.
HRESULT UnregisterModuleTypeLibrary();
