#pragma once
// The boxes the filter's pages show when a call on the filter fails: the text from the string
// table with its "%s" fields filled in order, captioned with the page's topic.
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/com/Types.h"
#include "platform/win32/WindowTypes.h"

// The string-table text with each "%s" replaced by the next field (missing fields empty).
std::string FormatPageMessage(UINT id, std::initializer_list<std::string_view> fields);
// The code as the boxes name it: "NAME (0xXXXXXXXX)", the hex alone without a name.
std::string PageResultText(HRESULT hr);
// FormatPageMessage in a box with an OK button and the error icon.
void ShowPageMessage(HWND owner, const char* caption, UINT id, std::initializer_list<std::string_view> fields);
