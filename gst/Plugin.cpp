// The plugin: one element, tmvdeinterlace.
#include <gst/gst.h>

#include "TmvDeinterlace.h"

namespace {

// GST_RANK_NONE keeps autoplugging from choosing the element, so a pipeline has to name it.
gboolean PluginInit(GstPlugin* plugin) {
  return gst_element_register(plugin, "tmvdeinterlace", GST_RANK_NONE, GST_TYPE_TMV_DEINTERLACE);
}

}  // namespace

// GST_PLUGIN_DEFINE expands to code that uses PACKAGE, so this must come first.
#define PACKAGE "tmvdeinterlace"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, tmvdeinterlace,
                  "Deinterlacing with segment schedules, patterns, a region of interest, a protected area, "
                  "combing detection and double rate",
                  PluginInit, "2.0", "unknown", "TMVDeitr2", "TMVDeitr2")
