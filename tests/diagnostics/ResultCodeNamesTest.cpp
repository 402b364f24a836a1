// Result-code texts: every row by its key, the neighbours of every row, the ranges that have
// their own fallback texts, agreement with the platform's constants, per-thread fallback areas,
// and the trace-gated entry point.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "diagnostics/ResultCodeNames.h"
#include "diagnostics/Trace.h"
#include "platform/com/HResult.h"

namespace {

// A row whose description is ours rather than a fixed text: checked for its name, its
// separator and a non-empty description.
constexpr const char* kDescribed = nullptr;

// One expected row, shared by both tables below. The tables key their rows differently, so a test
// has to turn the key into the HRESULT it looks up: socket rows go through WinsockCode,
// result-code rows are cast as they are.
struct NameCase {
  // In kWinsockRows this is the bare decimal socket number, such as 10054; in kResultCodeRows it
  // is the full 32-bit code, unsigned so that codes with the top bit set can be written without a
  // cast.
  uint32_t key;
  // Must be exactly what ResultCodeRowName returns, including the parentheses and commas of a name
  // such as HRESULT_FROM_WIN32(ERROR_READ_FAULT).
  const char* name;
  // Either the complete expected text, name and separator included, or kDescribed, which makes
  // ExpectRow check the form of the text instead of its wording.
  const char* text;
};

// Socket error rows: number, name, and the whole text where it is known.
const NameCase kWinsockRows[] = {
    {10004, "WSAEINTR", "WSAEINTR = A blocking operation was interrupted by a call to WSACancelBlockingCall"},
    {10009, "WSAEBADF", kDescribed},
    {10013, "WSAEACCES", kDescribed},
    {10014, "WSAEFAULT", kDescribed},
    {10022, "WSAEINVAL", kDescribed},
    {10024, "WSAEMFILE", kDescribed},
    {10035, "WSAEWOULDBLOCK", kDescribed},
    {10036, "WSAEINPROGRESS", kDescribed},
    {10037, "WSAEALREADY", kDescribed},
    {10038, "WSAENOTSOCK", kDescribed},
    {10039, "WSAEDESTADDRREQ", kDescribed},
    {10040, "WSAEMSGSIZE", kDescribed},
    {10041, "WSAEPROTOTYPE", kDescribed},
    {10042, "WSAENOPROTOOPT", kDescribed},
    {10043, "WSAEPROTONOSUPPORT", kDescribed},
    {10044, "WSAESOCKTNOSUPPORT", kDescribed},
    {10045, "WSAEOPNOTSUPP", kDescribed},
    {10046, "WSAEPFNOSUPPORT", kDescribed},
    {10047, "WSAEAFNOSUPPORT", kDescribed},
    {10048, "WSAEADDRINUSE", kDescribed},
    {10049, "WSAEADDRNOTAVAIL", kDescribed},
    {10050, "WSAENETDOWN", kDescribed},
    {10051, "WSAENETUNREACH", kDescribed},
    {10052, "WSAENETRESET", kDescribed},
    {10053, "WSAECONNABORTED", kDescribed},
    {10054, "WSAECONNRESET", kDescribed},
    {10055, "WSAENOBUFS", kDescribed},
    {10056, "WSAEISCONN", kDescribed},
    {10057, "WSAENOTCONN", kDescribed},
    {10058, "WSAESHUTDOWN", kDescribed},
    {10059, "WSAETOOMANYREFS", kDescribed},
    {10060, "WSAETIMEDOUT", kDescribed},
    {10061, "WSAECONNREFUSED",
     "WSAECONNREFUSED = No connection could be made because the target machine actively refused it"},
    {10062, "WSAELOOP", kDescribed},
    {10063, "WSAENAMETOOLONG", kDescribed},
    {10064, "WSAEHOSTDOWN", kDescribed},
    {10065, "WSAEHOSTUNREACH", kDescribed},
    {10066, "WSAENOTEMPTY", kDescribed},
    {10067, "WSAEPROCLIM", kDescribed},
    {10068, "WSAEUSERS", kDescribed},
    {10069, "WSAEDQUOT", kDescribed},
    {10070, "WSAESTALE", kDescribed},
    {10071, "WSAEREMOTE", kDescribed},
    {10091, "WSASYSNOTREADY", kDescribed},
    {10092, "WSAVERNOTSUPPORTED", kDescribed},
    {10093, "WSANOTINITIALISED", kDescribed},
    {10101, "WSAEDISCON", kDescribed},
    {10102, "WSAENOMORE", kDescribed},
    {10103, "WSAECANCELLED", kDescribed},
    {10104, "WSAEINVALIDPROCTABLE", kDescribed},
    {10105, "WSAEINVALIDPROVIDER", kDescribed},
    {10106, "WSAEPROVIDERFAILEDINIT", kDescribed},
    {10107, "WSASYSCALLFAILURE", kDescribed},
    {10108, "WSASERVICE_NOT_FOUND", kDescribed},
    {10109, "WSATYPE_NOT_FOUND", kDescribed},
    {10110, "WSA_E_NO_MORE", kDescribed},
    {10111, "WSA_E_CANCELLED", kDescribed},
    {10112, "WSAEREFUSED", kDescribed},
    {11001, "WSAHOST_NOT_FOUND", kDescribed},
    {11002, "WSATRY_AGAIN", kDescribed},
    {11003, "WSANO_RECOVERY", kDescribed},
    {11004, "WSANO_DATA", kDescribed},
    {11005, "WSA_QOS_RECEIVERS", kDescribed},
    {11006, "WSA_QOS_SENDERS", kDescribed},
    {11007, "WSA_QOS_NO_SENDERS", kDescribed},
    {11008, "WSA_QOS_NO_RECEIVERS", kDescribed},
    {11009, "WSA_QOS_REQUEST_CONFIRMED", kDescribed},
    {11010, "WSA_QOS_ADMISSION_FAILURE", kDescribed},
    {11011, "WSA_QOS_POLICY_FAILURE", kDescribed},
    {11012, "WSA_QOS_BAD_STYLE", kDescribed},
    {11013, "WSA_QOS_BAD_OBJECT", kDescribed},
    {11014, "WSA_QOS_TRAFFIC_CTRL_ERROR", kDescribed},
    {11015, "WSA_QOS_GENERIC_ERROR", kDescribed},
    {11016, "WSA_QOS_ESERVICETYPE", kDescribed},
    {11017, "WSA_QOS_EFLOWSPEC", kDescribed},
    {11018, "WSA_QOS_EPROVSPECBUF", kDescribed},
    {11019, "WSA_QOS_EFILTERSTYLE", kDescribed},
    {11020, "WSA_QOS_EFILTERTYPE", kDescribed},
    {11021, "WSA_QOS_EFILTERCOUNT", kDescribed},
    {11022, "WSA_QOS_EOBJLENGTH", kDescribed},
    {11023, "WSA_QOS_EFLOWCOUNT", kDescribed},
    {11024, "WSA_QOS_EUNKOWNPSOBJ", kDescribed},
    {11025, "WSA_QOS_EPOLICYOBJ", kDescribed},
    {11026, "WSA_QOS_EFLOWDESC", kDescribed},
    {11027, "WSA_QOS_EPSFLOWSPEC", kDescribed},
    {11028, "WSA_QOS_EPSFILTERSPEC", kDescribed},
    {11029, "WSA_QOS_ESDMODEOBJ", kDescribed},
    {11030, "WSA_QOS_ESHAPERATEOBJ", kDescribed},
    {11031, "WSA_QOS_RESERVED_PETYPE", kDescribed},
};

// Result code rows: code, name, and the whole text where it is known; a row that is the
// name alone has the name as its whole text.
const NameCase kResultCodeRows[] = {
    {0x00000000u, "S_OK", "S_OK"},
    {0x00000001u, "S_FALSE", "S_FALSE"},
    {0x00000002u, "S_RESYNC", "S_RESYNC"},
    {0x00000003u, "S_SEND_EOS", "S_SEND_EOS"},
    {0x00000004u, "S_EOS_SENT", "S_EOS_SENT"},
    {0x00000005u, "S_SIZECHANGED", "S_SIZECHANGED"},
    {0x00000006u, "S_FORWARD", "S_FORWARD"},
    {0x00000007u, "S_INCOMPLETESYNC", "S_INCOMPLETESYNC"},
    {0x00000009u, "S_EXCEPTION", "S_EXCEPTION"},
    {0x0000000Au, "S_CHANGEPINTYPE", "S_CHANGEPINTYPE"},
    {0x0000000Bu, "S_OFFSETADJUSTED", "S_OFFSETADJUSTED"},
    {0x000401E8u, "MK_S_ASYNCHRONOUS", kDescribed},
    {0x00040237u, "VFW_S_STATE_INTERMEDIATE", "VFW_S_STATE_INTERMEDIATE"},
    {0x00040268u, "VFW_S_CANT_CUE", "VFW_S_CANT_CUE"},
    {0x00050024u, "VXMM_S_DVR_WAITING", "VXMM_S_DVR_WAITING"},
    {0x00050048u, "VXMM_S_RESPONSE_PENDING", kDescribed},
    {0x00050055u, "VXMM_S_WRONG_STATE",
     "VXMM_S_WRONG_STATE - The change was successful, but will take effect the next time you run the graph"},
    {0x80004001u, "E_NOTIMPL", "E_NOTIMPL"},
    {0x80004002u, "E_NOINTERFACE", "E_NOINTERFACE"},
    {0x80004003u, "E_POINTER", "E_POINTER"},
    {0x80004004u, "E_ABORT", "E_ABORT"},
    {0x80004005u, "E_FAIL", "E_FAIL"},
    {0x8000FFFFu, "E_UNEXPECTED", "E_UNEXPECTED"},
    {0x8001011Fu, "RPC_E_TIMEOUT", "RPC_E_TIMEOUT"},
    {0x800401E3u, "MK_E_UNAVAILABLE", "MK_E_UNAVAILABLE"},
    {0x80040200u, "VFW_E_INVALIDMEDIATYPE", "VFW_E_INVALIDMEDIATYPE"},
    {0x80040207u, "VFW_E_NO_ACCEPTABLE_TYPES", "VFW_E_NO_ACCEPTABLE_TYPES"},
    {0x80040208u, "VFW_E_INVALID_DIRECTION", "VFW_E_INVALID_DIRECTION"},
    {0x8004020Du, "VFW_E_BUFFER_OVERFLOW", "VFW_E_BUFFER_OVERFLOW"},
    {0x80040210u, "VFW_E_BUFFERS_OUTSTANDING", "VFW_E_BUFFERS_OUTSTANDING"},
    {0x80040211u, "VFW_E_NOT_COMMITTED", "VFW_E_NOT_COMMITTED"},
    {0x80040223u, "VFW_E_STATE_CHANGED", "VFW_E_STATE_CHANGED"},
    {0x80040224u, "VFW_E_NOT_STOPPED", "VFW_E_NOT_STOPPED"},
    {0x80040227u, "VFW_E_WRONG_STATE", "VFW_E_WRONG_STATE"},
    {0x8004022Au, "VFW_E_TYPE_NOT_ACCEPTED", "VFW_E_TYPE_NOT_ACCEPTED"},
    {0x8004022Bu, "VFW_E_SAMPLE_REJECTED", "VFW_E_SAMPLE_REJECTED"},
    {0x8004022Cu, "VFW_E_SAMPLE_REJECTED_EOS", "VFW_E_SAMPLE_REJECTED_EOS"},
    {0x8004022Eu, "VFW_E_TIMEOUT", "VFW_E_TIMEOUT"},
    {0x80040248u, "VFW_E_INVALID_MEDIA_TYPE", "VFW_E_INVALID_MEDIA_TYPE"},
    {0x80050013u, "VXMM_E_INVALID_DATA", "VXMM_E_INVALID_DATA"},
    {0x80050014u, "VXMM_E_INVALID_HEADER", "VXMM_E_INVALID_HEADER"},
    {0x80050015u, "VXMM_E_DISABLED", "VXMM_E_DISABLED"},
    {0x80050016u, "VXMM_E_INVALID_VERSION", "VXMM_E_INVALID_VERSION"},
    {0x80050017u, "VXMM_E_STILLIMAGE_LOCKED", "VXMM_E_STILLIMAGE_LOCKED"},
    {0x80050020u, "VXMM_E_DVR_DISCARDED_DATA", kDescribed},
    {0x80050021u, "VXMM_E_DVR_NO_RECORDINGS", kDescribed},
    {0x80050022u, "VXMM_E_DVR_CORRUPT_STUB_FILE", kDescribed},
    {0x80050023u, "VXMM_E_DVR_STOPPED", kDescribed},
    {0x80050025u, "VXMM_E_DVR_CHANGING_ATTRIBUTES", kDescribed},
    {0x80050026u, "VXMM_E_DVR_SUSPENDED", kDescribed},
    {0x80050027u, "VXMM_E_DVR_RECORDINGINUSE", kDescribed},
    {0x80050030u, "VXMM_E_RTSP_PARSING_STREAM", kDescribed},
    {0x80050031u, "VXMM_E_RTSP_DESCRIBE_FAILED", kDescribed},
    {0x80050032u, "VXMM_E_RTSP_SETUP_FAILED", kDescribed},
    {0x80050033u, "VXMM_E_RTSP_PLAY_FAILED", kDescribed},
    {0x80050034u, "VXMM_E_RTSP_PAUSE_FAILED", kDescribed},
    {0x80050035u, "VXMM_E_RTSP_TEARDOWN_FAILED", kDescribed},
    {0x80050036u, "VXMM_E_RTSP_OPTIONS_FAILED", kDescribed},
    {0x80050037u, "VXMM_E_RTSP_UNAUTHORIZED", kDescribed},
    {0x80050038u, "VXMM_E_RTSP_RECONNECT", kDescribed},
    {0x80050039u, "VXMM_E_RTSP_URL_NOT_FOUND", kDescribed},
    {0x8005003Au, "VXMM_E_RTSP_BAD_MEDIATYPE",
     "VXMM_E_RTSP_BAD_MEDIATYPE - The RTSP server is unable of streaming this type of file. This error is generated by "
     "the server, not the TEVO filter."},
    {0x8005003Bu, "VXMM_E_BAD_MULTICAST_ADDRESS", kDescribed},
    {0x8005003Cu, "VXMM_E_BAD_URL_OPTION", kDescribed},
    {0x8005003Du, "VXMM_E_BAD_INTERLEAVE_OPTION", kDescribed},
    {0x8005003Eu, "VXMM_E_HTTP_GET_FAILED", kDescribed},
    {0x8005003Fu, "VXMM_E_SERVER_NOT_RESPONDING", kDescribed},
    {0x80050040u, "VXMM_E_ITEM_NOT_FOUND", kDescribed},
    {0x80050041u, "VXMM_E_TOO_MANY_CONNECTIONS", kDescribed},
    {0x80050042u, "VXMM_E_NO_MEDIA", kDescribed},
    {0x80050043u, "VXMM_E_BAD_COMMAND", kDescribed},
    {0x80050045u, "VXMM_E_FIELD_NOT_FOUND", kDescribed},
    {0x80050046u, "VXMM_E_SESSION_NOT_FOUND", kDescribed},
    {0x80050047u, "VXMM_E_OPTION_NOT_SUPPORTED", kDescribed},
    {0x80050049u, "VXMM_E_USER_EXISTS", kDescribed},
    {0x8005004Au, "VXMM_E_AUTHENTICATION_REQUIRED", kDescribed},
    {0x80050050u, "VXMM_E_CUDA_DEVICE_NOT_AVAILABLE", kDescribed},
    {0x80050051u, "VXMM_E_SSE4_NOT_AVAILABLE", kDescribed},
    {0x80050052u, "VXMM_E_ABORT_WAIT_RESET_SOURCE", kDescribed},
    {0x80050053u, "VXMM_E_ABORT_WAIT_STOP", kDescribed},
    {0x80050054u, "VXMM_E_NO_SAMPLE_RETRY", "VXMM_E_NO_SAMPLE_RETRY - Internal H264 decoder error"},
    {0x80050056u, "VXMM_E_CUDA_OLD_VERSION", kDescribed},
    {0x80050057u, "VXMM_E_CUDA_ERROR", kDescribed},
    {0x80050058u, "VXMM_E_CUDA_TOO_MANY_CONTEXTS", kDescribed},
    {0x80050059u, "VXMM_E_MAX_PINS_EXCEEDED", kDescribed},
    {0x8005005Au, "VXMM_E_CUDA_DEVICE_CRASHED", kDescribed},
    {0x8005005Bu, "VXMM_E_CUDA_NVCUVENC_MISSING", kDescribed},
    {0x8005005Cu, "VXMM_E_WMVCORE_MISSING", kDescribed},
    {0x8005005Du, "VXMM_E_MULTIPASS_NOT_SUPPORTED", kDescribed},
    {0x8005005Fu, "VXMM_E_DICOM_MPEG2_STREAM_INCOMPATIBLE", kDescribed},
    {0x80050060u, "VXMM_E_SCRAMBLED_CONTENT", kDescribed},
    {0x80050061u, "VXMM_E_TOO_MANY_CONVERSIONS", kDescribed},
    {0x80070002u, "HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)", "HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)"},
    {0x80070005u, "E_ACCESSDENIED", "E_ACCESSDENIED"},
    {0x80070006u, "E_HANDLE", "E_HANDLE"},
    {0x8007000Eu, "E_OUTOFMEMORY", "E_OUTOFMEMORY"},
    {0x8007001Du, "HRESULT_FROM_WIN32(ERROR_WRITE_FAULT)", "HRESULT_FROM_WIN32(ERROR_WRITE_FAULT)"},
    {0x8007001Eu, "HRESULT_FROM_WIN32(ERROR_READ_FAULT)", "HRESULT_FROM_WIN32(ERROR_READ_FAULT)"},
    {0x80070020u, "HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)", "HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)"},
    {0x80070026u, "HRESULT_FROM_WIN32(ERROR_HANDLE_EOF)", "HRESULT_FROM_WIN32(ERROR_HANDLE_EOF)"},
    {0x80070057u, "E_INVALIDARG", "E_INVALIDARG"},
    {0x800700B7u, "HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS)", "HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS)"},
    {0x800703E6u, "HRESULT_FROM_WIN32(ERROR_NOACCESS)", "HRESULT_FROM_WIN32(ERROR_NOACCESS)"},
    {0xC00D0029u, "NS_E_CONNECTION_FAILURE", kDescribed},
    {0xC00D002Bu, "NS_E_INVALID_REQUEST", kDescribed},
    {0xC00D002Fu, "NS_E_INVALID_DATA", kDescribed},
    {0xC00D003Cu, "NS_E_INVALID_STREAM", kDescribed},
    {0xC00D0807u, "ASF_E_BADMEDIATYPE", kDescribed},
    {0xC00D0BBEu, "NS_E_LICENSE_REQUIRED", kDescribed},
    {0xC00D151Bu, "NS_E_INVALID_PUSH_PUBLISHING_POINT", kDescribed},
    {0xC00D2767u, "NS_E_DRM_DEBUGGING_NOT_ALLOWED", kDescribed},
    {0xC00D2EE2u, "NS_E_INTERNAL_SERVER_ERROR", kDescribed},
    {0xC00D2EE6u, "NS_E_SERVER_UNAVAILABLE", kDescribed},
    {0xC00D2EE7u, "NS_E_REFUSED_BY_SERVER", kDescribed},
    {0xC00D2EE8u, "NS_E_INCOMPATIBLE_SERVER", kDescribed},
    {0xC00D2F0Bu, "NS_E_PUSH_CANNOTCONNECT", kDescribed},
    {0xC00D2F0Cu, "NS_E_INCOMPATIBLE_PUSH_SERVER", kDescribed},
    {0xC06D007Eu, "VcppException(ERROR_SEVERITY_ERROR, ERROR_MOD_NOT_FOUND)",
     "VcppException(ERROR_SEVERITY_ERROR, ERROR_MOD_NOT_FOUND) - One or more delay loaded modules are missing"},
    {0xC06D007Fu, "VcppException(ERROR_SEVERITY_ERROR, ERROR_PROC_NOT_FOUND)", kDescribed},
    {0xFEDCBA97u, "E_ABORTED_BY_THIS_FILTER", "E_ABORTED_BY_THIS_FILTER"},
    {0xFEDCBA98u, "E_ABORTED_BY_DOWNSTREAM_FILTER", "E_ABORTED_BY_DOWNSTREAM_FILTER"},
};

// The number goes into the low 16 bits under 0x80070000: 10054 is 0x2746, which gives 0x80072746.
// The OR is correct only for numbers below 0x10000; a larger one would change the upper half of
// the code.
HRESULT WinsockCode(uint32_t number) { return static_cast<HRESULT>(0x80070000u | number); }

// The expected text of a code that has neither a row nor a range of its own: "0x" and eight
// upper-case digits with leading zeros, so 0x00072714 keeps its three zeros. That is ten
// characters and a terminator, which fit the 16 bytes.
std::string Hex(uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
  return text;
}

// The expected fallback text of a socket number without a row. The number appears twice, in
// decimal and as eight hex digits: 10000 gives "Unknown Winsock error (10000=0x00002710)". The
// longest possible result is 45 characters, so the 64 bytes are enough for any 32-bit number.
std::string UnknownWinsock(uint32_t number) {
  char text[64];
  std::snprintf(text, sizeof text, "Unknown Winsock error (%u=0x%08X)", static_cast<unsigned>(number),
                static_cast<unsigned>(number));
  return text;
}

// Taking the table by reference to an array lets N be deduced, so a row added to a table is
// included without a count to maintain. The neighbour tests use the set to tell whether the code
// next to a row is itself a row.
template <size_t N>
std::set<uint32_t> Keys(const NameCase (&rows)[N]) {
  std::set<uint32_t> keys;
  for (const NameCase& row : rows) keys.insert(row.key);
  return keys;
}

// Checks one row through three lookups that have to agree: the text, the row's name and the row
// itself. The separator matters only for kDescribed rows, where it stands between name and
// description: " = " for socket rows and " - " for result-code rows. Rows with a known text have
// the separator inside that text already.
void ExpectRow(HRESULT hr, const NameCase& row, const char* separator) {
  SCOPED_TRACE(row.name);
  // Copied into a string first, so that the later comparisons do not depend on what the other
  // lookups do with the returned pointer.
  const std::string text = ResultCodeText(hr);
  EXPECT_EQ(ResultCodeRowName(hr), row.name);
  // An ASSERT, because the next line builds a string from this pointer and must not be reached
  // with null.
  ASSERT_NE(ResultCodeRow(hr), nullptr);
  // For a code with a row, the general lookup has to return the row's own text, not a fallback.
  EXPECT_EQ(std::string(ResultCodeRow(hr)), text);
  // This compares pointers, not characters: kDescribed is null, so any row with a real text goes
  // to the full comparison and is finished there.
  if (row.text != kDescribed) {
    EXPECT_EQ(text, row.text);
    return;
  }
  const std::string prefix = std::string(row.name) + separator;
  // Tests that the text starts with name and separator, for example "WSAEBADF = ". It stops the
  // check on failure because substr below throws if the text is shorter than the prefix.
  ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0) << text;
  const std::string description = text.substr(prefix.size());
  // The checks of the first and last character need at least one character, so an empty
  // description ends the check here.
  ASSERT_FALSE(description.empty());
  // The description must begin with an ASCII capital. The range is compared directly, so the
  // result does not depend on the locale.
  EXPECT_TRUE(description[0] >= 'A' && description[0] <= 'Z') << text;
  EXPECT_NE(description.back(), ' ') << text;
  // A description has to stay on one line; a line feed anywhere in it fails the row.
  EXPECT_EQ(description.find('\n'), std::string::npos) << text;
}

TEST(ResultCodeNames, EveryWinsockRowByItsNumber) {
  // The table holds bare numbers, so each is turned into a code first. ResultCodeText is given
  // HRESULTs here, not socket numbers.
  for (const NameCase& row : kWinsockRows) ExpectRow(WinsockCode(row.key), row, " = ");
}

TEST(ResultCodeNames, EveryResultCodeRowByItsCode) {
  // The keys are complete codes already, and the cast only changes the type from unsigned to
  // HRESULT.
  for (const NameCase& row : kResultCodeRows) ExpectRow(static_cast<HRESULT>(row.key), row, " - ");
}

// Shows that a lookup matches a row's exact number and not the nearest one. The neighbours run
// from 10003 to 11032, all within 10000 to 11999, so the expected result is the socket fallback
// text and not plain hex.
TEST(ResultCodeNames, NeighboursOfWinsockRowsFallBack) {
  const std::set<uint32_t> keys = Keys(kWinsockRows);
  for (const NameCase& row : kWinsockRows) {
    for (uint32_t number : {row.key - 1, row.key + 1}) {
      // Many rows are consecutive, so a neighbour is often a row too and is covered by the row
      // test. For 10038 both neighbours are rows and nothing is checked; for 10004 both 10003 and
      // 10005 are.
      if (keys.count(number)) continue;
      SCOPED_TRACE(number);
      EXPECT_EQ(std::string(ResultCodeText(WinsockCode(number))), UnknownWinsock(number));
      // A fallback text is not a row: ResultCodeRow gives null and ResultCodeRowName an empty
      // view, even though ResultCodeText has something to show.
      EXPECT_EQ(ResultCodeRow(WinsockCode(number)), nullptr);
      EXPECT_TRUE(ResultCodeRowName(WinsockCode(number)).empty());
    }
  }
}

TEST(ResultCodeNames, NeighboursOfResultCodeRowsFallBack) {
  const std::set<uint32_t> keys = Keys(kResultCodeRows);
  for (const NameCase& row : kResultCodeRows) {
    // The arithmetic is unsigned, so the row with key 0 gives 0xFFFFFFFF as its lower neighbour.
    // That code has no row, and its expected text is "0xFFFFFFFF".
    for (uint32_t code : {row.key - 1, row.key + 1}) {
      // Skips neighbours that are rows: 6 is next to 7, but 8 lies between two rows without being
      // one and is expected as "0x00000008".
      if (keys.count(code)) continue;
      // The hex form makes a failure easy to match to the table; the decimal value of such a code
      // would not.
      SCOPED_TRACE(Hex(code));
      // None of these neighbours falls in the socket or raster ranges.
      ASSERT_FALSE(code >= 0x80072710u && code <= 0x80072EDFu);
      // The expectation below is plain hex, which holds only outside the ranges with their own
      // fallback texts. If a row is added right beside such a range, these assertions stop the
      // test with the cause instead of a puzzling text mismatch.
      ASSERT_FALSE(code >= 0x8005F000u && code <= 0x8005FFFFu);
      EXPECT_EQ(std::string(ResultCodeText(static_cast<HRESULT>(code))), Hex(code));
      EXPECT_EQ(ResultCodeRow(static_cast<HRESULT>(code)), nullptr);
    }
  }
}

// Checks both ends of each range and the codes just outside them, where an off-by-one in a range
// check would show.
TEST(ResultCodeNames, RangesAndTheirEnds) {
  struct Case {
    uint32_t code;
    const char* text;
  };
  // Socket numbers 10000 and 11999 are 0x2710 and 0x2EDF, so the codes one below and one above
  // fall back to hex. In the raster range the low 12 bits are shown as a negative number:
  // 0x8005F001 gives -1 and 0x8005FFFF, with 0xFFF, gives -4095.
  const Case cases[] = {
      {0x80072710u, "Unknown Winsock error (10000=0x00002710)"},
      {0x80072EDFu, "Unknown Winsock error (11999=0x00002EDF)"},
      {0x8007270Fu, "0x8007270F"},
      {0x80072EE0u, "0x80072EE0"},
      // A socket error number in another facility is not a socket error.
      {0x80012714u, "0x80012714"},
      {0x00072714u, "0x00072714"},
      {0x8005F000u, "TEVO Raster Error (0)"},
      {0x8005F001u, "TEVO Raster Error (-1)"},
      {0x8005FFFFu, "TEVO Raster Error (-4095)"},
      {0x8005EFFFu, "0x8005EFFF"},
      {0x80060000u, "0x80060000"},
      {0x00050055u,
       "VXMM_S_WRONG_STATE - The change was successful, but will take effect the next time you run the graph"},
      {0x80040211u, "VFW_E_NOT_COMMITTED"},
      {0x12345678u, "0x12345678"},
      // Inside the socket error block's facility, below its range: found by the search.
      {0x80070057u, "E_INVALIDARG"},
      {0x00000000u, "S_OK"},
      {0xFFFFFFFFu, "0xFFFFFFFF"},
  };
  // The code is streamed in hex because the table has no separate case names; without it a failure
  // would show only the two texts.
  for (const Case& c : cases)
    EXPECT_EQ(std::string(ResultCodeText(static_cast<HRESULT>(c.code))), c.text) << Hex(c.code);
  // rfind with position 0 can match only at the start, so this is a prefix test. 0x2746 is 10054,
  // the number of WSAECONNRESET, and the description after the separator is left open.
  EXPECT_EQ(std::string(ResultCodeText(static_cast<HRESULT>(0x80072746u))).rfind("WSAECONNRESET = ", 0), 0u);
  // The raster range has a text of its own, yet that text is built from the code and does not come
  // from a row.
  EXPECT_EQ(ResultCodeRow(static_cast<HRESULT>(0x8005F001u)), nullptr);
  // The name ends where the description begins, not at the first space or comma: this one contains
  // both and has to come back whole.
  EXPECT_EQ(ResultCodeRowName(static_cast<HRESULT>(0xC06D007Eu)),
            "VcppException(ERROR_SEVERITY_ERROR, ERROR_MOD_NOT_FOUND)");
}

// A name that is both a row and a platform constant means one code: the two lists cannot
// disagree, in either direction.
TEST(ResultCodeNames, PlatformConstantsAgreeWithTheRows) {
  // One entry of the platform's list: the constant's spelling and the value the compiler gives it.
  struct Constant {
    const char* name;
    HRESULT value;
  };
  // The included list is expanded into array entries by the two macros. Each entry is the
  // constant's name as a string beside the constant itself; the list's own value argument is not
  // used, so what gets compared is the constant as the platform header defines it. A system
  // failure gets the spelling the rows use: ERROR_FILE_NOT_FOUND becomes
  // "HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)".
  const Constant constants[] = {
#define TMV_RESULT_CODE(name, value) {#name, name},
#define TMV_WIN32_RESULT_CODE(error, value) {"HRESULT_FROM_WIN32(" #error ")", HRESULT_FROM_WIN32_##error},
#include "platform/com/ResultCodes.inc"
#undef TMV_WIN32_RESULT_CODE
#undef TMV_RESULT_CODE
  };
  // Collects the constants that were also found as rows, so that the end of the test can tell
  // whether the comparison by name took place.
  std::set<std::string> matched;
  for (const Constant& constant : constants) {
    SCOPED_TRACE(constant.name);
    // First direction, from name to code: where a row has the constant's name, its key must be the
    // constant's value. A constant without such a row passes, as the two lists need not hold the
    // same codes.
    for (const NameCase& row : kResultCodeRows) {
      if (std::strcmp(row.name, constant.name) != 0) continue;
      EXPECT_EQ(static_cast<uint32_t>(constant.value), row.key);
      matched.insert(constant.name);
    }
    // Second direction, from code to name: where the constant's value has a row, that row must
    // carry the constant's name. This catches two names given to one code, which the comparison by
    // name cannot see.
    const std::string_view rowName = ResultCodeRowName(constant.value);
    if (!rowName.empty()) {
      EXPECT_EQ(rowName, constant.name);
    }
    // The platform's own lookup must find each constant by value and return its name. Two
    // constants with the same value would fail here, since one value can give back only one name.
    // The null check comes first because the comparison needs a string.
    ASSERT_NE(PlatformResultName(constant.value), nullptr);
    EXPECT_STREQ(PlatformResultName(constant.value), constant.name);
  }
  // Without this, a change in how either list spells its names could leave nothing matched, and
  // the loop above would pass without comparing a single value. These five must have been found in
  // both lists.
  for (const char* name : {"S_OK", "E_INVALIDARG", "E_UNEXPECTED", "VFW_E_NOT_COMMITTED", "VFW_S_CANT_CUE"})
    EXPECT_EQ(matched.count(name), 1u) << name;
}

// A host's name for a code comes from whichever list holds its one row: the names' rows
// (with or without a description), the platform's constants, its system failures; none for a
// code neither knows. Every name is in the form the other names use.
TEST(ResultCodeNames, ResultNameFindsEachCodeInItsOneRow) {
  // One code for each way a name can be found or be missing. 0x80072AF9 carries 11001 in its low
  // 16 bits, hence WSAHOST_NOT_FOUND. The raster code shows that a fallback text does not count as
  // a name.
  const struct {
    uint32_t code;
    const char* name;
  } cases[] = {
      {0x00000000u, "S_OK"},                                      // a row that refers to a constant
      {0x00050048u, "VXMM_S_RESPONSE_PENDING"},                   // a row with a description
      {0x80070002u, "HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)"},  // a system failure's row
      {0x80020003u, "DISP_E_MEMBERNOTFOUND"},                     // a constant without a row
      {0x80070070u, "HRESULT_FROM_WIN32(ERROR_DISK_FULL)"},       // a system failure's constant
      {0x80072AF9u, "WSAHOST_NOT_FOUND"},                         // a socket error
      {0x11111111u, ""},                                          // neither
      {0x8005F001u, ""},                                          // the raster block: a fallback text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ResultName(static_cast<HRESULT>(c.code)), c.name);
  }
}

// A message's text for a code: the name and the code in hex, or the hex alone for a code
// without a name, so a host's line and a page's box say the same.
TEST(ResultCodeNames, ResultTextIsTheNameAndTheCodeOrTheCodeAlone) {
  // Descriptions are left out even where a row has one; only name and code are joined. The raster
  // code is expected as bare hex here, although ResultCodeText gives "TEVO Raster Error (-1)" for
  // it.
  const struct {
    uint32_t code;
    const char* text;
  } cases[] = {
      {0x80070057u, "E_INVALIDARG (0x80070057)"},
      {0x80070002u, "HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) (0x80070002)"},
      {0x80020003u, "DISP_E_MEMBERNOTFOUND (0x80020003)"},
      {0x00000001u, "S_FALSE (0x00000001)"},
      {0x11111111u, "0x11111111"},
      {0x8005F001u, "0x8005F001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ResultText(static_cast<HRESULT>(c.code)), c.text);
  }
}

// Each thread's fallback text stays its own while another thread takes fallbacks of the
// same kinds, and a text returned earlier is not overwritten by the other thread.
TEST(ResultCodeNames, FallbackTextsArePerThread) {
  // The pointers are kept as they are, not copied, since the point is whether the memory behind
  // them stays unchanged. The second lookup on this thread is also part of the test: it takes a
  // fallback of another kind, and the first text has to survive it.
  const char* heldCode = ResultCodeText(static_cast<HRESULT>(0x11111111u));
  const char* heldWinsock = ResultCodeText(WinsockCode(10000));
  std::thread other([] {
    for (uint32_t i = 0; i < 1000; ++i) {
      ResultCodeText(static_cast<HRESULT>(0x22220000u + i));
      // The numbers run from 11100 to 11899, above the last socket row and below the end of the
      // range, so each one produces a fallback text.
      ResultCodeText(WinsockCode(11100 + (i % 800)));
    }
  });
  // Joined before the held texts are read, so the other thread's 2000 lookups are complete by
  // then.
  other.join();
  EXPECT_STREQ(heldCode, "0x11111111");
  EXPECT_STREQ(heldWinsock, "Unknown Winsock error (10000=0x00002710)");

  // Both at once, each checking every text it gets.
  auto run = [](uint32_t base, uint32_t winsockBase, int* faults) {
    for (uint32_t i = 0; i < 20000; ++i) {
      // The threads start at 0x10000000 and 0x20000000 and take 20000 codes each, so their codes
      // do not overlap: a text written by the other thread cannot equal the one expected here.
      const uint32_t code = base + i;
      // The operator compares the characters with the string, not addresses. Each text is compared
      // before this thread asks for its next one.
      if (ResultCodeText(static_cast<HRESULT>(code)) != Hex(code)) ++*faults;
      const uint32_t number = winsockBase + (i % 800);
      if (ResultCodeText(WinsockCode(number)) != UnknownWinsock(number)) ++*faults;
    }
  };
  // Each thread counts in its own variable, which is read only after both joins, so no lock or
  // atomic is needed. Counting also gives one result per thread instead of a message for every
  // wrong text.
  int faultsA = 0;
  int faultsB = 0;
  std::thread a(run, 0x10000000u, 11100u, &faultsA);
  std::thread b(run, 0x20000000u, 11100u, &faultsB);
  a.join();
  b.join();
  EXPECT_EQ(faultsA, 0);
  EXPECT_EQ(faultsB, 0);
}

// The trace entry point answers only while the options word turns tracing on.
TEST(ResultCodeNames, ResultCodeNameFollowsTheTraceWord) {
  // Read once at the start, so the test follows whatever the process was started with and passes
  // with tracing on or off.
  const bool on = (TraceOptions & kTraceEnabled) != 0;
  auto check = [on](HRESULT hr) {
    // The expected text is copied into a string before ResultCodeName is called, because for a
    // code without a row both calls could use this thread's fallback area.
    const std::string expected = on ? ResultCodeText(hr) : "";
    EXPECT_EQ(std::string(ResultCodeName(hr)), expected) << Hex(static_cast<uint32_t>(hr));
  };
  for (const NameCase& row : kWinsockRows) check(WinsockCode(row.key));
  for (const NameCase& row : kResultCodeRows) check(static_cast<HRESULT>(row.key));
  // The tables cover codes with rows; these three add one of each fallback: socket, raster and
  // plain hex.
  for (uint32_t code : {0x80072710u, 0x8005F001u, 0x12345678u}) check(static_cast<HRESULT>(code));
}

}  // namespace
