#include "host/patch.h"

#include <windows.h>

namespace krix {

// Every patch goes through here: lift the protection, write, put the old one back.
// Failures of either protection change are ignored on purpose: start-up has no way
// to report them, and on a writable page the write succeeds regardless.
static void WriteBranch(uintptr_t site, uint8_t opcode, const void* target) {
  void* p = reinterpret_cast<void*>(site);
  DWORD old = 0;
  VirtualProtect(p, sizeof(RelBranch), PAGE_EXECUTE_READWRITE, &old);
  auto* branch = static_cast<volatile uint8_t*>(p);
  int32_t disp = RelDisplacement(site, reinterpret_cast<uintptr_t>(target));
  branch[0] = opcode;
  for (int i = 0; i < 4; ++i) branch[1 + i] = static_cast<uint8_t>(static_cast<uint32_t>(disp) >> (8 * i));
  DWORD unused = 0;
  VirtualProtect(p, sizeof(RelBranch), old, &unused);
}

void PatchCall(uintptr_t site, const void* target) { WriteBranch(site, kOpCallRel32, target); }
void PatchJump(uintptr_t site, const void* target) { WriteBranch(site, kOpJumpRel32, target); }

}  // namespace krix
