#pragma once
// The library's side of Cancel.h: every call goes to the table of host services that the
// executable passed to the entry function, so that the library resolves nothing from it.
#include "MediaLibrary.h"

// Kept for the life of the library; set before the entry function hands out its table, so
// before any of Cancel.h's calls can be made.
void SetMediaHost(const MediaHostServices* host);
