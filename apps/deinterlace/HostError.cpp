#include "HostError.h"

#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/error.h>
}

#include "platform/com/Dispatch.h"

std::string ResultText(HRESULT hr) {
  struct Name {
    HRESULT hr;
    const char* text;
  };
  static const Name kNames[] = {
      {S_OK, "S_OK"},
      {S_FALSE, "S_FALSE"},
      {E_NOTIMPL, "E_NOTIMPL (not implemented)"},
      {E_NOINTERFACE, "E_NOINTERFACE (interface not supported)"},
      {E_POINTER, "E_POINTER (null pointer)"},
      {E_ABORT, "E_ABORT"},
      {E_FAIL, "E_FAIL (unspecified failure)"},
      {E_UNEXPECTED, "E_UNEXPECTED"},
      {E_OUTOFMEMORY, "E_OUTOFMEMORY (out of memory)"},
      {E_INVALIDARG, "E_INVALIDARG (invalid argument)"},
      {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE"},
      {VFW_E_TYPE_NOT_ACCEPTED, "VFW_E_TYPE_NOT_ACCEPTED (media type not accepted)"},
      {VFW_E_INVALIDMEDIATYPE, "VFW_E_INVALIDMEDIATYPE"},
      {VFW_E_NOT_CONNECTED, "VFW_E_NOT_CONNECTED"},
      {VFW_E_WRONG_STATE, "VFW_E_WRONG_STATE (wrong state for the operation)"},
      {VFW_E_NO_ACCEPTABLE_TYPES, "VFW_E_NO_ACCEPTABLE_TYPES"},
      {VFW_E_CANNOT_CONNECT, "VFW_E_CANNOT_CONNECT"},
      {VFW_E_NOT_STOPPED, "VFW_E_NOT_STOPPED"},
      {VFW_E_RUNTIME_ERROR, "VFW_E_RUNTIME_ERROR"},
      {VFW_E_BUFFER_OVERFLOW, "VFW_E_BUFFER_OVERFLOW"},
      {DISP_E_UNKNOWNNAME, "DISP_E_UNKNOWNNAME (no such name)"},
      {DISP_E_MEMBERNOTFOUND, "DISP_E_MEMBERNOTFOUND (not a property or method of that kind)"},
      {DISP_E_TYPEMISMATCH, "DISP_E_TYPEMISMATCH (value of the wrong type)"},
      {DISP_E_OVERFLOW, "DISP_E_OVERFLOW (value out of range for its type)"},
      {DISP_E_BADPARAMCOUNT, "DISP_E_BADPARAMCOUNT (wrong number of arguments)"},
      {DISP_E_PARAMNOTOPTIONAL, "DISP_E_PARAMNOTOPTIONAL (missing argument)"},
      {DISP_E_EXCEPTION, "DISP_E_EXCEPTION"},
  };
  for (const Name& n : kNames)
    if (n.hr == hr) return n.text;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(hr));
  return buffer;
}

std::string ErrnoText(int error) { return std::strerror(error); }

std::string AvErrorText(int error) {
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, buffer, sizeof buffer);
  return buffer;
}
