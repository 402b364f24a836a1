/*
 * Carries out the command line's settings words on a live filter and renders the filter's settings
 * as JSON. ApplySettingsWord sends each word to a helper that moves settings between the filter
 * and a file, standard input or standard output, either through the dispatcher or through the
 * filter's interfaces. Transfers that need a file name use a private folder when the user gave
 * "-". Failures are thrown with the word and its file in the message, while a load that succeeded
 * only in part gives a warning. A word must have finished before its load notes are read, since
 * the notes describe the latest load.
 */
#include "SettingsWords.h"

#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "Cancel.h"
#include "HostError.h"
#include "control/ITMMCommon.h"
#include "control/ITMMLoadNotes.h"
#include "control/ITMVDeinterlace.h"
#include "control/TDAVCmnImp.h"
#include "diagnostics/ResultCodeNames.h"
#include "engine/SettingsTable.h"
#include "persistence/PersistenceFront.h"
#include "platform/com/DispatchTable.h"
#include "platform/com/SafeArray.h"
#include "platform/com/Stream.h"
#include "platform/com/TextConversion.h"
#include "platform/dshow/Interfaces.h"
#include "platform/dshow/PersistStream.h"
#include "platform/win32/FileApi.h"

namespace {

// The largest image and graph-stream data a file may hold: every segment the filter keeps.
constexpr size_t kMaxImageBytes = CVXPersistenceImpl::MaxImageBytes();
// A stream holds a version field ahead of the image, so its limit is the image limit plus that
// field.
constexpr size_t kMaxStreamBytes = kPersistStreamVersionBytes + kMaxImageBytes;

// The subject of a word's messages: "--import a.txt" with a file, plain "--commit" without one.
std::string What(const std::string& word, const std::string& file) { return file.empty() ? word : word + " " + file; }

[[noreturn]] void Failed(const std::string& what, const char* operation, HRESULT hr) {
  ProcessingError(what, std::string(operation) + " failed: " + ResultText(hr));
}

// A transfer member of the common interface called through its dispatcher, as --call does.
void CallCommon(FilterControl& control, const std::string& what, const char* name, const std::string* file) {
  // The argument list is empty for the words without a file. Otherwise it holds one BSTR, which
  // the VARIANT owns and VariantClear frees after the call, whether or not the call succeeded.
  std::vector<VARIANT> args;
  if (file) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = BstrFromUtf8(*file);
    args.push_back(v);
  }
  VARIANT result;
  VariantInit(&result);
  const HRESULT hr = control.Invoke(name, DISPATCH_METHOD, args, &result);
  for (VARIANT& v : args) VariantClear(&v);
  VariantClear(&result);
  if (FAILED(hr)) ProcessingError(what, control.FailureText(name, hr));
}

// "-" names standard input for the words that read and standard output for those that write.
bool IsStandard(const std::string& file) { return file == "-"; }

// Takes a Win32 error code, not an errno value. It is turned into an HRESULT so that ResultText
// can word it.
[[noreturn]] void CannotRead(const std::string& what, DWORD error) {
  ProcessingError(what, "cannot be read: " + ResultText(HRESULT_FROM_WIN32(error)));
}

// Standard input to its end, at most cap bytes; a stop ends the wait for more.
std::string ReadStandardInput(const std::string& what, size_t cap) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    if (!WaitReady(STDIN_FILENO, POLLIN)) ProcessingError(what, "interrupted while reading standard input");
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0) {
      // Both errors mean that no data came this time. Going round again returns to WaitReady, so a
      // stop is still noticed and the loop does not spin on an empty descriptor.
      if (errno == EINTR || errno == EAGAIN) continue;
      ProcessingError(what, "standard input cannot be read: " + ErrnoText(errno));
    }
    if (n == 0) return bytes;
    // Tested before appending, so the string never grows past cap. Input of exactly cap bytes is
    // accepted and one byte more is refused, without reading the rest.
    if (bytes.size() + static_cast<size_t>(n) > cap) CannotRead(what, ERROR_FILE_TOO_LARGE);
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

// All of bytes to standard output, after what the host printed before; a stop ends a wait
// on a full pipe.
void WriteStandardOutput(const std::string& what, std::string_view bytes) {
  // The bytes below go straight to the descriptor, past stdio's buffer. Without this flush, text
  // printed earlier could come out after them or in their midst.
  std::fflush(stdout);
  if (WriteFully(STDOUT_FILENO, bytes.data(), bytes.size()) >= 0) return;
  if (errno == ECANCELED) ProcessingError(what, "interrupted while writing standard output");
  ProcessingError(what, "standard output cannot be written: " + ErrnoText(errno));
}

// Reads the whole input into memory, so a read error or an oversized file is reported before the
// filter's settings are touched.
std::string ReadWhole(const std::string& what, const std::string& file, size_t cap) {
  if (IsStandard(file)) return ReadStandardInput(what, cap);
  std::string bytes;
  const DWORD error = ReadRegularFile(file.c_str(), cap, bytes);
  if (error != ERROR_SUCCESS) CannotRead(what, error);
  return bytes;
}

// A file with other names (hard links) is left as it is: a new file in its place would part
// it from them, and writing it in place could leave it torn.
void RefuseLinkedTarget(const std::string& what, const std::string& file) {
  std::string target;
  struct stat st {};
  // A target that cannot be resolved or does not exist yet has no other names to protect. The
  // write that follows reports whatever is wrong with the path.
  if (ResolveWriteTarget(file.c_str(), target) != ERROR_SUCCESS || ::lstat(target.c_str(), &st) != 0) return;
  if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
    ProcessingError(what, "has " + std::to_string(st.st_nlink) +
                              " names (hard links); it was left as it is, since a new file in its place would part it "
                              "from the others (remove the other names, or write to another file)");
  }
}

// Replaces the file whole, never through a planted temporary.
void WriteWhole(const std::string& what, const std::string& file, std::string_view bytes) {
  if (IsStandard(file)) return WriteStandardOutput(what, bytes);
  RefuseLinkedTarget(what, file);
  const DWORD error = WriteFileAtomic(file.c_str(), bytes);
  if (error != ERROR_SUCCESS) ProcessingError(what, "cannot be written: " + ResultText(HRESULT_FROM_WIN32(error)));
}

// A folder of the process's own (mode 0700), removed with what it holds when it goes: the
// filter's transfers take a file name, so standard input and output pass through a file here.
class CPrivateFolder {
 public:
  // mkdtemp replaces the six X characters in place, so pattern holds the real path afterwards.
  // When it fails the constructor throws, the destructor does not run, and there is no folder to
  // remove. An empty TMPDIR counts as unset.
  explicit CPrivateFolder(const std::string& what) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/deinterlace-transfer-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      ProcessingError(what, "cannot make a folder for standard input or output: " + ErrnoText(errno));
    }
    m_path = pattern;
  }
  ~CPrivateFolder() {
    // rmdir removes only an empty folder, so the files go first. The listing catches whatever a
    // transfer left beside the settings file, but does not descend into subfolders. Errors are
    // ignored, as a destructor has no one to tell.
    if (DIR* dir = ::opendir(m_path.c_str())) {
      while (const dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
          ::unlink((m_path + "/" + e->d_name).c_str());
      }
      ::closedir(dir);
    }
    ::rmdir(m_path.c_str());
  }
  // A copy would remove the same folder a second time, and while the other object still used it.
  CPrivateFolder(const CPrivateFolder&) = delete;
  CPrivateFolder& operator=(const CPrivateFolder&) = delete;

  // Only a name: the file does not exist until Import or the filter's export writes it.
  std::string File() const { return m_path + "/settings"; }

 private:
  std::string m_path;
};

// A named file goes to the filter as it is. Standard input is first read to its end, within the
// import limit, then stored in the private folder and imported from there. The folder must live
// until CallCommon returns, because the filter opens the file by name.
void Import(FilterControl& control, const std::string& what, const std::string& file) {
  if (!IsStandard(file)) return CallCommon(control, what, "ImportSettings", &file);
  const std::string bytes = ReadStandardInput(what, CTDAVCmnImp::kImportMaxBytes);
  CPrivateFolder folder(what);
  const std::string path = folder.File();
  const DWORD error = WriteFileAtomic(path.c_str(), bytes);
  if (error != ERROR_SUCCESS)
    ProcessingError(what, "cannot keep standard input: " + ResultText(HRESULT_FROM_WIN32(error)));
  CallCommon(control, what, "ImportSettings", &path);
}

// The mirror of Import: the filter writes the named file itself, so the hard link test has to come
// before the call. For standard output it writes into the private folder, and the bytes are copied
// out once the export has succeeded.
void Export(FilterControl& control, const std::string& what, const std::string& file) {
  if (!IsStandard(file)) {
    RefuseLinkedTarget(what, file);
    return CallCommon(control, what, "ExportSettings", &file);
  }
  CPrivateFolder folder(what);
  const std::string path = folder.File();
  CallCommon(control, what, "ExportSettings", &path);
  std::string bytes;
  // No size limit is needed here, as the filter has just written this file itself.
  const DWORD error = ReadRegularFile(path.c_str(), SIZE_MAX, bytes);
  if (error != ERROR_SUCCESS) CannotRead(what, error);
  WriteStandardOutput(what, bytes);
}

// Only 1 takes the singular: "1 value", but "0 values" and "2 values".
std::string Counted(LONG n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// One warning line when the load that just succeeded was partial: its data ended before the
// values did, or segment records it lacked became empty segments. A filter that keeps no
// notes says nothing.
void WarnIfPartial(FilterControl& control, const std::string& what) {
  ComPtr<ITMMLoadNotes> notes;
  if (FAILED(QueryInterfaceT(control.Filter(), &notes)) || !notes) return;
  LONG read = 0, empty = 0;
  VARIANT_BOOL ended = VARIANT_FALSE;
  // Only S_OK means there are notes to report, and a complete load with no empty segments stays
  // silent. For example, an early end with 2 empty segments and 40 values read gives "the data
  // ended early and 2 segment records were missing or unreadable and became empty segments; 40
  // values read, the rest keep their level-1 values".
  if (notes->GetLastLoadNotes(&read, &ended, &empty) != S_OK || (!ended && empty == 0)) return;
  std::string text = ended ? "the data ended early" : "";
  if (empty > 0) {
    text += std::string(ended ? " and " : "") + Counted(empty, "segment record was", "segment records were") +
            " missing or unreadable and became empty segments";
  }
  text += "; " + Counted(read, "value", "values") + " read";
  if (ended) text += ", the rest keep their level-1 values";
  Warn(what, text);
}

// Asks the filter for an interface the word cannot do without. It throws instead of returning
// null, so callers use the result untested.
template <class I>
ComPtr<I> Interface(FilterControl& control, const char* name) {
  ComPtr<I> p;
  if (FAILED(QueryInterfaceT(control.Filter(), &p)) || !p) ProcessingError("filter", std::string("has no ") + name);
  return p;
}

void WriteImage(FilterControl& control, const std::string& what, const std::string& file) {
  ComPtr<ITMMCommon> common = Interface<ITMMCommon>(control, "ITMMCommon");
  // The first call passes no buffer and only learns the size. The second fills a buffer of that
  // size and reports what it wrote, and a different count is treated as a failure so that no mixed
  // or cut image reaches the file.
  LONG size = 0;
  HRESULT hr = common->WriteToMemory(nullptr, &size);
  if (FAILED(hr)) Failed(what, "WriteToMemory", hr);
  std::vector<BYTE> image(static_cast<size_t>(size));
  LONG written = size;
  hr = common->WriteToMemory(image.data(), &written);
  if (SUCCEEDED(hr) && written != size) hr = E_FAIL;  // the settings changed between the two calls
  if (FAILED(hr)) Failed(what, "WriteToMemory", hr);
  WriteWhole(what, file, std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));
}

void ReadImage(FilterControl& control, const std::string& what, const std::string& file) {
  const std::string bytes = ReadWhole(what, file, kMaxImageBytes);
  // Through the dispatcher, whose byte array bounds the load by its length; a file that is
  // no whole image is refused by the load, which says why.
  VARIANT array;
  VariantInit(&array);
  array.vt = VT_ARRAY | VT_UI1;
  array.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  if (!array.parray) ProcessingError(what, "no memory for the image");
  if (!bytes.empty()) std::memcpy(array.parray->pvData, bytes.data(), bytes.size());
  // This copies the VARIANT but not the array behind it, so array and args[0] share one SAFEARRAY.
  // Only args[0] is cleared below; clearing array as well would free it twice.
  std::vector<VARIANT> args{array};
  VARIANT result;
  VariantInit(&result);
  const HRESULT hr = control.Invoke("LoadFromMemory", DISPATCH_METHOD, args, &result);
  VariantClear(&args[0]);
  VariantClear(&result);
  if (FAILED(hr)) ProcessingError(what, control.FailureText("LoadFromMemory", hr));
}

// The filter saves into a memory stream first and the file is written from that, so a failed save
// leaves an existing file untouched.
void SaveStream(FilterControl& control, const std::string& what, const std::string& file) {
  ComPtr<IPersistStream> persist = Interface<IPersistStream>(control, "IPersistStream");
  ComPtr<IStream> stream;
  HRESULT hr = CreateMemoryStream(stream.GetAddressOf());
  if (FAILED(hr)) Failed(what, "CreateMemoryStream", hr);
  hr = persist->Save(stream.Get(), TRUE);
  if (FAILED(hr)) Failed(what, "IPersistStream::Save", hr);
  std::vector<BYTE> bytes;
  hr = ReadStreamContents(stream.Get(), &bytes);
  if (FAILED(hr)) Failed(what, "IPersistStream::Save", hr);
  WriteWhole(what, file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void LoadStream(FilterControl& control, const std::string& what, const std::string& file) {
  ComPtr<IPersistStream> persist = Interface<IPersistStream>(control, "IPersistStream");
  const std::string bytes = ReadWhole(what, file, kMaxStreamBytes);
  ComPtr<IStream> stream;
  HRESULT hr = CreateMemoryStreamFrom(bytes.data(), bytes.size(), stream.GetAddressOf());
  if (FAILED(hr)) Failed(what, "CreateMemoryStream", hr);
  hr = persist->Load(stream.Get());
  if (FAILED(hr)) Failed(what, "IPersistStream::Load", hr);
  // Loading a stream can succeed with part of the data, so the notes are read here, right after
  // the load. Import gets the same check from ApplySettingsWord.
  WarnIfPartial(control, what);
}

// ---- JSON ---------------------------------------------------------------------------------

std::string Real(double v) {
  // Seventeen significant digits are enough to read the same double back, so 0.1 prints as
  // 0.10000000000000001 and 0.5 stays 0.5. to_chars ignores the locale, which keeps the decimal
  // point a point, and writes no terminator, hence the length from r.ptr.
  char buffer[40];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, 17);
  return std::string(buffer, r.ptr);
}

std::string Bool(VARIANT_BOOL v) { return v ? "true" : "false"; }

// Every string the JSON holds, quoted and escaped here alone (RFC 8259: the quote, the
// backslash and the control characters; other bytes, UTF-8 included, as they are).
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// A key and its value.
std::string Member(const char* key, const std::string& value) { return JsonString(key) + ": " + value; }

// Covers the numeric and boolean types listed. Any other type, strings included, becomes null, so
// a property of a new type needs a case here before its value shows.
std::string JsonValue(const VARIANT& v) {
  switch (v.vt) {
    case VT_BOOL: return Bool(v.boolVal);
    case VT_I2: return std::to_string(v.iVal);
    case VT_I4: return std::to_string(v.lVal);
    case VT_UI4: return std::to_string(v.ulVal);
    case VT_I8: return std::to_string(v.llVal);
    case VT_R4: return Real(v.fltVal);
    case VT_R8: return Real(v.dblVal);
    default: return "null";
  }
}

// For the parts of the JSON that have no null form: a failed getter ends the whole command, and no
// half-built object is returned.
void Check(HRESULT hr, const char* operation) {
  if (FAILED(hr)) ProcessingError("--json", std::string(operation) + " failed: " + ResultText(hr));
}

}  // namespace

// Recognizes an option as a settings word and stores the form ApplySettingsWord knows, so
// "--settings" comes back as "--import". For any other option word is left unchanged.
bool IsSettingsWord(const std::string& option, std::string* word) {
  for (const char* w : {"--import", "--export", "--commit", "--load", "--write-image", "--read-image", "--save-stream",
                        "--load-stream"}) {
    if (option == w) {
      *word = option;
      return true;
    }
  }
  if (option == "--settings") {
    *word = "--import";
    return true;
  }
  return false;
}

// The two words without a file work on the committed settings. A new word is taken to need a file
// unless it is added here.
bool SettingsWordTakesFile(const std::string& word) { return word != "--commit" && word != "--load"; }

// Tells which way the file goes: true for the words that take "-" as standard input. The others
// that take a file write to it.
bool SettingsWordReads(const std::string& word) {
  return word == "--import" || word == "--read-image" || word == "--load-stream";
}

void ApplySettingsWord(FilterControl& control, const std::string& word, const std::string& file) {
  const std::string what = What(word, file);
  if (word == "--import") {
    // Import throws on failure, so the warning is reached only after a successful load and its
    // notes belong to this import.
    Import(control, what, file);
    WarnIfPartial(control, what);
  } else if (word == "--export") {
    Export(control, what, file);
  } else if (word == "--commit") {
    CallCommon(control, what, "CommitSettings", nullptr);
  } else if (word == "--load") {
    CallCommon(control, what, "LoadSettings", nullptr);
  } else if (word == "--write-image") {
    WriteImage(control, what, file);
  } else if (word == "--read-image") {
    ReadImage(control, what, file);
  } else if (word == "--save-stream") {
    SaveStream(control, what, file);
  } else if (word == "--load-stream") {
    LoadStream(control, what, file);
  } else {
    UsageError(word, "not a settings word");
  }
}

void StopIfCancelled(bool isCall, const std::string& text, const std::string& word) {
  if (!CancelRequested()) return;
  // Names the last setting that did run, as the user typed it: "--set NAME=VALUE", "--call
  // Name(args)", or the word with its file. So it has to be called after a setting has been
  // applied, with that setting's own values.
  const std::string done = word.empty() ? (isCall ? "--call " : "--set ") + text : What(word, text);
  ProcessingError("settings", "the words after " + done + " were not run");
}

// Builds one object with four members: the readable properties by name, the global pattern, the
// protected area and the segments. A property that cannot be read becomes null and the rest go on,
// while a failure in the later parts throws.
std::string SettingsJson(FilterControl& control) {
  std::string json = "{" + JsonString("properties") + ": {";
  bool first = true;
  for (const auto& [name, type] : control.ReadableProperties()) {
    std::vector<VARIANT> none;
    VARIANT value;
    VariantInit(&value);
    const HRESULT hr = control.Invoke(name, DISPATCH_PROPERTYGET, none, &value);
    std::string text = hr == S_OK ? JsonValue(value) : "null";
    // A pin's connection before the pins exist: not connected.
    if (hr == S_FALSE && type == VT_BOOL) text = "false";
    VariantClear(&value);
    json += (first ? "" : ", ") + JsonString(name) + ": " + text;
    first = false;
  }
  json += "}";

  ComPtr<ITMVDeinterlace> c = Interface<ITMVDeinterlace>(control, "ITMVDeinterlace");
  // These four are used again for each segment's pattern further down, which works because the
  // global pattern is already in the text by then.
  LONG preamble = 0, ignore = 0, deinterlace = 0;
  VARIANT_BOOL deintPreamble = VARIANT_FALSE;
  Check(c->GetGlobalPattern(&preamble, &ignore, &deinterlace, &deintPreamble), "GetGlobalPattern");
  json += ", " + Member("globalPattern", "[" + std::to_string(preamble) + ", " + std::to_string(ignore) + ", " +
                                             std::to_string(deinterlace) + ", " + Bool(deintPreamble) + "]");
  LONG left = 0, right = 0, top = 0, bottom = 0;
  Check(c->GetProtectedAreaParams(&left, &right, &top, &bottom), "GetProtectedAreaParams");
  json += ", " + Member("protectedArea", "[" + std::to_string(left) + ", " + std::to_string(right) + ", " +
                                             std::to_string(top) + ", " + std::to_string(bottom) + "]");

  // The count is read once and bounds the loop. If an index stops being valid meanwhile, its
  // getter's failure ends the command through Check.
  LONG count = 0;
  Check(c->get_SegmentsCount(&count), "SegmentsCount");
  json += ", " + JsonString("segments") + ": [";
  // Entries are numbered 0 to count - 1, so the getters by Index list them in Index order.
  for (LONG i = 0; i < count; ++i) {
    LONG data = 0, hours = 0, minutes = 0, seconds = 0, ms = 0;
    LONGLONG frame = 0;
    sSEGMENT_OPERATION_MODE mode{};
    Check(c->GetSegmentData(i, &data), "GetSegmentData");
    Check(c->GetSegmentStartTime(i, &hours, &minutes, &seconds, &ms), "GetSegmentStartTime");
    Check(c->GetSegmentStartFrame(i, &frame), "GetSegmentStartFrame");
    Check(c->GetSegmentOperationMode(i, &mode), "GetSegmentOperationMode");
    Check(c->GetSegmentPattern(i, &preamble, &ignore, &deinterlace, &deintPreamble), "GetSegmentPattern");
    // The comma goes before each entry but the first, so no segments give "[]". Times and patterns
    // are arrays whose order is that of the getters' arguments: 1 h 2 min 3 s 40 ms is [1, 2, 3,
    // 40]. The mode is written as its number.
    json += std::string(i ? ", " : "") + "{" + Member("Index", std::to_string(i)) + ", " +
            Member("Data", std::to_string(data)) + ", " +
            Member("StartTime", "[" + std::to_string(hours) + ", " + std::to_string(minutes) + ", " +
                                    std::to_string(seconds) + ", " + std::to_string(ms) + "]") +
            ", " + Member("StartFrame", std::to_string(frame)) + ", " +
            Member("OperationMode", std::to_string(static_cast<LONG>(mode))) + ", " +
            Member("Pattern", "[" + std::to_string(preamble) + ", " + std::to_string(ignore) + ", " +
                                  std::to_string(deinterlace) + ", " + Bool(deintPreamble) + "]") +
            "}";
  }
  json += "]}";
  return json;
}
