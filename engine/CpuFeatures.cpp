#include "engine/CpuFeatures.h"

namespace {

uint32_t Detect() {
  uint32_t features = 0;
#if defined(__x86_64__) || defined(__i386__)
  // The checks may run before the runtime's own constructors; initialise the model first.
  // The AVX2 check includes the operating system's support for the wide registers.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("sse2")) features |= kCpuSse2;
  if (__builtin_cpu_supports("popcnt")) features |= kCpuPopcnt;
  if (__builtin_cpu_supports("avx2")) features |= kCpuAvx2;
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
      __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vnni")) {
    features |= kCpuAvx512;
  }
#endif
  return features;
}

}  // namespace

uint32_t DetectedCpuFeatures() {
  static const uint32_t features = Detect();
  return features;
}
