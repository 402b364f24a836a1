#include "OutputFile.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "Cancel.h"
#include "HostError.h"

namespace {

// The folder part ("." when there is none) and the final component of a path.
void SplitPath(const std::string& path, std::string* dir, std::string* base) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    *dir = ".";
    *base = path;
  } else {
    *dir = slash == 0 ? "/" : path.substr(0, slash);
    *base = path.substr(slash + 1);
  }
}

std::string RandomSuffix() {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[12];
  size_t have = 0;
  while (have < sizeof bytes) {
    const ssize_t got = ::getrandom(bytes + have, sizeof bytes - have, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      ProcessingError("temporary file", "no random name: " + ErrnoText(errno));
    }
    have += static_cast<size_t>(got);
  }
  std::string s;
  for (unsigned char b : bytes) s.push_back(kAlphabet[b % (sizeof kAlphabet - 1)]);
  return s;
}

void SyncFolder(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // best effort: the file itself is synced
  ::close(fd);
}

}  // namespace

std::string ResolveOutputPath(const std::string& path) {
  std::string current = path;
  for (int depth = 0; depth < 40; ++depth) {
    std::string dir, base;
    SplitPath(current, &dir, &base);
    if (base.empty() || base == "." || base == "..") UsageError(path, "is a directory; name a file inside it");
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(dir.c_str(), nullptr), &std::free);
    if (!real) ProcessingError(path, "its folder " + dir + " cannot be used: " + ErrnoText(errno));
    const std::string folder = real.get();
    const std::string full = (folder == "/" ? "" : folder) + "/" + base;
    // The links of /proc (/dev/stdout is one) name open files, not paths: used as they are.
    if (folder.rfind("/proc/", 0) == 0) return full;
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0) {
      if (errno == ENOENT) return full;
      ProcessingError(path, ErrnoText(errno));
    }
    if (!S_ISLNK(st.st_mode)) return full;
    char link[PATH_MAX];
    const ssize_t n = ::readlink(full.c_str(), link, sizeof link - 1);
    if (n < 0) ProcessingError(path, "cannot read the link: " + ErrnoText(errno));
    const std::string target(link, static_cast<size_t>(n));
    current = !target.empty() && target[0] == '/' ? target : folder + "/" + target;
  }
  ProcessingError(path, "too many levels of symbolic links");
}

COutputFile::~COutputFile() { Discard(); }

void COutputFile::Discard() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  if (!m_temp.empty()) ::unlink(m_temp.c_str());
  m_temp.clear();
}

void COutputFile::Plan(const std::string& path, bool overwrite) {
  m_name = path;
  m_overwrite = overwrite;
  if (!path.empty() && path.back() == '/') UsageError(path, "is a directory; name a file inside it, e.g. " + path + "out.mkv");
  m_target = ResolveOutputPath(path);
  struct stat st {};
  m_exists = ::stat(m_target.c_str(), &st) == 0;
  if (m_exists && S_ISDIR(st.st_mode))
    UsageError(path, "is a directory; name a file inside it, e.g. " + path + "/out.mkv");
  m_direct = m_exists && !S_ISREG(st.st_mode);
  // One of our own descriptors by name (/dev/stdout, /dev/fd/N): written through it, as a pipe would be.
  const std::string ownFds = "/proc/" + std::to_string(::getpid()) + "/fd/";
  if (m_target.rfind(ownFds, 0) == 0 || m_target.rfind("/proc/self/fd/", 0) == 0) {
    const std::string n = m_target.substr(m_target.rfind('/') + 1);
    char* end = nullptr;
    const long fd = std::strtol(n.c_str(), &end, 10);
    if (!n.empty() && *end == '\0' && fd >= 0 && ::fcntl(static_cast<int>(fd), F_GETFD) >= 0) {
      m_ownFd = static_cast<int>(fd);
      m_direct = true;
      return;
    }
  }
  if (m_target.rfind("/proc/", 0) == 0) m_direct = true;
  if (m_exists && !m_direct && !overwrite) UsageError(path, "exists already (use -y to overwrite it)");
}

void COutputFile::Open() {
  if (m_ownFd >= 0) {
    m_fd = ::fcntl(m_ownFd, F_DUPFD_CLOEXEC, 0);
    if (m_fd < 0) ProcessingError(m_name, ErrnoText(errno));
    return;
  }
  if (m_direct) {
    // A FIFO waits here for its reader; a stop asked for meanwhile ends the wait.
    CCancelWakeScope wake;
    for (;;) {
      m_fd = ::open(m_target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (m_fd >= 0) return;
      if (errno != EINTR) ProcessingError(m_name, "cannot open it for writing: " + ErrnoText(errno));
      if (CancelRequested()) ProcessingError(m_name, "interrupted while waiting for a reader to open it (a FIFO opens once a program reads from it)");
    }
  }
  std::string dir, base;
  SplitPath(m_target, &dir, &base);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temp = dir + "/." + base + ".part-" + RandomSuffix();
    // O_EXCL and O_NOFOLLOW: a name planted beforehand, link or file, is never opened.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      m_fd = fd;
      m_temp = temp;
      return;
    }
    if (errno != EEXIST && errno != EINTR)
      ProcessingError(m_name, "cannot create a file in " + dir + ": " + ErrnoText(errno));
  }
  ProcessingError(m_name, "cannot find a free temporary name in " + dir);
}

void COutputFile::Commit() {
  if (m_fd < 0) return;
  const int fd = m_fd;
  m_fd = -1;
  if (m_direct) {
    if (::close(fd) != 0 && errno != EINTR) ProcessingError(m_name, "cannot write: " + ErrnoText(errno));
    return;
  }
  if (::fsync(fd) != 0) {
    const int e = errno;
    ::close(fd);
    Discard();
    ProcessingError(m_name, "cannot write: " + ErrnoText(e));
  }
  if (::close(fd) != 0) {
    const int e = errno;
    Discard();
    ProcessingError(m_name, "cannot write: " + ErrnoText(e));
  }
  if (CancelRequested()) {
    Discard();
    ProcessingError(m_name, "interrupted before it was complete");
  }
  int result;
  if (m_overwrite) {
    result = ::rename(m_temp.c_str(), m_target.c_str());
  } else {
    result = ::renameat2(AT_FDCWD, m_temp.c_str(), AT_FDCWD, m_target.c_str(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
      // A file system without the no-replace rename: a hard link fails on an existing name too.
      result = ::link(m_temp.c_str(), m_target.c_str());
      if (result == 0) ::unlink(m_temp.c_str());
    }
  }
  if (result != 0) {
    const int e = errno;
    Discard();
    if (e == EEXIST)
      ProcessingError(m_name, "appeared while the run was writing; it was left as it is and nothing was written "
                              "(use -y to replace it)");
    ProcessingError(m_name, "cannot give the finished file its name: " + ErrnoText(e));
  }
  m_temp.clear();
  std::string dir, base;
  SplitPath(m_target, &dir, &base);
  SyncFolder(dir);
}

void WriteNewFile(const std::string& path, const uint8_t* data, size_t size, bool overwrite) {
  COutputFile file;
  file.Plan(path, overwrite);
  file.Open();
  if (WriteFully(file.Fd(), data, size) < 0) {
    if (errno == ECANCELED) ProcessingError(path, "interrupted");
    ProcessingError(path, "cannot write: " + ErrnoText(errno));
  }
  file.Commit();
}
