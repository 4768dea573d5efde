#include "commands/native_call.h"

#include <windows.h>

namespace krix {

bool IsCallTarget(uint32_t target) {
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(reinterpret_cast<const void*>(static_cast<uintptr_t>(target)), &info, sizeof info) != sizeof info)
    return false;
  const DWORD executable = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  return info.State == MEM_COMMIT && (info.Protect & executable) && !(info.Protect & PAGE_GUARD);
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
