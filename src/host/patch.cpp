#include "host/patch.h"

#include "host/code_write.h"

namespace krix {

// The branch is laid out by its struct and written by the one code-write routine,
// which lifts the protection, flushes the instruction cache and puts the protection
// back. Its result is not looked at: a patch site is the game's own code, and start-up
// has no way to report a failure.
static void WriteBranch(uintptr_t site, uint8_t opcode, const void* target) {
  const RelBranch branch{opcode, RelDisplacement(site, reinterpret_cast<uintptr_t>(target))};
  WriteCode(site, &branch, sizeof branch);
}

void PatchCall(uintptr_t site, const void* target) { WriteBranch(site, kOpCallRel32, target); }
void PatchJump(uintptr_t site, const void* target) { WriteBranch(site, kOpJumpRel32, target); }

}  // namespace krix
