/*
 * Serves the frame as a web page with a small JSON interface, and turns requests into input for
 * the frame or answers for the host. Listen sets up the routes and the port, Start runs the
 * listener on its own thread, and Stop ends both the host's waits and the listener. A request
 * first passes the checks on Host, Origin and token, then reaches its route. A client keeps up by
 * asking /api/view with the two versions it last saw; the reply is held back until the view or the
 * host moves on, or time runs out.
 */
#include "SheetServer.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "HostError.h"
#include "platform/win32/DialogView.h"
#include "platform/win32/Event.h"
#include "platform/win32/SystemServices.h"
#include "platform/win32/UserInput.h"
#include "platform/win32/Window.h"

// The "/" handler joins the three into one page, putting the style and the script in place of
// markers in the HTML.
extern const char kSheetHtml[];
extern const char kSheetJs[];
extern const char kSheetCss[];

namespace {

using nlohmann::json;

// A page of another origin cannot add a custom header to a request without a CORS preflight.
constexpr const char* kTokenHeader = "X-Sheet-Token";
// A long-poll answers at the latest after this, and looks for a stop this often.
constexpr unsigned kPollMs = 20000;
// Split evenly in the poll loop: up to 100 ms waiting on the view, then up to 100 ms on the host.
constexpr unsigned kPollSliceMs = 200;
// Bounds the wait for a description of the frame, so a busy user-interface thread fails the
// request and does not hold its handler for good.
constexpr DWORD kViewWaitMs = 10000;
// How long a stop waits for the server's threads.
constexpr DWORD kStopWaitMs = 400;

// Differences are gathered over the whole string with no return at the first one, so the time
// taken does not show how many leading characters matched. The early return on length gives away
// nothing, as the token's length is fixed at 32.
bool SameInConstantTime(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Sent as decimal text because a JavaScript number is exact only up to 2^53. A null handle becomes
// an empty string.
std::string Handle(HWND h) { return h ? std::to_string(reinterpret_cast<uintptr_t>(h)) : std::string(); }

// A COLORREF keeps red in its lowest byte, so 0x0080FF becomes "#ff8000". The buffer holds the
// hash sign, six digits and the closing null.
std::string Colour(COLORREF c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
  return text;
}

// The controls go out as a flat list; parent and depth let the client rebuild the tree. Fields
// that belong to one kind of control are left out for the others, so a client must test the kind
// before reading them.
json ViewJson(const DialogView& v) {
  json controls = json::array();
  for (const ControlView& c : v.controls) {
    json o = {{"handle", Handle(c.hwnd)},
              {"parent", Handle(c.parent)},
              {"depth", c.depth},
              {"kind", c.kind},
              {"id", c.id},
              {"rect", {c.rect.left, c.rect.top, c.rect.right, c.rect.bottom}},
              {"text", c.text},
              {"style", c.style},
              {"enabled", c.enabled},
              {"visible", c.visible},
              {"checked", c.checked},
              {"focused", c.focused}};
    if (c.kind == "listbox" || c.kind == "combobox" || c.kind == "tab") {
      o["items"] = c.items;
      o["selection"] = c.selection;
    }
    if (c.kind == "updown") {
      o["lower"] = c.rangeLower;
      o["upper"] = c.rangeUpper;
      o["position"] = c.position;
      o["buddy"] = Handle(c.buddy);
    }
    if (c.kind == "icon") o["icon"] = c.iconId;
    // A control without colours of its own has none of these four keys, which differs from having
    // black ones.
    if (c.coloured) {
      o["textColor"] = Colour(c.textColor);
      o["backgroundColor"] = Colour(c.backgroundColor);
      o["backgroundMode"] = c.backgroundMode;
      o["brushColor"] = Colour(c.brushColor);
    }
    controls.push_back(std::move(o));
  }
  return {{"root", Handle(v.root)},
          {"controls", std::move(controls)},
          {"cursor", v.cursorName},
          {"hostCalls", v.hostCallDepth},
          {"changeCount", v.changeCount}};
}

// The version written here is what the client sends back as host= in its next poll. The "call" key
// is present only while a call is open, and its fields depend on whether it is a file dialog or a
// message box.
json HostJson(const CSheetHost::State& s) {
  json out = {{"version", s.version}, {"closed", s.closed}};
  if (s.call) {
    json call = {{"id", s.call->id}, {"file", s.call->file}, {"caption", s.call->caption}};
    if (s.call->file) {
      const FileNameRequest& r = s.call->request;
      json filters = json::array();
      for (const auto& [description, pattern] : r.filters) filters.push_back({description, pattern});
      call["save"] = r.save;
      call["title"] = r.title;
      call["filters"] = std::move(filters);
      call["filterIndex"] = r.filterIndex;
      call["defaultExtension"] = r.defaultExtension;
      call["initialName"] = r.initialName;
      call["initialDirectory"] = r.initialDirectory;
      char cwd[4096];
      // Gives the chooser a folder to start from; "/" serves when the working directory has been
      // removed or its path does not fit the buffer.
      call["cwd"] = ::getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string("/");
    } else {
      call["text"] = s.call->text;
      call["type"] = s.call->type;
    }
    out["call"] = std::move(call);
  }
  json tabs = json::array();
  // Tabs stay in the list for the life of the host, so each reply repeats the earlier ones; the
  // ids let a client tell which it has already opened.
  for (const auto& t : s.tabs) tabs.push_back({{"id", t.id}, {"address", t.address}});
  out["tabs"] = std::move(tabs);
  return out;
}

// The search goes on behind the inserted text, so a replacement that contains the marker does not
// loop: "a" to "aa" in "a" ends after one step. The marker must not be empty, as an empty one
// matches everywhere.
void Replace(std::string& text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

void SendJson(httplib::Response& res, int status, const json& body) {
  res.status = status;
  // Window texts and file names need not be valid UTF-8. With this handler bad bytes become
  // replacement characters, where the default would throw.
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void Refuse(httplib::Response& res, int status, const std::string& why) { SendJson(res, status, {{"error", why}}); }

// The caller must have found the control in the frame's view first; nothing here checks the
// handle. A value outside the listed actions falls through to a default result.
InputResult RunInput(const SheetInput& in) {
  switch (in.action) {
    case SheetAction::Click: return ClickControl(in.control);
    case SheetAction::Replace: return ReplaceText(in.control, in.text);
    case SheetAction::Choose: return ChooseItem(in.control, in.index);
    case SheetAction::Spin: return StepSpin(in.control, in.steps);
    case SheetAction::Focus: return FocusControl(in.control);
    case SheetAction::Key: return PressKey(in.control, in.key);
    case SheetAction::MouseMove: return MoveMouse(in.control, in.point);
    case SheetAction::MouseDown: return PressMouseButton(in.control, in.point);
    case SheetAction::MouseUp: return ReleaseMouseButton(in.control, in.point);
  }
  return {};
}

}  // namespace

// The token is made once and lasts as long as the server. Construction throws HostError when the
// kernel gives no random bits.
CSheetServer::CSheetServer(CSheetHost& host, ISheetPreview* preview)
    : m_oHost(host), m_pPreview(preview), m_pServer(std::make_unique<httplib::Server>()), m_sToken(RandomHex128()) {}

CSheetServer::~CSheetServer() { Stop(); }

// Of use only after Listen, as the port is 0 before it. The result contains the token, so whoever
// has the string has access to the sheet.
std::string CSheetServer::Address() const {
  return "http://127.0.0.1:" + std::to_string(m_lPort) + "/?token=" + m_sToken;
}

void CSheetServer::Listen() {
  Routes();
  // Binding here and not on the listener's thread makes the port known before Address is asked
  // for, and lets a failure reach the caller as an exception.
  m_lPort = m_pServer->bind_to_any_port("127.0.0.1");
  if (m_lPort <= 0) ProcessingError("ui", "cannot listen on 127.0.0.1");
}

void CSheetServer::Start() {
  // listen_after_bind blocks until the server is stopped, hence the thread. Listen must have
  // succeeded before.
  m_thListen = std::thread([this] { m_pServer->listen_after_bind(); });
}

// A server given up at a stop: reachable until the process ends, which ends its threads.
httplib::Server* g_pAbandonedServer = nullptr;

bool CSheetServer::Stop() {
  // The host goes first: this ends an open call and the long polls, whose handlers would otherwise
  // keep the server's threads busy.
  m_oHost.Stop();
  // Reached when the server was never started, or on a second call such as the destructor's. It
  // repeats the earlier outcome: after an abandoned stop m_pServer is null and the result is false
  // again.
  if (!m_thListen.joinable()) return m_pServer != nullptr;
  m_pServer->stop();
  // Handlers may wait for this thread's calls: it runs them while the server's threads end. A
  // connection the browser opened ahead and left idle keeps a thread until its wait ends: the
  // process does not wait for it.
  auto done = std::make_shared<std::atomic<bool>>(false);
  const DWORD self = GetCurrentThreadId();
  std::thread listen = std::move(m_thListen);
  // The join happens on a helper thread, because joining here would deadlock with a handler that
  // waits for a call posted to this thread. The flag is shared by pointer since a detached watcher
  // can outlive this function.
  std::thread watcher([done, self, listen = std::move(listen)]() mutable {
    listen.join();
    *done = true;
    // Wakes the loop below so that it tests the flag at once and does not sit out its time.
    PostThreadCall(self, [] {});
  });
  RunThreadCallsUntil([&] { return done->load(); }, kStopWaitMs);
  // The loop also ends on its time limit, so the flag decides which of the two happened.
  if (done->load()) {
    watcher.join();
    return true;
  }
  watcher.detach();
  // Threads still running use the server object, so ownership is given up without destroying it.
  g_pAbandonedServer = m_pServer.release();
  return false;
}

void CSheetServer::Routes() {
  httplib::Server& s = *m_pServer;
  s.set_payload_max_length(kMaxRequestBytes);
  // Each request its own connection, read at once: a stop waits for no idle connection.
  s.set_keep_alive_max_count(1);
  s.set_keep_alive_timeout(1);
  // Seconds, then microseconds: 0.3 s for a read, and 2 s for a write below.
  s.set_read_timeout(0, 300000);
  s.set_write_timeout(2, 0);
  s.set_default_headers(
      {{"Referrer-Policy", "no-referrer"}, {"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-store"}});
  // Whatever answers, the page it makes may load nothing (the sheet sets its own below).
  s.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.has_header("Content-Security-Policy"))
      res.set_header("Content-Security-Policy", "default-src 'none'; frame-ancestors 'none'");
  });

  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    const std::string port = std::to_string(m_lPort);
    const std::string host = req.get_header_value("Host");
    if (host != "127.0.0.1:" + port && host != "localhost:" + port) {
      Refuse(res, 403, "forbidden");
      return httplib::Server::HandlerResponse::Handled;
    }
    const bool reads = req.method == "GET" || req.method == "HEAD";
    // Browsers send Origin with a POST but may leave it out of a plain GET. Its absence is
    // therefore accepted for reads and refused for anything that changes state.
    if (req.has_header("Origin")) {
      const std::string origin = req.get_header_value("Origin");
      if (origin != "http://127.0.0.1:" + port && origin != "http://localhost:" + port) {
        Refuse(res, 403, "forbidden");
        return httplib::Server::HandlerResponse::Handled;
      }
    } else if (!reads) {
      Refuse(res, 403, "forbidden");
      return httplib::Server::HandlerResponse::Handled;
    }
    // A help file's one-time path carries no token: it is the token.
    if (reads && req.path.rfind("/once/", 0) == 0) return httplib::Server::HandlerResponse::Unhandled;
    // The address carries the token for the first load only; every other request in a header.
    const std::string token =
        req.path == "/" && reads ? req.get_param_value("token") : req.get_header_value(kTokenHeader);
    // A missing parameter or header reads as an empty string, which fails on length.
    if (!SameInConstantTime(token, m_sToken)) {
      Refuse(res, 403, "forbidden");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  s.Get("/", [this](const httplib::Request&, httplib::Response& res) {
    // Made anew for each load. The policy below admits only the inline script and style that carry
    // this value.
    const std::string nonce = RandomHex128();
    std::string page = kSheetHtml;
    // Style and script go in before the nonce and the token, so that markers inside their text are
    // filled by the later passes too.
    Replace(page, "{{STYLE}}", kSheetCss);
    Replace(page, "{{SCRIPT}}", kSheetJs);
    Replace(page, "{{NONCE}}", nonce);
    Replace(page, "{{TOKEN}}", m_sToken);
    // Pictures may come from blob: addresses only. An img element cannot send the token header, so
    // a script has to fetch the picture and show it as a blob.
    res.set_header("Content-Security-Policy", "default-src 'none'; script-src 'nonce-" + nonce +
                                                  "'; style-src 'nonce-" + nonce +
                                                  "'; img-src blob:; connect-src 'self'; base-uri 'none'; "
                                                  "form-action 'none'; frame-ancestors 'none'");
    res.set_content(page, "text/html; charset=utf-8");
  });

  // The view and the host's state; with since= and host=, waits until either moved on.
  s.Get("/api/view", [this](const httplib::Request& req, httplib::Response& res) {
    uint64_t seenView = 0, seenHost = 0;
    // With only one of the two parameters, or neither, the reply comes at once.
    const bool wait = req.has_param("since") && req.has_param("host");
    if (wait) {
      try {
        // stoull throws on text that is no number and on one too large for 64 bits; both end as a
        // 400.
        seenView = std::stoull(req.get_param_value("since"));
        seenHost = std::stoull(req.get_param_value("host"));
      } catch (const std::exception&) {
        return Refuse(res, 400, "bad since or host");
      }
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPollMs);
      while (!m_oHost.Stopping() && std::chrono::steady_clock::now() < end) {
        // Tested before the first wait, so a client that is already behind gets its reply without
        // delay. Inequality is enough, as the client only needs to know that something differs
        // from what it saw.
        if (ViewChangeCount() != seenView || m_oHost.Snapshot().version != seenHost) break;
        WaitForViewChange(seenView, kPollSliceMs / 2);
        m_oHost.WaitForChange(seenHost, kPollSliceMs / 2);
      }
    }
    // Taken afresh after the wait, so the reply has at least the version that ended it.
    const CSheetHost::State state = m_oHost.Snapshot();
    json body = {{"host", HostJson(state)}};
    // Once the frame has closed, or when it cannot be described in time, the reply has no "view"
    // key; the host's state still goes out.
    if (state.frame != nullptr && !m_oHost.Stopping()) {
      DialogView view;
      if (DescribeWindowTree(state.frame, &view, kViewWaitMs)) body["view"] = ViewJson(view);
    }
    if (m_pPreview) body["preview"] = json::parse(m_pPreview->StateJson(), nullptr, false);
    SendJson(res, 200, body);
  });

  s.Post("/api/input", [this](const httplib::Request& req, httplib::Response& res) {
    const Decoded<SheetInput> in = DecodeSheetInput(req.body);
    if (!in.value) return Refuse(res, 400, in.refusal);
    const CSheetHost::State state = m_oHost.Snapshot();
    DialogView view;
    if (state.frame == nullptr || !DescribeWindowTree(state.frame, &view, kViewWaitMs))
      return Refuse(res, 409, "no frame");
    // The handle comes from the client as a bare number. Looking it up in a fresh view limits
    // input to the windows of this frame.
    const ControlView* target = view.Find(in.value->control);
    if (target == nullptr) return Refuse(res, 404, "unknown control");
    const bool atRoot = in.value->action == SheetAction::Key || in.value->action == SheetAction::MouseMove ||
                        in.value->action == SheetAction::MouseDown || in.value->action == SheetAction::MouseUp;
    if (atRoot && target->depth != 0) return Refuse(res, 400, "keys and the mouse go to the frame");
    const InputResult r = RunInput(*in.value);
    SendJson(res, r.accepted ? 200 : 409,
             {{"accepted", r.accepted}, {"refusal", r.refusal}, {"pending", r.hostCallPending}});
  });

  s.Post("/api/answer", [this](const httplib::Request& req, httplib::Response& res) {
    const Decoded<SheetAnswer> a = DecodeSheetAnswer(req.body);
    if (!a.value) return Refuse(res, 400, a.refusal);
    // Refused when the call has ended, has an answer already, or does not offer the button given.
    if (!m_oHost.Answer(*a.value)) return Refuse(res, 409, "no such call open");
    SendJson(res, 200, {{"answered", true}});
  });

  // A folder's names and kinds, for the chooser of an open file dialog only.
  s.Get("/api/files", [this](const httplib::Request& req, httplib::Response& res) {
    const CSheetHost::State state = m_oHost.Snapshot();
    // Folders can be listed only while a file dialog is open, so this route is closed for the rest
    // of the session.
    if (!state.call || !state.call->file) return Refuse(res, 409, "no file dialog is open");
    std::string dir = req.get_param_value("dir");
    if (dir.empty() || dir[0] != '/') return Refuse(res, 400, "not an absolute folder");
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return Refuse(res, 404, "not a folder that can be read");
    json entries = json::array();
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      // The root is special: "/" and "etc" give "/etc" and not "//etc".
      const std::string path = (dir == "/" ? "" : dir) + "/" + name;
      // stat follows links, so a link to a folder counts as a folder, while a broken link or an
      // unreadable entry is "other".
      const char* kind = ::stat(path.c_str(), &st) != 0 ? "other"
                         : S_ISDIR(st.st_mode)          ? "folder"
                         : S_ISREG(st.st_mode)          ? "file"
                                                        : "other";
      entries.push_back({{"name", name}, {"kind", kind}});
    }
    ::closedir(d);
    // readdir gives no useful order. Names compare by byte value, so "Zeta" comes before "alpha".
    std::sort(entries.begin(), entries.end(),
              [](const json& a, const json& b) { return a["name"].get<std::string>() < b["name"].get<std::string>(); });
    SendJson(res, 200, {{"dir", dir}, {"entries", std::move(entries)}});
  });

  // A help file a page opened: served once, sandboxed, without the token.
  s.Get(R"(/once/([0-9a-f]{32}))", [this](const httplib::Request& req, httplib::Response& res) {
    // Set before the file is looked up, so the 404 carries it too. The post-routing handler sees
    // the header and leaves it in place. Under this policy the page runs no scripts and has an
    // origin of its own, apart from the sheet's.
    res.set_header("Content-Security-Policy", "sandbox");
    const std::string file = m_oHost.TakeOnceFile(req.path);
    if (file.empty()) return Refuse(res, 404, "gone");
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    // The length test matters: for a name of four characters size() - 5 wraps to npos, which is
    // also what rfind returns for no match, so the name would pass as HTML. The endings are
    // compared in lower case only.
    const bool html =
        file.size() > 4 && (file.rfind(".htm") == file.size() - 4 || file.rfind(".html") == file.size() - 5);
    res.set_content(ss.str(), html ? "text/html; charset=utf-8" : "application/octet-stream");
  });

  // Without a preview these routes do not exist, and their paths get a 404.
  if (m_pPreview) {
    s.Post("/api/preview", [this](const httplib::Request& req, httplib::Response& res) {
      const json j = json::parse(req.body, nullptr, false);
      if (!j.is_object() || !j.contains("frame") || !j["frame"].is_number_integer())
        return Refuse(res, 400, "needs a frame");
      // Show comes before StateJson, so the state sent back is read after the request has been
      // passed on.
      m_pPreview->Show(j["frame"].get<int64_t>());
      SendJson(res, 200, json::parse(m_pPreview->StateJson(), nullptr, false));
    });
    s.Get(R"(/api/picture/(before|after)/(\d{1,9})/([01]))",
          [this](const httplib::Request& req, httplib::Response& res) {
            std::string png;
            // The route's pattern guards these conversions: at most nine digits, so 999999999 is
            // the largest frame, and an index of 0 or 1.
            if (!m_pPreview->Picture(req.matches[1], std::stoll(req.matches[2]), std::stoi(req.matches[3]), &png))
              return Refuse(res, 404, "no such picture");
            res.set_content(png, "image/png");
          });
  }
}
