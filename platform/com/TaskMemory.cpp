#include "platform/com/TaskMemory.h"

#include <cstdlib>

// A zero-byte request still returns a unique block, as callers may test the result for null.
void* CoTaskMemAlloc(size_t bytes) { return std::malloc(bytes ? bytes : 1); }

void* CoTaskMemRealloc(void* block, size_t bytes) { return std::realloc(block, bytes ? bytes : 1); }

void CoTaskMemFree(void* block) { std::free(block); }
