#pragma once
// Tests and benchmarks only: every path the kernel table can be built with, and the way
// to run the detector and the deinterlacer on a given table instead of the process one.
#include <cstdint>
#include <vector>

#include "engine/CombingDetector.h"
#include "engine/CombingMeasure.h"
#include "engine/CpuFeatures.h"
#include "engine/FrameDeinterlacer.h"
#include "engine/KernelTable.h"

struct KernelPath {
  const char* Name;
  uint32_t Features;  // the feature mask the table is built for
};

// From the narrowest to the widest; each names the features its widest kernels need.
inline const std::vector<KernelPath>& KernelPaths() {
  static const std::vector<KernelPath> paths = {{"scalar", 0},
                                                {"sse2", kCpuSse2},
                                                {"avx2", kCpuSse2 | kCpuPopcnt | kCpuAvx2},
                                                {"avx512", kCpuSse2 | kCpuPopcnt | kCpuAvx2 | kCpuAvx512}};
  return paths;
}

// True when this CPU has every feature of the path, so its table really runs it.
inline bool CpuHasPath(const KernelPath& path) { return MaskCpuFeatures(path.Features) == path.Features; }

struct KernelTableTestAccess {
  // The table must outlive the object's use of it.
  static void Use(CFrameDeinterlacer& deinterlacer, const KernelTable& table) { deinterlacer.m_pKernels = &table; }
  static void Use(CCombingDetector& detector, const KernelTable& table) { detector.m_pKernels = &table; }
  static const uint8_t* ProtectedAreaBackup(const CFrameDeinterlacer& deinterlacer) {
    return deinterlacer.m_pProtectedAreaBackup.get();
  }
};
