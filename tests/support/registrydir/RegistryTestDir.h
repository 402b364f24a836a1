#pragma once
// The folders every test program's registry lives in (see RegistryTestDir.cpp): the hives'
// folder (TMV_REGISTRY_DIR) and the empty home (HOME, XDG_CONFIG_HOME below it).
#include <string>

const std::string& TestRegistryDir();
const std::string& TestHomeDir();
