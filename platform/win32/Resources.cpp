/*
 * Keeps the runtime's own copies of the strings, dialogs and icons that modules register, and
 * answers look-ups by module instance and identifier. Registration builds a ResourceSet without
 * the lock, then appends it to the shared list under ResourcesLock(). Look-ups walk that list from
 * the back under the same lock, so a newer set hides an older one only for the identifiers it
 * holds. Icons and cursors are kernel objects reached through handles; revoking takes a set off
 * the list first and removes its icon handles once the lock is released.
 */
#include "platform/win32/Resources.h"

#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/win32/WinError.h"
#include "platform/win32/Window.h"
#include "platform/win32/WindowRecord.h"

namespace {

struct IconObject final : CKernelObject {
  // One handle is shared by every caller that loads the icon, so this answers false; DropIcons
  // ends the handle with RemoveKernelHandle.
  bool ClosedByCloseHandle() const override { return false; }
  WORD id = 0;
  SIZE size{};
  // Empty when the module gave no pixels, although size is still set; otherwise width * height
  // values.
  std::vector<DWORD> pixels;
  std::string cursorName;  // the system's cursors
};

struct ResourceSet {
  DWORD cookie = 0;
  HINSTANCE module = nullptr;
  std::map<UINT, std::string> strings;
  // Shared ownership lets a dialog that was already looked up outlive the revocation of its set.
  std::map<WORD, std::shared_ptr<const DialogResource>> dialogs;
  std::map<WORD, HICON> icons;
};

std::mutex& ResourcesLock() {
  // Allocated once and not destroyed, so code that runs during static destruction can still take
  // the lock.
  static auto* mutex = new std::mutex();
  return *mutex;
}
// Oldest first; look-ups take the newest set of a module that has the resource.
std::vector<ResourceSet>& Sets() {
  static auto* sets = new std::vector<ResourceSet>();
  return *sets;
}
// Changed only under ResourcesLock(). It is incremented before use, so the first cookie is 1 and 0
// can mean "no set".
DWORD g_nextCookie = 0;

// The template and items in the result point at strings and arrays inside the same object. Keep it
// behind its shared_ptr: a member-wise copy would still point into the original.
std::shared_ptr<DialogResource> CopyDialog(const DialogTemplate& source) {
  auto copy = std::make_shared<DialogResource>();
  copy->tmpl = source;
  copy->caption = source.caption != nullptr ? source.caption : "";
  copy->fontName = source.fontName != nullptr ? source.fontName : "";
  // A null item array gives an empty range whatever itemCount says, and the count stored at the
  // end is taken from this copy.
  copy->items.assign(source.items, source.items + (source.items != nullptr ? source.itemCount : 0));
  // The loop stores c_str() pointers while it appends. Without the reserve, growth would move the
  // strings, and short ones held inside the string object would leave dangling pointers.
  copy->classNames.reserve(copy->items.size());
  copy->texts.reserve(copy->items.size());
  for (DialogItemTemplate& item : copy->items) {
    copy->classNames.emplace_back(item.className != nullptr ? item.className : "");
    copy->texts.emplace_back(item.text != nullptr ? item.text : "");
    item.className = copy->classNames.back().c_str();
    item.text = copy->texts.back().c_str();
  }
  copy->tmpl.caption = copy->caption.c_str();
  copy->tmpl.fontName = copy->fontName.c_str();
  copy->tmpl.items = copy->items.data();
  copy->tmpl.itemCount = static_cast<UINT>(copy->items.size());
  return copy;
}

// Takes no lock, so the set must no longer be, or not yet be, in the shared list.
void DropIcons(const ResourceSet& set) {
  for (const auto& [id, icon] : set.icons) RemoveKernelHandle(icon);
}

HCURSOR SystemCursor(const char* name) {
  auto icon = std::make_shared<IconObject>();
  icon->size = {32, 32};
  icon->cursorName = name;
  return static_cast<HCURSOR>(AddKernelHandle(icon));
}

// Rounds to the nearest, as the platform's MulDiv does.
LONG Scale(LONG value, LONG numerator, LONG denominator) {
  // The 64-bit product cannot overflow. Half the denominator is added to the magnitude, so halves
  // move away from zero: 3 * 6 / 4 is (18 + 2) / 4 = 5, and -3 gives -5. The denominator must be
  // positive.
  const long long product = static_cast<long long>(value) * numerator;
  const long long half = denominator / 2;
  return static_cast<LONG>(product >= 0 ? (product + half) / denominator : -((-product + half) / denominator));
}

}  // namespace

HRESULT RegisterModuleResources(HINSTANCE module, const ModuleResources* resources, DWORD* cookie) {
  // Cleared first, so every failing return leaves 0 in the caller's cookie.
  if (cookie != nullptr) *cookie = 0;
  if (module == nullptr || resources == nullptr) return E_INVALIDARG;
  ResourceSet set;
  try {
    set.module = module;
    for (UINT i = 0; resources->strings != nullptr && i < resources->stringCount; ++i) {
      const StringResource& s = resources->strings[i];
      // A repeated identifier within one set keeps the last text.
      set.strings[s.id] = s.text != nullptr ? s.text : "";
    }
    for (UINT i = 0; resources->dialogs != nullptr && i < resources->dialogCount; ++i) {
      set.dialogs[resources->dialogs[i].id] = CopyDialog(resources->dialogs[i]);
    }
    for (UINT i = 0; resources->icons != nullptr && i < resources->iconCount; ++i) {
      const IconResource& r = resources->icons[i];
      auto icon = std::make_shared<IconObject>();
      icon->id = r.id;
      icon->size = {r.width, r.height};
      // The width is widened before multiplying because two WORDs promote to int, and 65535 *
      // 65535 does not fit there.
      if (r.pixels != nullptr) icon->pixels.assign(r.pixels, r.pixels + static_cast<size_t>(r.width) * r.height);
      HICON handle = static_cast<HICON>(AddKernelHandle(icon));
      // A failed handle is turned into bad_alloc so that it takes the same clean-up path as a
      // failed allocation.
      if (handle == nullptr) throw std::bad_alloc();
      set.icons[r.id] = handle;
    }
    // Locked only now, so copying the data does not hold up look-ups.
    std::lock_guard<std::mutex> guard(ResourcesLock());
    set.cookie = ++g_nextCookie;
    Sets().push_back(std::move(set));
    // The set has been moved from, so the cookie is read from the list, still under the lock.
    if (cookie != nullptr) *cookie = Sets().back().cookie;
    return S_OK;
  } catch (const std::bad_alloc&) {
    DropIcons(set);
    return E_OUTOFMEMORY;
  }
}

void RevokeModuleResourceSet(DWORD cookie) {
  // Matching sets are moved here under the lock and released after it. An unknown cookie leaves
  // the list as it was.
  std::vector<ResourceSet> removed;
  {
    std::lock_guard<std::mutex> guard(ResourcesLock());
    auto& sets = Sets();
    for (auto it = sets.begin(); it != sets.end();) {
      if (it->cookie == cookie) {
        removed.push_back(std::move(*it));
        it = sets.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const ResourceSet& set : removed) DropIcons(set);
}

void RevokeModuleResources(HINSTANCE module) {
  std::vector<ResourceSet> removed;
  {
    std::lock_guard<std::mutex> guard(ResourcesLock());
    auto& sets = Sets();
    for (auto it = sets.begin(); it != sets.end();) {
      if (it->module == module) {
        removed.push_back(std::move(*it));
        // erase() returns the element after the removed one, so the iterator must not be advanced
        // as well.
        it = sets.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const ResourceSet& set : removed) DropIcons(set);
}

int LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax) {
  if (lpBuffer != nullptr && cchBufferMax > 0) lpBuffer[0] = '\0';
  // Copied while locked, so the set may be revoked while the text is being cut to the buffer.
  std::string text;
  {
    std::lock_guard<std::mutex> guard(ResourcesLock());
    const auto& sets = Sets();
    bool found = false;
    for (auto it = sets.rbegin(); it != sets.rend() && !found; ++it) {
      if (it->module != hInstance) continue;
      auto entry = it->strings.find(uID);
      if (entry != it->strings.end()) {
        text = entry->second;
        found = true;
      }
    }
    if (!found) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return 0;
    }
  }
  return CopyTextOut(text, lpBuffer, cchBufferMax);
}

HICON LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName) {
  // Only integer identifiers are registered, so a pointer to a name cannot match and must not be
  // cast to a WORD.
  if (!IS_INTRESOURCE(lpIconName)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  const WORD id = static_cast<WORD>(reinterpret_cast<uintptr_t>(lpIconName));
  std::lock_guard<std::mutex> guard(ResourcesLock());
  const auto& sets = Sets();
  for (auto it = sets.rbegin(); it != sets.rend(); ++it) {
    if (it->module != hInstance) continue;
    auto entry = it->icons.find(id);
    if (entry != it->icons.end()) return entry->second;
  }
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

HCURSOR LoadCursorA(HINSTANCE hInstance, LPCSTR lpCursorName) {
  // Both cursors are made once, on the first call, whatever that call asks for, and belong to no
  // ResourceSet.
  static HCURSOR const arrow = SystemCursor("arrow");
  static HCURSOR const hand = SystemCursor("hand");
  if (hInstance == nullptr && lpCursorName == IDC_ARROW) return arrow;
  if (hInstance == nullptr && lpCursorName == IDC_HAND) return hand;
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

// Either output may be null. A system cursor is an IconObject too, so its handle answers 32 by 32
// and id 0.
BOOL GetIconSize(HICON hIcon, SIZE* size, WORD* id) {
  auto icon = FindKernelObjectAs<IconObject>(static_cast<HANDLE>(hIcon));
  if (!icon) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (size != nullptr) *size = icon->size;
  if (id != nullptr) *id = icon->id;
  return TRUE;
}

std::string CursorName(HCURSOR cursor) {
  auto icon = FindKernelObjectAs<IconObject>(static_cast<HANDLE>(cursor));
  return icon ? icon->cursorName : "";
}

WORD IconIdOf(HICON handle) {
  auto icon = FindKernelObjectAs<IconObject>(static_cast<HANDLE>(handle));
  return icon ? icon->id : 0;
}

// The window is only checked to exist and does not affect the result. With the fixed units, x 50
// becomes 75 and y 14 becomes 23 (22.75 rounded).
BOOL MapDialogRect(HWND hDlg, LPRECT lpRect) {
  if (lpRect == nullptr || (hDlg != nullptr && !IsWindow(hDlg))) {
    SetLastError(lpRect == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  lpRect->left = Scale(lpRect->left, kDialogBaseUnitX, 4);
  lpRect->right = Scale(lpRect->right, kDialogBaseUnitX, 4);
  lpRect->top = Scale(lpRect->top, kDialogBaseUnitY, 8);
  lpRect->bottom = Scale(lpRect->bottom, kDialogBaseUnitY, 8);
  return TRUE;
}

// Unlike the icon and string look-ups, a miss returns null without setting the last error.
std::shared_ptr<const DialogResource> FindDialogResource(HINSTANCE module, LPCSTR name) {
  if (!IS_INTRESOURCE(name)) return nullptr;
  const WORD id = static_cast<WORD>(reinterpret_cast<uintptr_t>(name));
  std::lock_guard<std::mutex> guard(ResourcesLock());
  const auto& sets = Sets();
  for (auto it = sets.rbegin(); it != sets.rend(); ++it) {
    if (it->module != module) continue;
    auto entry = it->dialogs.find(id);
    if (entry != it->dialogs.end()) return entry->second;
  }
  return nullptr;
}
