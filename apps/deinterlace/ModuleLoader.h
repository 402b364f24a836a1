#pragma once
// Where the host's filter comes from. Every command that makes a filter (run, settings,
// settings --json) asks here, so that they all load the same module or fail alike.
#include <string>

#include "platform/com/ComPtr.h"
#include "platform/dshow/Interfaces.h"

namespace DeinterlaceModule {

// The module in the lib folder beside the executable's bin folder.
std::string BesideHost();

// The module a register command takes by default: DEINTERLACE_MODULE when set, else the one
// beside the host.
std::string DefaultPath();

// A new filter: from the file DEINTERLACE_MODULE names (which must exist), else from the
// module beside the host, else (only when there is no file there) through the filter's
// class registration. Each goes through the runtime's activation, with its checks of the
// module's path. Throws HostError naming the module and why it was refused.
ComPtr<IBaseFilter> CreateFilter();

// The file CreateFilter takes the filter from: the one DEINTERLACE_MODULE names, the one beside
// the host, or the filter class's registered server; empty when none is known.
std::string FilterModulePath();

}  // namespace DeinterlaceModule
