// The element's tests run against the plugin as built, found through GStreamer's own search
// path, with a plugin registry of their own and no system plugins.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "GstTestSupport.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  gsttest::CTempDir registry;
  ::setenv("GST_REGISTRY_1_0", (registry.Path() / "registry.bin").c_str(), 1);
  ::setenv("GST_PLUGIN_SYSTEM_PATH_1_0", "", 1);
  ::setenv("GST_PLUGIN_PATH_1_0", GST_PLUGIN_DIR, 1);
  // Scanned in this process: a plugin built with sanitizers cannot load into the separate,
  // uninstrumented scanner.
  ::setenv("GST_REGISTRY_FORK", "no", 1);
  gst_init(nullptr, nullptr);
  const int result = RUN_ALL_TESTS();
  gst_deinit();
  return result;
}
