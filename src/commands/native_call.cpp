#include "commands/native_call.h"

#include <windows.h>

namespace krix {

static bool QueryIsCode(uint32_t target, uintptr_t* begin, uintptr_t* end) {
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(reinterpret_cast<const void*>(static_cast<uintptr_t>(target)), &info, sizeof info) != sizeof info)
    return false;
  const DWORD executable = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  if (info.State != MEM_COMMIT || !(info.Protect & executable) || (info.Protect & PAGE_GUARD)) return false;
  *begin = reinterpret_cast<uintptr_t>(info.BaseAddress);
  *end = *begin + info.RegionSize;
  return true;
}

namespace {
struct CodeRegion {
  uintptr_t begin, end;
};
}  // namespace

// A game's calls go to a few regions (its own code, a few system libraries): eight
// remembered regions, replaced in turn, keep the system out of nearly every call.
static constexpr int kKnownRegions = 8;
static CodeRegion knownCode[kKnownRegions];
static int nextReplaced = 0;

bool IsCallTarget(uint32_t target) {
  for (const CodeRegion& r : knownCode)
    if (target - r.begin < r.end - r.begin) return true;
  CodeRegion found{};
  if (!QueryIsCode(target, &found.begin, &found.end)) return false;
  knownCode[nextReplaced] = found;
  nextReplaced = (nextReplaced + 1) % kKnownRegions;
  return true;
}

void ForgetCallTargets() {
  for (CodeRegion& r : knownCode) r = CodeRegion{};
  nextReplaced = 0;
}

// The 32-bit TEB (reached through FS) keeps, at 0xE0C, DeallocationStack: the lowest
// address of the thread's stack reservation, below which the stack cannot grow. The
// stack itself grows down from ESP, approximated here by a local's address (the call
// unit's own frame is a few dozen bytes and falls well within the margin).
bool ArgumentsFitOnStack(int32_t count) {
  if (count <= 0) return true;
  volatile uint32_t here = 0;
  const uint64_t top = reinterpret_cast<uintptr_t>(&here);
  uint32_t lowest;
  asm("movl %%fs:0xE0C, %0" : "=r"(lowest));
  const uint64_t bottom = lowest;
  const uint64_t need = static_cast<uint64_t>(count) * 4 + kCalleeStackMargin;
  return top > bottom && top - bottom >= need;
}

}  // namespace krix
