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

ComPtr<IStream> NewMemoryStream(const void* bytes = nullptr, size_t size = 0) {
  ComPtr<IStream> stream;
  ThrowIfFailed(bytes ? CreateMemoryStreamFrom(bytes, size, stream.GetAddressOf())
                      : CreateMemoryStream(stream.GetAddressOf()));
  if (!stream) throw CVXHRFailedException(E_OUTOFMEMORY);
  return stream;
}

int32_t ImageSegmentCount(const BYTE* image) {
  const BYTE* at = image + CVXPersistenceImpl::kSegmentCountOffset;
  return static_cast<int32_t>(static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
                              static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24);
}

bool IsValidSegmentCount(int32_t count) { return count >= 0 && count <= kMaxSegments; }

}  // namespace

size_t CVXPersistenceImpl::MaxImageBytes() { return ImageBytes(kMaxSegments); }

HRESULT CVXPersistenceImpl::SaveToStream(IStream* stream, IVXSerializable* object) {
  if (stream == nullptr || object == nullptr) return E_POINTER;
  return Guarded([&] {
    ComPtr<IVXPersistence> storage(new CVXStreamPersistence(stream));
    return RunPass(storage.Get(), CVXArchive::kSave, object);
  });
}

HRESULT CVXPersistenceImpl::LoadFromStream(IStream* stream, IVXSerializable* object) {
  if (stream == nullptr || object == nullptr) return KeepLoadFault(E_POINTER, {});
  VXLoadFault fault;
  const HRESULT hr = Guarded([&] {
    ComPtr<IVXPersistence> storage(new CVXStreamPersistence(stream));
    return RunPass(storage.Get(), CVXArchive::kLoad, object, &fault);
  });
  return KeepLoadFault(hr, std::move(fault));
}

VXLoadFault CVXPersistenceImpl::LastLoadFault() const {
  std::lock_guard<std::mutex> lock(m_csFaultLock);
  return m_oLastLoadFault;
}

HRESULT CVXPersistenceImpl::KeepLoadFault(HRESULT hr, VXLoadFault fault) {
  std::lock_guard<std::mutex> lock(m_csFaultLock);
  m_oLastLoadFault = FAILED(hr) ? std::move(fault) : VXLoadFault{};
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
    if (end.QuadPart > kMaxMemoryStreamSize) return E_FAIL;
    image->resize(static_cast<size_t>(end.QuadPart));
    ThrowIfFailed(stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr));
    ULONG read = 0;
    ThrowIfFailed(stream->Read(image->data(), static_cast<ULONG>(image->size()), &read));
    if (read != image->size()) return E_FAIL;
    return S_OK;
  });
}

HRESULT CVXPersistenceImpl::GetSerializedSize(IVXSerializable* object, ULONG* size) {
  if (size == nullptr) return E_POINTER;
  *size = 0;
  std::vector<BYTE> image;
  const HRESULT hr = SaveImage(object, &image);
  if (FAILED(hr)) return hr;
  if (image.size() > 0xFFFFFFFFu) return E_FAIL;
  *size = static_cast<ULONG>(image.size());
  return S_OK;
}

HRESULT CVXPersistenceImpl::LoadFromMemoryEx(const BYTE* memory, size_t cb, IVXSerializable* object) {
  KeepLoadFault(S_OK, {});  // a refusal below is about the image, not one value
  if (object == nullptr) return E_POINTER;
  if (memory == nullptr) return cb == 0 ? VFW_E_INVALID_FILE_FORMAT : E_POINTER;
  if (cb < kImageHeaderBytes) return VFW_E_INVALID_FILE_FORMAT;
  const int32_t count = ImageSegmentCount(memory);
  if (!IsValidSegmentCount(count) || cb < ImageBytes(static_cast<size_t>(count))) return VFW_E_INVALID_FILE_FORMAT;
  return Guarded([&] {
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
  if (cb < image.size()) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(memory, image.data(), image.size());
  return S_OK;
}

HRESULT CVXPersistenceImpl::LoadFromMemory(const BYTE* buffer, IVXSerializable* object) {
  KeepLoadFault(S_OK, {});
  if (buffer == nullptr) return E_INVALIDARG;
  // The header first: its count tells how far the image goes.
  const int32_t count = ImageSegmentCount(buffer);
  if (!IsValidSegmentCount(count)) return VFW_E_INVALID_FILE_FORMAT;
  return LoadFromMemoryEx(buffer, ImageBytes(static_cast<size_t>(count)), object);
}

HRESULT CVXPersistenceImpl::WriteToMemory(BYTE* buffer, IVXSerializable* object) {
  if (buffer == nullptr) return E_INVALIDARG;
  std::vector<BYTE> image;
  const HRESULT hr = SaveImage(object, &image);
  if (FAILED(hr)) return hr;
  if (image.size() >= 0xFFFFFFFFu) return E_FAIL;
  std::memcpy(buffer, image.data(), image.size());
  return S_OK;
}

HRESULT CVXPersistenceImpl::SaveToFile(LPCWSTR path, IVXSerializable* object) {
  if (path == nullptr) return E_POINTER;
  return Guarded([&] {
    const std::string file = Utf8FromWide(path);
    std::vector<BYTE> image;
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
    if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);
    const ComPtr<IStream> stream = NewMemoryStream(bytes.data(), bytes.size());
    return LoadFromStream(stream.Get(), object);
  });
}
