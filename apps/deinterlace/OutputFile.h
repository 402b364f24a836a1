#pragma once
// A file the host writes for the user (OUTPUT, a snapshot). Nothing the user owns is
// replaced or lost unasked:
// - a link is written through: the name is resolved to its target (a dangling link to
//   the path it names), and the temporary file sits beside that target;
// - the temporary gets a random name and is created exclusively, never through a link,
//   with the mode a new file gets (0666 less the umask);
// - the final rename refuses to replace a file that appeared meanwhile unless
//   overwriting was asked for, and then replaces it atomically;
// - a device or FIFO is written in place, never renamed over;
// - unless committed, the temporary is removed.
#include <cstdint>
#include <string>

class COutputFile {
 public:
  COutputFile() = default;
  ~COutputFile();
  COutputFile(const COutputFile&) = delete;
  COutputFile& operator=(const COutputFile&) = delete;

  // Resolves path and checks it: a directory, or an existing file without overwrite, is
  // refused. Nothing is created yet. Throws HostError.
  void Plan(const std::string& path, bool overwrite);
  // Creates the temporary file (or opens the device or FIFO, which may wait for a
  // reader). Throws HostError.
  void Open();
  // Syncs and closes the file, then gives it its name. Throws HostError; the temporary
  // is gone either way.
  void Commit();

  int Fd() const { return m_fd; }
  // The file that is finally written (links resolved).
  const std::string& Target() const { return m_target; }
  // True when the target is a device or FIFO written in place.
  bool Direct() const { return m_direct; }
  // True once Plan found an existing file of that name.
  bool Exists() const { return m_exists; }

 private:
  void Discard();

  std::string m_name;    // as the user gave it, for messages
  std::string m_target;  // resolved
  std::string m_temp;    // while it exists
  bool m_overwrite = false;
  bool m_direct = false;
  bool m_exists = false;
  int m_fd = -1;
  int m_ownFd = -1;  // the process's own descriptor the name stands for
};

// Writes bytes as a new file through a COutputFile (a snapshot picture). Throws HostError.
void WriteNewFile(const std::string& path, const uint8_t* data, size_t size, bool overwrite);

// The target a path names once its symbolic links are followed: the real path of its
// folder plus the final component, followed again while that is a link. A dangling link
// gives the path it points at. Throws HostError (a missing folder, a loop of links).
std::string ResolveOutputPath(const std::string& path);
