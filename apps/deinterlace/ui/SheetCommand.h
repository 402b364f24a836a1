#pragma once
// deinterlace ui: the filter's property frame in a browser beside a preview of the input
// through the filter, as it is set.
#include "Runner.h"

// Makes the filter, connects it to the input and applies the words, then serves the frame
// until OK (0), Cancel (1) or a stop (130, 143). open: opens the address through the shell.
// Throws HostError before any port is opened when the input or a word fails.
int RunSheet(const RunPlan& plan, bool open);
