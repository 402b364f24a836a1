#pragma once
// deinterlace register / unregister [--machine] [MODULE], and the mapper's filters for
// deinterlace info --filters.
#include <string>
#include <vector>

// The arguments after the command word; the exit status. Failures are thrown as HostError.
int CommandRegister(const std::vector<std::string>& arguments, bool unregister);
// Every filter the mapper knows: name, CLSID, merit, categories, pins with media types, module.
int CommandListFilters();
