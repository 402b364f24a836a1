#pragma once
// A wait of a test for another thread or process to get somewhere, looking again and again:
// bounded, so that a fault that keeps it from getting there fails the test instead of
// hanging it.
#include <chrono>
#include <thread>

// True once done() holds; false when it still does not after `bound`.
template <typename Done>
bool SpinUntil(Done done, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}
