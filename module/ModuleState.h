#pragma once
// What the module knows of itself from the moment it is loaded: its instance and its file's
// real path (links resolved), both taken by a constructor function before any entry point runs.
#include "platform/com/Types.h"

HINSTANCE ModuleStateInstance();
// Empty when the path could not be found (the registration entry points then fail).
const char* ModuleRealPath();
