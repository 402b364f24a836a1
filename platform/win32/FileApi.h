#pragma once
// File functions of the platform (attributes, directories, the module's own file) and the two
// safe primitives every settings file goes through: a bounded reader of regular files and an
// atomic writer. All of them report failures as thread error codes (GetLastError).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/HResult.h"
#include "platform/com/RuntimeApi.h"
#include "platform/com/Types.h"
#include "platform/win32/WinError.h"

constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_DEVICE = 0x40;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

// The thread error code for an errno value, from one table shared by every platform function.
TMV_RUNTIME_API DWORD Win32ErrorFromErrno(int error);
// The same code as an HRESULT (HRESULT_FROM_WIN32 of it).
TMV_RUNTIME_API HRESULT HResultFromErrno(int error);

// Attributes of the object at path (links followed); INVALID_FILE_ATTRIBUTES when it is missing.
TMV_RUNTIME_API DWORD GetFileAttributesA(const char* path);
// Creates one directory (mode 0777 before the umask). ERROR_ALREADY_EXISTS when something is
// already there, ERROR_PATH_NOT_FOUND when a parent folder is missing. The security attributes
// are not used.
TMV_RUNTIME_API BOOL CreateDirectoryA(const char* path, void* securityAttributes);
// Removes an empty directory; one that holds anything stays, and the call fails.
TMV_RUNTIME_API BOOL RemoveDirectoryA(const char* path);

// The resolved real path of a module's file. A module is the load address of its image, as
// dladdr reports it (dli_fbase); a null module is the executable. Returns the
// characters copied without the terminating zero. A short buffer receives the path cut to
// size - 1 characters, zero-terminated, with ERROR_INSUFFICIENT_BUFFER, and size is returned.
// An unknown module gives 0 and ERROR_MOD_NOT_FOUND.
TMV_RUNTIME_API DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size);
// The instance of the module that holds the given address. A module calls this from a
// constructor function with one of its own addresses and keeps the result, as it would keep
// the instance handed to it when the process attaches it. Null when no module holds it.
TMV_RUNTIME_API HMODULE RecordModuleInstance(const void* addressInModule);

struct AtomicWriteOptions {
  // Fail with ERROR_ALREADY_EXISTS rather than replace an existing file.
  bool noReplace = false;
};

// Replaces the file at path with bytes so that a reader sees the old or the new file, never a
// mixture: a random-named temporary beside the resolved target (symbolic links are written
// through; see CreateTemporaryBeside), opened exclusively and without following links, with
// the existing file's mode, flushed to disk, then renamed onto the target. On any failure the temporary is removed and
// the old file is left as it was. A file without owner write permission is read-only and gives
// ERROR_ACCESS_DENIED. Returns ERROR_SUCCESS or the failure, also set as last error.
TMV_RUNTIME_API DWORD WriteFileAtomic(const char* path, std::string_view bytes, const AtomicWriteOptions& options = {});

// The steps of a safe write, shared by WriteFileAtomic and every other writer of user files.
// Each returns a thread error code (also set as last error) and reports the errno behind it.

// Where resolving a write target stopped.
enum class WriteTargetStep { None, Name, Folder, Entry, Link, Loop };
struct WriteTargetFailure {
  WriteTargetStep step = WriteTargetStep::None;
  int error = 0;       // errno of the failed step
  std::string folder;  // the folder that could not be used (step Folder)
};
// The file a write to path must replace once its symbolic links are followed: the real path of
// its folder plus the final component, followed again while that is a link; a dangling link
// gives the path it points at. The links of /proc name open files, not paths, and are kept as
// they are. A name that is no file (empty, "." or "..") gives ERROR_ACCESS_DENIED, a missing
// folder ERROR_PATH_NOT_FOUND, too many links ERROR_CANT_RESOLVE_FILENAME, a null path
// ERROR_INVALID_PARAMETER; failure, when given, tells the step and its errno.
TMV_RUNTIME_API DWORD ResolveWriteTarget(const char* path, std::string& target, WriteTargetFailure* failure = nullptr);
// Creates a random-named temporary beside target (".NAME.<12 hex digits>.tmp"), exclusively
// and never through a link (O_CREAT | O_EXCL | O_NOFOLLOW), with the given mode before the
// umask. Returns its descriptor (close-on-exec) and sets tempPath, or -1 with the last error
// and errno set; ERROR_ALREADY_EXISTS when no free name was found. The temporary is locked
// (flock) while that descriptor is open: keep it open until CommitTemporary. Temporaries of
// that name that a killed write left (regular files of this user that nobody holds locked)
// are removed first.
TMV_RUNTIME_API int CreateTemporaryBeside(const std::string& target, unsigned mode, std::string& tempPath);
// Gives a finished, synced and closed temporary the target's name, then syncs the folder. With
// noReplace an existing target is left alone and gives ERROR_ALREADY_EXISTS (a file system
// without the no-replace rename uses a hard link, just as exclusive); else it is replaced
// atomically. On failure errno holds the cause and the temporary is still there.
TMV_RUNTIME_API DWORD CommitTemporary(const std::string& tempPath, const std::string& target, bool noReplace);

// Reads a whole regular file of at most cap bytes into bytes. Never blocks on a FIFO or device:
// anything but a regular file gives ERROR_ACCESS_DENIED, a larger file ERROR_FILE_TOO_LARGE
// after reading at most cap + 1 bytes. Returns ERROR_SUCCESS or the failure, also set as last
// error; bytes is emptied on failure.
TMV_RUNTIME_API DWORD ReadRegularFile(const char* path, size_t cap, std::string& bytes);

// Test seams of the atomic writer, for the calling thread only.
enum class AtomicWriteFault { None, Write, Sync, Rename, NoReplaceRenameUnsupported };
// Makes the next WriteFileAtomic on this thread fail at the given step, with the code that
// step's real failure would give (a full disk, an I/O error, access denied); one-shot. The
// last one fails nothing: it makes the no-replace rename answer as on a file system without
// it, so the write takes the other way.
TMV_RUNTIME_API void SetAtomicWriteFaultForTesting(AtomicWriteFault fault);
// Replaces the random source of temporary names on this thread with a fixed seed (0 restores
// the random source), and lists every temporary path a write to path may then try, in order.
TMV_RUNTIME_API void SetAtomicWriteSeedForTesting(uint64_t seed);
TMV_RUNTIME_API std::vector<std::string> AtomicWriteCandidatesForTesting(const char* path, uint64_t seed);
