// The pages' dialog templates and strings. Each page keeps its data in a section of its own,
// registered as one set; geometry is in dialog units.
#include "pages/Resources.h"

#include <array>

#include "pages/RoiIoAboutIds.h"

#include "platform/win32/Controls.h"
#include "platform/win32/Dialog.h"

namespace {

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kPageStyle = WS_CHILD | DS_CONTROL | DS_SETFONT;
constexpr DWORD kCheck = kChild | WS_TABSTOP | BS_AUTOCHECKBOX;
constexpr DWORD kRadio = kChild | BS_AUTORADIOBUTTON;
constexpr DWORD kFirstRadio = kRadio | WS_GROUP | WS_TABSTOP;
constexpr DWORD kGroup = kChild | BS_GROUPBOX;
constexpr DWORD kLabel = kChild | SS_LEFT;
constexpr DWORD kButton = kChild | WS_TABSTOP | BS_PUSHBUTTON;
constexpr DWORD kEdit = kChild | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL;
constexpr DWORD kNumberEdit = kEdit | ES_NUMBER;
// The line at the bottom that describes the control under the mouse.
constexpr DWORD kDescriptionLine = kChild | SS_LEFT | SS_SUNKEN;

template <class T, size_t N>
constexpr UINT CountOf(const T (&)[N]) {
  return static_cast<UINT>(N);
}

// ---- Shared: titles and message texts -------------------------------------------------

const StringResource kSharedStrings[] = {
    {kAboutTitleId, "About"},
    {kSettingsTitleId, "Deinterlace Settings"},
    {kRoiTitleId, "ROI Settings"},
    {kImportExportTitleId, "Import / Export Settings"},
    {kSensitivityInvalidTextId, "The value you have entered is invalid. Please enter a value between 0.001 and 8.0"},
    {kApplyFailedTextId, "The settings could not be applied: %s failed: %s."},
    {kSaveFailedTextId, "The settings were applied but could not be saved: CommitSettings failed: %s."},
    {kImportFailedTextId, "The settings could not be imported from %s: ImportSettings failed: %s."},
    {kExportFailedTextId, "The settings could not be exported to %s: ExportSettings failed: %s."},
    {kHelpMissingTextId, "Can't find help file."},
};

const ModuleResources kSharedResources = {kSharedStrings, CountOf(kSharedStrings), nullptr, 0, nullptr, 0};

// ---- Settings page: dialog 105 --------------------------------------------------------

const StringResource kSettingsStrings[] = {
    {1075, "Check to enable  deinterlacing."},
    {1196, "Automatically determine whether the video needs deinterlaced."},
    {2095,
     "Adjust the sensitivity of the Auto Detection algorithm. Allowed values: between 0.001 and 8.0. Values "
     "lower than 1.0 increase the chance a frame will be considered interlace and will deinterlace a frame even "
     "when the interlace effect is on a small portion of an image. 1.0 is the default."},
    {1089, "Double the output frame rate."},
    {1090, "Start with even frame."},
    {1197, "Merge the top and bottom fields into a single frame."},
    {1087, "Start with even lines."},
    {1186, "Enable / Disable global pattern."},
    {1139, "Preamble frames; a group of frames at the beginning of the stream (global pattern)."},
    {1184, "Deinterlace preamble frames."},
    {1185, "Ignore preamble frames."},
    {1102, "Frames to ignore in the global pattern; no deinterlacing."},
    {1142, "Frames to deinterlace in the global pattern."},
    {1166, "Segments time format."},
    {1172, "Segments, select a segment to change its parameters."},
    {1173, "Add new segment."},
    {1174, "Remove selected segment."},
    {1175, "Move segment up."},
    {1176, "Move segment down."},
    {1187, "Segment start time: Hours."},
    {1188, "Segment start time: Minutes."},
    {1189, "Segment start time: Seconds."},
    {1190, "Segment start: Milli Seconds part or Frame number, depending on the selected time format."},
    {1181, "No Deintrelace; all frames in the segment will be ignored."},
    {1182, "Deinterlace all frames in the segment."},
    {1183, "Deinterlace with pattern."},
    {1137, "Segment preamble frames; a group of frames at the beginning of the segment."},
    {1179, "Deinterlace preamble frames."},
    {1180, "Ignore preamble frames."},
    {1138, "Frames to ignore in the segment pattern; no deinterlacing."},
    {1140, "Frames to deinterlace in the segment pattern."},
    {kStartTimeLabelId, "Segment Start Time (HH:MM:SS.mS):"},
    {kStartFrameLabelId, "Segment Start Frame (SF):"},
    {kTimeFormatItemId, "TIME FORMAT"},
    {kFrameFormatItemId, "FRAME FORMAT"},
};

constexpr WORD kNone = kUnnamedControlId;
const DialogItemTemplate kSettingsItems[] = {
    {WC_BUTTON, 1075, "Enable Deinterlace", 7, 5, 100, 10, kCheck, 0},
    // Deinterlace.
    {WC_BUTTON, kNone, " Deinterlace ", 7, 18, 140, 98, kGroup, 0},
    {WC_BUTTON, 1196, "Auto Deinterlace", 14, 30, 126, 10, kCheck, 0},
    {WC_STATIC, 2096, "Sensitivity:", 24, 45, 40, 8, kLabel, 0},
    {WC_EDIT, 2095, "", 66, 43, 50, 12, kEdit, 0},
    {WC_BUTTON, 1089, "Double frame rate", 14, 59, 126, 10, kCheck, 0},
    {WC_BUTTON, 1090, "Start with even frame", 14, 72, 126, 10, kCheck, 0},
    {WC_BUTTON, 1197, "Merge fields", 14, 85, 126, 10, kCheck, 0},
    {WC_BUTTON, 1087, "Start with even lines", 14, 98, 126, 10, kCheck, 0},
    // Global Pattern.
    {WC_BUTTON, kNone, " Global Pattern ", 153, 18, 140, 98, kGroup, 0},
    {WC_BUTTON, 1186, "Enable ", 160, 30, 126, 10, kCheck, 0},
    {WC_STATIC, kNone, "Preamble: ", 160, 46, 56, 8, kLabel, 0},
    {WC_EDIT, 1139, "", 218, 44, 40, 12, kNumberEdit, 0},
    {WC_BUTTON, 1184, "Deinterlace", 160, 60, 58, 10, kFirstRadio, 0},
    {WC_BUTTON, 1185, "No Deinterlace ", 220, 60, 68, 10, kRadio, 0},
    {WC_STATIC, kNone, "No Deinterlace: ", 160, 78, 56, 8, kLabel, 0},
    {WC_EDIT, 1102, "", 218, 76, 40, 12, kNumberEdit | WS_GROUP, 0},
    {WC_STATIC, kNone, "Deinterlace: ", 160, 96, 56, 8, kLabel, 0},
    {WC_EDIT, 1142, "", 218, 94, 40, 12, kNumberEdit, 0},
    // Segments.
    {WC_BUTTON, kNone, " Segments ", 7, 122, 286, 176, kGroup, 0},
    {WC_STATIC, kNone, "Time Format: ", 14, 136, 46, 8, kLabel, 0},
    {WC_COMBOBOX, 1166, "", 62, 134, 82, 12, kChild | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 0},
    {WC_LISTBOX, 1172, "", 14, 152, 130, 62, kChild | WS_TABSTOP | WS_BORDER | WS_VSCROLL | LBS_NOTIFY, 0},
    {WC_BUTTON, 1173, "Add Segment", 150, 134, 66, 14, kButton, 0},
    {WC_BUTTON, 1174, "Remove Segment", 220, 134, 66, 14, kButton, 0},
    {WC_BUTTON, 1175, "Up", 150, 151, 66, 14, kButton, 0},
    {WC_BUTTON, 1176, "Down", 220, 151, 66, 14, kButton, 0},
    {WC_STATIC, 1191, "Segment Start Time (HH:MM:SS.mS): ", 11, 220, 138, 8, kLabel, 0},
    {WC_EDIT, 1187, "", 14, 231, 24, 12, kNumberEdit, 0},
    {WC_STATIC, kNone, " :", 39, 233, 8, 8, kLabel, 0},
    {WC_EDIT, 1188, "", 48, 231, 20, 12, kNumberEdit, 0},
    {WC_STATIC, kNone, " :", 69, 233, 8, 8, kLabel, 0},
    {WC_EDIT, 1189, "", 78, 231, 20, 12, kNumberEdit, 0},
    {WC_STATIC, kNone, " .", 99, 233, 8, 8, kLabel, 0},
    {WC_EDIT, 1190, "", 108, 231, 36, 12, kNumberEdit, 0},
    {WC_BUTTON, kNone, " Segment Operation: ", 150, 168, 136, 46, kGroup, 0},
    {WC_BUTTON, 1181, "No Deinterlace", 156, 179, 124, 10, kFirstRadio, 0},
    {WC_BUTTON, 1182, "Deinterlace", 156, 190, 124, 10, kRadio, 0},
    {WC_BUTTON, 1183, "Deinterlace Pattern ", 156, 201, 124, 10, kRadio, 0},
    {WC_BUTTON, kNone, " Segment Pattern ", 150, 218, 136, 76, kGroup, 0},
    {WC_STATIC, kNone, "Preamble: ", 156, 230, 56, 8, kLabel, 0},
    {WC_EDIT, 1137, "", 214, 228, 40, 12, kNumberEdit | WS_GROUP, 0},
    {WC_BUTTON, 1179, "Deinterlace", 156, 244, 56, 10, kFirstRadio, 0},
    {WC_BUTTON, 1180, "No Deinterlace ", 214, 244, 68, 10, kRadio, 0},
    {WC_STATIC, kNone, "No Deinterlace: ", 156, 260, 56, 8, kLabel, 0},
    {WC_EDIT, 1138, "", 214, 258, 40, 12, kNumberEdit | WS_GROUP, 0},
    {WC_STATIC, kNone, "Deinterlace: ", 156, 276, 56, 8, kLabel, 0},
    {WC_EDIT, 1140, "", 214, 274, 40, 12, kNumberEdit, 0},
    {WC_STATIC, 1013, "", 7, 302, 286, 18, kDescriptionLine, 0},
};

const DialogTemplate kSettingsDialogs[] = {
    {kSettingsDialogId, kPageStyle, 0, 0, 0, 300, 324, "", "MS Shell Dlg", 8, kSettingsItems, CountOf(kSettingsItems)},
};

const ModuleResources kSettingsResources = {
    kSettingsStrings, CountOf(kSettingsStrings), kSettingsDialogs, CountOf(kSettingsDialogs), nullptr, 0};

// ---- End of the settings page's section -----------------------------------------------

}  // namespace

// ---- Region of interest (106), import and export (107), About (5240) ------------------

namespace {

constexpr WORD kStatic = kUnnamedControlId;
// Each spin sits at its edit's right side, taking that part of the edit's width.
constexpr DWORD kSpin = kChild | UDS_AUTOBUDDY | UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS | UDS_NOTHOUSANDS;

// The three pages share one size: room for two rectangles of edges and a two-line description.
constexpr short kPageWidth = 250;
constexpr short kPageHeight = 180;

// One edge: its label, its edit and the edit's spin (which must follow the edit).
// clang-format off
#define DEINT_EDGE(label, edit, spin, x, y)                                                \
  {WC_STATIC, kStatic, label, x, (y) + 2, 30, 8, kLabel, 0},                               \
  {WC_EDIT, edit, "", (x) + 32, y, 60, 12, kNumberEdit, 0},                                \
  {UPDOWN_CLASS, spin, "", (x) + 82, y, 10, 12, kSpin, 0}
// clang-format on

const DialogItemTemplate kRoiItems[] = {
    {WC_BUTTON, kEnableRoiCheck, "E&nable ROI", 7, 7, 120, 10, kCheck, 0},
    {WC_BUTTON, kStatic, " ROI Settings ", 7, 20, 236, 50, kGroup, 0},
    DEINT_EDGE("&Left", kRoiLeftEdit, kRoiLeftSpin, 15, 34),
    DEINT_EDGE("&Top", kRoiTopEdit, kRoiTopSpin, 128, 34),
    DEINT_EDGE("&Right", kRoiRightEdit, kRoiRightSpin, 15, 51),
    DEINT_EDGE("&Bottom", kRoiBottomEdit, kRoiBottomSpin, 128, 51),
    {WC_BUTTON, kEnableProtectedCheck, "E&nable Protected Area", 7, 78, 160, 10, kCheck, 0},
    {WC_BUTTON, kStatic, " Protected Area Settings ", 7, 91, 236, 50, kGroup, 0},
    DEINT_EDGE("&Left", kProtectedLeftEdit, kProtectedLeftSpin, 15, 105),
    DEINT_EDGE("&Top", kProtectedTopEdit, kProtectedTopSpin, 128, 105),
    DEINT_EDGE("&Right", kProtectedRightEdit, kProtectedRightSpin, 15, 122),
    DEINT_EDGE("&Bottom", kProtectedBottomEdit, kProtectedBottomSpin, 128, 122),
    {WC_STATIC, 1013, "", 7, 152, 236, 20, kDescriptionLine, 0},
};
#undef DEINT_EDGE

const DialogItemTemplate kImportExportItems[] = {
    {WC_BUTTON, kImportButton, "Import...", 7, 7, 70, 14, kChild | WS_TABSTOP | BS_PUSHBUTTON, 0},
    {WC_BUTTON, kExportButton, "Export...", 7, 27, 70, 14, kChild | WS_TABSTOP | BS_PUSHBUTTON, 0},
    {WC_STATIC, 1013, "", 7, 152, 236, 20, kDescriptionLine, 0},
};

constexpr DWORD kCentred = kChild | SS_CENTER;
const DialogItemTemplate kAboutItems[] = {
    {WC_STATIC, kAboutIconControl, "#5241", 109, 12, 32, 32, kChild | SS_ICON | SS_CENTERIMAGE, 0},
    {WC_STATIC, kAboutName, "TEVO Multimedia Component", 7, 54, 236, 12, kCentred, 0},
    {WC_STATIC, kAboutNotice, "", 7, 80, 236, 10, kCentred, 0},
    {WC_STATIC, kStatic, "Use, copying and distribution are subject to the licence that came with it.", 7, 92, 236, 10,
     kCentred, 0},
    {WC_STATIC, kAboutLink, "", 7, 116, 236, 10, kCentred | SS_NOTIFY, 0},
};

const DialogTemplate kRoiIoAboutDialogs[] = {
    {kRoiDialog, kPageStyle, 0, 0, 0, kPageWidth, kPageHeight, "", "MS Shell Dlg", 8, kRoiItems, CountOf(kRoiItems)},
    {kImportExportDialog, kPageStyle, 0, 0, 0, kPageWidth, kPageHeight, "", "MS Shell Dlg", 8, kImportExportItems,
     CountOf(kImportExportItems)},
    {kAboutDialog, kPageStyle, 0, 0, 0, kPageWidth, kPageHeight, "", "MS Shell Dlg", 10, kAboutItems,
     CountOf(kAboutItems)},
};

const StringResource kRoiIoAboutStrings[] = {
    {kEnableRoiCheck, "Enable / Disable Region Of Interest."},
    {kRoiLeftEdit, "ROI Left."},
    {kRoiTopEdit, "ROI Top."},
    {kRoiRightEdit, "ROI Right."},
    {kRoiBottomEdit, "ROI Bottom."},
    {kEnableProtectedCheck,
     "Enable protected area settings. The protected area defined by its 4 boundaries is an area that will be "
     "excluded from deinterlacing."},
    {kProtectedLeftEdit, "The left boundary of the protected area."},
    {kProtectedLeftSpin, "The left boundary of the protected area."},
    {kProtectedTopEdit, "The top boundary of the protected area."},
    {kProtectedTopSpin, "The top boundary of the protected area."},
    {kProtectedRightEdit, "The right boundary of the protected area."},
    {kProtectedRightSpin, "The right boundary of the protected area."},
    {kProtectedBottomEdit, "The bottom boundary of the protected area."},
    {kProtectedBottomSpin, "The bottom boundary of the protected area."},
    {kImportButton, "Import deinterlace filter settings from file."},
    {kExportButton, "Export deinterlace filter settings to file."},
    {kAboutNotice, "Copyright (C) Tevolar. All rights reserved."},
    {kLinkFailedTextId, "The link could not be opened: %s."},
};

// The About icon: a rounded tile of alternating light and dark lines, the picture of an
// interlaced frame, with the lower half's lines woven into one.
constexpr WORD kIconSize = 32;
constexpr std::array<DWORD, kIconSize * kIconSize> IconPixels() {
  std::array<DWORD, kIconSize * kIconSize> pixels{};
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      const int dx = x < 4 ? 4 - x : (x > 27 ? x - 27 : 0);
      const int dy = y < 4 ? 4 - y : (y > 27 ? y - 27 : 0);
      DWORD pixel = 0;  // transparent outside the rounded corners
      if (dx * dx + dy * dy <= 16) {
        const bool woven = y >= kIconSize / 2;
        const bool dark = !woven && (y % 2) == 1;
        pixel = dark ? 0xFF1F3A93u : (woven ? 0xFF5C7CE6u : 0xFFE8EEFFu);
      }
      pixels[static_cast<size_t>(y * kIconSize + x)] = pixel;
    }
  }
  return pixels;
}
constexpr std::array<DWORD, kIconSize* kIconSize> kIconPixels = IconPixels();
const IconResource kAboutIcons[] = {{kAboutIcon, kIconSize, kIconSize, kIconPixels.data()}};

const ModuleResources kRoiIoAboutResources = {kRoiIoAboutStrings, CountOf(kRoiIoAboutStrings),
                                              kRoiIoAboutDialogs, CountOf(kRoiIoAboutDialogs),
                                              kAboutIcons,        CountOf(kAboutIcons)};

}  // namespace

// ---- End of the region, import/export and About pages' section ------------------------

namespace {

// Every section, registered in this order.
const ModuleResources* const kSections[] = {
    &kSharedResources,
    &kSettingsResources,
    &kRoiIoAboutResources,
};

}  // namespace

HRESULT RegisterPageResources(HINSTANCE module, std::vector<DWORD>* cookies) {
  for (const ModuleResources* section : kSections) {
    DWORD cookie = 0;
    const HRESULT hr = RegisterModuleResources(module, section, &cookie);
    if (FAILED(hr)) return hr;
    if (cookies != nullptr) cookies->push_back(cookie);
  }
  return S_OK;
}
