// Five-byte relative call and jump patches over host instructions.
#pragma once
#include <cstdint>

namespace krix {

#pragma pack(push, 1)
// E8 xxxxxxxx: CALL site+5+xxxxxxxx   /   E9 xxxxxxxx: JMP site+5+xxxxxxxx
struct RelBranch {
  uint8_t opcode;
  int32_t displacement;  // signed: targets below the site are common
};
#pragma pack(pop)
static_assert(sizeof(RelBranch) == 5);

inline constexpr uint8_t kOpCallRel32 = 0xE8;
inline constexpr uint8_t kOpJumpRel32 = 0xE9;

// The one place the displacement is computed, in 32-bit wrap-around arithmetic.
constexpr int32_t RelDisplacement(uintptr_t site, uintptr_t target) {
  return static_cast<int32_t>(static_cast<uint32_t>(target) - static_cast<uint32_t>(site + 5));
}

void PatchCall(uintptr_t site, const void* target);
void PatchJump(uintptr_t site, const void* target);

}  // namespace krix
