// Five-byte relative call and jump patches over host instructions, written as one set:
// all of a build's patches, or none.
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

// Writes one branch through the code-write routine; false when it could not all be
// written (bytes before the failing page may have been).
bool WriteBranch(uintptr_t site, uint8_t opcode, const void* target);
inline bool PatchCall(uintptr_t site, const void* target) { return WriteBranch(site, kOpCallRel32, target); }
inline bool PatchJump(uintptr_t site, const void* target) { return WriteBranch(site, kOpJumpRel32, target); }

// One patch of a set. A site that replacesBranch is one of the game's own 5-byte calls
// or jumps: anything else there means this is not code the library knows, and five
// bytes written over it could cut an instruction in two (a 6-byte indirect call that
// another plug-in put there would leave a stray byte behind).
struct PendingPatch {
  uintptr_t site;
  const void* target;
  uint8_t opcode;       // kOpCallRel32 or kOpJumpRel32
  bool replacesBranch;
  uint8_t original[sizeof(RelBranch)];  // filled by WritePatchSet, for the way back
};

enum class PatchRefusal : uint8_t {
  kNone,
  kNotABranch,   // a site that must hold a call or jump holds something else, or
                 // cannot be read
  kUnwritable,   // any other site cannot be read, or a site cannot be written
};

struct PatchSetResult {
  PatchRefusal refusal;
  uintptr_t site;  // the site that caused the refusal
};

// Reads every site first (through the fault guard, which must be installed) and
// refuses before the first byte is written when a site that replacesBranch holds no
// E8 or E9, or any site cannot be read. Then writes the patches in order; one that
// cannot be written puts the sites before it, and its own bytes, back as they were.
// On a refusal the game's code is as it was found.
PatchSetResult WritePatchSet(PendingPatch* patches, int count);

}  // namespace krix
