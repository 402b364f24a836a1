#pragma once
// Timer queues: each queue runs its timers' callbacks on one thread of its own, one
// callback at a time. Deleting a timer can wait for its running callback; deleting the
// queue cancels its timers and joins the thread, so no callback runs once it returns.
#include "platform/com/RuntimeApi.h"
#include "platform/com/Types.h"
#include "platform/win32/Handle.h"

using BOOLEAN = unsigned char;
using WAITORTIMERCALLBACK = void (*)(void* parameter, BOOLEAN timerOrWaitFired);

constexpr ULONG WT_EXECUTEDEFAULT = 0x00000000;

// A new queue; its thread starts with its first timer. Null when it cannot be made.
TMV_RUNTIME_API HANDLE CreateTimerQueue();
// A timer first due after dueTime ms, then every period ms (0: once). The queue must be a
// queue handle (the process default queue is not offered).
TMV_RUNTIME_API BOOL CreateTimerQueueTimer(HANDLE* phNewTimer, HANDLE timerQueue, WAITORTIMERCALLBACK callback,
                                           void* parameter, DWORD dueTime, DWORD period, ULONG flags);
// Cancels the timer. completionEvent INVALID_HANDLE_VALUE: waits for a running callback
// (refused with ERROR_BUSY from inside that callback); null: does not wait, and a running
// callback gives FALSE with ERROR_IO_PENDING; an event: signalled once no callback runs.
TMV_RUNTIME_API BOOL DeleteTimerQueueTimer(HANDLE timerQueue, HANDLE timer, HANDLE completionEvent);
// Cancels every timer of the queue and joins its thread whatever completionEvent is
// (an event is signalled afterwards). Refused with ERROR_BUSY from one of its callbacks.
TMV_RUNTIME_API BOOL DeleteTimerQueueEx(HANDLE timerQueue, HANDLE completionEvent);
