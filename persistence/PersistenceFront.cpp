/*
 * Saves and loads settings images through streams, memory blocks and files. Saves run through
 * SaveToStream; the memory and file forms first collect the whole image with SaveImage, so their
 * target is touched only after a successful pass. Loads end in LoadFromStream, which the memory
 * forms reach only once the header's segment count fits the size. Each load leaves its fault or
 * notes behind under a mutex, for LastLoadFault and LastLoadNotes to copy out.
 */
#include "persistence/PersistenceFront.h"

#include <cstring>
#include <new>
#include <string>

#include "engine/SettingsTable.h"
#include "persistence/FrontSteps.h"
#include "persistence/StreamPersistence.h"
#include "platform/com/TextConversion.h"
#include "platform/win32/FileApi.h"

namespace {

// Without bytes the stream starts empty. Failures are thrown, so callers must be inside Guarded.
ComPtr<IStream> NewMemoryStream(const void* bytes = nullptr, size_t size = 0) {
  ComPtr<IStream> stream;
  ThrowIfFailed(bytes ? CreateMemoryStreamFrom(bytes, size, stream.GetAddressOf())
                      : CreateMemoryStream(stream.GetAddressOf()));
  if (!stream) throw CVXHRFailedException(E_OUTOFMEMORY);
  return stream;
}

// This has to pass before a count is cast to size_t for ImageBytes, where a negative one would
// turn into a huge size.
bool IsValidSegmentCount(int32_t count) { return count >= 0 && count <= kMaxSegments; }

// The refusal of an image, as the load fault's one sentence.
VXLoadFault ImageFault(std::string summary) {
  VXLoadFault fault;
  fault.summary = std::move(summary);
  return fault;
}

VXLoadFault ShortImage(size_t cb) {
  return ImageFault("the image holds " + std::to_string(cb) + " bytes, less than the " +
                    std::to_string(CVXPersistenceImpl::kImageHeaderBytes) + " of a settings image");
}

VXLoadFault BadSegmentCount(int32_t count) {
  return ImageFault("the image announces " + std::to_string(count) + " segments, expected 0 to " +
                    std::to_string(kMaxSegments));
}

}  // namespace

int32_t CVXPersistenceImpl::ImageSegmentCount(const BYTE* image) {
  const BYTE* at = image + kSegmentCountOffset;
  // Assembling single bytes works at any alignment and host byte order: 02 01 00 00 gives 258.
  // Each byte is widened to unsigned first, since shifting a promoted int by 24 could reach the
  // sign bit.
  return static_cast<int32_t>(static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
                              static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24);
}

HRESULT CVXPersistenceImpl::SaveToStream(IStream* stream, IVXSerializable* object) {
  if (stream == nullptr || object == nullptr) return E_POINTER;
  return Guarded([&] {
    ComPtr<IVXPersistence> storage(new CVXStreamPersistence(stream));
    return RunPass(storage.Get(), CVXArchive::kSave, object);
  });
}

HRESULT CVXPersistenceImpl::LoadFromStream(IStream* stream, IVXSerializable* object) {
  // Even this refusal goes through KeepLoadFault, so the previous load's fault and notes are
  // dropped.
  if (stream == nullptr || object == nullptr) return KeepLoadFault(E_POINTER, {});
  // Both records live outside the guarded lambda, so what the pass noted before an exception still
  // reaches KeepLoadFault.
  VXLoadFault fault;
  VXLoadNotes notes;
  const HRESULT hr = Guarded([&] {
    ComPtr<IVXPersistence> storage(new CVXStreamPersistence(stream));
    return RunPass(storage.Get(), CVXArchive::kLoad, object, &fault, &notes);
  });
  return KeepLoadFault(hr, std::move(fault), notes);
}

VXLoadFault CVXPersistenceImpl::LastLoadFault() const {
  std::lock_guard<std::mutex> lock(m_csFaultLock);
  return m_oLastLoadFault;
}

VXLoadNotes CVXPersistenceImpl::LastLoadNotes() const {
  std::lock_guard<std::mutex> lock(m_csFaultLock);
  return m_oLastLoadNotes;
}

HRESULT CVXPersistenceImpl::KeepLoadFault(HRESULT hr, VXLoadFault fault, VXLoadNotes notes) {
  std::lock_guard<std::mutex> lock(m_csFaultLock);
  // A success clears the old fault and a failure clears the old notes, so the two never describe
  // different loads.
  m_oLastLoadFault = FAILED(hr) ? std::move(fault) : VXLoadFault{};
  m_oLastLoadNotes = SUCCEEDED(hr) ? notes : VXLoadNotes{};
  return hr;
}

HRESULT CVXPersistenceImpl::SaveImage(IVXSerializable* object, std::vector<BYTE>* image) {
  if (object == nullptr || image == nullptr) return E_POINTER;
  return Guarded([&] {
    const ComPtr<IStream> stream = NewMemoryStream();
    ThrowIfFailed(SaveToStream(stream.Get(), object));
    // Its size, then its bytes in one read.
    ULARGE_INTEGER end{};
    ThrowIfFailed(stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_END, &end));
    // Checked before the 64-bit size is narrowed for the vector and for Read.
    if (end.QuadPart > kMaxMemoryStreamSize) return E_FAIL;
    image->resize(static_cast<size_t>(end.QuadPart));
    // Seeking to the end moved the position, and Read starts from the current one.
    ThrowIfFailed(stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr));
    ULONG read = 0;
    ThrowIfFailed(stream->Read(image->data(), static_cast<ULONG>(image->size()), &read));
    // A short read would leave zero bytes at the end of the resized vector, so it counts as a
    // failure.
    if (read != image->size()) return E_FAIL;
    return S_OK;
  });
}

HRESULT CVXPersistenceImpl::GetSerializedSize(IVXSerializable* object, ULONG* size) {
  if (size == nullptr) return E_POINTER;
  *size = 0;
  std::vector<BYTE> image;
  // The size comes from a full save whose bytes are discarded, so it costs as much as saving.
  // SaveImage also answers a null object.
  const HRESULT hr = SaveImage(object, &image);
  if (FAILED(hr)) return hr;
  if (image.size() > 0xFFFFFFFFu) return E_FAIL;
  *size = static_cast<ULONG>(image.size());
  return S_OK;
}

HRESULT CVXPersistenceImpl::LoadFromMemoryEx(const BYTE* memory, size_t cb, IVXSerializable* object) {
  // Forgets the previous load first, so the early returns below cannot leave its fault standing as
  // theirs.
  KeepLoadFault(S_OK, {});
  if (object == nullptr) return E_POINTER;
  // Null with a size of 0 passes here and is refused below as a short image, with a sentence in
  // the fault.
  if (memory == nullptr && cb != 0) return E_POINTER;
  // A refusal here is about the image as a whole: its size against what its header says.
  if (cb < kImageHeaderBytes) return Guarded([&] { return KeepLoadFault(VFW_E_INVALID_FILE_FORMAT, ShortImage(cb)); });
  const int32_t count = ImageSegmentCount(memory);
  if (!IsValidSegmentCount(count)) {
    // Building the sentence allocates memory, so the refusal itself runs guarded and a failed
    // allocation becomes E_OUTOFMEMORY.
    return Guarded([&] { return KeepLoadFault(VFW_E_INVALID_FILE_FORMAT, BadSegmentCount(count)); });
  }
  const size_t announced = ImageBytes(static_cast<size_t>(count));
  // With a count of 2 the image needs 94 + 2 * 64 = 222 bytes: 221 are refused, while 300 are
  // accepted and the last 78 ignored.
  if (cb < announced) {
    return Guarded([&] {
      return KeepLoadFault(VFW_E_INVALID_FILE_FORMAT,
                           ImageFault("the image holds " + std::to_string(cb) + " bytes, less than the " +
                                      std::to_string(announced) + "-byte image it announces"));
    });
  }
  return Guarded([&] {
    // The stream covers the announced image and not cb, which keeps trailing bytes out of the
    // pass.
    const ComPtr<IStream> stream = NewMemoryStream(memory, ImageBytes(static_cast<size_t>(count)));
    return LoadFromStream(stream.Get(), object);
  });
}

HRESULT CVXPersistenceImpl::WriteToMemoryEx(BYTE* memory, size_t cb, size_t* size, IVXSerializable* object) {
  if (size == nullptr) return E_POINTER;
  *size = 0;
  if (memory == nullptr && cb != 0) return E_POINTER;
  std::vector<BYTE> image;
  const HRESULT hr = SaveImage(object, &image);
  if (FAILED(hr)) return hr;
  *size = image.size();
  // The size is already stored at this point, so a call with null memory and cb 0 serves as a size
  // query. Every call saves anew, so the object must not change between the query and the write.
  if (cb < image.size()) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(memory, image.data(), image.size());
  return S_OK;
}

HRESULT CVXPersistenceImpl::LoadFromMemory(const BYTE* buffer, IVXSerializable* object) {
  KeepLoadFault(S_OK, {});
  if (buffer == nullptr) return E_INVALIDARG;
  // The header first: its count tells how far the image goes.
  const int32_t count = ImageSegmentCount(buffer);
  // The caller passes no size, so the count alone sets how far reading goes and must be valid
  // before it is used. A count of 3 makes the next call read 94 + 192 = 286 bytes, which the
  // buffer must hold.
  if (!IsValidSegmentCount(count)) {
    return Guarded([&] { return KeepLoadFault(VFW_E_INVALID_FILE_FORMAT, BadSegmentCount(count)); });
  }
  return LoadFromMemoryEx(buffer, ImageBytes(static_cast<size_t>(count)), object);
}

HRESULT CVXPersistenceImpl::WriteToMemory(BYTE* buffer, IVXSerializable* object) {
  if (buffer == nullptr) return E_INVALIDARG;
  std::vector<BYTE> image;
  const HRESULT hr = SaveImage(object, &image);
  if (FAILED(hr)) return hr;
  if (image.size() >= 0xFFFFFFFFu) return E_FAIL;
  // Nothing bounds this copy but the caller's promise that the buffer holds the image. A failed
  // save has returned above, leaving the buffer as it was.
  std::memcpy(buffer, image.data(), image.size());
  return S_OK;
}

HRESULT CVXPersistenceImpl::SaveToFile(LPCWSTR path, IVXSerializable* object) {
  if (path == nullptr) return E_POINTER;
  return Guarded([&] {
    const std::string file = Utf8FromWide(path);
    std::vector<BYTE> image;
    // The image is complete in memory before the file is opened for writing, so a failing
    // Serialize never reaches WriteFileAtomic.
    ThrowIfFailed(SaveImage(object, &image));
    const DWORD error =
        WriteFileAtomic(file.c_str(), std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));
    return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(error);
  });
}

HRESULT CVXPersistenceImpl::LoadFromFile(LPCWSTR path, IVXSerializable* object) {
  KeepLoadFault(S_OK, {});
  if (path == nullptr || object == nullptr) return E_POINTER;
  return Guarded([&] {
    const std::string file = Utf8FromWide(path);
    std::string bytes;
    const DWORD error = ReadRegularFile(file.c_str(), MaxImageBytes(), bytes);
    // The fault was emptied above and stays empty here: a file that cannot be read is reported by
    // the result code alone.
    if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);
    // Unlike the memory forms, the size is not compared with the header's count. The pass itself
    // meets a short file, and the notes can then tell that the data ended early.
    const ComPtr<IStream> stream = NewMemoryStream(bytes.data(), bytes.size());
    return LoadFromStream(stream.Get(), object);
  });
}
