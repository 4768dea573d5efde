/*
 * Runs a function under a vectored exception handler that notes a fatal fault in static state and
 * jumps back into RunGuarded. The jump buffer, flag and crash record are single, so one guarded
 * run goes at a time.
 */
#include "crash_guard.h"

#include <intrin.h>

#include "session_state.h"

namespace kxrun {

namespace {

void* jumpBack[5];
bool guarding = false;
Crash caught;
DWORD sehHead;

LONG CALLBACK OnFault(EXCEPTION_POINTERS* e) {
  DWORD code = e->ExceptionRecord->ExceptionCode;
  bool fatal = code == EXCEPTION_ACCESS_VIOLATION || code == EXCEPTION_ILLEGAL_INSTRUCTION ||
               code == EXCEPTION_PRIV_INSTRUCTION || code == EXCEPTION_INT_DIVIDE_BY_ZERO ||
               code == EXCEPTION_STACK_OVERFLOW || code == EXCEPTION_DATATYPE_MISALIGNMENT ||
               code == EXCEPTION_IN_PAGE_ERROR;
  if (!fatal || !guarding) return EXCEPTION_CONTINUE_SEARCH;
  // Cleared first, so that another fault before the jump is passed on.
  guarding = false;
  caught.code = code;
  caught.at = reinterpret_cast<uintptr_t>(e->ExceptionRecord->ExceptionAddress);
  // Faults without parameters, such as a division by zero, leave address and access 0.
  caught.address = e->ExceptionRecord->NumberParameters >= 2 ? e->ExceptionRecord->ExceptionInformation[1] : 0;
  caught.access = e->ExceptionRecord->NumberParameters >= 1 ? e->ExceptionRecord->ExceptionInformation[0] : 0;
  // The frames between here and the pass are abandoned: the handler chain they
  // registered goes with them.
  __writefsdword(0, sehHead);
  __builtin_longjmp(jumpBack, 1);
}

}  // namespace

bool RunGuarded(void (*pass)(void* context), void* context, Crash* crash) {
  // Registered by the first call only, then kept.
  static void* handler = AddVectoredExceptionHandler(0, &OnFault);
  (void)handler;
  // Head of this thread's x86 handler chain, read before the pass adds to it.
  sehHead = __readfsdword(0);
  if (__builtin_setjmp(jumpBack) == 0) {
    guarding = true;
    pass(context);
    guarding = false;
    return true;
  }
  *crash = caught;
  return false;
}

std::string CrashWhat(const Crash& c) {
  if (c.code != EXCEPTION_ACCESS_VIOLATION) return "exception " + Hex(c.code);
  return std::string(c.access == 1 ? "writing " : c.access == 8 ? "executing " : "reading ") + Hex(c.address);
}

}  // namespace kxrun
