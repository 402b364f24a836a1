#pragma once
// Benchmark cases measured against a memcpy of the same bytes between the same two
// buffers: the physical limit of one read and one write of every byte. The program
// prints "ratio-to-memcpy <case> <memcpy time / case time>" for each case at the end.
#include <cstddef>
#include <functional>
#include <string>

// Registers "memcpy/<name>" (copying `bytes` from src to dst) and "<name>" (running `run`).
void AddRatioCase(const std::string& name, const void* src, void* dst, size_t bytes, std::function<void()> run);

// Asks for one more line at the end, "ratio-to-<kind> <name> <baseline time / measured
// time>", of two benchmarks registered by name: below 1.0, the measured one takes longer.
void AddRatioLine(const std::string& kind, const std::string& name, const std::string& baseline,
                  const std::string& measured);
