#include "WebDriver.h"

#include <httplib.h>

namespace {

using nlohmann::json;

// The W3C key of an element reference.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

// Gathers six bits per character and emits a byte once eight are there; bits is the count of
// waiting bits less eight. For "TWFu": T (19) gives bits -2, W (22) gives bits 4 and value 1238,
// and 1238 >> 4 is 77, "M"; F and u then give "a" and "n". Old bits shift out of the top of value
// harmlessly, as the mask keeps only the low eight.
std::string DecodeBase64(const std::string& in) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  int bits = -8;
  for (char c : in) {
    const size_t at = kAlphabet.find(c);
    // Padding and line breaks are outside the alphabet and are skipped; the bits left over at the
    // end never make up a byte and are dropped.
    if (at == std::string::npos) continue;
    value = (value << 6) | static_cast<unsigned>(at);
    bits += 6;
    if (bits >= 0) {
      out.push_back(static_cast<char>((value >> bits) & 0xFF));
      bits -= 8;
    }
  }
  return out;
}

}  // namespace

CWebDriver::CWebDriver(int port) : m_lPort(port) {}
CWebDriver::~CWebDriver() { End(); }

json CWebDriver::Call(const std::string& method, const std::string& path, const json& body, bool* ok) {
  // A new client for each request, so no connection is carried from one call to the next. The read
  // time-out is the longest because some replies come only when the browser is done, as a
  // navigation's does after the page has loaded.
  httplib::Client client("127.0.0.1", m_lPort);
  client.set_connection_timeout(10, 0);
  client.set_read_timeout(60, 0);
  client.set_write_timeout(10, 0);
  // Whatever is neither GET nor DELETE goes out as a POST. The protocol wants a JSON object in a
  // POST, so a null body is sent as "{}"; for GET and DELETE the body is ignored.
  httplib::Result r = method == "GET" ? client.Get(path.c_str())
                      : method == "DELETE"
                          ? client.Delete(path.c_str())
                          : client.Post(path.c_str(), body.is_null() ? "{}" : body.dump(), "application/json");
  // Set before the early returns, so that each of them reports failure.
  if (ok) *ok = false;
  if (!r) {
    m_sError = method + " " + path + ": " + httplib::to_string(r.error());
    return {};
  }
  // With exceptions turned off a reply that is not JSON gives a discarded value, handled here like
  // any other failure.
  json j = json::parse(r->body, nullptr, false);
  if (j.is_discarded()) {
    m_sError = method + " " + path + ": not JSON: " + r->body.substr(0, 200);
    return {};
  }
  json value = j.contains("value") ? j["value"] : json();
  // An error's value is returned as well: it is usually an object with the error's details. A
  // caller that does not ask for ok must therefore check the type of what it gets.
  if (r->status != 200) {
    m_sError = method + " " + path + ": " + std::to_string(r->status) + " " + value.dump().substr(0, 400);
    return value;
  }
  if (ok) *ok = true;
  return value;
}

json CWebDriver::SessionCall(const std::string& method, const std::string& path, const json& body, bool* ok) {
  bool done = false;
  json value = Call(method, "/session/" + m_sSession + path, body, &done);
  if (ok) *ok = done;
  return value;
}

// End a running session before a second Start: the new id replaces the old one, and End can only
// delete the session whose id is stored.
bool CWebDriver::Start(const std::string& binary, const std::vector<std::string>& args) {
  // Under alwaysMatch the server must meet every capability or refuse the session. Nested pairs
  // that begin with a string become JSON objects, and the vector of arguments becomes an array.
  json caps = {{"capabilities",
                {{"alwaysMatch",
                  {{"browserName", "chrome"},
                   {"pageLoadStrategy", "normal"},
                   {"goog:chromeOptions", {{"binary", binary}, {"args", args}}}}}}}};
  bool ok = false;
  const json value = Call("POST", "/session", caps, &ok);
  if (!ok || !value.contains("sessionId")) return false;
  m_sSession = value["sessionId"].get<std::string>();
  return true;
}

// The id is cleared whether or not the DELETE succeeded, so a second End, or the destructor after
// an explicit End, sends nothing.
void CWebDriver::End() {
  if (m_sSession.empty()) return;
  Call("DELETE", "/session/" + m_sSession, {}, nullptr);
  m_sSession.clear();
}

bool CWebDriver::Navigate(const std::string& url) {
  bool ok = false;
  SessionCall("POST", "/url", {{"url", url}}, &ok);
  return ok;
}

std::string CWebDriver::CurrentUrl() {
  const json v = SessionCall("GET", "/url");
  return v.is_string() ? v.get<std::string>() : std::string();
}

std::string CWebDriver::Find(const std::string& css) {
  bool ok = false;
  const json v = SessionCall("POST", "/element", {{"using", "css selector"}, {"value", css}}, &ok);
  return ok && v.contains(kElementKey) ? v[kElementKey].get<std::string>() : std::string();
}

std::vector<std::string> CWebDriver::FindAll(const std::string& css) {
  std::vector<std::string> out;
  const json v = SessionCall("POST", "/elements", {{"using", "css selector"}, {"value", css}});
  // No match is an empty array here, whereas the single-element request in Find answers with an
  // error. An error reply is not an array and also ends as an empty list.
  if (v.is_array())
    for (const json& e : v)
      if (e.contains(kElementKey)) out.push_back(e[kElementKey].get<std::string>());
  return out;
}

bool CWebDriver::Click(const std::string& element) {
  bool ok = false;
  SessionCall("POST", "/element/" + element + "/click", json::object(), &ok);
  return ok;
}

bool CWebDriver::SendKeys(const std::string& element, const std::string& keys) {
  bool ok = false;
  SessionCall("POST", "/element/" + element + "/value", {{"text", keys}}, &ok);
  return ok;
}

std::string CWebDriver::Text(const std::string& element) {
  const json v = SessionCall("GET", "/element/" + element + "/text");
  return v.is_string() ? v.get<std::string>() : std::string();
}

ElementRect CWebDriver::Rect(const std::string& element) {
  const json v = SessionCall("GET", "/element/" + element + "/rect");
  ElementRect r;
  // An error reply can be an object too, but without these keys, so a failed call leaves the
  // rectangle all zero.
  if (v.is_object()) {
    r.x = v.value("x", 0.0);
    r.y = v.value("y", 0.0);
    r.width = v.value("width", 0.0);
    r.height = v.value("height", 0.0);
  }
  return r;
}

// On failure the result is the server's error value, or null when no usable reply came.
json CWebDriver::Property(const std::string& element, const std::string& name) {
  return SessionCall("GET", "/element/" + element + "/property/" + name);
}

json CWebDriver::Execute(const std::string& script, const json& args) {
  return SessionCall("POST", "/execute/sync", {{"script", script}, {"args", args}});
}

bool CWebDriver::Drag(int x, int y, int x2, int y2) {
  json steps = json::array();
  steps.push_back({{"type", "pointerMove"}, {"duration", 0}, {"x", x}, {"y", y}, {"origin", "viewport"}});
  steps.push_back({{"type", "pointerDown"}, {"button", 0}});
  // Multiplying before dividing makes the last move land exactly on the target: from 0 to 7 the
  // steps are 1, 2, 4, 5 and 7. At 20 ms each, the drag takes about 100 ms.
  for (int i = 1; i <= 5; ++i)
    steps.push_back({{"type", "pointerMove"},
                     {"duration", 20},
                     {"x", x + (x2 - x) * i / 5},
                     {"y", y + (y2 - y) * i / 5},
                     {"origin", "viewport"}});
  steps.push_back({{"type", "pointerUp"}, {"button", 0}});
  json actions = {
      {"actions",
       {{{"type", "pointer"}, {"id", "mouse"}, {"parameters", {{"pointerType", "mouse"}}}, {"actions", steps}}}}};
  bool ok = false;
  SessionCall("POST", "/actions", actions, &ok);
  // Resets the input state, so that no button stays pressed if the sequence broke off; the result
  // returned is that of the drag alone.
  SessionCall("DELETE", "/actions");
  return ok;
}

bool CWebDriver::Hover(const std::string& element) {
  // With an element as the origin, offsets count from its centre, so 0, 0 needs no rectangle.
  json origin = {{kElementKey, element}};
  json actions = {
      {"actions",
       {{{"type", "pointer"},
         {"id", "mouse"},
         {"parameters", {{"pointerType", "mouse"}}},
         {"actions", {{{"type", "pointerMove"}, {"duration", 0}, {"x", 0}, {"y", 0}, {"origin", origin}}}}}}}};
  bool ok = false;
  SessionCall("POST", "/actions", actions, &ok);
  return ok;
}

bool CWebDriver::PressKey(const std::string& key) {
  json actions = {{"actions",
                   {{{"type", "key"},
                     {"id", "keyboard"},
                     {"actions", {{{"type", "keyDown"}, {"value", key}}, {{"type", "keyUp"}, {"value", key}}}}}}}};
  bool ok = false;
  SessionCall("POST", "/actions", actions, &ok);
  return ok;
}

std::string CWebDriver::Screenshot() {
  const json v = SessionCall("GET", "/screenshot");
  return v.is_string() ? DecodeBase64(v.get<std::string>()) : std::string();
}

std::vector<std::string> CWebDriver::Windows() {
  std::vector<std::string> out;
  const json v = SessionCall("GET", "/window/handles");
  if (v.is_array())
    for (const json& h : v) out.push_back(h.get<std::string>());
  return out;
}

bool CWebDriver::SwitchTo(const std::string& window) {
  bool ok = false;
  SessionCall("POST", "/window", {{"handle", window}}, &ok);
  return ok;
}

// The new tab does not become the current one: pass its handle to SwitchTo before making calls
// meant for it.
std::string CWebDriver::NewTab() {
  const json v = SessionCall("POST", "/window/new", {{"type", "tab"}});
  return v.is_object() && v.contains("handle") ? v["handle"].get<std::string>() : std::string();
}
