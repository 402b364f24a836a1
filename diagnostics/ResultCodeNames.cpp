#include "diagnostics/ResultCodeNames.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "diagnostics/Trace.h"

namespace {

struct NameRow {
  uint32_t code;
  const char* text;
};

constexpr NameRow kWinsockErrorNames[] = {
#define WINSOCK_ERROR_ROW(code, text) {code, text},
#include "diagnostics/WinsockErrorNames.inc"
#undef WINSOCK_ERROR_ROW
};

constexpr NameRow kResultCodeNames[] = {
#define RESULT_CODE_ROW(code, text) {code, text},
#define RESULT_CODE_CONSTANT(name) {static_cast<uint32_t>(name), #name},
#include "diagnostics/ResultCodeNames.inc"
#undef RESULT_CODE_CONSTANT
#undef RESULT_CODE_ROW
};

// The rows that give a code and a text of their own.
constexpr uint32_t kOwnRowCodes[] = {
#define RESULT_CODE_ROW(code, text) code,
#define RESULT_CODE_CONSTANT(name)
#include "diagnostics/ResultCodeNames.inc"
#undef RESULT_CODE_CONSTANT
#undef RESULT_CODE_ROW
};

template <size_t N>
constexpr bool NoneIsAPlatformCode(const uint32_t (&codes)[N]) {
  for (uint32_t code : codes)
    if (PlatformResultName(static_cast<HRESULT>(code)) != nullptr) return false;
  return true;
}

template <size_t N>
constexpr bool StrictlyAscending(const NameRow (&rows)[N]) {
  for (size_t i = 1; i < N; ++i)
    if (rows[i - 1].code >= rows[i].code) return false;
  return true;
}

// The bisection below finds a row only when the keys ascend.
static_assert(StrictlyAscending(kWinsockErrorNames), "socket error rows must ascend");
static_assert(StrictlyAscending(kResultCodeNames), "result code rows must ascend as unsigned numbers");
static_assert(std::size(kWinsockErrorNames) == 89, "socket error rows lost or added");
static_assert(std::size(kResultCodeNames) == 121, "result code rows lost or added");
// A code and its name are written once: the platform's codes by the platform's rows.
static_assert(NoneIsAPlatformCode(kOwnRowCodes), "a row restates a platform code: write RESULT_CODE_CONSTANT(NAME)");

// Socket errors 10000 to 11999 as result codes, and the raster library's block of codes.
constexpr uint32_t kWinsockFirst = 0x80072710u;
constexpr uint32_t kWinsockLast = 0x80072EDFu;
constexpr uint32_t kRasterFirst = 0x8005F000u;
constexpr uint32_t kRasterLast = 0x8005FFFFu;

// Both ends first, then halves that keep the key strictly between rows[low] and rows[high].
template <size_t N>
const char* FindRow(const NameRow (&rows)[N], uint32_t key) {
  if (key == rows[0].code) return rows[0].text;
  if (key == rows[N - 1].code) return rows[N - 1].text;
  if (key < rows[0].code || key > rows[N - 1].code) return nullptr;
  size_t low = 0;
  size_t high = N - 1;
  while (low < high) {
    const size_t mid = (low + high) / 2;
    if (mid == low) return nullptr;
    if (rows[mid].code == key) return rows[mid].text;
    if (rows[mid].code > key)
      high = mid;
    else
      low = mid;
  }
  return nullptr;
}

// One area per kind of fallback and per thread, so two threads never tear each other's text.
thread_local char t_winsockText[100];
thread_local char t_codeText[100];

}  // namespace

const char* ResultCodeRow(HRESULT hr) {
  const uint32_t code = static_cast<uint32_t>(hr);
  if (code >= kWinsockFirst && code <= kWinsockLast) return FindRow(kWinsockErrorNames, code & 0xFFFFu);
  if (code >= kRasterFirst && code <= kRasterLast) return nullptr;
  return FindRow(kResultCodeNames, code);
}

const char* ResultCodeText(HRESULT hr) {
  if (const char* row = ResultCodeRow(hr)) return row;
  const uint32_t code = static_cast<uint32_t>(hr);
  if (code >= kWinsockFirst && code <= kWinsockLast) {
    const unsigned number = code & 0xFFFFu;
    std::snprintf(t_winsockText, sizeof t_winsockText, "Unknown Winsock error (%d=0x%08X)", static_cast<int>(number),
                  number);
    return t_winsockText;
  }
  if (code >= kRasterFirst && code <= kRasterLast) {
    // 0 for the first code of the block, down to -4095 for the last.
    const int offset = -static_cast<int>(code - kRasterFirst);
    std::snprintf(t_codeText, sizeof t_codeText, "TEVO Raster Error (%d)", offset);
    return t_codeText;
  }
  std::snprintf(t_codeText, sizeof t_codeText, "0x%08X", static_cast<unsigned>(code));
  return t_codeText;
}

std::string_view ResultCodeRowName(HRESULT hr) {
  const char* row = ResultCodeRow(hr);
  if (!row) return {};
  // The name ends at the first separator; a description may hold either one again.
  const std::string_view text(row);
  return text.substr(0, std::min(text.find(" - "), text.find(" = ")));
}

std::string_view ResultName(HRESULT hr) {
  const std::string_view name = ResultCodeRowName(hr);
  if (!name.empty()) return name;
  const char* platform = PlatformResultName(hr);
  return platform ? platform : std::string_view();
}

const char* ResultCodeName(HRESULT hr) {
  if ((TraceOptions & kTraceEnabled) == 0) return "";
  return ResultCodeText(hr);
}

std::string ResultText(HRESULT hr) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(hr));
  const std::string_view name = ResultName(hr);
  if (name.empty()) return hex;
  return std::string(name) + " (" + hex + ")";
}
