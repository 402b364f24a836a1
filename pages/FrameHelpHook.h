#pragma once
// F1 anywhere in a property frame opens the filter's help: while a page is active, a record on
// the frame window (the page window's parent) makes the hook the frame's window procedure.
// The record keeps the topic, the page that attached it, and the frame's previous procedure
// and user data, which its removal restores. The pages' records are found by their frame
// window in a table of this module; a frame's user data is only ever compared as a value,
// never read through, whatever another program put there.
#include "platform/com/Types.h"
#include "platform/win32/WindowTypes.h"

// On the page window's parent; a frame that has a record keeps it (another page of it
// attached first). E_INVALIDARG without a parent, E_OUTOFMEMORY.
HRESULT AttachFrameHelpHook(HWND pageWindow, const char* topic);
// Takes the record of the page window's parent away again, restoring its procedure and user
// data. When another procedure was put on the frame after the hook, the hook stays in that
// chain, passing every message on, until the frame is destroyed.
void RemoveFrameHelpHook(HWND pageWindow);
// Whether the frame window has a record that answers F1.
bool FrameHasHelpHook(HWND frame);
