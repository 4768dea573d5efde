#include "host/code_write.h"

#include <windows.h>

#include "host/fault_guard.h"

namespace krix {

namespace {
enum class Kind { kRead, kWrite, kFill };
struct Access {
  Kind kind;
  const uint8_t* from;  // kWrite
  uint8_t* to;          // kRead
  uint8_t fill;         // kFill
};

uint32_t U32(uintptr_t p) { return static_cast<uint32_t>(p); }
uint32_t U32(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

bool Query(uintptr_t p, MEMORY_BASIC_INFORMATION* info) {
  return VirtualQuery(reinterpret_cast<const void*>(p), info, sizeof *info) == sizeof *info;
}

// The end of p's region, or 0 when p lies in no committed region.
uintptr_t CommittedRegionEnd(uintptr_t p) {
  MEMORY_BASIC_INFORMATION info{};
  if (!Query(p, &info) || info.State != MEM_COMMIT) return 0;
  return reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
}

bool AllCommitted(uintptr_t from, uintptr_t to) {
  for (uintptr_t p = from; p < to;) {
    uintptr_t end = CommittedRegionEnd(p);
    if (end <= p) return false;
    p = end;
  }
  return true;
}

// [p, p + n) lies in one region: VirtualProtect returns that region's protection, and
// changes no page of another region.
bool AccessOne(uintptr_t p, size_t n, size_t offset, const Access& a) {
  DWORD old = 0;
  const bool lifted = VirtualProtect(reinterpret_cast<void*>(p), n, PAGE_EXECUTE_READWRITE, &old) != 0;
  bool done;
  const uint32_t count = static_cast<uint32_t>(n);
  switch (a.kind) {
    case Kind::kRead:
      done = GuardedCopy(U32(a.to + offset), U32(p), count) == count;
      break;
    case Kind::kWrite:
      done = GuardedCopy(U32(p), U32(a.from + offset), count) == count;
      break;
    default:
      done = GuardedFill(U32(p), a.fill, count);
      break;
  }
  if (a.kind != Kind::kRead) FlushInstructionCache(GetCurrentProcess(), reinterpret_cast<void*>(p), n);
  if (lifted) VirtualProtect(reinterpret_cast<void*>(p), n, old, &old);
  return done;
}

// Everything is checked before the first byte is touched, so a range that is not all
// committed memory is left as it was.
bool AccessLifted(uintptr_t address, size_t size, const Access& a) {
  if (size == 0) return true;
  const uintptr_t end = address + size;
  if (end < address || !AllCommitted(address, end)) return false;
  for (uintptr_t p = address; p < end;) {
    uintptr_t regionEnd = CommittedRegionEnd(p);
    if (regionEnd <= p) return false;  // released by another thread meanwhile
    size_t n = (regionEnd < end ? regionEnd : end) - p;
    if (!AccessOne(p, n, p - address, a)) return false;
    p += n;
  }
  return true;
}
}  // namespace

bool WriteCode(uintptr_t address, const void* bytes, size_t size) {
  return AccessLifted(address, size, Access{Kind::kWrite, static_cast<const uint8_t*>(bytes), nullptr, 0});
}

bool FillCode(uintptr_t address, uint8_t value, size_t size) {
  return AccessLifted(address, size, Access{Kind::kFill, nullptr, nullptr, value});
}

bool ReadLifted(uintptr_t address, void* out, size_t size) {
  return AccessLifted(address, size, Access{Kind::kRead, nullptr, static_cast<uint8_t*>(out), 0});
}

}  // namespace krix
