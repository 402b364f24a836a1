#pragma once
// The module's registration and unregistration: the COM server entries and the mapper entry
// through the platform's routine, the filter in the framework's video-processor category, the
// type library, and at unregistration the user's saved settings.
#include "platform/com/Types.h"

HRESULT RegisterModule();
HRESULT UnregisterModule();
