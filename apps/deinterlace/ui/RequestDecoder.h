#pragma once
// What the sheet sends, read into the input types of the window model: a request body is a
// JSON object naming what the user did and to which control (by the handle the view gave
// it). Anything else is refused with a reason; nothing here touches a window.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win32/WindowTypes.h"

enum class SheetAction { Click, Replace, Choose, Spin, Focus, Key, MouseMove, MouseDown, MouseUp };

struct SheetInput {
  SheetAction action = SheetAction::Click;
  HWND control = nullptr;  // the control; for keys and the mouse, the root they go to
  std::string text;        // Replace: the whole new text
  int index = 0;           // Choose: the line, item or tab
  int steps = 0;           // Spin: positive up
  unsigned key = 0;        // Key: a virtual-key code the model takes
  POINT point{};           // mouse input: root-relative pixels
};

// The answer to an open message box or file chooser.
struct SheetAnswer {
  uint64_t call = 0;  // which open call it answers
  int button = 0;     // a box's IDOK, IDCANCEL, IDYES ...
  bool chosen = false;
  std::string name;  // a chooser's file name, absolute
};

template <typename T>
struct Decoded {
  std::optional<T> value;
  std::string refusal;  // why not, when value is empty
};

// The largest body any request carries (a whole edit text and some JSON around it).
constexpr size_t kMaxRequestBytes = 64 * 1024;

// {"action":"click","control":"123"}, {"action":"replace","control":"…","text":"…"},
// {"action":"choose",…,"index":N}, {"action":"spin",…,"steps":N}, {"action":"focus",…},
// {"action":"key","control":ROOT,"key":"F1"|"Enter"|"Escape"|"Space"|"ArrowUp"|"ArrowDown"},
// {"action":"mousemove"|"mousedown"|"mouseup","control":ROOT,"x":X,"y":Y}.
Decoded<SheetInput> DecodeSheetInput(std::string_view body);
// {"call":N,"button":N} or {"call":N,"chosen":bool,"name":"…"}.
Decoded<SheetAnswer> DecodeSheetAnswer(std::string_view body);
// A handle as the view writes it: decimal digits, not zero.
std::optional<HWND> DecodeHandle(std::string_view text);
