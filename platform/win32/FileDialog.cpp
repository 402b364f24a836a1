/*
 * Runs the open and save dialogs as one loop: the host proposes a name, the caller's flags either
 * accept it or send it back as the next initial name, and an accepted name is written into the
 * caller's structure. Both entry points share RunFileDialog and differ in the save flag they pass.
 * The outcome code is kept per thread and reset at the start of a run, so it must be read on the
 * same thread before the next dialog.
 */
#include "platform/win32/FileDialog.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "platform/win32/FileApi.h"
#include "platform/win32/UserInterface.h"
#include "platform/win32/Window.h"

namespace {

thread_local DWORD t_dialogError = 0;

// Pairs the two host calls, so that a return or an exception inside the dialog still leaves the
// host call. A copy would leave twice, hence the deleted copy operations.
class CHostCallScope {
 public:
  CHostCallScope() { EnterHostCall(); }
  ~CHostCallScope() { LeaveHostCall(); }
  CHostCallScope(const CHostCallScope&) = delete;
  CHostCallScope& operator=(const CHostCallScope&) = delete;
};

// The zero-separated (description, pattern) pairs ending in an empty string.
std::vector<std::pair<std::string, std::string>> FilterPairs(LPCSTR filter) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (filter == nullptr) return pairs;
  // "Text\0*.txt\0\0" gives one pair: p steps past each zero and then meets the empty description
  // that ends the list.
  for (const char* p = filter; *p != '\0';) {
    std::string description = p;
    p += description.size() + 1;
    std::string pattern = p;
    const bool last = pattern.empty();  // a description without its pattern ends the list
    // With an empty pattern p already stands on the last zero of the list and must not step past
    // it.
    p += pattern.size() + (last ? 0 : 1);
    pairs.emplace_back(std::move(description), std::move(pattern));
    if (last) break;
  }
  return pairs;
}

// "/a/b.txt" gives 3 and "b.txt" gives 0; a path ending in a slash gives its own length, an empty
// name.
size_t NameStart(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

bool IsFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  // The invalid value has every bit set, so the directory bit alone would take a missing path for
  // a folder.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// "/a/b.txt" gives "/a"; the root keeps its slash, and a bare name means the current folder.
std::string FolderOf(const std::string& path) {
  const size_t start = NameStart(path);
  if (start == 0) return ".";
  return start == 1 ? "/" : path.substr(0, start - 1);
}

BOOL RunFileDialog(LPOPENFILENAMEA ofn, bool save) {
  t_dialogError = 0;
  if (ofn == nullptr || ofn->lStructSize != sizeof(OPENFILENAMEA)) {
    t_dialogError = CDERR_STRUCTSIZE;
    return FALSE;
  }
  if (ofn->lpstrFile == nullptr || ofn->nMaxFile == 0) {
    t_dialogError = CDERR_INITIALIZATION;
    return FALSE;
  }
  try {
    FileNameRequest request;
    request.owner = ofn->hwndOwner;
    request.save = save;
    request.title = ofn->lpstrTitle != nullptr && *ofn->lpstrTitle != '\0' ? ofn->lpstrTitle
                    : save                                                 ? "Save As"
                                                                           : "Open";
    request.filters = FilterPairs(ofn->lpstrFilter);
    request.filterIndex = ofn->nFilterIndex;
    request.defaultExtension = ofn->lpstrDefExt != nullptr ? ofn->lpstrDefExt : "";
    // The buffer is input as well as output; the bound stops the read at nMaxFile when no zero
    // ends the text.
    request.initialName = std::string(ofn->lpstrFile, strnlen(ofn->lpstrFile, ofn->nMaxFile));
    request.initialDirectory = ofn->lpstrInitialDir != nullptr ? ofn->lpstrInitialDir : "";
    CHostCallScope scope;
    for (;;) {
      const FileNameAnswer answer = UserInterfaceHost().ChooseFileName(request);
      if (!answer.chosen || answer.name.empty()) return FALSE;  // cancelled: no error
      std::string name = answer.name;
      // The search starts at the name, so the dot in "/a.b/c" does not count and "txt" makes it
      // "/a.b/c.txt".
      if (!request.defaultExtension.empty() && name.find('.', NameStart(name)) == std::string::npos) {
        name += "." + request.defaultExtension;
      }
      // A rejected name is offered again with its extension, in place of the caller's first text.
      request.initialName = name;
      if ((ofn->Flags & OFN_PATHMUSTEXIST) != 0 && !IsFolder(FolderOf(name))) {
        MessageBoxA(ofn->hwndOwner, (name + "\nThe path does not exist.\nCheck the path and try again.").c_str(),
                    request.title.c_str(), MB_OK | MB_ICONWARNING);
        continue;
      }
      if (!save && (ofn->Flags & OFN_FILEMUSTEXIST) != 0 && !IsFile(name)) {
        MessageBoxA(ofn->hwndOwner, (name + "\nFile not found.\nCheck the file name and try again.").c_str(),
                    request.title.c_str(), MB_OK | MB_ICONWARNING);
        continue;
      }
      // The question is the last operand, so it appears just when the other conditions hold; any
      // answer but Yes asks the host again.
      if (save && (ofn->Flags & OFN_OVERWRITEPROMPT) != 0 && IsFile(name) &&
          MessageBoxA(ofn->hwndOwner, (name + " already exists.\nDo you want to replace it?").c_str(),
                      "Confirm Save As", MB_YESNO | MB_ICONWARNING) != IDYES) {
        continue;
      }
      if (name.size() + 1 > ofn->nMaxFile) {
        // The platform tells the size needed in the buffer's first two bytes.
        if (ofn->nMaxFile >= 2) {
          // A name of 299 characters needs 300 bytes, stored low byte first as 0x2C, 0x01; larger
          // needs are capped at 65535.
          const WORD needed = static_cast<WORD>(std::min<size_t>(name.size() + 1, 0xFFFF));
          ofn->lpstrFile[0] = static_cast<char>(needed & 0xFF);
          ofn->lpstrFile[1] = static_cast<char>(needed >> 8);
        }
        t_dialogError = FNERR_BUFFERTOOSMALL;
        return FALSE;
      }
      name.copy(ofn->lpstrFile, name.size());
      // std::string::copy writes no terminator; the size check above left room for this one.
      ofn->lpstrFile[name.size()] = '\0';
      const size_t start = NameStart(name);
      const size_t dot = name.rfind('.');
      ofn->nFileOffset = static_cast<WORD>(std::min<size_t>(start, 0xFFFF));
      // "/a/b.txt" has its dot at 4, so the extension starts at 5. Without a dot in the name this
      // is the index of the terminating zero.
      ofn->nFileExtension =
          static_cast<WORD>(std::min<size_t>(dot != std::string::npos && dot >= start ? dot + 1 : name.size(), 0xFFFF));
      // A zero from the host keeps the index the caller passed in.
      if (answer.filterIndex != 0) ofn->nFilterIndex = answer.filterIndex;
      return TRUE;
    }
  } catch (const std::bad_alloc&) {
    t_dialogError = CDERR_INITIALIZATION;
    return FALSE;
  }
}

}  // namespace

BOOL GetOpenFileNameA(LPOPENFILENAMEA lpofn) { return RunFileDialog(lpofn, false); }
BOOL GetSaveFileNameA(LPOPENFILENAMEA lpofn) { return RunFileDialog(lpofn, true); }
DWORD CommDlgExtendedError() { return t_dialogError; }
