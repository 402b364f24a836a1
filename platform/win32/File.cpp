/*
 * Maps the platform's file calls onto POSIX descriptors. CreateFileW opens the path, checks what
 * it got, locks it if needed and stores a FileObject in the handle table; the other handle calls
 * get the descriptor back through DescriptorOf. The directory and attribute calls work on paths
 * alone. Paths pass through NarrowPath, and errno values are turned into last-error codes.
 */
#include "platform/win32/File.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>
#include <string>

#include "platform/com/TextConversion.h"
#include "platform/win32/Event.h"
#include "platform/win32/FileApi.h"
#include "platform/win32/HandleTable.h"

namespace {

// Owns the descriptor: it is closed when the last shared reference goes, so fd must not be closed
// anywhere else.
struct FileObject final : CKernelObject {
  explicit FileObject(int descriptor) : fd(descriptor) {}
  ~FileObject() override { ::close(fd); }  // also releases the lock
  const int fd;
};

// A file that cannot be opened with O_CREAT is missing a folder on its way.
DWORD OpenError(int error) { return error == ENOENT ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(error); }

// The path in the system's encoding; false (ERROR_INVALID_NAME) for an empty or null one.
bool NarrowPath(LPCWSTR path, std::string* out) {
  if (path == nullptr || path[0] == 0) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  *out = Utf8FromWide(path);
  return true;
}

int DescriptorOf(HANDLE handle) {
  auto file = FindKernelObjectAs<FileObject>(handle);
  if (!file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  return file->fd;  // the table keeps the object while the caller's handle is open
}

}  // namespace

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, const void* /*securityAttributes*/,
                   DWORD creationDisposition, DWORD /*flagsAndAttributes*/, HANDLE /*templateFile*/) {
  try {
    std::string path;
    if (!NarrowPath(fileName, &path)) return INVALID_HANDLE_VALUE;
    // Refused before anything is opened, so an unsupported disposition cannot create or alter a
    // file.
    if (creationDisposition != OPEN_ALWAYS && creationDisposition != OPEN_EXISTING) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return INVALID_HANDLE_VALUE;
    }
    const bool reading = (desiredAccess & GENERIC_READ) != 0;
    const bool writing = (desiredAccess & GENERIC_WRITE) != 0;
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. O_NONBLOCK
    // keeps the open from hanging on a FIFO with no peer, which the type check below then rejects.
    // O_CLOEXEC keeps the descriptor, and the lock tied to it, out of programs started later.
    int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    // Asking for neither access opens the file for reading.
    flags |= writing ? (reading ? O_RDWR : O_WRONLY) : O_RDONLY;
    if (creationDisposition == OPEN_ALWAYS) flags |= O_CREAT;

    // Whether the open created the file cannot be told afterwards; a look first is enough
    // for the ERROR_ALREADY_EXISTS hint.
    struct stat before {};
    const bool existed = ::lstat(path.c_str(), &before) == 0;
    int fd;
    do {
      fd = ::open(path.c_str(), flags, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      SetLastError(OpenError(errno));
      return INVALID_HANDLE_VALUE;
    }
    // From here the object owns the descriptor, so the early returns below close it and drop any
    // lock.
    auto file = std::make_shared<FileObject>(fd);
    struct stat status {};
    // Checks the open descriptor rather than the path, so the answer concerns the very file that
    // was opened even if the path has since changed.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
      SetLastError(ERROR_CANT_ACCESS_FILE);
      return INVALID_HANDLE_VALUE;
    }
    // Only writers that do not share writing take the lock. A second such open fails at once
    // because of LOCK_NB, whereas a reader or a writer passing FILE_SHARE_WRITE never asks for it
    // and gets in.
    if (writing && (shareMode & FILE_SHARE_WRITE) == 0) {
      int locked;
      do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
      } while (locked != 0 && errno == EINTR);
      if (locked != 0) {
        SetLastError(errno == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : Win32ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
      }
    }
    HANDLE handle = AddKernelHandle(std::move(file));
    if (handle == nullptr) return INVALID_HANDLE_VALUE;
    // Set on success too, so that a code left from an earlier call is not mistaken for the hint.
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
}

BOOL GetFileSizeEx(HANDLE hFile, LARGE_INTEGER* fileSize) {
  const int fd = DescriptorOf(hFile);
  if (fd < 0) return FALSE;
  struct stat status {};
  // The null test comes first and skips fstat, so errno is consulted only when fstat itself has
  // failed.
  if (fileSize == nullptr || ::fstat(fd, &status) != 0) {
    SetLastError(fileSize == nullptr ? ERROR_INVALID_PARAMETER : Win32ErrorFromErrno(errno));
    return FALSE;
  }
  fileSize->QuadPart = status.st_size;
  return TRUE;
}

BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER distanceToMove, LARGE_INTEGER* newFilePointer, DWORD moveMethod) {
  const int fd = DescriptorOf(hFile);
  if (fd < 0) return FALSE;
  const int whence = moveMethod == FILE_BEGIN ? SEEK_SET : moveMethod == FILE_CURRENT ? SEEK_CUR : SEEK_END;
  // Values above FILE_END were mapped to SEEK_END just above, so they must be refused before the
  // seek.
  if (moveMethod > FILE_END) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The distance is signed: -10 from FILE_END in a file of 100 bytes lands at 90. A target before
  // the start of the file makes lseek fail.
  const off_t position = ::lseek(fd, static_cast<off_t>(distanceToMove.QuadPart), whence);
  if (position < 0) {
    SetLastError(Win32ErrorFromErrno(errno));
    return FALSE;
  }
  if (newFilePointer != nullptr) newFilePointer->QuadPart = position;
  return TRUE;
}

BOOL WriteFile(HANDLE hFile, const void* buffer, DWORD numberOfBytesToWrite, DWORD* numberOfBytesWritten,
               void* overlapped) {
  // Cleared first, so the failures below that write nothing report 0.
  if (numberOfBytesWritten != nullptr) *numberOfBytesWritten = 0;
  const int fd = DescriptorOf(hFile);
  if (fd < 0) return FALSE;
  if (overlapped != nullptr || (buffer == nullptr && numberOfBytesToWrite != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  DWORD done = 0;
  // write may accept only part of the data. If 4 of 10 bytes go through, the next round offers the
  // remaining 6 from offset 4. A request for 0 bytes skips the loop and succeeds, even with a null
  // buffer.
  while (done < numberOfBytesToWrite) {
    const ssize_t written = ::write(fd, bytes + done, numberOfBytesToWrite - done);
    if (written < 0 && errno == EINTR) continue;
    // A return of 0 counts as a full disk; retrying it could loop forever.
    if (written <= 0) {
      SetLastError(written < 0 ? Win32ErrorFromErrno(errno) : ERROR_DISK_FULL);
      // Bytes written before the error stay in the file, so the caller is told how many there
      // were.
      if (numberOfBytesWritten != nullptr) *numberOfBytesWritten = done;
      return FALSE;
    }
    done += static_cast<DWORD>(written);
  }
  if (numberOfBytesWritten != nullptr) *numberOfBytesWritten = done;
  return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR pathName, const void* /*securityAttributes*/) {
  try {
    std::string path;
    if (!NarrowPath(pathName, &path)) return FALSE;
    // Makes only the last folder of the path; its parent must exist. The process umask can narrow
    // the mode further.
    if (::mkdir(path.c_str(), 0700) != 0) {
      SetLastError(Win32ErrorFromErrno(errno));
      return FALSE;
    }
    return TRUE;
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}

DWORD GetFileAttributesW(LPCWSTR fileName) {
  try {
    std::string path;
    if (!NarrowPath(fileName, &path)) return INVALID_FILE_ATTRIBUTES;
    struct stat status {};
    // lstat looks at the link itself, so even a link whose target is gone counts as present.
    if (::lstat(path.c_str(), &status) != 0) {
      SetLastError(Win32ErrorFromErrno(errno));
      return INVALID_FILE_ATTRIBUTES;
    }
    // Whatever is not a directory reads as normal, devices and sockets included.
    return S_ISDIR(status.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_FILE_ATTRIBUTES;
  }
}
