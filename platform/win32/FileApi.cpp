#include "platform/win32/FileApi.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

struct ErrnoMapping {
  int error;
  DWORD code;
};

// The one errno -> thread error table. What has no row is a general failure.
constexpr ErrnoMapping kErrnoTable[] = {
    {0, ERROR_SUCCESS},
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EROFS, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},
    {ENXIO, ERROR_ACCESS_DENIED},
    {EBADF, ERROR_INVALID_HANDLE},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EXDEV, ERROR_NOT_SAME_DEVICE},
    {ETXTBSY, ERROR_SHARING_VIOLATION},
    {EWOULDBLOCK, ERROR_LOCK_VIOLATION},
    {ENOSYS, ERROR_NOT_SUPPORTED},
    {EOPNOTSUPP, ERROR_NOT_SUPPORTED},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {ENOSPC, ERROR_DISK_FULL},
    {EDQUOT, ERROR_DISK_FULL},
    {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
    {EBUSY, ERROR_BUSY},
    {EEXIST, ERROR_ALREADY_EXISTS},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {EFBIG, ERROR_FILE_TOO_LARGE},
    {EIO, ERROR_IO_DEVICE},
    {ELOOP, ERROR_CANT_RESOLVE_FILENAME},
};

// Sets the thread error and returns it, so a failure path is one statement.
DWORD Fail(DWORD code) {
  SetLastError(code);
  return code;
}
DWORD FailErrno(int error) { return Fail(Win32ErrorFromErrno(error)); }

std::string ParentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A missing object answers "file not found" when its folder exists, else "path not found".
DWORD MissingPathError(const char* path) {
  struct stat st;
  const std::string parent = ParentOf(path);
  return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

// --- Atomic writer ---

constexpr int kTemporaryAttempts = 16;
constexpr int kMaxLinkHops = 40;

thread_local AtomicWriteFault t_fault = AtomicWriteFault::None;
thread_local uint64_t t_seed = 0;

uint64_t SplitMix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The names a write tries, drawn from the seed when there is one, else from the kernel.
class CTemporaryNames {
 public:
  CTemporaryNames(std::string dir, std::string base, uint64_t seed)
      : m_sDir(std::move(dir)), m_sBase(std::move(base)), m_nState(seed), m_bSeeded(seed != 0) {}

  std::string Next() {
    uint64_t random = 0;
    if (m_bSeeded || ::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      if (!m_bSeeded) m_nState ^= static_cast<uint64_t>(::getpid()) << 32 ^ reinterpret_cast<uintptr_t>(&random);
      random = SplitMix(m_nState);
    }
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%012llx.tmp", static_cast<unsigned long long>(random & 0xFFFFFFFFFFFFull));
    return m_sDir + "/." + m_sBase + suffix;
  }

  // Whether a name in the folder is one these names take: "." base "." twelve hex digits ".tmp".
  bool IsOurs(std::string_view name) const {
    const size_t prefix = 1 + m_sBase.size() + 1;
    if (name.size() != prefix + 12 + 4 || name[0] != '.' || name.substr(1, m_sBase.size()) != m_sBase ||
        name[prefix - 1] != '.' || name.substr(prefix + 12) != ".tmp") {
      return false;
    }
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix),
                       name.begin() + static_cast<std::ptrdiff_t>(prefix + 12),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  }

 private:
  std::string m_sDir;
  std::string m_sBase;
  uint64_t m_nState;
  bool m_bSeeded;
};

// The folder part ("." when there is none) and the final component of a path.
void SplitPath(const std::string& path, std::string& dir, std::string& base) {
  dir = ParentOf(path);
  const size_t slash = path.find_last_of('/');
  base = slash == std::string::npos ? path : path.substr(slash + 1);
}

// ResolveWriteTarget's walk. Returns 0 or an errno value, with the step that failed.
int ResolveTarget(const char* path, std::string& out, WriteTargetFailure& failure) {
  std::string current = path;
  for (int hops = 0; hops < kMaxLinkHops; ++hops) {
    std::string dir, base;
    SplitPath(current, dir, base);
    failure.step = WriteTargetStep::Name;
    if (base.empty() || base == "." || base == "..") return EISDIR;
    char* real = ::realpath(dir.c_str(), nullptr);
    if (real == nullptr) {
      failure.step = WriteTargetStep::Folder;
      failure.folder = dir;
      return errno;
    }
    const std::string folder = real;
    std::free(real);
    const std::string full = (folder == "/" ? "" : folder) + "/" + base;
    if (folder.rfind("/proc/", 0) == 0) {
      out = full;
      return 0;
    }
    struct stat st;
    failure.step = WriteTargetStep::Entry;
    if (::lstat(full.c_str(), &st) != 0) {
      if (errno != ENOENT) return errno;
      out = full;
      return 0;
    }
    if (!S_ISLNK(st.st_mode)) {
      out = full;
      return 0;
    }
    failure.step = WriteTargetStep::Link;
    std::string link(PATH_MAX, '\0');
    const ssize_t length = ::readlink(full.c_str(), link.data(), link.size());
    if (length < 0) return errno;
    if (static_cast<size_t>(length) >= link.size()) return ENAMETOOLONG;
    link.resize(static_cast<size_t>(length));
    current = !link.empty() && link[0] == '/' ? link : folder + "/" + link;
  }
  failure.step = WriteTargetStep::Loop;
  return ELOOP;
}

// Sets the thread error for an errno value and leaves errno as it was, for callers that word it.
DWORD FailKeepingErrno(int error) {
  const DWORD code = FailErrno(error);
  errno = error;
  return code;
}

int WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Moves the finished temporary onto the target. Returns 0 or an errno value.
int Commit(const std::string& temporary, const std::string& target, bool noReplace, bool noRenameat2) {
  if (!noReplace) return ::rename(temporary.c_str(), target.c_str()) == 0 ? 0 : errno;
  if (noRenameat2) {
    errno = EINVAL;
  } else if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  // A file system without the no-replace rename: a hard link is just as exclusive.
  if (::link(temporary.c_str(), target.c_str()) != 0) return errno;
  ::unlink(temporary.c_str());
  return 0;
}

// Writes and flushes the temporary, then commits it, and only then closes it: its lock says
// to other writers that it is no leftover until it has its name. Returns 0 or an errno value.
int FillAndCommit(int fd, const std::string& temporary, const std::string& target, std::string_view bytes,
                  bool noReplace) {
  const AtomicWriteFault fault = t_fault;
  t_fault = AtomicWriteFault::None;
  int error = fault == AtomicWriteFault::Write ? ENOSPC : WriteAll(fd, bytes);
  if (error == 0 && (fault == AtomicWriteFault::Sync || ::fsync(fd) != 0))
    error = fault == AtomicWriteFault::Sync ? EIO : errno;
  if (error == 0 && fault == AtomicWriteFault::Rename) error = EACCES;
  if (error == 0) error = Commit(temporary, target, noReplace, fault == AtomicWriteFault::NoReplaceRenameUnsupported);
  // The bytes reached the disk with fsync: a failing close after that loses nothing.
  ::close(fd);
  return error;
}

// Removes what killed writes left beside a target: names the temporaries take, regular files
// of this user that no writer holds locked (a writer's lock goes with its process).
void RemoveLeftoverTemporaries(const std::string& dir, const CTemporaryNames& names) {
  DIR* folder = ::opendir(dir.c_str());
  if (folder == nullptr) return;
  while (const dirent* entry = ::readdir(folder)) {
    if (!names.IsOurs(entry->d_name)) continue;
    const std::string path = dir + "/" + entry->d_name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held, named;
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) {
      ::unlink(path.c_str());
    }
    ::close(fd);
  }
  ::closedir(folder);
}

void SyncFolderOf(const std::string& target) {
  const int dirFd = ::open(ParentOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

}  // namespace

DWORD Win32ErrorFromErrno(int error) {
  for (const ErrnoMapping& row : kErrnoTable) {
    if (row.error == error) return row.code;
  }
  return ERROR_GEN_FAILURE;
}

HRESULT HResultFromErrno(int error) { return HRESULT_FROM_WIN32(static_cast<long>(Win32ErrorFromErrno(error))); }

DWORD GetFileAttributesA(const char* path) {
  if (path == nullptr || *path == '\0') {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  struct stat st;
  if (::stat(path, &st) != 0) {
    SetLastError(errno == ENOENT ? MissingPathError(path) : Win32ErrorFromErrno(errno));
    return INVALID_FILE_ATTRIBUTES;
  }
  SetLastError(ERROR_SUCCESS);
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  if (!S_ISREG(st.st_mode)) return FILE_ATTRIBUTE_DEVICE;
  return (st.st_mode & S_IWUSR) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
}

BOOL CreateDirectoryA(const char* path, void* /*securityAttributes*/) {
  if (path == nullptr || *path == '\0') {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (::mkdir(path, 0777) != 0) {
    // mkdir's "no such file" means a folder on the way is missing.
    SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(errno));
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL RemoveDirectoryA(const char* path) {
  if (path == nullptr || *path == '\0') {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (::rmdir(path) != 0) {
    SetLastError(Win32ErrorFromErrno(errno));
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

HMODULE RecordModuleInstance(const void* addressInModule) {
  Dl_info info;
  if (addressInModule == nullptr || ::dladdr(addressInModule, &info) == 0) return nullptr;
  return info.dli_fbase;
}

DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size) {
  if (buffer == nullptr && size != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char* file = "/proc/self/exe";
  if (module != nullptr) {
    Dl_info info;
    link_map* map = nullptr;
    if (::dladdr1(module, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || info.dli_fbase != module ||
        map == nullptr) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    // The executable's own entry has no name.
    if (map->l_name != nullptr && map->l_name[0] != '\0') file = map->l_name;
  }
  char* real = ::realpath(file, nullptr);
  if (real == nullptr) {
    SetLastError(module == nullptr ? Win32ErrorFromErrno(errno) : ERROR_MOD_NOT_FOUND);
    return 0;
  }
  const size_t length = std::strlen(real);
  if (length < size) {
    std::memcpy(buffer, real, length + 1);
    std::free(real);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(length);
  }
  if (size != 0) {
    std::memcpy(buffer, real, size - 1);
    buffer[size - 1] = '\0';
  }
  std::free(real);
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}

DWORD WriteFileAtomic(const char* path, std::string_view bytes, const AtomicWriteOptions& options) {
  if (path == nullptr || *path == '\0') return Fail(ERROR_INVALID_PARAMETER);
  std::string targetPath;
  if (const DWORD error = ResolveWriteTarget(path, targetPath); error != ERROR_SUCCESS) return error;

  struct stat existing;
  const bool exists = ::lstat(targetPath.c_str(), &existing) == 0;
  // A file its owner may not write is read-only to us as well, even where permission bits stop
  // nobody (root): replacing it by a rename would otherwise go around them.
  if (exists && (!S_ISREG(existing.st_mode) || (existing.st_mode & S_IWUSR) == 0)) return Fail(ERROR_ACCESS_DENIED);
  if (exists && options.noReplace) return Fail(ERROR_ALREADY_EXISTS);

  std::string temporary;
  const int fd = CreateTemporaryBeside(targetPath, exists ? 0600 : 0666, temporary);
  if (fd < 0) return GetLastError();

  if (exists) {
    if (::fchmod(fd, existing.st_mode & 07777) != 0) {
      const int error = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      return FailErrno(error);
    }
    // Only a privileged writer can keep another owner; for anyone else the file is theirs already.
    if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) {
      [[maybe_unused]] const int ignored = ::fchown(fd, existing.st_uid, existing.st_gid);
    }
  }
  if (const int error = FillAndCommit(fd, temporary, targetPath, bytes, options.noReplace); error != 0) {
    ::unlink(temporary.c_str());
    return FailErrno(error);
  }
  SyncFolderOf(targetPath);
  return Fail(ERROR_SUCCESS);
}

DWORD ReadRegularFile(const char* path, size_t cap, std::string& bytes) {
  bytes.clear();
  if (path == nullptr || *path == '\0') return Fail(ERROR_INVALID_PARAMETER);
  // Non-blocking so that opening a FIFO returns at once; a regular file ignores the flag.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Fail(errno == ENOENT ? MissingPathError(path) : Win32ErrorFromErrno(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return FailErrno(error);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(ERROR_ACCESS_DENIED);
  }
  if (static_cast<uint64_t>(st.st_size) > cap) {
    ::close(fd);
    return Fail(ERROR_FILE_TOO_LARGE);
  }
  // The size may change under us (or be reported as 0): read until the end, never past cap + 1.
  const size_t limit = cap == SIZE_MAX ? cap : cap + 1;
  try {
    bytes.resize(std::min(limit, static_cast<size_t>(st.st_size) + 1));
    size_t done = 0;
    for (;;) {
      if (done == bytes.size()) {
        if (bytes.size() == limit) break;
        bytes.resize(std::min(limit, bytes.size() * 2 + 4096));
      }
      const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        ::close(fd);
        bytes.clear();
        return FailErrno(error);
      }
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    bytes.resize(done);
  } catch (const std::bad_alloc&) {
    ::close(fd);
    bytes.clear();
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  ::close(fd);
  if (bytes.size() > cap) {
    bytes.clear();
    return Fail(ERROR_FILE_TOO_LARGE);
  }
  return Fail(ERROR_SUCCESS);
}

void SetAtomicWriteFaultForTesting(AtomicWriteFault fault) { t_fault = fault; }

void SetAtomicWriteSeedForTesting(uint64_t seed) { t_seed = seed; }

std::vector<std::string> AtomicWriteCandidatesForTesting(const char* path, uint64_t seed) {
  std::vector<std::string> candidates;
  std::string target;
  WriteTargetFailure failure;
  if (path == nullptr || ResolveTarget(path, target, failure) != 0) return candidates;
  std::string dir, base;
  SplitPath(target, dir, base);
  CTemporaryNames names(dir, base, seed);
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) candidates.push_back(names.Next());
  return candidates;
}

DWORD ResolveWriteTarget(const char* path, std::string& target, WriteTargetFailure* failure) {
  if (path == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  WriteTargetFailure local;
  WriteTargetFailure& f = failure != nullptr ? *failure : local;
  f = WriteTargetFailure{};
  const int error = ResolveTarget(path, target, f);
  if (error == 0) {
    f.step = WriteTargetStep::None;
    return Fail(ERROR_SUCCESS);
  }
  f.error = error;
  // A folder that is missing is a path not found, whatever the final name.
  const DWORD code = FailErrno(f.step == WriteTargetStep::Folder && error == ENOENT ? ENOTDIR : error);
  errno = error;
  return code;
}

int CreateTemporaryBeside(const std::string& target, unsigned mode, std::string& tempPath) {
  std::string dir, base;
  SplitPath(target, dir, base);
  CTemporaryNames names(dir, base, t_seed);
  RemoveLeftoverTemporaries(dir, names);
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    const std::string temporary = names.Next();
    // Exclusive and not following links: whatever already sits at the name stays untouched.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      // Locked while the descriptor is open. Another writer may have taken the new file for a
      // leftover before the lock: then it is gone from its name, and another name is tried.
      struct stat mine, named;
      const bool locked = ::flock(fd, LOCK_EX) == 0;
      if (locked && (::fstat(fd, &mine) != 0 || ::lstat(temporary.c_str(), &named) != 0 ||
                     mine.st_dev != named.st_dev || mine.st_ino != named.st_ino)) {
        ::close(fd);
        continue;
      }
      tempPath = temporary;
      Fail(ERROR_SUCCESS);
      return fd;
    }
    if (errno == EINTR) continue;
    if (errno != EEXIST) {
      FailKeepingErrno(errno);
      return -1;
    }
  }
  FailKeepingErrno(EEXIST);
  return -1;
}

DWORD CommitTemporary(const std::string& tempPath, const std::string& target, bool noReplace) {
  if (const int error = Commit(tempPath, target, noReplace, false); error != 0) return FailKeepingErrno(error);
  // The rename itself reaches the disk with the folder; the new file is complete either way.
  SyncFolderOf(target);
  return Fail(ERROR_SUCCESS);
}
