#pragma once
// The runtime's own classes, which CoGetClassObject serves without registration. The table
// lives above com/ (platform/RuntimeClasses.cpp), beside the classes it names, so that
// activation depends on none of them.
#include "platform/com/ClassFactory.h"

// The class object of the runtime class rclsid, which lives as long as the process; null
// when rclsid names none.
IClassFactory* FindRuntimeClass(REFCLSID rclsid);
