#pragma once
// Readable text for result codes: the codes the filter and its graph meet, socket errors as
// result codes, and fallback texts for the rest. ResultCodeName (diagnostics/Trace.h) gives the
// same text only while tracing is on; these answer always, for a host's own messages.
#include <string>
#include <string_view>

#include "platform/com/HResult.h"

// The code's row text ("E_INVALIDARG", "NAME - description", "NAME = description") or a
// fallback: "Unknown Winsock error (N=0x...)", "TEVO Raster Error (-N)" or "0x%08X". Never null,
// not to be freed. A fallback lives in a per-thread area and stays valid until the same thread's
// next fallback of the same kind.
const char* ResultCodeText(HRESULT hr);

// The code's row text, or null when the code has no row (the fallback cases above).
const char* ResultCodeRow(HRESULT hr);

// The name part of the code's row (before " - " or " = "); empty when it has no row.
std::string_view ResultCodeRowName(HRESULT hr);

// The code's name, for a host's messages: its row's name, or else the platform's name of a
// code it defines (PlatformResultName); empty when neither knows it. Each code is named by
// one row, here or in platform/com/ResultCodes.inc.
std::string_view ResultName(HRESULT hr);

// A result code as a message names it: "NAME (0xXXXXXXXX)" when ResultName knows it, else the
// hex alone. The host's lines and the property pages' boxes both use this form.
std::string ResultText(HRESULT hr);
