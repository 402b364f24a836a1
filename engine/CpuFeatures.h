#pragma once
// What the CPU offers the engine's kernels, found once per process. Shipped builds target
// the baseline instruction set; the wider paths are compiled per function and chosen here.
#include <cstdint>

enum CpuFeature : uint32_t {
  kCpuSse2 = 1u << 0,
  kCpuPopcnt = 1u << 1,
  kCpuAvx2 = 1u << 2,  // with the operating system saving the 256-bit registers
  // The 512-bit extensions the byte kernels use (foundation, byte/word, 256-bit forms, byte
  // permutes, byte dot products), with the operating system saving their registers.
  kCpuAvx512 = 1u << 3,
};

// The features of this CPU (0 off x86), detected on the first call and kept.
uint32_t DetectedCpuFeatures();

// The detected features less those outside `mask`, in the manner of a feature mask given to
// a kernel-table build (tests and benchmarks force a path with it). Never more than the CPU has.
inline uint32_t MaskCpuFeatures(uint32_t mask) { return DetectedCpuFeatures() & mask; }
