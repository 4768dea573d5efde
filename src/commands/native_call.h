// Calling arbitrary native code for scripts. The only architecture-specific unit.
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
};
static_assert(__builtin_offsetof(NativeCall, eaxResult) == 16);
static_assert(__builtin_offsetof(NativeCall, fpuValid) == 20);
static_assert(__builtin_offsetof(NativeCall, fpuResult) == 24);

extern "C" void __cdecl krix_native_call(NativeCall* call);

}  // namespace krix
