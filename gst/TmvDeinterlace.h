#pragma once
// tmvdeinterlace: the deinterlace engine as a GStreamer element. A second host of the same
// engine beside the media-graph filter: frames are numbered from their time stamps, the
// schedule, the combing detector and the deinterlacer decide and process exactly as there.
#include <gst/base/gstbasetransform.h>
#include <gst/gst.h>

G_BEGIN_DECLS

#define GST_TYPE_TMV_DEINTERLACE (gst_tmv_deinterlace_get_type())
G_DECLARE_FINAL_TYPE(GstTmvDeinterlace, gst_tmv_deinterlace, GST, TMV_DEINTERLACE, GstBaseTransform)

G_END_DECLS
