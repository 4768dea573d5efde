// The host's three element pools.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/host_services.h"

namespace krix {

struct EntityPool {
  uint8_t* elements;  // slot i at elements + i * element size
  uint8_t* flags;     // one byte per slot; bit 7 = skipped by searches
  int32_t size;
};
static_assert(offsetof(EntityPool, elements) == 0);
static_assert(offsetof(EntityPool, flags) == 4);
static_assert(offsetof(EntityPool, size) == 8);

inline constexpr int kPoolCount = 3;

struct PoolAddresses {
  uint32_t elementSize;
  uintptr_t variable[2];  // per build: the host variable holding the pool's address
  uintptr_t getAt;
  uintptr_t getIndex;
};

inline constexpr PoolAddresses kPoolAddresses[kPoolCount] = {
    {1752, {0x97F2AC, 0x97F2B4}, 0x451CB0, 0x451CF0},
    {1500, {0xA0FDE4, 0xA0FDEC}, 0x451C70, 0x42C4B0},
    {416, {0x94DBE0, 0x94DBE8}, 0x451C30, 0x434A10},
};

// Element fields read by the searches.
inline constexpr uint32_t kElementPosition = 0x34;      // x, y, z floats
inline constexpr uint32_t kPool1Presence = 0x3D4;       // 0: never found
inline constexpr uint32_t kPool1Kind = 0x244;           // 0x36, 0x37: excluded
inline constexpr uint32_t kPool2KindByte = 0x1F9;       // & 0xF8 == 0x28: excluded
inline constexpr uint32_t kPool2FlagByte = 0x1FD;       // bit 0: excluded

extern EntityPool** PoolVariable[kPoolCount];
extern uint32_t PoolElementSize[kPoolCount];
extern PoolGetAtFn PoolGetAt[kPoolCount];
extern PoolGetIndexFn PoolGetIndex[kPoolCount];
extern int32_t ResumeIndex[kPoolCount];

void BindPools();

}  // namespace krix
