#pragma once
// Changing the output format of a connected filter: every link downstream of one output
// pin is taken apart and rebuilt, the first with the new type, the rest as the filters
// agree, with the graph stopped for the work and running again afterwards.
#include "platform/dshow/Interfaces.h"

// The graph must answer IMediaControl (else E_NOINTERFACE). A graph not stopped within
// 1000 ms gives VFW_E_NOT_STOPPED (and may stay stopped); pOutputPin not connected gives
// VFW_E_NOT_CONNECTED, its owner unknown E_FAIL. Links are walked from pOutputPin's peer
// downstream through every connected output pin, at most 16384 of them; a link that
// cannot be rebuilt directly is left to the graph's own Connect, and one that cannot be
// rebuilt at all is not reported. S_OK otherwise.
HRESULT ReconnectDownstream(IGraphBuilder* pGraph, IPin* pOutputPin, const AM_MEDIA_TYPE* pmt);
