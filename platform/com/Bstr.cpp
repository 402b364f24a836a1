#include "platform/com/Bstr.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

constexpr size_t kPrefixBytes = sizeof(uint32_t);

// Room for the prefix, byteLen bytes and a 0 character; the characters start
// 4 bytes into a malloc block, so they are suitably aligned for OLECHAR.
BSTR AllocateBytes(const void* source, UINT byteLen) {
  // The terminator and prefix must not wrap the size computation (they cannot on
  // 64-bit size_t, but keep the check honest for any width).
  if (byteLen > std::numeric_limits<size_t>::max() - kPrefixBytes - sizeof(OLECHAR)) {
    return nullptr;
  }
  auto* block = static_cast<unsigned char*>(std::malloc(kPrefixBytes + byteLen + sizeof(OLECHAR)));
  if (block == nullptr) {
    return nullptr;
  }
  const uint32_t prefix = byteLen;
  std::memcpy(block, &prefix, kPrefixBytes);
  unsigned char* chars = block + kPrefixBytes;
  if (source != nullptr) {
    std::memmove(chars, source, byteLen);
  } else {
    std::memset(chars, 0, byteLen);
  }
  std::memset(chars + byteLen, 0, sizeof(OLECHAR));
  return reinterpret_cast<BSTR>(chars);
}

unsigned char* BlockOf(BSTR bstr) { return reinterpret_cast<unsigned char*>(bstr) - kPrefixBytes; }

bool CharsToBytes(UINT len, UINT* bytes) {
  if (len > std::numeric_limits<uint32_t>::max() / sizeof(OLECHAR)) {
    return false;
  }
  *bytes = static_cast<UINT>(len * sizeof(OLECHAR));
  return true;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* psz) {
  if (psz == nullptr) {
    return nullptr;
  }
  const size_t len = std::char_traits<OLECHAR>::length(psz);
  if (len > std::numeric_limits<UINT>::max()) {
    return nullptr;
  }
  return SysAllocStringLen(psz, static_cast<UINT>(len));
}

BSTR SysAllocStringLen(const OLECHAR* pch, UINT len) {
  UINT bytes = 0;
  if (!CharsToBytes(len, &bytes)) {
    return nullptr;
  }
  return AllocateBytes(pch, bytes);
}

BSTR SysAllocStringByteLen(const char* psz, UINT len) { return AllocateBytes(psz, len); }

BOOL SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
  if (pbstr == nullptr) {
    return FALSE;
  }
  if (psz == nullptr) {
    return SysReAllocStringLen(pbstr, nullptr, 0);  // an allocated empty string
  }
  const size_t len = std::char_traits<OLECHAR>::length(psz);
  if (len > std::numeric_limits<UINT>::max()) {
    return FALSE;
  }
  return SysReAllocStringLen(pbstr, psz, static_cast<UINT>(len));
}

BOOL SysReAllocStringLen(BSTR* pbstr, const OLECHAR* pch, UINT len) {
  if (pbstr == nullptr) {
    return FALSE;
  }
  // Allocate before freeing: pch may point into the old string.
  BSTR fresh = SysAllocStringLen(pch, len);
  if (fresh == nullptr) {
    return FALSE;
  }
  SysFreeString(*pbstr);
  *pbstr = fresh;
  return TRUE;
}

UINT SysStringByteLen(BSTR bstr) {
  if (bstr == nullptr) {
    return 0;
  }
  uint32_t prefix = 0;
  std::memcpy(&prefix, BlockOf(bstr), kPrefixBytes);
  return prefix;
}

UINT SysStringLen(BSTR bstr) { return SysStringByteLen(bstr) / sizeof(OLECHAR); }

void SysFreeString(BSTR bstr) {
  if (bstr != nullptr) {
    std::free(BlockOf(bstr));
  }
}
