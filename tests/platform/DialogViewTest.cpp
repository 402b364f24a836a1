// Resources registered under a module, and the description a front end reads of a dialog.
#include <gtest/gtest.h>

#include <string>

#include "platform/DialogTestSupport.h"
#include "platform/win32/WinError.h"

namespace {

using namespace dialogtest;

TEST(Resources, LoadStringCutsAtACharacterBoundaryAndGivesNothingWithoutAnEntry) {
  EnsureResources();
  // "Größe": G r (ö: 2 bytes) (ß: 2 bytes) e.
  const struct {
    // The size includes the terminator. With 7, six bytes fit: "Gr" and both two-byte letters.
    // With 6, five would fit, but the fifth is half of the second letter, so four are copied. With
    // 4, the third byte is half of the first letter, which leaves "Gr".
    int size;
    const char* expected;
  } cases[] = {{64,
                "Gr\xC3\xB6\xC3\x9F"
                "e"},
               {7, "Gr\xC3\xB6\xC3\x9F"},
               {6, "Gr\xC3\xB6"},
               {5, "Gr\xC3\xB6"},
               {4, "Gr"},
               {3, "Gr"},
               {1, ""}};
  for (const auto& c : cases) {
    char buffer[64];
    // The filler keeps a missing terminator from going unnoticed, since no byte of the buffer is
    // zero beforehand.
    std::fill(std::begin(buffer), std::end(buffer), 'x');
    const int copied = LoadStringA(ModuleInstance(), kStringId, buffer, c.size);
    EXPECT_STREQ(buffer, c.expected) << c.size;
    EXPECT_EQ(copied, static_cast<int>(std::string(c.expected).size())) << c.size;
  }
  char buffer[8] = "x";
  // Clearing the error first shows that the code checked below comes from this lookup.
  SetLastError(0);
  EXPECT_EQ(LoadStringA(ModuleInstance(), 4711, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(LoadStringA(nullptr, kStringId, buffer, sizeof buffer), 0) << "another module's strings";
}

TEST(Resources, ASetIsCopiedAndRevokedWithoutKeepingAPointerIntoTheModule) {
  // The handle serves only as a key for the registration and keeps these entries apart from the
  // program's own.
  HINSTANCE module = reinterpret_cast<HINSTANCE>(uintptr_t{0x5000});  // a module of its own
  std::string text = "first";
  StringResource strings[] = {{1, text.c_str()}};
  IconResource icons[] = {{7, 32, 32, nullptr}};
  const ModuleResources resources = {strings, 1, nullptr, 0, icons, 1};
  DWORD cookie = 0;
  ASSERT_EQ(RegisterModuleResources(module, &resources, &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  // The registered entry pointed into this string's buffer. Getting "first" with length 5
  // afterwards shows that the text was copied during registration.
  text = "changed after registration";
  char buffer[32] = {};
  EXPECT_EQ(LoadStringA(module, 1, buffer, sizeof buffer), 5);
  EXPECT_STREQ(buffer, "first");
  HICON icon = LoadIconA(module, MAKEINTRESOURCEA(7));
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(LoadIconA(module, MAKEINTRESOURCEA(7)), icon) << "one handle per icon";
  SIZE size{};
  WORD id = 0;
  EXPECT_TRUE(GetIconSize(icon, &size, &id));
  EXPECT_EQ(size.cx, 32);
  EXPECT_EQ(id, 7);
  // Revoking takes away the lookups by identifier and also makes the icon handle obtained earlier
  // invalid.
  RevokeModuleResources(module);
  EXPECT_EQ(LoadStringA(module, 1, buffer, sizeof buffer), 0);
  EXPECT_EQ(LoadIconA(module, MAKEINTRESOURCEA(7)), nullptr);
  EXPECT_FALSE(GetIconSize(icon, &size, &id)) << "the icon's handle went with its module";
  EXPECT_EQ(RegisterModuleResources(nullptr, &resources, &cookie), E_INVALIDARG);
}

TEST(Resources, DialogUnitsBecomePixelsWithFixedBaseUnits) {
  // Horizontal units scale by 6/4 and vertical ones by 13/8, rounded to the nearest pixel: 204
  // becomes 306, and 158 becomes 256.75, hence 257.
  RECT rect = {4, 8, 204, 158};
  EXPECT_TRUE(MapDialogRect(nullptr, &rect));
  EXPECT_EQ(rect.left, 6);
  EXPECT_EQ(rect.top, 13);
  EXPECT_EQ(rect.right, 306);
  EXPECT_EQ(rect.bottom, 257);
  EnsureResources();
  SIZE size{};
  ASSERT_TRUE(GetDialogTemplateSize(ModuleInstance(), MAKEINTRESOURCEA(kDialogId), &size));
  EXPECT_EQ(size.cx, 300);
  // 150 units times 13/8 is 243.75, which rounds to 244.
  EXPECT_EQ(size.cy, 244);
  EXPECT_FALSE(GetDialogTemplateSize(ModuleInstance(), MAKEINTRESOURCEA(4711), &size));
  EXPECT_EQ(CreateDialogParamA(ModuleInstance(), MAKEINTRESOURCEA(4711), nullptr, &RecordingDialogProc, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_NE(LoadCursorA(nullptr, IDC_ARROW), nullptr);
  EXPECT_NE(LoadCursorA(nullptr, IDC_HAND), LoadCursorA(nullptr, IDC_ARROW));
}

TEST(DialogView, DescribesEveryControlWithItsKindRectangleAndState) {
  CModelDialog dialog;
  // The combo box needs an entry and a selection, since its text in the view is expected to be
  // that of the selected entry.
  SendDlgItemMessageA(dialog.Handle(), kCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("TIME"));
  SendDlgItemMessageA(dialog.Handle(), kCombo, CB_SETCURSEL, 0, 0);
  CheckDlgButton(dialog.Handle(), kCheck, BST_CHECKED);
  const DialogView view = dialog.View();
  ASSERT_FALSE(view.controls.empty());
  // The dialog itself comes first in the list, ahead of its controls.
  EXPECT_EQ(view.controls[0].hwnd, dialog.Handle());
  EXPECT_EQ(view.controls[0].kind, "dialog");
  EXPECT_EQ(view.controls[0].text, "Model");
  EXPECT_EQ(view.controls[0].rect.right, 300);
  const struct {
    int id;
    const char* kind;
  } kinds[] = {{kPush, "button"},    {kCheck, "checkbox"},     {kRadioA, "radio"}, {kGroup, "groupbox"},
               {kTextEdit, "edit"},  {kPlainStatic, "static"}, {kIcon, "icon"},    {kNotifyList, "listbox"},
               {kCombo, "combobox"}, {kSpin, "updown"}};
  for (const auto& k : kinds) {
    const ControlView* c = view.Find(k.id);
    // This has to be an ASSERT, because the lines after it dereference the pointer.
    ASSERT_NE(c, nullptr) << k.id;
    EXPECT_EQ(c->kind, k.kind) << k.id;
    EXPECT_EQ(c->parent, dialog.Handle());
  }
  const ControlView* push = view.Find(kPush);
  // Halves round up: 5 units are 7.5 pixels and become 8, and 55 units are 82.5 and become 83.
  // Vertically, 5 units are 8.125 and become 8.
  EXPECT_EQ(push->rect.left, 8);    // 5 units
  EXPECT_EQ(push->rect.top, 8);     // 5 units
  EXPECT_EQ(push->rect.right, 83);  // 55 units
  EXPECT_EQ(push->text, "Push");
  EXPECT_TRUE(push->enabled && push->visible);
  EXPECT_FALSE(view.Find(kDisabled)->enabled);
  EXPECT_FALSE(view.Find(kHidden)->visible);
  EXPECT_EQ(view.Find(kCheck)->checked, BST_CHECKED);
  EXPECT_EQ(view.Find(kCombo)->text, "TIME");
  EXPECT_EQ(view.Find(kCombo)->items, std::vector<std::string>{"TIME"});
  // The identifier is recovered from the icon that the "#9101" item text loaded.
  EXPECT_EQ(view.Find(kIcon)->iconId, kIconId);
  EXPECT_TRUE(view.Find(kPush)->focused) << "the first tab stop after WM_INITDIALOG";
  EXPECT_EQ(view.hostCallDepth, 0);
}

TEST(DialogView, AStaticLooksAsItsParentChoseWhenAsked) {
  CModelDialog dialog;
  int asked = 0;
  // Only the plain static gets a choice of its own. FALSE for the other static leaves it with the
  // default colours, which are compared further down.
  dialog.Recorder().m_fnOther = [&asked, &dialog](HWND, UINT msg, WPARAM wParam, LPARAM lParam) -> INT_PTR {
    if (msg != WM_CTLCOLORSTATIC || reinterpret_cast<HWND>(lParam) != dialog.Item(kPlainStatic)) return FALSE;
    ++asked;
    HDC dc = reinterpret_cast<HDC>(wParam);
    SetTextColor(dc, 0xE60000);
    SetBkMode(dc, TRANSPARENT);
    // WM_CTLCOLORSTATIC is one of the messages whose result a dialog procedure returns directly,
    // without DWLP_MSGRESULT.
    return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
  };
  // The count is read before the description, because asking for the colours is itself what raises
  // it.
  const uint64_t before = ViewChangeCount();
  const DialogView view = dialog.View();
  EXPECT_EQ(asked, 1);
  const ControlView* chosen = view.Find(kPlainStatic);
  ASSERT_TRUE(chosen->coloured);
  EXPECT_EQ(chosen->textColor, 0xE60000u);
  EXPECT_EQ(chosen->backgroundMode, TRANSPARENT);
  EXPECT_EQ(chosen->brushColor, GetSysColor(COLOR_BTNFACE));
  const ControlView* left = view.Find(kNotifyStatic);
  ASSERT_TRUE(left->coloured);
  EXPECT_EQ(left->textColor, GetSysColor(COLOR_WINDOWTEXT)) << "the default colours";
  EXPECT_EQ(left->backgroundMode, OPAQUE);
  EXPECT_FALSE(view.Find(kPush)->coloured) << "push buttons do not ask";
  EXPECT_GT(view.changeCount, before) << "the first answers are news";
  // Asking again with the same answers changes nothing a front end sees.
  const DialogView again = dialog.View();
  // The parent is asked again for each description, so a changed answer would be picked up; an
  // equal one leaves the change count alone.
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(again.changeCount, ViewChangeCount());
  // With a timeout of zero the wait returns at once, and the unchanged count shows that nothing is
  // pending.
  EXPECT_EQ(WaitForViewChange(again.changeCount, 0), again.changeCount);
}

}  // namespace
