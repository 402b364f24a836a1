#pragma once
// Kernel-object handles: one table per process, shared by every kind of object behind a
// HANDLE (events, named mappings, files, timer queues and their timers), so that one
// CloseHandle and one DuplicateHandle serve them all and a stale or invented handle is
// detected instead of dereferenced.
#include "platform/com/RuntimeApi.h"
#include "platform/com/Types.h"
#include "platform/win32/WinError.h"

// The "no handle" value of the calls that return -1 rather than null on failure (files),
// and the page-file backing of CreateFileMappingW.
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// Closes one handle to an event, a mapping or a file; the object lives on while other
// handles (duplicates), views or waits still refer to it. Timer queues and timers are
// deleted by their own calls, not closed.
TMV_RUNTIME_API BOOL CloseHandle(HANDLE hObject);
// A second handle to the same object, closed separately.
TMV_RUNTIME_API BOOL DuplicateHandle(HANDLE hSource, HANDLE* phTarget);
