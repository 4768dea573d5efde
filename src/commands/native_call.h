// Calling arbitrary native code for scripts, and the checks made before a call.
// Architecture-specific: native_call.S makes the call; native_call.cpp reads the
// thread's stack bounds.
#pragma once
#include <cstdint>

namespace krix {

// Layout shared with native_call.S; keep the offsets in step.
struct NativeCall {
  uint32_t target;         // +0   address to call
  uint32_t self;           // +4   loaded into ECX (the object of a method; ignored by functions)
  const uint32_t* args;    // +8   arguments in code order: args[0] is pushed first
  int32_t count;           // +12  number of args; <= 0 pushes nothing
  uint32_t eaxResult;      // +16  EAX after the call
  uint32_t fpuValid;       // +20  1 when the callee left a value on the x87 stack
  long double fpuResult;   // +24  that value, taken off the x87 stack at full width
  uint32_t fetchFailed;    // +36  1 when the target's first instruction could not be
                           //      fetched: nothing ran (eaxResult 0, fpuValid 0)
};
static_assert(__builtin_offsetof(NativeCall, eaxResult) == 16);
static_assert(__builtin_offsetof(NativeCall, fpuValid) == 20);
static_assert(__builtin_offsetof(NativeCall, fpuResult) == 24);
static_assert(__builtin_offsetof(NativeCall, fetchFailed) == 36);

extern "C" void __cdecl krix_native_call(NativeCall* call);

// True when target lies in committed memory with an execute right and no guard: only
// there can its first instruction be fetched. Memory without an execute right is
// refused even where the processor would run it (no-execute off): there it holds data.
//
// Asking the system costs far more than a call, so the regions found to be code are
// remembered (a few, most recent kept). Should one of them later stop being code, the
// processor refuses to fetch from it, and krix_native_call reports that as fetchFailed
// through the fault guard, having run nothing.
bool IsCallTarget(uint32_t target);
// Forgets the remembered regions (unit tests start each case afresh).
void ForgetCallTargets();

// Stack a callee keeps below the arguments, whatever it needs for its own frames.
inline constexpr uint32_t kCalleeStackMargin = 64 * 1024;

// True when count argument words, and kCalleeStackMargin below them, fit between the
// caller's stack pointer and the lowest address of this thread's stack reservation.
bool ArgumentsFitOnStack(int32_t count);

}  // namespace krix
