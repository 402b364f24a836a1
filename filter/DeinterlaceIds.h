#pragma once
// Identifiers of the deinterlace filter class and of its own interfaces.
#include "control/ITMAVBase.h"
#include "platform/com/Types.h"

// {3084F965-6F99-4E1C-8DD8-C72586BAC9A4}
inline constexpr CLSID CLSID_TMVDeinterlace = {
    0x3084F965, 0x6F99, 0x4E1C, {0x8D, 0xD8, 0xC7, 0x25, 0x86, 0xBA, 0xC9, 0xA4}};
inline constexpr const char16_t* kDeinterlaceFilterDisplayName = u"TEVO Video Deinterlace Filter (2.0)";
inline constexpr const char* kDeinterlaceSettingsKey = "SOFTWARE\\Tevolar\\DShow\\Filters\\Deinterlace2";
