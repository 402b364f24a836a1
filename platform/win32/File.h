#pragma once
// Files behind HANDLE, as much of them as appending to a log needs. Opening never follows
// a symbolic link, never blocks and admits regular files only; a handle opened for writing
// without FILE_SHARE_WRITE holds an exclusive advisory lock (flock) for its lifetime, so a
// second such open fails with ERROR_SHARING_VIOLATION while the first is open.
#include "platform/com/RuntimeApi.h"
#include "platform/com/Types.h"
#include "platform/win32/FileApi.h"
#include "platform/win32/Handle.h"

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x00000001u;
constexpr DWORD FILE_SHARE_WRITE = 0x00000002u;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;

// OPEN_ALWAYS creates a missing file with mode 0600 (GetLastError is then ERROR_SUCCESS,
// else ERROR_ALREADY_EXISTS). INVALID_HANDLE_VALUE on failure, with GetLastError:
// ERROR_ACCESS_DENIED (no permission, or the path is a directory), ERROR_PATH_NOT_FOUND
// (a folder on the way is missing), ERROR_CANT_RESOLVE_FILENAME (a symbolic link),
// ERROR_CANT_ACCESS_FILE (not a regular file: FIFO, device, socket),
// ERROR_SHARING_VIOLATION (locked by another writer).
TMV_RUNTIME_API HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                                   const void* securityAttributes, DWORD creationDisposition, DWORD flagsAndAttributes,
                                   HANDLE templateFile);
TMV_RUNTIME_API BOOL GetFileSizeEx(HANDLE hFile, LARGE_INTEGER* fileSize);
TMV_RUNTIME_API BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER distanceToMove, LARGE_INTEGER* newFilePointer,
                                      DWORD moveMethod);
// Writes all the bytes unless an error stops it; *written tells how many were.
TMV_RUNTIME_API BOOL WriteFile(HANDLE hFile, const void* buffer, DWORD numberOfBytesToWrite,
                               DWORD* numberOfBytesWritten, void* overlapped);
// A new directory, mode 0700; ERROR_ALREADY_EXISTS when the path exists.
TMV_RUNTIME_API BOOL CreateDirectoryW(LPCWSTR pathName, const void* securityAttributes);
// FILE_ATTRIBUTE_DIRECTORY or FILE_ATTRIBUTE_NORMAL for what is at the path (a symbolic link
// is not followed and reads as NORMAL); INVALID_FILE_ATTRIBUTES when nothing is.
TMV_RUNTIME_API DWORD GetFileAttributesW(LPCWSTR fileName);
