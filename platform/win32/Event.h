#pragma once
// Waitable events behind HANDLE, with the platform's calls and results: manual-
// and auto-reset events, waits on one or several of them with a timeout.
// Waits block on condition variables; nothing spins.
#include "platform/com/RuntimeApi.h"
#include "platform/com/Types.h"
#include "platform/win32/Handle.h"

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0x00000000u;
constexpr DWORD WAIT_TIMEOUT = 0x00000102u;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// A new unnamed event; null (GetLastError tells why) when it cannot be made.
TMV_RUNTIME_API HANDLE CreateEvent(BOOL manualReset, BOOL initialState);
// The platform's four-argument form. Security attributes are ignored; named
// events do not exist here, so a name fails with ERROR_NOT_SUPPORTED.
TMV_RUNTIME_API HANDLE CreateEvent(const void* securityAttributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
TMV_RUNTIME_API HANDLE CreateEventW(const void* securityAttributes, BOOL manualReset, BOOL initialState, LPCWSTR name);

// Signal: a manual-reset event stays signalled and releases every waiter; an
// auto-reset event releases one waiter (or the next one to wait) and resets.
TMV_RUNTIME_API BOOL SetEvent(HANDLE hEvent);
TMV_RUNTIME_API BOOL ResetEvent(HANDLE hEvent);
// CloseHandle and DuplicateHandle (platform/win32/Handle.h) serve events too: an event
// lives on while other handles or waits still refer to it.

// WAIT_OBJECT_0 when signalled (an auto-reset event is consumed), WAIT_TIMEOUT
// after ms milliseconds (INFINITE: never), WAIT_FAILED for a bad handle.
TMV_RUNTIME_API DWORD WaitForSingleObject(HANDLE hHandle, DWORD ms);
// Waits until any one of the events is signalled: WAIT_OBJECT_0 + the lowest
// index of a signalled one (only that one is consumed). waitAll must be FALSE
// (else WAIT_FAILED with ERROR_NOT_SUPPORTED); count 1..MAXIMUM_WAIT_OBJECTS.
TMV_RUNTIME_API DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms);
