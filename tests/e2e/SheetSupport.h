/*
 * Runs the real ui process and a real browser against each other and gives tests a view of both
 * sides. StartUi must come first, because it fills in the address, port and token that
 * StartBrowser and View need. After that, WaitFor polls either side until a condition holds, the
 * ui exits or the time is up. Most steps report through AssertionResult, so a failed start or wait
 * carries its reason and the process's error output to the test that asked. TearDown takes
 * everything down from the browser session back to the folder.
 */
#pragma once
// What the browser sheet's tests share: a folder holding the hives, HOME and the XDG folders;
// deinterlace ui started in it with its address read from its first line; chromedriver on a
// free local port with headless Chromium in a profile of the folder; both ended by their ids.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "CliProcess.h"
#include "CliSupport.h"
#include "WebDriver.h"

namespace sheet {

namespace fs = std::filesystem;
using nlohmann::json;

// The default limit for one wait, not for a whole test. Rendering a preview gets a longer one from
// its callers.
constexpr std::chrono::seconds kBound{30};

// A port nobody listens on now (the kernel's choice, released at once).
inline int FreePort() {
  // The address structure is zeroed, so the bind asks for port 0 and the kernel picks a free one;
  // getsockname then tells which.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  // The port comes back in network byte order and is converted for use in arguments and addresses.
  return ntohs(a.sin_port);
}

// Whether something accepts connections on the local port.
inline bool Listening(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  // Connecting to a loopback port where nobody listens is refused at once, so this can be called
  // in a loop.
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// The fixture owns both processes, the driver session and the read end of the ui's output. A test
// that needs no browser can call StartUi alone.
class SheetTest : public CTempFolderTest {
 public:
  SheetTest() : CTempFolderTest("sheet") {}
  void SetUp() override {
    CTempFolderTest::SetUp();
    // A fatal failure in the base's SetUp leaves only that function, so it has to be asked for
    // here before the folder is used.
    if (HasFatalFailure()) return;
    for (const char* d : {"hives", "home", "config", "state", "runtime", "cache", "data", "profile", "browser"})
      fs::create_directories(m_dir / d);
    // The XDG rules require the runtime folder to be accessible to its owner alone.
    fs::permissions(m_dir / "runtime", fs::perms::owner_all);
  }
  void TearDown() override {
    // The session goes first, while chromedriver can still answer it, then chromedriver, then the
    // ui. The base comes last because the processes work inside its folder.
    m_driver.reset();
    m_chromedriver.reset();
    m_ui.reset();
    if (m_lUiOut >= 0) ::close(m_lUiOut);
    CTempFolderTest::TearDown();
  }

  std::vector<std::string> Environment(bool testPages = true) const {
    std::vector<std::string> env = {
        "TMV_REGISTRY_DIR=" + (m_dir / "hives").string(),  "HOME=" + (m_dir / "home").string(),
        "XDG_CONFIG_HOME=" + (m_dir / "config").string(),  "XDG_STATE_HOME=" + (m_dir / "state").string(),
        "XDG_RUNTIME_DIR=" + (m_dir / "runtime").string(), "XDG_CACHE_HOME=" + (m_dir / "cache").string(),
        "XDG_DATA_HOME=" + (m_dir / "data").string(),      "TMPDIR=" + m_dir.string()};
    // With testPages the ui and shell commands load the test module; tests of the filter's own
    // pages pass false to both.
    if (testPages) env.push_back(std::string("DEINTERLACE_MODULE=") + SHEET_TEST_MODULE);
    return env;
  }
  std::string ShellEnvironment(bool testPages = true) const {
    std::string text;
    for (const std::string& e : Environment(testPages)) {
      // Splits at the first '=' only, so a value may contain more of them. For HOME=/a b, "HOME="
      // stays bare and "/a b" is quoted, as the shell requires.
      const size_t eq = e.find('=');
      text += e.substr(0, eq + 1) + Quote(e.substr(eq + 1)) + " ";
    }
    return text + "DEINTERLACE=" + Quote(DEINTERLACE_EXE) + " WRITER=" + Quote(REGISTRY_WRITER) + " ";
  }
  Outcome Shell(const std::string& command, bool testPages = true) const {
    return ShellIn(m_dir, ShellEnvironment(testPages), command, 120);
  }

  // Starts deinterlace ui with the arguments and waits for its address.
  ::testing::AssertionResult StartUi(const std::vector<std::string>& args, bool testPages = true,
                                     std::vector<std::string> extraEnv = {}) {
    int out[2];
    // Close-on-exec keeps the pipe's ends from leaking into other programs started later.
    if (::pipe2(out, O_CLOEXEC) != 0) return ::testing::AssertionFailure() << "no pipe";
    std::vector<std::string> all{"ui"};
    all.insert(all.end(), args.begin(), args.end());
    cli::CProcess::Options options;
    options.stdoutFd = out[1];
    options.env = Environment(testPages);
    options.env.insert(options.env.end(), extraEnv.begin(), extraEnv.end());
    m_ui = std::make_unique<cli::CProcess>(m_dir, all, options);
    ::close(out[1]);
    // The parent's copy of the write end has just been closed, so the end of the ui shows as end
    // of file below. The read end stays open until TearDown, or a later write by the ui would meet
    // a closed pipe.
    m_lUiOut = out[0];
    if (!m_ui->Spawned()) return ::testing::AssertionFailure() << "deinterlace did not start";
    std::string line;
    const auto end = cli::Clock::now() + kBound;
    while (line.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - cli::Clock::now()).count();
      if (left <= 0)
        return ::testing::AssertionFailure() << "no address after " << kBound.count() << " s: " << m_ui->Err();
      pollfd p{m_lUiOut, POLLIN, 0};
      // A timeout or an interrupted poll goes back to the check of the remaining time, which
      // decides whether to give up.
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char c;
      // One byte at a time, so nothing after the newline is taken from the pipe. A return of 0
      // means that the ui closed its output before finishing the line.
      if (::read(m_lUiOut, &c, 1) != 1) return ::testing::AssertionFailure() << "ui ended: " << m_ui->Err();
      line += c;
    }
    m_address = line.substr(0, line.size() - 1);
    std::smatch m;
    static const std::regex kAddress(R"(^http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32})$)");
    // The whole line must match, with a token of exactly 32 lower-case hex digits; any extra text
    // on the first line fails the start.
    if (!std::regex_match(m_address, m, kAddress))
      return ::testing::AssertionFailure() << "not an address: " << m_address;
    m_lPort = std::stoi(m[1]);
    m_token = m[2];
    return ::testing::AssertionSuccess();
  }

  // chromedriver and a headless browser on the address.
  ::testing::AssertionResult StartBrowser() {
    const int port = FreePort();
    // The browser gets its own home and XDG folders, apart from those of the ui, so its files do
    // not mix with what the tests examine.
    m_chromedriver =
        std::make_unique<CBackgroundProcess>(std::vector<std::string>{"chromedriver", "--port=" + std::to_string(port)},
                                             std::vector<std::string>{"HOME=" + (m_dir / "browser").string(),
                                                                      "XDG_RUNTIME_DIR=" + (m_dir / "browser").string(),
                                                                      "XDG_CONFIG_HOME=" + (m_dir / "browser").string(),
                                                                      "XDG_CACHE_HOME=" + (m_dir / "browser").string()},
                                             m_dir / "chromedriver.log");
    if (!m_chromedriver->Spawned()) return ::testing::AssertionFailure() << "chromedriver is not installed";
    std::string line;
    if (!m_chromedriver->FirstLine(std::chrono::milliseconds(20000), &line))
      return ::testing::AssertionFailure() << "chromedriver said nothing: " << ReadFile(m_dir / "chromedriver.log");
    m_driver = std::make_unique<CWebDriver>(port);
    // chromedriver's first line comes before it listens.
    const auto end = cli::Clock::now() + kBound;
    // A connection is tried until one succeeds; a session requested earlier would be refused.
    while (!Listening(port)) {
      if (cli::Clock::now() > end) return ::testing::AssertionFailure() << "chromedriver does not listen: " << line;
      // Between looks, its exit is the event waited for.
      if (m_chromedriver->Wait(std::chrono::milliseconds(20)) >= 0)
        return ::testing::AssertionFailure() << "chromedriver ended: " << ReadFile(m_dir / "chromedriver.log");
    }
    std::vector<std::string> args = {"--headless=new",
                                     "--user-data-dir=" + (m_dir / "profile").string(),
                                     "--window-size=1600,1000",
                                     "--no-first-run",
                                     "--disable-gpu",
                                     "--disable-dev-shm-usage",
                                     "--no-default-browser-check"};
    // Chromium does not start as root with its sandbox on, which matters where tests run as root,
    // as in containers.
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    if (!m_driver->Start("/usr/bin/chromium", args))
      return ::testing::AssertionFailure() << "no browser session: " << m_driver->LastError();
    if (!m_driver->Navigate(m_address)) return ::testing::AssertionFailure() << m_driver->LastError();
    // Loading the address is not enough: the page sets this mark itself once it has drawn, and
    // tests may look for controls only after that.
    return WaitFor("the sheet to draw the frame",
                   [&] { return Script("return document.body.dataset.ready") == "true"; });
  }

  // Waits, bounded, for a condition of the page.
  ::testing::AssertionResult WaitFor(const std::string& what, const std::function<bool()>& ready,
                                     std::chrono::seconds bound = kBound) {
    const auto end = cli::Clock::now() + bound;
    for (;;) {
      // The condition is tested before the exit and the time, so it is tried at least once, and
      // one that already holds succeeds even if the ui has ended.
      if (ready()) return ::testing::AssertionSuccess();
      if (m_ui && m_ui->Ended())
        return ::testing::AssertionFailure() << "ui ended while waiting for " << what << ": " << m_ui->Err();
      if (cli::Clock::now() > end)
        return ::testing::AssertionFailure() << "still waiting for " << what << " after " << bound.count() << " s";
      // Between looks at the page, the exit of the ui (or of the driver, without one) is the
      // event waited for.
      if (m_ui)
        m_ui->Wait(std::chrono::milliseconds(20));
      else if (m_chromedriver)
        m_chromedriver->Wait(std::chrono::milliseconds(20));
    }
  }

  std::string Script(const std::string& body) {
    const json v = m_driver->Execute(body);
    // Strings come back bare and other values as JSON text: a boolean true gives "true" and a
    // missing result "null".
    return v.is_string() ? v.get<std::string>() : v.dump();
  }
  // The element drawing the control with the identifier on the shown page (or the frame).
  std::string Control(int id) { return m_driver->Find(".ctl[data-id=\"" + std::to_string(id) + "\"]:not(.hidden)"); }

  // The server's view, read as the sheet reads it.
  json View() {
    httplib::Client c("127.0.0.1", m_lPort);
    c.set_read_timeout(30, 0);
    auto r = c.Get("/api/view", {{"X-Sheet-Token", m_token}});
    // A failed request gives a null json, and a body that does not parse gives a discarded one;
    // neither throws here.
    if (!r || r->status != 200) return {};
    return json::parse(r->body, nullptr, false);
  }

  std::unique_ptr<cli::CProcess> m_ui;
  // -1 means that no pipe is open, so TearDown closes nothing if StartUi never got that far.
  int m_lUiOut = -1;
  std::string m_address, m_token;
  int m_lPort = 0;
  std::unique_ptr<CBackgroundProcess> m_chromedriver;
  std::unique_ptr<CWebDriver> m_driver;
};

}  // namespace sheet
