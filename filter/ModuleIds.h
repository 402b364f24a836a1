#pragma once
// Identifiers of everything the module serves and registers besides the filter itself: the
// property-page classes, the type library and the framework's video-processor category, with
// the names they are registered under. Fixed once; a page only adds its creation routine.
#include "filter/DeinterlaceIds.h"

// {A44EED7B-2773-45AF-BCB5-65D674FA0AC1}
inline constexpr CLSID CLSID_DeinterlaceProperties = {
    0xA44EED7B, 0x2773, 0x45AF, {0xBC, 0xB5, 0x65, 0xD6, 0x74, 0xFA, 0x0A, 0xC1}};
// {AC82EF8A-14D1-42D7-8965-F47B95425E9D}
inline constexpr CLSID CLSID_AboutProperties = {
    0xAC82EF8A, 0x14D1, 0x42D7, {0x89, 0x65, 0xF4, 0x7B, 0x95, 0x42, 0x5E, 0x9D}};
// {7D278F80-B179-4996-B4F8-A3D4865AB2CB}
inline constexpr CLSID CLSID_DeinterlaceROIProperties = {
    0x7D278F80, 0xB179, 0x4996, {0xB4, 0xF8, 0xA3, 0xD4, 0x86, 0x5A, 0xB2, 0xCB}};
// {C0D048AD-5DCF-405F-83B5-3B7EFE10D420}
inline constexpr CLSID CLSID_DeinterlaceIOProperties = {
    0xC0D048AD, 0x5DCF, 0x405F, {0x83, 0xB5, 0x3B, 0x7E, 0xFE, 0x10, 0xD4, 0x20}};

// The type library TMVDeinterlaceLib 1.0.
// {792F6810-0F4C-48AD-86FF-1C3A21DF06C3}
inline constexpr GUID LIBID_TMVDeinterlaceLib = {
    0x792F6810, 0x0F4C, 0x48AD, {0x86, 0xFF, 0x1C, 0x3A, 0x21, 0xDF, 0x06, 0xC3}};
inline constexpr unsigned short kTypeLibMajor = 1;
inline constexpr unsigned short kTypeLibMinor = 0;

// The framework's own filter category, "VXMM Video Processors".
// {F483B0B3-29C5-40FF-BD73-E51E15BF26E5}
inline constexpr CLSID CLSID_VXMMVideoProcessors = {
    0xF483B0B3, 0x29C5, 0x40FF, {0xBD, 0x73, 0xE5, 0x1E, 0x15, 0xBF, 0x26, 0xE5}};
inline constexpr const char16_t* kVideoProcessorsCategoryName = u"VXMM Video Processors";

// The registered names of the page classes.
inline constexpr const char16_t* kDeinterlacePropertiesName = u"TEVO Video Deinterlace Property Page";
inline constexpr const char16_t* kAboutPropertiesName = u"About TEVO Deinterlace Page";
inline constexpr const char16_t* kDeinterlaceROIPropertiesName = u"TEVO Video Deinterlace ROI Page";
inline constexpr const char16_t* kDeinterlaceIOPropertiesName = u"TEVO Video Deinterlace IO Page";

// The merit of the filter and of the category: graph building never picks them by itself.
inline constexpr unsigned long kDeinterlaceFilterMerit = 0x200000;
