#pragma once
// The library's side of Cancel.h: every call goes to the table of host services that the
// executable passed to the entry function, so that the library resolves nothing from it.
#include "MediaLibrary.h"

// Kept for the life of the library; set before the entry function hands out its table, so
// before any of Cancel.h's calls can be made.
void SetMediaHost(const MediaHostServices* host);

// The host's slice threads for a conversion's rows: fn(first, count) on bands of [0, rows)
// (rowBytes a row), returning when all are done.
void RunRowBandsOn(int rows, size_t rowBytes, void* context, void (*band)(void* context, int first, int count));
template <typename Fn>
void RunRowBands(int rows, size_t rowBytes, Fn& fn) {
  RunRowBandsOn(rows, rowBytes, &fn,
                [](void* context, int first, int count) { (*static_cast<Fn*>(context))(first, count); });
}
