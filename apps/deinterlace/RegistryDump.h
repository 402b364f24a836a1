#pragma once
// deinterlace registry dump [KEY]: the registry below KEY in the text form of registry
// export files. And how the host names a hive that failed, for every command.
#include <string>
#include <vector>

#include "platform/com/Types.h"

// Runs the registry command with the arguments after "registry"; the exit status. Failures
// are thrown as HostError.
int CommandRegistry(const std::vector<std::string>& arguments);

// Why a hive failed, in words with its code's name, e.g. "damaged, or not a registry hive
// (ERROR_REGISTRY_CORRUPT)"; writing says whether a write failed.
std::string HiveFailureText(LONG rc, bool writing);

// When this thread's last registry failure was a hive's: that hive's file and why, as
// "FILE: WHY"; else empty.
std::string LastHiveFailure(bool writing);
