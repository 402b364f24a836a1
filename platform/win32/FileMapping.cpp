/*
 * Hands out zeroed heap blocks through kernel handles and lets modules of one process reach the
 * same block by name. Creating or opening yields a handle that owns a share of the block, and
 * mapping adds a second kind of owner, a view keyed by address. The name table itself owns
 * nothing, so a block dies with its last handle or view. One mutex guards both tables, and since a
 * dying named block locks it too, last references must be dropped outside the lock.
 */
#include "platform/win32/FileMapping.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "platform/win32/Event.h"
#include "platform/win32/HandleTable.h"

namespace {

// Not shared memory of the system: a block that outlived a crashed process could be found
// by a later process with the same id, and would hand it addresses of the dead one.
constexpr size_t kMaximumBlockBytes = size_t{64} << 20;

struct Block;

struct Names {
  std::mutex mutex;
  // Weak, so that a name alone does not keep its block alive.
  std::map<std::u16string, std::weak_ptr<Block>> blocks;
  // Views by address; one block mapped twice gives the same address twice.
  std::multimap<const void*, std::shared_ptr<Block>> views;
};
// Never deleted, so blocks released during static destruction still find a usable mutex and map.
Names& TheNames() {
  static auto* names = new Names();
  return *names;
}

struct Block {
  // The byte count is rounded up to whole elements: with 16-byte elements, 20 bytes give (20 + 15)
  // / 16 = 2 of them.
  Block(std::u16string blockName, size_t bytes)
      : name(std::move(blockName)),
        size(bytes),
        storage(new std::max_align_t[(bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t)]) {
    // Zeroed by hand: a value-initialised array of this type is not reliably cleared.
    std::memset(static_cast<void*>(storage.get()), 0, bytes);
  }
  // Takes the names lock, which is not recursive: releasing the last reference to a named block
  // while holding it would deadlock. This block's own weak entry has already expired by now, so a
  // live entry belongs to a successor.
  ~Block() {
    if (name.empty()) return;
    Names& names = TheNames();
    std::lock_guard<std::mutex> guard(names.mutex);
    auto it = names.blocks.find(name);
    // A block created under the same name after this one expired must stay.
    if (it != names.blocks.end() && it->second.expired()) names.blocks.erase(it);
  }
  const std::u16string name;
  const size_t size;
  std::unique_ptr<std::max_align_t[]> storage;
};

struct MappingObject final : CKernelObject {
  explicit MappingObject(std::shared_ptr<Block> b) : block(std::move(b)) {}
  std::shared_ptr<Block> block;
};

HANDLE NewHandle(std::shared_ptr<Block> block) {
  try {
    return AddKernelHandle(std::make_shared<MappingObject>(std::move(block)));
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

}  // namespace

HANDLE CreateFileMappingW(HANDLE hFile, const void* /*securityAttributes*/, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCWSTR name) {
  if (hFile != INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  // High 0 and low 0x1000 make 4096 bytes; high 1 and low 0 make 4 GiB, which the limit below
  // refuses.
  const uint64_t bytes = (uint64_t{maximumSizeHigh} << 32) | maximumSizeLow;
  if ((protect != PAGE_READWRITE && protect != PAGE_READONLY) || bytes == 0 || bytes > kMaximumBlockBytes ||
      (name != nullptr && name[0] == 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  try {
    std::shared_ptr<Block> block;
    bool existed = false;
    {
      Names& names = TheNames();
      std::lock_guard<std::mutex> guard(names.mutex);
      if (name != nullptr) {
        std::u16string key(name);
        auto it = names.blocks.find(key);
        // Null when the last owner is already gone but the destructor has not yet removed the
        // entry; the name is then given to a new block.
        if (it != names.blocks.end()) block = it->second.lock();
        existed = block != nullptr;
        if (!block) {
          block = std::make_shared<Block>(key, static_cast<size_t>(bytes));
          names.blocks[key] = block;
        }
      } else {
        block = std::make_shared<Block>(std::u16string(), static_cast<size_t>(bytes));
      }
    }
    HANDLE handle = NewHandle(block);
    block.reset();  // may free the block (and take the names lock) when no handle was made
    if (handle != nullptr) SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

HANDLE OpenFileMappingW(DWORD /*desiredAccess*/, BOOL /*inheritHandle*/, LPCWSTR name) {
  if (name == nullptr || name[0] == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  try {
    std::shared_ptr<Block> block;
    {
      Names& names = TheNames();
      std::lock_guard<std::mutex> guard(names.mutex);
      auto it = names.blocks.find(std::u16string(name));
      // Declared outside the locked scope, the reference taken here can be dropped without the
      // mutex held.
      if (it != names.blocks.end()) block = it->second.lock();
    }
    if (!block) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    return NewHandle(std::move(block));
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

void* MapViewOfFile(HANDLE hMapping, DWORD /*desiredAccess*/, DWORD fileOffsetHigh, DWORD fileOffsetLow,
                    size_t numberOfBytesToMap) {
  auto mapping = FindKernelObjectAs<MappingObject>(hMapping);
  if (!mapping) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // The count is only checked: for a 4096-byte block, 0 and 100 both give the start of the whole
  // block, while 4097 fails.
  if (fileOffsetHigh != 0 || fileOffsetLow != 0 || numberOfBytesToMap > mapping->block->size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  try {
    void* address = mapping->block->storage.get();
    Names& names = TheNames();
    std::lock_guard<std::mutex> guard(names.mutex);
    // The view owns a share too, so the address stays valid after the mapping handle is closed.
    names.views.emplace(address, mapping->block);
    return address;
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

BOOL UnmapViewOfFile(const void* baseAddress) {
  std::shared_ptr<Block> last;  // freed outside the lock
  Names& names = TheNames();
  std::lock_guard<std::mutex> guard(names.mutex);
  auto it = names.views.find(baseAddress);
  if (it == names.views.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Emptying the entry first keeps the erase from destroying the block under the lock. Only one
  // view goes per call, so a block mapped twice needs two unmaps.
  last = std::move(it->second);
  names.views.erase(it);
  return TRUE;
}

size_t NamedMappingCount() {
  Names& names = TheNames();
  std::lock_guard<std::mutex> guard(names.mutex);
  size_t count = 0;
  // An expired entry may linger until its block's destructor gets the lock, so it is not counted.
  for (const auto& entry : names.blocks) count += entry.second.expired() ? 0 : 1;
  return count;
}
