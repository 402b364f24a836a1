#include "pages/FrameHelpHook.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "pages/FilterHelp.h"
#include "platform/win32/UserInterface.h"
#include "platform/win32/Window.h"

namespace {

constexpr size_t kTopicSize = 260;

struct FrameHelpRecord {
  char marker[4];
  char topic[kTopicSize];
  HWND page;
  WNDPROC previousProc;
  LONG_PTR previousUserData;
  // False once its page removed it while another procedure sat on top of the hook.
  bool active;
};

using RecordTable = std::map<HWND, std::unique_ptr<FrameHelpRecord>>;

// Constant-initialised, so usable from any static initialiser and nothing to tear down.
std::mutex g_csRecords;
// Made with the first record and deleted with the last: once every frame closed, the module
// holds nothing and can be unloaded without leaving the table unreachable.
RecordTable* g_pRecords = nullptr;

// The frame's record, or null; under g_csRecords.
FrameHelpRecord* FindRecord(HWND frame) {
  if (g_pRecords == nullptr) return nullptr;
  auto it = g_pRecords->find(frame);
  return it != g_pRecords->end() ? it->second.get() : nullptr;
}

// Takes the frame's record out of the table, the table too when it was the last; under
// g_csRecords. The record is the caller's to free outside the lock.
std::unique_ptr<FrameHelpRecord> TakeRecord(HWND frame) {
  std::unique_ptr<FrameHelpRecord> taken;
  if (g_pRecords == nullptr) return taken;
  auto it = g_pRecords->find(frame);
  if (it == g_pRecords->end()) return taken;
  taken = std::move(it->second);
  g_pRecords->erase(it);
  if (g_pRecords->empty()) {
    delete g_pRecords;
    g_pRecords = nullptr;
  }
  return taken;
}

void CopyTopic(char* out, const char* topic) {
  size_t n = topic != nullptr ? std::strlen(topic) : 0;
  if (n > kTopicSize - 1) {
    n = kTopicSize - 1;
    while (n > 0 && (static_cast<unsigned char>(topic[n]) & 0xC0) == 0x80) --n;  // a whole character
  }
  if (n > 0) std::memcpy(out, topic, n);
  out[n] = '\0';
}

LRESULT FrameHelpProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  WNDPROC previous = nullptr;
  std::string topic;
  bool active = false;
  {
    std::lock_guard<std::mutex> guard(g_csRecords);
    const FrameHelpRecord* record = FindRecord(hwnd);
    if (record == nullptr) return DefWindowProcA(hwnd, msg, wParam, lParam);
    previous = record->previousProc;
    topic = record->topic;
    active = record->active;
  }
  if (msg == WM_HELP && active) {
    if (OpenFilterHelp(topic.c_str()) < 0) MessageBoxA(nullptr, "Can't find help file.", topic.c_str(), MB_OK);
    return 1;
  }
  const LRESULT result = CallWindowProcA(previous, hwnd, msg, wParam, lParam);
  if (msg == WM_NCDESTROY) {
    // The frame is gone: its record with it.
    std::unique_ptr<FrameHelpRecord> gone;
    std::lock_guard<std::mutex> guard(g_csRecords);
    gone = TakeRecord(hwnd);
  }
  return result;
}

}  // namespace

HRESULT AttachFrameHelpHook(HWND pageWindow, const char* topic) {
  HWND frame = GetParent(pageWindow);
  if (frame == nullptr) return E_INVALIDARG;
  std::lock_guard<std::mutex> guard(g_csRecords);
  if (FrameHelpRecord* existing = FindRecord(frame)) {
    FrameHelpRecord& record = *existing;
    if (!record.active) {
      // Still in the frame's chain from before: it answers F1 again, for this page.
      CopyTopic(record.topic, topic);
      record.page = pageWindow;
      record.previousUserData = GetWindowLongPtrA(frame, GWLP_USERDATA);
      SetWindowLongPtrA(frame, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&record));
      record.active = true;
    }
    return S_OK;
  }
  std::unique_ptr<FrameHelpRecord> record(new (std::nothrow) FrameHelpRecord());
  if (!record) return E_OUTOFMEMORY;
  std::memcpy(record->marker, "TEVO", 4);
  CopyTopic(record->topic, topic);
  record->page = pageWindow;
  record->previousUserData = GetWindowLongPtrA(frame, GWLP_USERDATA);
  record->active = true;
  FrameHelpRecord* raw = record.get();
  const bool madeTable = g_pRecords == nullptr;
  try {
    if (madeTable) g_pRecords = new RecordTable();
    g_pRecords->emplace(frame, std::move(record));
  } catch (const std::bad_alloc&) {
    if (madeTable) {
      delete g_pRecords;
      g_pRecords = nullptr;
    }
    return E_OUTOFMEMORY;
  }
  SetWindowLongPtrA(frame, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(raw));
  raw->previousProc =
      reinterpret_cast<WNDPROC>(SetWindowLongPtrA(frame, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&FrameHelpProc)));
  return S_OK;
}

void RemoveFrameHelpHook(HWND pageWindow) {
  HWND frame = GetParent(pageWindow);
  if (frame == nullptr) return;
  std::unique_ptr<FrameHelpRecord> removed;
  {
    std::lock_guard<std::mutex> guard(g_csRecords);
    FrameHelpRecord* found = FindRecord(frame);
    if (found == nullptr || !found->active) return;
    FrameHelpRecord& record = *found;
    // The user data is ours only while it still holds the record's address.
    if (GetWindowLongPtrA(frame, GWLP_USERDATA) == reinterpret_cast<LONG_PTR>(&record)) {
      SetWindowLongPtrA(frame, GWLP_USERDATA, record.previousUserData);
    }
    if (GetWindowLongPtrA(frame, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&FrameHelpProc)) {
      SetWindowLongPtrA(frame, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(record.previousProc));
      removed = TakeRecord(frame);
    } else {
      record.active = false;
    }
  }
}

bool FrameHasHelpHook(HWND frame) {
  std::lock_guard<std::mutex> guard(g_csRecords);
  const FrameHelpRecord* record = FindRecord(frame);
  return record != nullptr && record->active;
}
