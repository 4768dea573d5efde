#include "host/host_build.h"

#include <windows.h>

namespace krix {

int32_t HostBuild = -1;
HostScreenRecord* ScreenRecord = nullptr;

int32_t BuildFromIdentification(uint32_t word) {
  for (int32_t b = 0; b < kBuildCount; ++b)
    if (kBuilds[b].identification == word) return b;
  return -1;
}

// A plug-in loader may load us into a process whose image does not map the
// identification address at all. Asking the memory manager first keeps that a plain
// "unknown build" instead of an access violation under the loader lock.
int32_t DetectHostBuildAt(uintptr_t address) {
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(reinterpret_cast<const void*>(address), &info, sizeof info) != sizeof info)
    return -1;
  const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                         PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  if (info.State != MEM_COMMIT || !(info.Protect & readable) || (info.Protect & PAGE_GUARD))
    return -1;
  // The word must not straddle into a page we have not checked.
  uintptr_t end = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
  if (address + sizeof(uint32_t) > end) return -1;
  return BuildFromIdentification(*reinterpret_cast<const volatile uint32_t*>(address));
}

void DetectHostBuild() { HostBuild = DetectHostBuildAt(kIdentificationAddress); }

void BindScreenRecord() {
  const BuildLayout* b = RunningBuild();
  ScreenRecord = b ? reinterpret_cast<HostScreenRecord*>(static_cast<uintptr_t>(b->screenRecord)) : nullptr;
}

}  // namespace krix
