/*
 * Turns the sheet's JSON request bodies into checked input and answer values, or into a refusal
 * with a short reason. A body first passes Parse, which bounds its size and takes only an object;
 * the decoders then pick out one member after another and return at the first that is absent, of
 * the wrong type or out of range. Members they do not look for are ignored. No state is kept
 * between calls.
 */
#include "RequestDecoder.h"

#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/win32/Window.h"

namespace {

using nlohmann::json;

struct KeyName {
  const char* name;
  unsigned key;
};
constexpr KeyName kKeys[] = {{"F1", VK_F1},       {"Enter", VK_RETURN}, {"Escape", VK_ESCAPE},
                             {"Space", VK_SPACE}, {"ArrowUp", VK_UP},   {"ArrowDown", VK_DOWN}};

struct ActionName {
  const char* name;
  SheetAction action;
};
constexpr ActionName kActions[] = {
    {"click", SheetAction::Click},         {"replace", SheetAction::Replace},     {"choose", SheetAction::Choose},
    {"spin", SheetAction::Spin},           {"focus", SheetAction::Focus},         {"key", SheetAction::Key},
    {"mousemove", SheetAction::MouseMove}, {"mousedown", SheetAction::MouseDown}, {"mouseup", SheetAction::MouseUp},
};

// An integer member within [low, high].
bool IntMember(const json& o, const char* name, long long low, long long high, long long* out) {
  const auto it = o.find(name);
  if (it == o.end() || !it->is_number_integer()) return false;
  const long long v = it->get<long long>();
  // The parser keeps non-negative integers as unsigned, and get<long long>() wraps the large ones:
  // 18446744073709551615 becomes -1, which spin's range of -1000 to 1000 would take. Comparing the
  // unsigned value with high stops that. The cast needs a non-negative high, as every call here
  // gives.
  if (it->is_number_unsigned() && it->get<unsigned long long>() > static_cast<unsigned long long>(high)) return false;
  if (v < low || v > high) return false;
  *out = v;
  return true;
}

template <typename T>
Decoded<T> Refuse(std::string why) {
  Decoded<T> d;
  d.refusal = std::move(why);
  return d;
}

std::optional<json> Parse(std::string_view body) {
  // The size is checked before the parser spends memory on the body. The last argument of parse
  // turns exceptions off, so malformed JSON comes back as a discarded value and ends in the same
  // nullopt as an array or a bare number.
  if (body.size() > kMaxRequestBytes) return std::nullopt;
  json j = json::parse(body.begin(), body.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

}  // namespace

std::optional<HWND> DecodeHandle(std::string_view text) {
  // Twenty digits are the length of the largest 64-bit value, 18446744073709551615. For an
  // unsigned type from_chars takes no sign or blank and reports overflow in ec; the end test
  // refuses a tail, so "12a" fails although 12 was read.
  if (text.empty() || text.size() > 20) return std::nullopt;
  uintptr_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v == 0) return std::nullopt;
  return reinterpret_cast<HWND>(v);
}

Decoded<SheetInput> DecodeSheetInput(std::string_view body) {
  const std::optional<json> j = Parse(body);
  if (!j) return Refuse<SheetInput>("the body is not a JSON object");
  const auto action = j->find("action");
  if (action == j->end() || !action->is_string()) return Refuse<SheetInput>("no action");
  SheetInput in;
  bool known = false;
  for (const ActionName& a : kActions) {
    if (action->get_ref<const std::string&>() == a.name) {
      in.action = a.action;
      known = true;
    }
  }
  if (!known) return Refuse<SheetInput>("unknown action");
  const auto control = j->find("control");
  if (control == j->end() || !control->is_string()) return Refuse<SheetInput>("no control");
  const std::optional<HWND> hwnd = DecodeHandle(control->get_ref<const std::string&>());
  if (!hwnd) return Refuse<SheetInput>("the control is not a handle");
  in.control = *hwnd;
  long long n = 0;
  switch (in.action) {
    case SheetAction::Replace: {
      const auto text = j->find("text");
      if (text == j->end() || !text->is_string()) return Refuse<SheetInput>("replace needs a text");
      in.text = text->get<std::string>();
      // A JSON string can carry a NUL as an escape, so the test is made on the decoded text.
      if (in.text.find('\0') != std::string::npos) return Refuse<SheetInput>("the text holds a NUL");
      break;
    }
    case SheetAction::Choose:
      if (!IntMember(*j, "index", 0, std::numeric_limits<int>::max(), &n))
        return Refuse<SheetInput>("choose needs an index");
      in.index = static_cast<int>(n);
      break;
    case SheetAction::Spin:
      if (!IntMember(*j, "steps", -1000, 1000, &n) || n == 0) return Refuse<SheetInput>("spin needs steps");
      in.steps = static_cast<int>(n);
      break;
    case SheetAction::Key: {
      const auto key = j->find("key");
      if (key == j->end() || !key->is_string()) return Refuse<SheetInput>("key needs a key");
      for (const KeyName& k : kKeys)
        if (key->get_ref<const std::string&>() == k.name) in.key = k.key;
      // No key code in kKeys is 0, so the default 0 still standing means that no name matched.
      if (in.key == 0) return Refuse<SheetInput>("unknown key");
      break;
    }
    case SheetAction::MouseMove:
    case SheetAction::MouseDown:
    case SheetAction::MouseUp: {
      long long x = 0, y = 0;
      if (!IntMember(*j, "x", -100000, 100000, &x) || !IntMember(*j, "y", -100000, 100000, &y))
        return Refuse<SheetInput>("the mouse needs x and y");
      in.point = POINT{static_cast<LONG>(x), static_cast<LONG>(y)};
      break;
    }
    case SheetAction::Click:
    case SheetAction::Focus: break;
  }
  Decoded<SheetInput> d;
  d.value = std::move(in);
  return d;
}

Decoded<SheetAnswer> DecodeSheetAnswer(std::string_view body) {
  const std::optional<json> j = Parse(body);
  if (!j) return Refuse<SheetAnswer>("the body is not a JSON object");
  SheetAnswer a;
  long long n = 0;
  if (!IntMember(*j, "call", 1, std::numeric_limits<long long>::max(), &n)) return Refuse<SheetAnswer>("no call");
  a.call = static_cast<uint64_t>(n);
  // A button decides the kind of answer: when it is present, chosen and name are not read. IDOK to
  // IDNO is 1 to 7.
  if (j->contains("button")) {
    if (!IntMember(*j, "button", IDOK, IDNO, &n)) return Refuse<SheetAnswer>("not a button");
    a.button = static_cast<int>(n);
  } else {
    const auto chosen = j->find("chosen");
    if (chosen == j->end() || !chosen->is_boolean()) return Refuse<SheetAnswer>("neither a button nor a choice");
    a.chosen = chosen->get<bool>();
    // A cancelled chooser sends chosen as false and needs no name; the answer's name then stays
    // empty.
    if (a.chosen) {
      const auto name = j->find("name");
      if (name == j->end() || !name->is_string()) return Refuse<SheetAnswer>("a choice needs a name");
      a.name = name->get<std::string>();
      if (a.name.empty() || a.name[0] != '/' || a.name.find('\0') != std::string::npos || a.name.size() > 4096)
        return Refuse<SheetAnswer>("the name is not an absolute path");
    }
  }
  Decoded<SheetAnswer> d;
  d.value = std::move(a);
  return d;
}
