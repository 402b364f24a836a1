#pragma once
// The pages' resources: their dialog templates, titles, control descriptions (keyed by the
// control's identifier) and message texts, registered under the module when it loads.
#include <vector>

#include "platform/win32/Resources.h"

// Labels and group boxes that nothing looks up.
constexpr WORD kUnnamedControlId = 0xFFFF;

// Titles.
constexpr UINT kAboutTitleId = 1;
constexpr UINT kSettingsTitleId = 1010;
constexpr UINT kRoiTitleId = 1192;
constexpr UINT kImportExportTitleId = 1195;

// Dialogs.
constexpr WORD kSettingsDialogId = 105;

// Message texts ("%s" filled in by the page).
constexpr UINT kSensitivityInvalidTextId = 4001;
// The call's name, then the result code's text.
constexpr UINT kApplyFailedTextId = 4002;
// The result code's text.
constexpr UINT kSaveFailedTextId = 4003;
// The path, then the result code's text.
constexpr UINT kImportFailedTextId = 4004;
constexpr UINT kExportFailedTextId = 4005;
constexpr UINT kHelpMissingTextId = 4006;
// The two labels of 1191 and the two items of 1166.
constexpr UINT kStartTimeLabelId = 4010;
constexpr UINT kStartFrameLabelId = 4011;
constexpr UINT kTimeFormatItemId = 4012;
constexpr UINT kFrameFormatItemId = 4013;

// Registers every page's set under the module (each set keeps its own cookie, when asked
// for, for RevokeModuleResourceSet). The first failure is returned; sets registered before it
// stay.
HRESULT RegisterPageResources(HINSTANCE module, std::vector<DWORD>* cookies = nullptr);
