/*
 * Builds kernel tables for a feature set and holds the process-wide one.
 */
#include "engine/KernelTable.h"

#include "engine/CpuFeatures.h"

KernelTable BuildKernelTable(uint32_t features) {
  KernelTable table;
  // Masked first, because InitRowKernels picks paths from these bits alone.
  table.Features = MaskCpuFeatures(features);
  InitRowKernels(table, table.Features);
  InitCombingKernels(table, table.Features);
  InitAdaptiveKernels(table, table.Features);
  return table;
}

const KernelTable& ProcessKernelTable() {
  static const KernelTable table = BuildKernelTable(~0u);
  return table;
}
