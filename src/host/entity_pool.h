// The host's element pools: the pool record and the element fields the searches read.
#pragma once
#include <cstddef>
#include <cstdint>

namespace krix {

struct EntityPool {
  uint8_t* elements;  // slot i at elements + i * element size
  uint8_t* flags;     // one byte per slot; bit 7 = skipped by searches
  int32_t size;
};
static_assert(offsetof(EntityPool, elements) == 0);
static_assert(offsetof(EntityPool, flags) == 4);
static_assert(offsetof(EntityPool, size) == 8);

// Element fields read by the searches.
inline constexpr uint32_t kElementPosition = 0x34;      // x, y, z floats
inline constexpr uint32_t kPool1Presence = 0x3D4;       // 0: never found
inline constexpr uint32_t kPool1Kind = 0x244;           // 0x36, 0x37: excluded
inline constexpr uint32_t kPool2KindByte = 0x1F9;       // & 0xF8 == 0x28: excluded
inline constexpr uint32_t kPool2FlagByte = 0x1FD;       // bit 0: excluded

}  // namespace krix
