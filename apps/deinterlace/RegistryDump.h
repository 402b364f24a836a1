#pragma once
// deinterlace registry dump [KEY]: the registry below KEY in the text form of registry
// export files.
#include <string>
#include <vector>

// Runs the registry command with the arguments after "registry"; the exit status. Failures
// are thrown as HostError.
int CommandRegistry(const std::vector<std::string>& arguments);
