// The filter module with a small page of this program's in place of each of the filter's
// four pages: every kind of control the sheet draws, a box, a save dialog and a file to
// open, and an Apply that writes the edit's number in the user's hive. The sheet's tests of
// what does not depend on the real pages run the host on this module.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "filter/DeinterlaceFilter.h"
#include "filter/ModuleIds.h"
#include "module/ModuleState.h"
#include "module/ModuleTable.h"
#include "module/Registration.h"
#include "platform/com/ClassFactory.h"
#include "platform/dshow/BasePropertyPage.h"
#include "platform/win32/Dialog.h"
#include "platform/win32/FileDialog.h"
#include "platform/win32/Registry.h"
#include "platform/win32/UserInterface.h"

// C linkage keeps the name unmangled and default visibility keeps it exported, so a host can look
// the function up by name after loading the module.
#define DEINT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr WORD kTestDialog = 9401;
enum : WORD {
  kCheck = 100,
  kNumber = 101,
  kSpin = 102,
  kChoice = 103,
  kList = 104,
  kAsk = 105,
  kSave = 106,
  kLine = 107,
  kGroup = 108,
  kOpen = 109
};

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
// The order matters: UDS_AUTOBUDDY takes the control just before the spin control as its buddy, so
// kSpin must follow kNumber directly. A doubled "&&" shows one ampersand, while a single one marks
// the access key.
const DialogItemTemplate kItems[] = {
    {WC_BUTTON, kGroup, "&Group", 4, 2, 190, 60, kChild | BS_GROUPBOX, 0},
    {WC_BUTTON, kCheck, "&Enable && go", 10, 12, 90, 10, kChild | WS_TABSTOP | BS_AUTOCHECKBOX, 0},
    {WC_EDIT, kNumber, "", 10, 26, 40, 12, kChild | WS_TABSTOP | WS_BORDER | ES_NUMBER, 0},
    {UPDOWN_CLASS, kSpin, "", 50, 26, 10, 12,
     kChild | UDS_AUTOBUDDY | UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS | UDS_NOTHOUSANDS, 0},
    {WC_COMBOBOX, kChoice, "", 70, 26, 60, 40, kChild | WS_TABSTOP | CBS_DROPDOWNLIST, 0},
    {WC_LISTBOX, kList, "", 140, 12, 50, 40, kChild | WS_TABSTOP | WS_BORDER, 0},
    {WC_BUTTON, kAsk, "&Ask", 10, 66, 40, 14, kChild | WS_TABSTOP | BS_PUSHBUTTON, 0},
    {WC_BUTTON, kSave, "&Save", 55, 66, 40, 14, kChild | WS_TABSTOP | BS_PUSHBUTTON, 0},
    {WC_BUTTON, kOpen, "&Open", 100, 66, 40, 14, kChild | WS_TABSTOP | BS_PUSHBUTTON, 0},
    {WC_STATIC, kLine, "", 4, 86, 190, 12, kChild | SS_SUNKEN, 0},
};
const DialogTemplate kDialogs[] = {
    {kTestDialog, WS_CHILD | DS_CONTROL, 0, 0, 0, 200, 104, "", "MS Shell Dlg", 8, kItems,
     static_cast<UINT>(sizeof(kItems) / sizeof(kItems[0]))},
};
const ModuleResources kResources = {nullptr, 0, kDialogs, 1, nullptr, 0};

// Runs while the module is being loaded, after constructors with a lower priority number and
// before those with none. The dialog is registered only if the module's state instance exists by
// then.
__attribute__((constructor(103))) void RegisterTestDialogs() {
  DWORD cookie = 0;
  if (ModuleStateInstance() != nullptr) RegisterModuleResources(ModuleStateInstance(), &kResources, &cookie);
}

// A page whose state lives in its controls. OnActivate fills them, OnCommand reacts to them and
// calls Dirty on an edit, and OnApplyChanges reads the number back and stores it. Every instance
// uses the same dialog; only the title differs.
class CTestPage : public CBasePropertyPage {
 public:
  CTestPage(IUnknown* outer, int title) : CBasePropertyPage("test page", outer, kTestDialog, title) {}

  HRESULT OnActivate() override {
    SendDlgItemMessageA(m_hwnd, kSpin, UDM_SETRANGE32, 0, 50);
    for (const char* item : {"One", "Two"})
      SendDlgItemMessageA(m_hwnd, kChoice, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    for (const char* item : {"a", "b", ""})
      SendDlgItemMessageA(m_hwnd, kList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    CheckDlgButton(m_hwnd, kCheck, BST_CHECKED);
    SetDlgItemTextA(m_hwnd, kNumber, "7");
    // Comes last because setting the edit's text above can send EN_CHANGE, which OnCommand takes
    // for a change by the user.
    m_bDirty = FALSE;
    return S_OK;
  }

  HRESULT OnApplyChanges() override {
    char text[64] = {};
    GetDlgItemTextA(m_hwnd, kNumber, text, sizeof text);
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\SheetTest", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
      return E_FAIL;
    // A REG_SZ value's size counts the terminating null: "7" is stored as 2 bytes.
    const LONG rc = RegSetValueExA(key, "Number", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                   static_cast<DWORD>(std::strlen(text) + 1));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? S_OK : E_FAIL;
  }

  INT_PTR OnReceiveMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
    switch (msg) {
      // wParam is the window under the pointer, so the hint appears on hovering, without a click.
      // FALSE lets the usual cursor handling go on.
      case WM_SETCURSOR:
        if (reinterpret_cast<HWND>(wParam) == GetDlgItem(hwnd, kCheck))
          SetDlgItemTextA(hwnd, kLine, "Check to  enable.");
        return FALSE;
      // The message wants a brush for the background as its result, and FALSE keeps the default
      // colours. The system owns this brush, so it must not be deleted.
      case WM_CTLCOLORSTATIC:
        if (reinterpret_cast<HWND>(lParam) == GetDlgItem(hwnd, kLine)) {
          SetTextColor(reinterpret_cast<HDC>(wParam), RGB(0, 0, 255));
          return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
        }
        return FALSE;
      // Commands end here: one that OnCommand does not handle returns FALSE and is not passed to
      // the base class.
      case WM_COMMAND: return OnCommand(hwnd, LOWORD(wParam), HIWORD(wParam));
      default: return CBasePropertyPage::OnReceiveMessage(hwnd, msg, wParam, lParam);
    }
  }

  static CUnknown* Create(IUnknown* outer, HRESULT*, int title) { return new CTestPage(outer, title); }

 private:
  // The flag records the change in the page, and the call tells the sheet about it. A page may
  // have no site, hence the test.
  void Dirty() {
    m_bDirty = TRUE;
    if (m_pPageSite) m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
  }
  INT_PTR OnCommand(HWND hwnd, WORD id, WORD code) {
    if (id == kCheck && code == BN_CLICKED) {
      // An automatic check box has already toggled when BN_CLICKED arrives, so this reads the new
      // state.
      EnableWindow(GetDlgItem(hwnd, kNumber), IsDlgButtonChecked(hwnd, kCheck) == BST_CHECKED);
      Dirty();
      return TRUE;
    }
    if (id == kNumber && code == EN_CHANGE) {
      Dirty();
      return TRUE;
    }
    if (id == kAsk && code == BN_CLICKED) {
      const int answer = MessageBoxA(hwnd, "Sure?\nReally.", "Sheet test", MB_YESNO | MB_ICONQUESTION);
      // Any answer but Yes counts as "no", closing the box included.
      SetDlgItemTextA(hwnd, kLine, answer == IDYES ? "yes" : "no");
      return TRUE;
    }
    if (id == kSave && code == BN_CLICKED) {
      // Used both ways: it holds the proposed name going in and the chosen path coming out, so it
      // needs room for a full path.
      char name[1024] = "saved.txt";
      OPENFILENAMEA ofn = {};
      ofn.lStructSize = sizeof ofn;
      ofn.hwndOwner = hwnd;
      // Pairs of label and pattern, ended by an empty string: the literal's own terminating null
      // supplies the second null of that end. The filter index counts from 1.
      ofn.lpstrFilter = "Text\0*.txt\0";
      ofn.nFilterIndex = 1;
      ofn.lpstrFile = name;
      ofn.nMaxFile = sizeof name;
      ofn.Flags = OFN_OVERWRITEPROMPT;
      if (GetSaveFileNameA(&ofn)) {
        if (std::FILE* file = std::fopen(name, "w")) {
          std::fputs("saved", file);
          std::fclose(file);
        }
        SetDlgItemTextA(hwnd, kLine, name);
      } else {
        // Reached when the dialog is cancelled and also when it fails.
        SetDlgItemTextA(hwnd, kLine, "not saved");
      }
      return TRUE;
    }
    if (id == kOpen && code == BN_CLICKED) {
      char cwd[1024] = {};
      const std::string file = std::string(::getcwd(cwd, sizeof cwd) ? cwd : ".") + "/help.htm";
      ShellExecuteA(hwnd, "open", file.c_str(), nullptr, nullptr, 1);
      return TRUE;
    }
    return FALSE;
  }
};

// A factory entry holds a plain function pointer with no room for a title, so each title gets a
// function of its own through the template argument.
template <int kTitle>
CUnknown* CreatePage(IUnknown* outer, HRESULT* hr) {
  return CTestPage::Create(outer, hr, kTitle);
}

// The filter's entry is the real one, while the four page CLSIDs lead to the test page. A host
// that asks for the filter's pages by these CLSIDs thus gets the test page without knowing the
// difference.
const CFactoryTemplate kTemplates[] = {
    {kDeinterlaceFilterDisplayName, &CLSID_TMVDeinterlace, &CDeinterlaceFilter::CreateInstance, nullptr, nullptr},
    {kDeinterlacePropertiesName, &CLSID_DeinterlaceProperties, &CreatePage<1010>, nullptr, nullptr},
    {kAboutPropertiesName, &CLSID_AboutProperties, &CreatePage<1>, nullptr, nullptr},
    {kDeinterlaceROIPropertiesName, &CLSID_DeinterlaceROIProperties, &CreatePage<1192>, nullptr, nullptr},
    {kDeinterlaceIOPropertiesName, &CLSID_DeinterlaceIOProperties, &CreatePage<1195>, nullptr, nullptr},
};
constexpr int kTemplateCount = static_cast<int>(sizeof(kTemplates) / sizeof(kTemplates[0]));

}  // namespace

// These two stand outside the unnamed namespace so that other code in the module can link to them
// and see the same table as DllGetClassObject.
const CFactoryTemplate* ModuleTemplates() { return kTemplates; }
int ModuleTemplateCount() { return kTemplateCount; }

DEINT_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  return GetClassObjectFromTemplates(kTemplates, kTemplateCount, rclsid, riid, ppv);
}
// S_FALSE tells COM that the module is still in use, so it is not unloaded on request.
DEINT_EXPORT HRESULT DllCanUnloadNow() { return S_FALSE; }
// Registering is refused, so this module cannot take the place of a registered one by that route.
DEINT_EXPORT HRESULT DllRegisterServer() { return E_NOTIMPL; }
DEINT_EXPORT HRESULT DllUnregisterServer() { return E_NOTIMPL; }
