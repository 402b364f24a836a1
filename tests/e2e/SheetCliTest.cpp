// deinterlace ui end to end: the sheet in headless Chromium driven through WebDriver, over
// the filter module with test pages in place of its own (what any page shows: controls,
// input, boxes, the chooser, help files, OK and Cancel), the server's guards over a raw HTTP
// client and a hostile page, the launch file, bad input and stops.
#include <sys/stat.h>

#include <fstream>

#include "SheetSupport.h"

namespace sheet {
namespace {

// The test page's controls.
enum { kCheck = 100, kNumber = 101, kSpin = 102, kChoice = 103, kList = 104, kAsk = 105, kSave = 106, kLine = 107 };
// Three more ids that go through the same Control() lookup as the page's own: the tests click OK
// and Cancel, and read whether Apply is disabled.
enum { kOk = 1, kCancel = 2, kApply = 0x3021 };

// Runs the command line's registry dump over the test's key in a process of its own and returns
// all it printed, not a number: callers search the text for a value. The exit status is not passed
// on, so an empty string does not tell an absent key from a dump that failed.
std::string RegistryNumber(const SheetTest& t) {
  const Outcome o = t.Shell("\"$DEINTERLACE\" registry dump 'HKCU\\Software\\SheetTest'");
  return o.out;
}

// ---- before any port: bad input ----------------------------------------------------------

using SheetBadInput = SheetTest;

// Each command has to end by itself, since no signal is sent. The FIFO has no writer, so a run
// that opened it for reading in the ordinary blocking way would hang here and never reach its
// refusal.
TEST_F(SheetBadInput, RefusedBeforeAnyPortWithOneLine) {
  ::mkfifo((m_dir / "fifo").c_str(), 0600);
  // The last field is a fragment that the error line must contain, so the message names the
  // culprit. Input that cannot be used exits with 1, an unknown option with 2.
  const struct {
    const char* command;
    int status;
    const char* says;
  } cases[] = {
      {"\"$DEINTERLACE\" ui --no-open --import missing.xml", 1, "--import missing.xml"},
      {"\"$DEINTERLACE\" ui --no-open - < /dev/null", 1, "standard input"},
      {"\"$DEINTERLACE\" ui --no-open fifo", 1, "FIFO"},
      {"\"$DEINTERLACE\" ui --no-open --frobnicate", 2, "--frobnicate"},
  };
  for (const auto& c : cases) {
    const Outcome o = Shell(c.command);
    EXPECT_EQ(o.status, c.status) << c.command << ": " << o.err;
    EXPECT_EQ(o.out, "") << c.command;
    // Exactly one line: a message followed by a usage text would fail here, and so would silence.
    EXPECT_EQ(Lines(o.err).size(), 1u) << c.command << ": " << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << c.command << ": " << o.err;
  }
}

// ---- the sheet as the model says ----------------------------------------------------------

using SheetDraws = SheetTest;

// Compares two accounts of one sheet: the view as the server reports it through View(), and the
// elements the browser laid out from it. After that the mouse is used, to see changes travel from
// the page to the model and back.
TEST_F(SheetDraws, FrameTabsControlsAndDescriptionLine) {
  ASSERT_TRUE(StartUi({"--no-open"}));
  ASSERT_TRUE(StartBrowser());
  std::vector<std::string> titles;
  for (const std::string& tab : m_driver->FindAll(".tabs button")) titles.push_back(m_driver->Text(tab));
  EXPECT_EQ(titles,
            (std::vector<std::string>{"Deinterlace Settings", "ROI Settings", "Import / Export Settings", "About"}));
  EXPECT_EQ(m_driver->Text(m_driver->Find("#caption")), "TEVO Video Deinterlace Filter (2.0)");

  // Every shown control where the view puts it, relative to the frame's client area.
  const json view = View()["view"];
  // The browser gives positions within the page and the view gives them within the frame, so the
  // surface's corner is subtracted from each element's before they are compared.
  const ElementRect surface = m_driver->Rect(m_driver->Find("#surface"));
  int compared = 0;
  for (const json& c : view["controls"]) {
    if (c["depth"] == 0 || !c["visible"].get<bool>()) continue;
    // Looked up by handle, not by id: lookups by id elsewhere in these tests also ask for the
    // visible control, which a handle makes unnecessary.
    const std::string el = m_driver->Find(".ctl[data-handle=\"" + c["handle"].get<std::string>() + "\"]");
    ASSERT_FALSE(el.empty()) << c.dump();
    const ElementRect r = m_driver->Rect(el);
    EXPECT_NEAR(r.x - surface.x, c["rect"][0].get<double>(), 1) << c.dump();
    EXPECT_NEAR(r.y - surface.y, c["rect"][1].get<double>(), 1) << c.dump();
    // The third number of a rect is its right edge, not a width: left 10 and right 110 expect an
    // element 100 wide. The tolerance of one pixel takes up rounding in the layout.
    EXPECT_NEAR(r.width, c["rect"][2].get<double>() - c["rect"][0].get<double>(), 1) << c.dump();
    ++compared;
  }
  // Without a minimum the loop would also pass on a view with no controls, or with all of them
  // hidden.
  EXPECT_GT(compared, 10);
  // "&&" is one "&", "&E" an underlined E.
  const std::string check = Control(kCheck);
  EXPECT_EQ(m_driver->Text(check), "Enable & go");
  EXPECT_EQ(Script("return document.querySelector('.ctl[data-id=\"100\"] u').textContent"), "E");

  // The mouse over the check box: the page writes its description line, both spaces kept.
  ASSERT_TRUE(m_driver->Hover(check));
  ASSERT_TRUE(WaitFor("the description line", [&] { return m_driver->Text(Control(kLine)) == "Check to  enable."; }));
  EXPECT_EQ(Script("return getComputedStyle(document.querySelector('.ctl[data-id=\"107\"]')).color"), "rgb(0, 0, 255)");

  // Unchecking disables what the page's rule says (the number), and enables Apply.
  EXPECT_EQ(m_driver->Property(Control(kNumber), "disabled"), false);
  ASSERT_TRUE(m_driver->Click(check));
  // Waited for rather than read at once, because the click has to reach the model and the new
  // state has to be drawn before the property changes.
  ASSERT_TRUE(WaitFor("the number disabled", [&] { return m_driver->Property(Control(kNumber), "disabled") == true; }));
  ASSERT_TRUE(WaitFor("Apply enabled", [&] { return m_driver->Property(Control(kApply), "disabled") == false; }));
}

// The browser edits the text; the model gets it whole when the user is done with it.
TEST_F(SheetDraws, EditGoesOverWholeAndOkApplies) {
  ASSERT_TRUE(StartUi({"--no-open"}));
  ASSERT_TRUE(StartBrowser());
  const std::string number = Control(kNumber);
  ASSERT_TRUE(m_driver->Click(number));
  // Selects the text already there, so that the keys replace it. Otherwise they would be added to
  // it and the value could not be exactly 30.
  Script("document.querySelector('.ctl[data-id=\"101\"]').select()");
  ASSERT_TRUE(m_driver->SendKeys(number, "3x0"));  // the x refused as the model refuses it
  // Read straight after the keys with no wait, so the page itself has to drop the x; an answer
  // from the model might come too late.
  EXPECT_EQ(m_driver->Property(number, "value"), "30");
  // Tab moves the focus away, which is how the page learns that the user is done with the field.
  // What arrived is then checked in the server's view, not in the browser, where the text would
  // read 30 either way.
  ASSERT_TRUE(m_driver->SendKeys(number, CWebDriver::kTab));
  ASSERT_TRUE(WaitFor("the model's text", [&] {
    const json view = View();
    // Several controls may carry one id, so the visible one is meant. If there is none, the
    // predicate is false and the wait goes on.
    for (const json& c : view["view"]["controls"])
      if (c["id"].get<int>() == kNumber && c["visible"].get<bool>()) return c["text"] == "30";
    return false;
  }));
  // The spin steps the model's buddy.
  ASSERT_TRUE(m_driver->Click(m_driver->Find(".ctl[data-id=\"102\"]:not(.hidden) .up")));
  ASSERT_TRUE(WaitFor("the spin's step", [&] { return m_driver->Property(number, "value") == "31"; }));
  ASSERT_TRUE(m_driver->Click(Control(kOk)));
  // OK ends the process with 0. The dump below runs after that, so it sees what was stored and not
  // what was still pending.
  ASSERT_EQ(m_ui->Finish(), 0) << m_ui->Err();
  EXPECT_NE(RegistryNumber(*this).find("31"), std::string::npos) << RegistryNumber(*this);
}

// The counterpart of the OK test: a change is really pending when Cancel is clicked, and none of
// it may be found in the registry afterwards.
TEST_F(SheetDraws, CancelExitsOneAndAppliesNothing) {
  ASSERT_TRUE(StartUi({"--no-open"}));
  ASSERT_TRUE(StartBrowser());
  const std::string number = Control(kNumber);
  Script("document.querySelector('.ctl[data-id=\"101\"]').select()");
  ASSERT_TRUE(m_driver->SendKeys(number, std::string("44") + CWebDriver::kEnter));
  // Apply becoming enabled shows that the model has taken the edit. Without this wait Cancel might
  // have nothing to discard, and the check on the registry would prove nothing.
  ASSERT_TRUE(WaitFor("Apply enabled", [&] { return m_driver->Property(Control(kApply), "disabled") == false; }));
  ASSERT_TRUE(m_driver->Click(Control(kCancel)));
  // Cancelling is told by the status alone: 1, with nothing on standard error, unlike the bad
  // input above, which also exits with 1 but says why.
  EXPECT_EQ(m_ui->Finish(), 1);
  EXPECT_EQ(m_ui->Err(), "");
  EXPECT_EQ(RegistryNumber(*this).find("44"), std::string::npos);
}

// Two tabs on one address show one sheet: what one does, the other draws.
TEST_F(SheetDraws, TwoTabsShowOneSheet) {
  ASSERT_TRUE(StartUi({"--no-open"}));
  ASSERT_TRUE(StartBrowser());
  // Taken while there is only one window, so it is certain which one this handle names.
  const std::string first = m_driver->Windows().at(0);
  const std::string second = m_driver->NewTab();
  ASSERT_FALSE(second.empty()) << m_driver->LastError();
  // In WebDriver a new tab does not become the current one by itself; without the switch the
  // address would be loaded again in the first tab.
  ASSERT_TRUE(m_driver->SwitchTo(second));
  ASSERT_TRUE(m_driver->Navigate(m_address));
  // The page sets this mark itself. Looking for a control before it is there could find an empty
  // document.
  ASSERT_TRUE(WaitFor("the second sheet", [&] { return Script("return document.body.dataset.ready") == "true"; }));
  ASSERT_TRUE(m_driver->Click(Control(kCheck)));
  ASSERT_TRUE(m_driver->SwitchTo(first));
  // Nothing is clicked or reloaded in the first tab, so the change has to reach it from the
  // server.
  ASSERT_TRUE(WaitFor("the first tab to follow", [&] {
    return Script("return String(document.querySelector('.ctl[data-id=\"100\"] input').checked)") == "false";
  }));
  // No second wait: the number's state must be drawn no later than the check box it depends on.
  EXPECT_EQ(m_driver->Property(Control(kNumber), "disabled"), true);
}

// ---- modal calls ---------------------------------------------------------------------------

using SheetModal = SheetTest;

TEST_F(SheetModal, BoxAnsweredInThePage) {
  ASSERT_TRUE(StartUi({"--no-open"}));
  ASSERT_TRUE(StartBrowser());
  ASSERT_TRUE(m_driver->Click(Control(kAsk)));
  ASSERT_TRUE(WaitFor("the box", [&] { return !m_driver->Find("#overlay .box").empty(); }));
  EXPECT_EQ(m_driver->Text(m_driver->Find("#overlay .title")), "Sheet test");
  // textContent is the text as it stands in the document, so the line break is compared exactly,
  // whatever the layout makes of it.
  EXPECT_EQ(Script("return document.querySelector('#overlay .text').textContent"), "Sure?\nReally.");
  std::vector<std::string> buttons;
  for (const std::string& b : m_driver->FindAll("#overlay button")) buttons.push_back(m_driver->Text(b));
  EXPECT_EQ(buttons, (std::vector<std::string>{"Yes", "No"}));
  // The model refuses input while the box waits.
  EXPECT_EQ(View()["view"]["hostCalls"], 1);
  // The button is found by the answer it carries, not by its label. Here 6 belongs to Yes, as the
  // text the page writes next confirms.
  ASSERT_TRUE(m_driver->Click(m_driver->Find("#overlay button[data-answer=\"6\"]")));
  // This closes the round trip: the answer goes to the page's code that was waiting on the box,
  // which writes the line, which the browser then draws.
  ASSERT_TRUE(WaitFor("the page's answer", [&] { return m_driver->Text(Control(kLine)) == "yes"; }));
  EXPECT_EQ(Script("return String(document.getElementById('overlay').hidden)"), "true");
}

// Follows one save through two questions in a row, the chooser and then the overwrite box, both
// drawn in the same overlay. The file's contents are read between them to show when the write
// happens.
TEST_F(SheetModal, SaveThroughTheChooserAskingBeforeReplacing) {
  ASSERT_TRUE(StartUi({"--no-open"}));
  ASSERT_TRUE(StartBrowser());
  const fs::path target = m_dir / "home" / "kept.txt";
  // Contents that differ from what the page saves, so that an untouched file can be told from a
  // replaced one.
  WriteFile(target, "old");
  ASSERT_TRUE(m_driver->Click(Control(kSave)));
  ASSERT_TRUE(WaitFor("the chooser", [&] { return !m_driver->Find("#overlay .chooser").empty(); }));
  const std::string folder = m_driver->Find("#overlay .folder");
  // Empties the field first, since typed keys are added to the folder it may already show.
  Script("document.querySelector('#overlay .folder').value = ''");
  ASSERT_TRUE(m_driver->SendKeys(folder, (m_dir / "home").string() + CWebDriver::kEnter));
  // Names and kinds only.
  ASSERT_TRUE(WaitFor("the listing", [&] {
    // Find gives one element, so the test relies on kept.txt being the first file listed in that
    // folder.
    const std::string entry = m_driver->Find("#overlay .entry.file");
    return !entry.empty() && m_driver->Text(entry) == "kept.txt";
  }));
  ASSERT_TRUE(m_driver->Click(m_driver->Find("#overlay .entry.file")));
  ASSERT_TRUE(m_driver->Click(m_driver->Find("#overlay .choose")));
  // The platform asks before it replaces the file.
  ASSERT_TRUE(WaitFor("the overwrite question",
                      [&] { return !m_driver->Find("#overlay button[data-answer=\"6\"]").empty(); }));
  // Has to be read while the question is still open: it shows that choosing the name alone has not
  // touched the file.
  EXPECT_EQ(ReadFile(target), "old");
  ASSERT_TRUE(m_driver->Click(m_driver->Find("#overlay button[data-answer=\"6\"]")));
  ASSERT_TRUE(WaitFor("the saved file", [&] { return ReadFile(target) == "saved"; }));
  EXPECT_TRUE(WaitFor("the page's line", [&] { return m_driver->Text(Control(kLine)) == target.string(); }));
}

// A local file the page opens is served once, under a path of its own, without the token.
TEST_F(SheetModal, HelpFileOpensOnceWithoutTheToken) {
  WriteFile(m_dir / "help.htm", "<html><body><p id=\"topic\">the help topic</p></body></html>");
  ASSERT_TRUE(StartUi({"--no-open"}));
  ASSERT_TRUE(StartBrowser());
  const std::string sheetWindow = m_driver->Windows().at(0);
  // This control has no name in the enum above; clicking it makes the page open the help file.
  ASSERT_TRUE(m_driver->Click(Control(109)));
  ASSERT_TRUE(WaitFor("a second tab", [&] { return m_driver->Windows().size() == 2; }));
  // WebDriver promises no order for window handles, so the new tab is found as the one that is not
  // the sheet's.
  for (const std::string& w : m_driver->Windows())
    if (w != sheetWindow) ASSERT_TRUE(m_driver->SwitchTo(w));
  ASSERT_TRUE(WaitFor("the help page", [&] { return !m_driver->Find("#topic").empty(); }));
  const std::string url = m_driver->CurrentUrl();
  EXPECT_EQ(url.find(m_token), std::string::npos) << url;
  EXPECT_NE(url.find("/once/"), std::string::npos) << url;
  // Once only.
  httplib::Client c("127.0.0.1", m_lPort);
  auto again = c.Get(url.substr(url.find("/once/")).c_str(), {{"Host", "127.0.0.1:" + std::to_string(m_lPort)}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 404);
}

// ---- no other origin drives it ------------------------------------------------------------

using SheetGuards = SheetTest;

// Sends requests that would work but for who is asking, then requests from the right caller that
// are wrong in themselves, and last lets a real browser try from a page of another origin. The
// sheet must look the same at the end as at the start.
TEST_F(SheetGuards, EveryOtherCallerIsRefused) {
  ASSERT_TRUE(StartUi({"--no-open"}));
  const json before = View();
  ASSERT_TRUE(before.contains("view"));
  // The check box's handle comes from the running sheet, so the click in the body below is a valid
  // one. If a case got through, the box would change, and the refusals cannot be put down to a
  // malformed request.
  std::string check;
  for (const json& c : before["view"]["controls"])
    if (c["id"].get<int>() == kCheck) check = c["handle"];
  const std::string port = std::to_string(m_lPort);
  const std::string body = json{{"action", "click"}, {"control", check}}.dump();
  const std::string self = "http://127.0.0.1:" + port;
  // Each POST case spoils one thing and keeps the rest right. For instance "another host" has the
  // correct origin and token, and "a wrong token" has the correct origin and the client's own Host
  // header. The GET cases lack the token header.
  const struct {
    const char* name;
    std::string method, path;
    httplib::Headers headers;
  } cases[] = {
      {"no token", "POST", "/api/input", {{"Origin", self}}},
      {"a wrong token", "POST", "/api/input", {{"Origin", self}, {"X-Sheet-Token", std::string(32, '0')}}},
      {"the token in the URL only", "POST", "/api/input?token=" + m_token, {{"Origin", self}}},
      {"the token in a cookie only", "POST", "/api/input", {{"Origin", self}, {"Cookie", "token=" + m_token}}},
      {"another host",
       "POST",
       "/api/input",
       {{"Host", "example.com:" + port}, {"Origin", self}, {"X-Sheet-Token", m_token}}},
      {"another origin", "POST", "/api/input", {{"Origin", "http://127.0.0.1:1"}, {"X-Sheet-Token", m_token}}},
      {"a null origin", "POST", "/api/input", {{"Origin", "null"}, {"X-Sheet-Token", m_token}}},
      {"a POST without origin", "POST", "/api/input", {{"X-Sheet-Token", m_token}}},
      {"the view without token", "GET", "/api/view", {}},
      {"the sheet without token", "GET", "/", {}},
      {"the listing with the token in the URL", "GET", "/api/files?dir=/etc&token=" + m_token, {}},
  };
  for (const auto& c : cases) {
    httplib::Client client("127.0.0.1", m_lPort);
    client.set_read_timeout(30, 0);
    auto r = c.method == "GET" ? client.Get(c.path.c_str(), c.headers)
                               : client.Post(c.path.c_str(), c.headers, body, "application/json");
    // Only tells whether an answer came at all. A refusal has to be a proper 403, not a dropped
    // connection.
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, 403) << c.name;
    // With this header a browser could let a script of another origin read the answer, so even a
    // refusal must not carry it.
    EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin")) << c.name;
  }
  // With the token, what the decoder or the model refuses is a 4xx too.
  const struct {
    const char* name;
    std::string body;
    int status;
  } refused[] = {
      {"bad JSON", "{\"action\":", 400},
      {"an unknown action", json{{"action", "poke"}, {"control", check}}.dump(), 400},
      {"an unknown control", json{{"action", "click"}, {"control", "999999"}}.dump(), 404},
      {"keys at a control", json{{"action", "key"}, {"control", check}, {"key", "F1"}}.dump(), 400},
      {"a body beyond the bound",
       json{{"action", "replace"}, {"control", check}, {"text", std::string(70000, '1')}}.dump(), 413},
  };
  // These carry the right origin and token, so they pass the guards and reach what lies behind.
  // The status tells the stages apart: 400 for a request that makes no sense, 404 for a control
  // that does not exist, 413 for a body that is too long.
  for (const auto& r : refused) {
    httplib::Client client("127.0.0.1", m_lPort);
    auto res = client.Post("/api/input", {{"Origin", self}, {"X-Sheet-Token", m_token}}, r.body, "application/json");
    ASSERT_TRUE(res) << r.name;
    EXPECT_EQ(res->status, r.status) << r.name;
  }
  // With the token, a listing gives names and kinds, and only while a chooser is open.
  httplib::Client client("127.0.0.1", m_lPort);
  // The token is right, but no chooser is open in this test, so the answer is a conflict and not a
  // listing.
  auto listing = client.Get("/api/files?dir=/etc", {{"X-Sheet-Token", m_token}});
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->status, 409);
  EXPECT_EQ(listing->body.find("root:"), std::string::npos);

  // A page of another local origin tries with the right token: fetch and a form.
  httplib::Server hostile;
  // A text/plain form sends name=value unescaped, so name and value are cut to make valid JSON
  // around the equals sign: {"action":"click","control":"H","x":"="} for a handle H. A refusal is
  // then not owed to bad syntax. The form is submitted last because that leaves the page and ends
  // its scripts.
  const std::string page =
      "<!DOCTYPE html><body><form id=f method=POST action='" + self +
      "/api/input' enctype='text/plain'>"
      "<input name='{\"action\":\"click\",\"control\":\"" +
      check +
      "\",\"x\":\"' value='\"}'></form><script>"
      "fetch('" +
      self + "/api/input', {method:'POST', headers:{'X-Sheet-Token':'" + m_token + "'}, body:'" + body +
      "'}).then(r => document.title = 'fetch ' + r.status, e => document.title = 'fetch refused');"
      "fetch('" +
      self + "/api/input?token=" + m_token + "', {method:'POST', mode:'no-cors', body:'" + body +
      "'}).then(() => document.title += ' sent').finally(() => document.getElementById('f').submit());</script>";
  hostile.Get("/", [&](const httplib::Request&, httplib::Response& res) { res.set_content(page, "text/html"); });
  // Bound here, so that the port is known before the browser is sent to it. Listening blocks until
  // stop(), hence the thread.
  const int hostilePort = hostile.bind_to_any_port("127.0.0.1");
  std::thread serve([&] { hostile.listen_after_bind(); });
  ASSERT_TRUE(StartBrowser());
  ASSERT_TRUE(m_driver->Navigate("http://127.0.0.1:" + std::to_string(hostilePort) + "/"));
  // Submitting the form takes the tab to the sheet's address, so the changed URL shows that the
  // request was made and answered.
  ASSERT_TRUE(WaitFor("the form's answer",
                      [&] { return m_driver->CurrentUrl().find("/api/input") != std::string::npos; }));
  EXPECT_NE(Script("return document.body.innerText"), "");
  // stop() has to come before join(): the thread is inside the listening call, which returns only
  // once the server is stopped.
  hostile.stop();
  serve.join();
  // A single accepted click would have unchecked the box, and the absence of the value's name in
  // the dump shows that nothing was stored.
  const json after = View();
  for (const json& c : after["view"]["controls"])
    if (c["id"].get<int>() == kCheck) EXPECT_EQ(c["checked"], 1);
  EXPECT_EQ(RegistryNumber(*this).find("Number"), std::string::npos);
}

// ---- the token stays private ----------------------------------------------------------------

TEST_F(SheetGuards, BrowserOpenedOnAPrivateLaunchFile) {
  const fs::path bin = m_dir / "bin";
  fs::create_directories(bin);
  // The stand-in opener notes its arguments, the file's mode and what it holds.
  WriteFile(bin / "xdg-open",
            "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"$OPENED\"\nstat -c %a \"$1\" >> \"$OPENED\"\n"
            "stat -c %a \"$(dirname \"$1\")\" >> \"$OPENED\"\ncat \"$1\" >> \"$OPENED\"\n");
  // The shell script must be executable to be found and run through PATH.
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const std::string opened = (m_dir / "opened").string();
  // The test's folder stands first in PATH, so its xdg-open is found before an installed one.
  // OPENED tells the script where to write its notes.
  ASSERT_TRUE(StartUi({}, true, {"PATH=" + bin.string() + ":" + std::getenv("PATH"), "OPENED=" + opened}));
  // The script writes its notes in several steps. Four lines are fixed (argument count, path, file
  // mode, folder mode), so a fifth means that it has begun to copy the file's contents.
  ASSERT_TRUE(WaitFor("the opener", [&] { return Lines(ReadFile(opened)).size() >= 5; }));
  const std::vector<std::string> lines = Lines(ReadFile(opened));
  // One argument, the file's path: the address with its token must not stand on a command line,
  // which other processes may be able to read.
  EXPECT_EQ(lines[0], "1");
  const fs::path launch = lines[1];
  // rfind with position 0 is a test for a prefix: the launch file must lie under the runtime
  // folder.
  EXPECT_EQ(launch.string().rfind((m_dir / "runtime").string(), 0), 0u) << launch;
  EXPECT_EQ(lines[2], "600");
  EXPECT_EQ(lines[3], "700");
  EXPECT_NE(ReadFile(opened).find(m_address), std::string::npos);
  // The launch file has to last until the opener has read it, so its removal is checked only after
  // the stop. The status is 128 + 15 for SIGTERM.
  m_ui->Signal(SIGTERM);
  EXPECT_EQ(m_ui->Finish(), 143);
  EXPECT_FALSE(fs::exists(launch));
  EXPECT_TRUE(fs::is_empty(m_dir / "runtime"));
}

// ---- stops -------------------------------------------------------------------------------

using SheetStops = SheetTest;

TEST_F(SheetStops, SignalsDuringALongPollStopWithinASecond) {
  // SIGINT gives 128 + 2 = 130. SIGHUP does not give 128 + 1 but 143, the same status as a
  // SIGTERM.
  const struct {
    int sig;
    int status;
  } cases[] = {{SIGINT, 130}, {SIGHUP, 143}};
  for (const auto& c : cases) {
    ASSERT_TRUE(StartUi({"--no-open"}));
    ASSERT_TRUE(StartBrowser());
    // The sheet waits in a long-poll now; a box is open too.
    ASSERT_TRUE(m_driver->Click(Control(kAsk)));
    ASSERT_TRUE(WaitFor("the box", [&] { return !m_driver->Find("#overlay .box").empty(); }));
    const cli::StopTiming t = m_ui->Stop(c.sig, std::chrono::seconds(10));
    ASSERT_TRUE(t.status) << "still running " << t.seconds << " s after the signal";
    EXPECT_EQ(*t.status, c.status) << m_ui->Err();
    // Time that Stop() reports as queued is not held against the program: 1.4 s in all with 0.6 s
    // queued counts as 0.8 s and passes.
    EXPECT_LT(t.seconds - t.queuedSeconds, 1.0) << t.seconds << " s, " << t.queuedSeconds << " s queued";
    EXPECT_FALSE(Listening(m_lPort));
    EXPECT_TRUE(fs::is_empty(m_dir / "runtime"));
    // The driver is dropped before the chromedriver, and both before the next round starts a
    // browser of its own for a new sheet.
    m_driver.reset();
    m_chromedriver.reset();
  }
}

// A stop while the preview renders a frame: the graph stops with the rest, within a second.
TEST_F(SheetStops, InterruptDuringAPreviewRender) {
  ASSERT_TRUE(StartUi({"--no-open", "test:size=1920x1080,frames=600"}));
  const std::string self = "http://127.0.0.1:" + std::to_string(m_lPort);
  // Renders are short: another is asked for each time the last one ended unseen, within one
  // budget for the whole search. One ask at a time, so that none waits behind another.
  std::vector<std::thread> askers;
  // The request blocks until its render is answered, so each has a thread. The frame is copied
  // into the lambda because the parameter is gone by the time the thread uses it; the other
  // captures outlive the threads, which are joined below.
  auto ask = [&](int64_t frame) {
    askers.emplace_back([&, frame] {
      httplib::Client c("127.0.0.1", m_lPort);
      c.set_read_timeout(kBound.count(), 0);
      c.Post("/api/preview", {{"Origin", self}, {"X-Sheet-Token", m_token}},
             "{\"frame\":" + std::to_string(frame) + "}", "application/json");
    });
  };
  // Returns its result instead of asserting inside the test. A fatal assertion would leave the
  // test with threads still unjoined, and destroying those ends the whole test program.
  const auto search = [&]() -> ::testing::AssertionResult {
    const auto end = cli::Clock::now() + kBound;
    int64_t asked = 0;
    json v;
    for (;;) {
      if (m_ui->Ended())
        return ::testing::AssertionFailure() << "deinterlace ended during the renders: " << m_ui->Err();
      if (cli::Clock::now() >= end)
        return ::testing::AssertionFailure() << "no render seen under way in " << kBound.count() << " s, after "
                                             << asked << " asked; last view: " << v.dump();
      v = View();
      if (!v.contains("preview")) continue;
      if (v["preview"]["rendering"] == true) return ::testing::AssertionSuccess();
      // Asks only when every earlier request has been rendered: with 0 asked and 0 rendered it
      // asks for frame 500, then waits until one is rendered before asking for 499. Going down by
      // one makes each request a different frame.
      if (v["preview"]["rendered"].get<int64_t>() >= asked) ask(500 - asked++);
      m_ui->Wait(std::chrono::milliseconds(2));  // its exit ends the search at once
    }
  };
  const ::testing::AssertionResult seen = search();
  cli::StopTiming t;
  // The stop is timed only if a render was seen under way. Otherwise t stays without a status, and
  // the line below kills the process so that the joins can finish.
  if (seen) t = m_ui->Stop(SIGINT, std::chrono::seconds(10));
  // Whatever went wrong, the askers' connections end with the process.
  if (!t.status && !m_ui->Ended()) m_ui->Signal(SIGKILL);
  for (std::thread& a : askers) a.join();
  // Asserted only now, when the threads are joined and leaving the test early does no harm.
  ASSERT_TRUE(seen);
  ASSERT_TRUE(t.status) << "still running " << t.seconds << " s after the signal";
  EXPECT_EQ(*t.status, 130) << m_ui->Err();
  EXPECT_LT(t.seconds - t.queuedSeconds, 1.0) << t.seconds << " s, " << t.queuedSeconds << " s queued";
  EXPECT_FALSE(Listening(m_lPort));
  EXPECT_TRUE(fs::is_empty(m_dir / "runtime"));
}

}  // namespace
}  // namespace sheet
