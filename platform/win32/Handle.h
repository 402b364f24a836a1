#pragma once
// Kernel-object handles: one table per process, shared by every kind of object behind a
// HANDLE (events, named mappings, files, timer queues and their timers), so that one
// CloseHandle and one DuplicateHandle serve them all and a stale or invented handle is
// detected instead of dereferenced.
#include "platform/com/RuntimeApi.h"
#include "platform/com/Types.h"

// Thread error codes reported through GetLastError.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_LOCK_VIOLATION = 33;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_BUSY = 170;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_ENVVAR_NOT_FOUND = 203;
constexpr DWORD ERROR_IO_PENDING = 997;
constexpr DWORD ERROR_CANT_ACCESS_FILE = 1920;
constexpr DWORD ERROR_CANT_RESOLVE_FILENAME = 1921;

// The calling thread's last error code.
TMV_RUNTIME_API DWORD GetLastError();
TMV_RUNTIME_API void SetLastError(DWORD error);
// GetLastError as an HRESULT (E_FAIL when no error was recorded).
TMV_RUNTIME_API HRESULT HResultFromLastError();

// The "no handle" value of the calls that return -1 rather than null on failure (files),
// and the page-file backing of CreateFileMappingW.
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// Closes one handle to an event, a mapping or a file; the object lives on while other
// handles (duplicates), views or waits still refer to it. Timer queues and timers are
// deleted by their own calls, not closed.
TMV_RUNTIME_API BOOL CloseHandle(HANDLE hObject);
// A second handle to the same object, closed separately.
TMV_RUNTIME_API BOOL DuplicateHandle(HANDLE hSource, HANDLE* phTarget);
