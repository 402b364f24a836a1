#pragma once
// Page-file-backed mappings: blocks of zeroed memory, optionally named. A name is one
// process-wide table entry, so every module of the process that creates or opens the same
// name maps the same block; nothing is shared with other processes. A block is freed when
// its last handle is closed and its last view unmapped.
#include <cstddef>

#include "platform/com/RuntimeApi.h"
#include "platform/com/Types.h"
#include "platform/win32/Handle.h"

constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD PAGE_READWRITE = 0x04;
constexpr DWORD FILE_MAP_WRITE = 0x0002;
constexpr DWORD FILE_MAP_READ = 0x0004;
constexpr DWORD FILE_MAP_ALL_ACCESS = 0x000F001F;

// hFile must be INVALID_HANDLE_VALUE (page-file backed; mapping files is not offered). A
// name that exists gives a new handle to that block and ERROR_ALREADY_EXISTS through
// GetLastError (its size stays); else GetLastError is ERROR_SUCCESS. Null on failure.
TMV_RUNTIME_API HANDLE CreateFileMappingW(HANDLE hFile, const void* securityAttributes, DWORD protect,
                                          DWORD maximumSizeHigh, DWORD maximumSizeLow, LPCWSTR name);
// A new handle to an existing named block; null with ERROR_FILE_NOT_FOUND when none.
TMV_RUNTIME_API HANDLE OpenFileMappingW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
// The block's memory (aligned for any scalar); the offset must be 0 and the byte count at
// most the block's size (0: all of it). Null on failure.
TMV_RUNTIME_API void* MapViewOfFile(HANDLE hMapping, DWORD desiredAccess, DWORD fileOffsetHigh, DWORD fileOffsetLow,
                                    size_t numberOfBytesToMap);
TMV_RUNTIME_API BOOL UnmapViewOfFile(const void* baseAddress);

// How many named blocks the process holds (for diagnostics and tests).
TMV_RUNTIME_API size_t NamedMappingCount();
