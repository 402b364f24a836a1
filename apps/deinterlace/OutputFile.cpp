/*
 * Writes a file so that its final name appears only once the contents are complete. Plan resolves
 * and checks the name, Open yields a descriptor, the caller writes to it, and Commit syncs and
 * names the result; they must run in that order. Regular targets go through a temporary file
 * beside them, while devices, FIFOs and the process's own descriptors are written in place. An
 * exception at any step leaves cleanup to the destructor, which calls Discard.
 */
#include "OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "Cancel.h"
#include "HostError.h"
#include "platform/win32/FileApi.h"

std::string ResolveOutputPath(const std::string& path) {
  std::string target;
  WriteTargetFailure failure;
  if (ResolveWriteTarget(path.c_str(), target, &failure) == ERROR_SUCCESS) return target;
  // The cases need no break because each one reports by throwing.
  switch (failure.step) {
    case WriteTargetStep::Name: UsageError(path, "is a directory; name a file inside it");
    case WriteTargetStep::Folder:
      ProcessingError(path, "its folder " + failure.folder + " cannot be used: " + ErrnoText(failure.error));
    case WriteTargetStep::Link: ProcessingError(path, "cannot read the link: " + ErrnoText(failure.error));
    case WriteTargetStep::Loop: ProcessingError(path, "too many levels of symbolic links");
    default: ProcessingError(path, ErrnoText(failure.error));
  }
}

COutputFile::~COutputFile() { Discard(); }

// Can be called repeatedly, since both members are reset. m_temp stays empty for a target written
// in place, so such a target is never unlinked.
void COutputFile::Discard() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  if (!m_temp.empty()) ::unlink(m_temp.c_str());
  m_temp.clear();
}

void COutputFile::Plan(const std::string& path, bool overwrite) {
  m_name = path;
  m_overwrite = overwrite;
  // Tested before resolving, so a trailing slash is refused whether or not the folder exists.
  if (!path.empty() && path.back() == '/')
    UsageError(path, "is a directory; name a file inside it, e.g. " + path + "out.mkv");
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
    // "/proc/self/fd/1" gives "1" and descriptor 1. Trailing text or a descriptor that is not open
    // falls through to the ordinary handling.
    if (!n.empty() && *end == '\0' && fd >= 0 && ::fcntl(static_cast<int>(fd), F_GETFD) >= 0) {
      m_ownFd = static_cast<int>(fd);
      m_direct = true;
      return;
    }
  }
  if (m_target.rfind("/proc/", 0) == 0) m_direct = true;
  // Only targets that would be replaced need permission; those written in place have no file to
  // lose by a rename.
  if (m_exists && !m_direct && !overwrite) UsageError(path, "exists already (use -y to overwrite it)");
}

void COutputFile::Open() {
  if (m_ownFd >= 0) {
    // A duplicate is used so that closing m_fd leaves the process's own descriptor open.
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
      // EINTR alone leads to another attempt, and only while no stop has been requested.
      if (errno != EINTR) ProcessingError(m_name, "cannot open it for writing: " + ErrnoText(errno));
      if (CancelRequested())
        ProcessingError(
            m_name, "interrupted while waiting for a reader to open it (a FIFO opens once a program reads from it)");
    }
  }
  // A name planted beforehand, link or file, is never opened.
  std::string temp;
  const int fd = CreateTemporaryBeside(m_target, 0666, temp);
  if (fd >= 0) {
    m_fd = fd;
    m_temp = temp;
    return;
  }
  // Saved first, because building the strings below may change errno.
  const int error = errno;
  // The minimum of 1 keeps the root folder: "/out.mkv" gives "/", "/a/out.mkv" gives "/a".
  const std::string dir = m_target.substr(0, std::max<size_t>(m_target.rfind('/'), 1));
  if (GetLastError() == ERROR_ALREADY_EXISTS) ProcessingError(m_name, "cannot find a free temporary name in " + dir);
  ProcessingError(m_name, "cannot create a file in " + dir + ": " + ErrnoText(error));
}

void COutputFile::Commit() {
  if (m_fd < 0) return;
  const int fd = m_fd;
  // The descriptor now belongs to this function, so Discard cannot close it a second time and each
  // path below closes it itself.
  m_fd = -1;
  if (m_direct) {
    if (::close(fd) != 0 && errno != EINTR) ProcessingError(m_name, "cannot write: " + ErrnoText(errno));
    return;
  }
  // The data must be on disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (::fsync(fd) != 0) {
    const int e = errno;
    ::close(fd);
    Discard();
    ProcessingError(m_name, "cannot write: " + ErrnoText(e));
  }
  // Last point at which a stop still prevents the target from being created or replaced.
  if (CancelRequested()) {
    ::close(fd);
    Discard();
    ProcessingError(m_name, "interrupted before it was complete");
  }
  // Closed once it has its name: until then its lock tells other writers it is no leftover.
  // Its bytes reached the disk with fsync, so a failing close after that loses nothing.
  const DWORD committed = CommitTemporary(m_temp, m_target, !m_overwrite);
  // Taken before close, which may overwrite errno.
  const int e = errno;
  ::close(fd);
  if (committed != ERROR_SUCCESS) {
    Discard();
    if (e == EEXIST)
      ProcessingError(m_name,
                      "appeared while the run was writing; it was left as it is and nothing was written "
                      "(use -y to replace it)");
    ProcessingError(m_name, "cannot give the finished file its name: " + ErrnoText(e));
  }
  // The temporary name no longer belongs to this object; forgetting it keeps the destructor from
  // unlinking a file that might later bear it.
  m_temp.clear();
}

void WriteNewFile(const std::string& path, const uint8_t* data, size_t size, bool overwrite) {
  COutputFile file;
  file.Plan(path, overwrite);
  file.Open();
  // On failure the exception unwinds through file, whose destructor removes the temporary.
  if (WriteFully(file.Fd(), data, size) < 0) {
    if (errno == ECANCELED) ProcessingError(path, "interrupted");
    ProcessingError(path, "cannot write: " + ErrnoText(errno));
  }
  file.Commit();
}
