// Painting stand-ins: brushes of the system colours and the device contexts handed to a
// window's parent when the view asks how the window looks. Nothing is drawn.
#include <atomic>
#include <mutex>

#include "platform/win32/WinError.h"
#include "platform/win32/Window.h"
#include "platform/win32/WindowRecord.h"

namespace {

struct BrushObject final : CKernelObject {
  // Brush handles are cached and given to many callers, so CloseHandle must refuse them.
  bool ClosedByCloseHandle() const override { return false; }
  COLORREF colour = 0;
};

// Starts as black text on opaque white. The fields are atomic one by one, not as a group.
struct DeviceContextObject final : CKernelObject {
  bool ClosedByCloseHandle() const override { return false; }
  std::atomic<COLORREF> text{0};
  std::atomic<COLORREF> background{RGB(255, 255, 255)};
  std::atomic<int> mode{OPAQUE};
};

constexpr int kSystemColours = 31;

// Null for an unknown handle or one of another kind, such as a brush. The returned pointer keeps
// the context alive even if its handle is removed meanwhile.
std::shared_ptr<DeviceContextObject> FindContext(HDC hdc) {
  return FindKernelObjectAs<DeviceContextObject>(static_cast<HANDLE>(hdc));
}

}  // namespace

DWORD GetSysColor(int nIndex) {
  switch (nIndex) {
    case COLOR_WINDOW: return RGB(255, 255, 255);
    case COLOR_WINDOWTEXT: return RGB(0, 0, 0);
    case COLOR_BTNFACE: return RGB(240, 240, 240);
    case COLOR_GRAYTEXT: return RGB(109, 109, 109);
    case COLOR_BTNTEXT: return RGB(0, 0, 0);
    // Unlisted indexes give 0, the same value as black, so a caller cannot tell the two apart.
    default: return 0;
  }
}

// Makes one brush per index, 0 to 30, on first request and hands out the same handle afterwards.
HBRUSH GetSysColorBrush(int nIndex) {
  if (nIndex < 0 || nIndex >= kSystemColours) return nullptr;
  static std::mutex lock;
  static HBRUSH brushes[kSystemColours] = {};
  std::lock_guard<std::mutex> guard(lock);
  if (brushes[nIndex] == nullptr) {
    auto brush = std::make_shared<BrushObject>();
    brush->colour = GetSysColor(nIndex);
    // If the table cannot grow, the slot stays null and the next call tries again.
    brushes[nIndex] = static_cast<HBRUSH>(AddKernelHandle(brush));
  }
  return brushes[nIndex];
}

COLORREF BrushColor(HBRUSH hBrush) {
  auto brush = FindKernelObjectAs<BrushObject>(static_cast<HANDLE>(hBrush));
  return brush ? brush->colour : CLR_INVALID;
}

COLORREF SetTextColor(HDC hdc, COLORREF color) {
  auto dc = FindContext(hdc);
  if (!dc) return CLR_INVALID;
  // The exchange stores the new colour and returns the old one in one step, so concurrent setters
  // lose no value.
  return dc->text.exchange(color);
}

COLORREF SetBkColor(HDC hdc, COLORREF color) {
  auto dc = FindContext(hdc);
  if (!dc) return CLR_INVALID;
  return dc->background.exchange(color);
}

int SetBkMode(HDC hdc, int mode) {
  auto dc = FindContext(hdc);
  if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  return dc->mode.exchange(mode);
}

// Pair with DeletePaintContext, or the entry stays in the handle table.
HDC CreatePaintContext() { return static_cast<HDC>(AddKernelHandle(std::make_shared<DeviceContextObject>())); }

void DeletePaintContext(HDC dc) { RemoveKernelHandle(dc); }

ColourChoice ReadPaintContext(HDC hdc) {
  ColourChoice choice;
  auto dc = FindContext(hdc);
  if (!dc) return choice;
  // Set once the context is found, even if its colours were never changed from their defaults.
  choice.asked = true;
  choice.text = dc->text;
  choice.background = dc->background;
  choice.backgroundMode = dc->mode;
  return choice;
}
