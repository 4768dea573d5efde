/*
 * Encodes five-byte rel32 branches, places jumps in protected code, and reads opcode and target
 * back with the inverse arithmetic.
 */
#include "branch_writer.h"

#include <windows.h>

#include <cstring>

#include "host_sim.h"

namespace host {

void EncodeBranch(uint8_t* out, uintptr_t site, uint8_t opcode, uintptr_t target) {
  // Counted from the byte after the branch; a backward one wraps: site 0x1000, target 0xF00 gives
  // 0xFFFFFEFB.
  const uint32_t rel = static_cast<uint32_t>(target - (site + kBranchSize));
  out[0] = opcode;
  std::memcpy(out + 1, &rel, 4);
}

// The page is opened for the write and closed again, as the game's loader leaves code.
void PlaceHostFunction(uintptr_t at, const void* target) {
  DWORD old;
  VirtualProtect(reinterpret_cast<void*>(at), kBranchSize, PAGE_EXECUTE_READWRITE, &old);
  EncodeBranch(reinterpret_cast<uint8_t*>(at), at, kJumpOpcode, reinterpret_cast<uintptr_t>(target));
  // Ends execute-read whatever the page was before; `old` is passed because VirtualProtect fails
  // without it.
  VirtualProtect(reinterpret_cast<void*>(at), kBranchSize, PAGE_EXECUTE_READ, &old);
  FlushInstructionCache(GetCurrentProcess(), reinterpret_cast<void*>(at), kBranchSize);
}

uint8_t BranchOpcode(uintptr_t site) { return *reinterpret_cast<const uint8_t*>(site); }

uintptr_t BranchTarget(uintptr_t site) {
  int32_t rel;
  std::memcpy(&rel, reinterpret_cast<const void*>(site + 1), 4);
  // Wraps back likewise: 0x1005 + 0xFFFFFEFB is 0xF00 in 32 bits.
  return site + kBranchSize + static_cast<uint32_t>(rel);
}

}  // namespace host
