#pragma once
// Identifiers of the region, import/export and About pages' dialogs, controls and messages (a
// control's description line is the string with the control's own identifier).
#include "platform/com/Types.h"

// Region of interest and protected area (dialog 106).
enum : WORD {
  kRoiDialog = 106,
  kEnableRoiCheck = 1080,
  kRoiLeftEdit = 2085,
  kRoiLeftSpin = 1081,
  kRoiTopEdit = 1077,
  kRoiTopSpin = 1082,
  kRoiRightEdit = 1078,
  kRoiRightSpin = 1083,
  kRoiBottomEdit = 1079,
  kRoiBottomSpin = 1084,
  kEnableProtectedCheck = 2086,
  kProtectedLeftEdit = 2087,
  kProtectedLeftSpin = 2088,
  kProtectedTopEdit = 2091,
  kProtectedTopSpin = 2092,
  kProtectedRightEdit = 2089,
  kProtectedRightSpin = 2090,
  kProtectedBottomEdit = 2093,
  kProtectedBottomSpin = 2094,
};

// Import and export (dialog 107).
enum : WORD { kImportExportDialog = 107, kImportButton = 1193, kExportButton = 1194 };

// About (dialog 5240).
enum : WORD {
  kAboutDialog = 5240,
  kAboutIcon = 5241,
  kAboutLink = 5242,
  kAboutIconControl = 5243,
  kAboutName = 5244,
  kAboutNotice = 5245,
};

// The link's address, when it did not open.
constexpr UINT kLinkFailedTextId = 4101;
