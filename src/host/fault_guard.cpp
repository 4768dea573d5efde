#include "host/fault_guard.h"

#include <windows.h>

namespace krix {

namespace {
// The table the linker gathers (see guarded_access.S): each guarded instruction with
// its recovery point.
struct GuardedSite {
  uint32_t site;
  uint32_t recovery;
};
static_assert(sizeof(GuardedSite) == 8);
}  // namespace

extern "C" const GuardedSite krix_guard_sites_begin[];
extern "C" const GuardedSite krix_guard_sites_end[];
// Calls through EAX, by return address (see guarded_access.S).
extern "C" const GuardedSite krix_guard_calls_begin[];
extern "C" const GuardedSite krix_guard_calls_end[];

// The system took the guard off the page when the access touched it; put it back so
// that the page goes on doing its job (a thread's stack grows through its guard page).
static void RearmGuard(uintptr_t address) {
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(reinterpret_cast<const void*>(address), &info, sizeof info) != sizeof info) return;
  if (info.State != MEM_COMMIT || (info.Protect & PAGE_GUARD)) return;
  DWORD old;
  VirtualProtect(reinterpret_cast<void*>(address & ~uintptr_t{0xFFF}), 1, info.Protect | PAGE_GUARD, &old);
}

static constexpr uintptr_t kLongestInstruction = 15;  // x86

static LONG CALLBACK ContainFault(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* e = info->ExceptionRecord;
  const DWORD code = e->ExceptionCode;
  if (code != EXCEPTION_ACCESS_VIOLATION && code != STATUS_GUARD_PAGE_VIOLATION && code != EXCEPTION_IN_PAGE_ERROR)
    return EXCEPTION_CONTINUE_SEARCH;
  CONTEXT* context = info->ContextRecord;
  uint32_t recovery = 0;
  for (const GuardedSite* s = krix_guard_sites_begin; s != krix_guard_sites_end && !recovery; ++s)
    if (context->Eip == s->site) recovery = s->recovery;
  // A call whose target could not be fetched: the processor is at the target (EAX),
  // the call's return address on top of the stack, the faulting address within the
  // instruction at EIP (not data the first instruction reached for): nothing of the
  // target has run.
  const uintptr_t faultAt = e->NumberParameters >= 2 ? e->ExceptionInformation[1] : 0;
  if (!recovery && context->Eip == context->Eax && faultAt - context->Eip < kLongestInstruction) {
    const uint32_t returnAddress = *reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(context->Esp));
    for (const GuardedSite* s = krix_guard_calls_begin; s != krix_guard_calls_end && !recovery; ++s)
      if (returnAddress == s->site) recovery = s->recovery;
  }
  if (!recovery) return EXCEPTION_CONTINUE_SEARCH;
  if (code == STATUS_GUARD_PAGE_VIOLATION) RearmGuard(faultAt);
  context->Eip = recovery;
  return EXCEPTION_CONTINUE_EXECUTION;
}

static void* handler = nullptr;

bool InstallFaultGuard() {
  if (!handler) handler = AddVectoredExceptionHandler(1, ContainFault);
  return handler != nullptr;
}

void RemoveFaultGuard() {
  if (handler) RemoveVectoredExceptionHandler(handler);
  handler = nullptr;
}

}  // namespace krix
