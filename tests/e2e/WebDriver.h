#pragma once
// A small W3C WebDriver client over the product's own HTTP and JSON libraries: a session of a
// headless browser, navigation, elements (find, click, keys, text, rectangle, property),
// scripts, pointer drags, screenshots and windows. Every call is bounded by the HTTP client's
// time-outs; a failure is reported in the return value and the last error.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

struct ElementRect {
  double x = 0, y = 0, width = 0, height = 0;
};

class CWebDriver {
 public:
  explicit CWebDriver(int port);
  ~CWebDriver();
  CWebDriver(const CWebDriver&) = delete;
  CWebDriver& operator=(const CWebDriver&) = delete;

  // A new session of the browser at binary with the arguments given.
  bool Start(const std::string& binary, const std::vector<std::string>& args);
  void End();
  bool Navigate(const std::string& url);
  std::string CurrentUrl();
  // The element's id, or empty when none matches the CSS selector.
  std::string Find(const std::string& css);
  std::vector<std::string> FindAll(const std::string& css);
  bool Click(const std::string& element);
  bool SendKeys(const std::string& element, const std::string& keys);
  std::string Text(const std::string& element);
  ElementRect Rect(const std::string& element);
  nlohmann::json Property(const std::string& element, const std::string& name);
  // The script's value (synchronous; `arguments` as given).
  nlohmann::json Execute(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
  // Pointer actions: press at (x, y) of the viewport, move to (x2, y2) in steps, release.
  bool Drag(int x, int y, int x2, int y2);
  // Moves the mouse over the element's centre.
  bool Hover(const std::string& element);
  // A key pressed with nothing focused in particular (F1 is "\uE031").
  bool PressKey(const std::string& key);
  std::string Screenshot();  // PNG bytes
  std::vector<std::string> Windows();
  bool SwitchTo(const std::string& window);
  // A new tab; its handle, or empty.
  std::string NewTab();
  const std::string& LastError() const { return m_sError; }

  // Keys of the protocol.
  static constexpr const char* kEnter = "\xEE\x80\x87";  // U+E007
  static constexpr const char* kTab = "\xEE\x80\x84";    // U+E004
  static constexpr const char* kF1 = "\xEE\x80\xB1";     // U+E031

 private:
  nlohmann::json Call(const std::string& method, const std::string& path, const nlohmann::json& body, bool* ok);
  nlohmann::json SessionCall(const std::string& method, const std::string& path, const nlohmann::json& body = {},
                             bool* ok = nullptr);

  int m_lPort;
  std::string m_sSession;
  std::string m_sError;
};
