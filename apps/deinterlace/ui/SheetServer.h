#pragma once
// The sheet's HTTP server: 127.0.0.1 only, on a port the kernel picks, guarded by a token of
// 128 random bits that only the first load carries in its address (the sheet's own requests
// carry it in a header), by the Host and Origin headers, and by a content policy that lets
// the page load nothing from anywhere else. Its handler threads never touch the model
// themselves: every description and every input is posted to the user-interface thread and
// waited for, bounded.
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "SheetHost.h"

namespace httplib {
class Server;
}

// What the preview adds to the sheet: its state as JSON, and pictures.
class ISheetPreview {
 public:
  virtual std::string StateJson() = 0;
  // A PNG of frame n, "before" or "after" (index: the output of the frame, 0 or 1); false when
  // there is none.
  virtual bool Picture(const std::string& which, int64_t frame, int index, std::string* png) = 0;
  // The frame the sheet shows; renders it when needed.
  virtual void Show(int64_t frame) = 0;

 protected:
  ~ISheetPreview() = default;
};

class CSheetServer {
 public:
  CSheetServer(CSheetHost& host, ISheetPreview* preview);
  ~CSheetServer();
  CSheetServer(const CSheetServer&) = delete;
  CSheetServer& operator=(const CSheetServer&) = delete;

  // Binds; throws HostError when no port can be had.
  void Listen();
  void Start();
  // Ends the long-polls and the listener, and waits a little for its threads: false when one
  // still waits on a connection the browser left idle (it holds the host, so the process must
  // end without unwinding it).
  bool Stop();
  int Port() const { return m_lPort; }
  // http://127.0.0.1:PORT/?token=...
  std::string Address() const;

 private:
  void Routes();

  CSheetHost& m_oHost;
  ISheetPreview* m_pPreview;
  std::unique_ptr<httplib::Server> m_pServer;
  std::thread m_thListen;
  std::string m_sToken;
  int m_lPort = 0;
};
