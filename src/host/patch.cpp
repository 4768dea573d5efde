#include "host/patch.h"

#include "host/code_write.h"
#include "host/fault_guard.h"

namespace krix {

// The branch is laid out by its struct and written by the one code-write routine,
// which lifts the protection, flushes the instruction cache and puts the protection
// back.
bool WriteBranch(uintptr_t site, uint8_t opcode, const void* target) {
  const RelBranch branch{opcode, RelDisplacement(site, reinterpret_cast<uintptr_t>(target))};
  return WriteCode(site, &branch, sizeof branch);
}

// The sites are read as they stand, without lifting their protection: the game's code
// is readable, and a refused load must not have changed a page's protection either.
PatchSetResult WritePatchSet(PendingPatch* patches, int count) {
  for (int i = 0; i < count; ++i) {
    PendingPatch& p = patches[i];
    const bool read = GuardedCopy(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p.original)),
                                  static_cast<uint32_t>(p.site), sizeof p.original) == sizeof p.original;
    if (p.replacesBranch && !(read && (p.original[0] == kOpCallRel32 || p.original[0] == kOpJumpRel32)))
      return {PatchRefusal::kNotABranch, p.site};
    if (!read) return {PatchRefusal::kUnwritable, p.site};
  }
  for (int i = 0; i < count; ++i) {
    if (WriteBranch(patches[i].site, patches[i].opcode, patches[i].target)) continue;
    for (int k = i; k >= 0; --k) WriteCode(patches[k].site, patches[k].original, sizeof patches[k].original);
    return {PatchRefusal::kUnwritable, patches[i].site};
  }
  return {PatchRefusal::kNone, 0};
}

}  // namespace krix
