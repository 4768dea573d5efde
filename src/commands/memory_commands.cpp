// write_memory, read_memory, the four native calls, get_float_result.
#include <windows.h>

#include "commands/command_table.h"
#include "commands/float_bits.h"
#include "commands/native_call.h"
#include "engine/allocation.h"
#include "engine/debug_channel.h"
#include "engine/operands.h"
#include "engine/retirement.h"
#include "host/code_write.h"
#include "host/fault_guard.h"

namespace krix {

// The x87 value left by the latest native call, already taken off the x87 stack.
static long double lastFloatResult = 0;
static bool lastFloatValid = false;

// A size that is negative as a signed number would be a fill of 2 GiB or more, which
// no script means: it touches nothing.
static uint32_t AccessSize(uint32_t size) { return static_cast<int32_t>(size) < 0 ? 0 : size; }

// Every access goes through the fault guard: an address that cannot be reached makes
// the command touch nothing (a fill is probed page by page before its first byte) and
// the script goes on. With the protect flag the access goes through the code-write
// routine instead, which lifts and restores the protection region by region.
static bool Write(uint32_t address, uint32_t size, uint32_t value, bool lift) {
  if (lift) {
    if (size == 1 || size == 2 || size == 4) return WriteCode(address, &value, size);  // little-endian low bytes
    return FillCode(address, static_cast<uint8_t>(value), size);
  }
  if (size == 1 || size == 2 || size == 4) return GuardedStore(address, size, value);
  return size == 0 || GuardedFill(address, static_cast<uint8_t>(value), size);
}

uint32_t WriteMemory(HostScriptRecord* r) {
  const int32_t at = CommandIp(r);
  CollectParams(r, 4);
  const uint32_t address = ParamArray[0], size = AccessSize(ParamArray[1]), value = ParamArray[2];
  if (!Write(address, size, value, ParamArray[3] != 0)) ContainedAt(r, at, Reason::kFaultContained, address);
  return 0;
}

// A read that cannot be made stores 0. Sizes other than 1, 2 and 4 read nothing and
// leave the address in ParamArray[0].
uint32_t ReadMemory(HostScriptRecord* r) {
  const int32_t at = CommandIp(r);
  CollectParams(r, 3);
  const uint32_t address = ParamArray[0], size = AccessSize(ParamArray[1]);
  if (size == 1 || size == 2 || size == 4) {
    uint32_t value = 0;
    const bool read = ParamArray[2] != 0 ? ReadLifted(address, &value, size) : GuardedLoad(address, size, &value);
    if (!read) {
      value = 0;
      ContainedAt(r, at, Reason::kFaultContained, address);
    }
    ParamArray[0] = value;
  }
  StoreParams(r, 1);
  return 0;
}

// Arguments are gathered before the call; small counts on our own stack, larger ones
// on the heap. A call that is not made (no memory for the arguments, a target that is
// not code, more arguments than the stack holds) still reads its arguments, stores 0
// in its result and leaves no floating-point value.
static constexpr int kInlineArgs = 64;

// The refusals are checked before anything is gathered. A target found to be code
// once is remembered; one that stopped being code since is refused by the processor,
// which the call unit reports as a failed fetch: nothing ran, as for a refusal.
static void CallNative(HostScriptRecord* r, int32_t at, uint32_t target, uint32_t self, int32_t n, bool storeResult) {
  bool call = true;
  if (!ArgumentsFitOnStack(n)) {
    ContainedAt(r, at, Reason::kCallRefusedArguments, static_cast<uint32_t>(n));
    call = false;
  } else if (!IsCallTarget(target)) {
    ContainedAt(r, at, Reason::kCallRefusedTarget, target);
    call = false;
  }
  uint32_t inlineArgs[kInlineArgs];
  uint32_t* args = nullptr;
  if (call) args = n > kInlineArgs ? static_cast<uint32_t*>(Allocate(static_cast<size_t>(n) * sizeof(uint32_t))) : inlineArgs;
  for (int32_t i = 0; i < n; ++i) {
    CollectParams(r, 1);
    if (args) args[i] = ParamArray[0];
  }
  if (args) {
    NativeCall native{};
    native.target = target;
    native.self = self;
    native.args = args;
    native.count = n;
    EnterNativeCall();
    krix_native_call(&native);
    LeaveNativeCall();
    lastFloatValid = native.fpuValid != 0;
    lastFloatResult = native.fpuValid ? native.fpuResult : 0;
    ParamArray[0] = native.eaxResult;
    if (args != inlineArgs) Release(args);
    if (native.fetchFailed) ContainedAt(r, at, Reason::kCallRefusedTarget, target);
  } else {
    lastFloatValid = false;
    ParamArray[0] = 0;
  }
  // The pop count needs no work: the call unit restores the stack whatever it was.
  if (storeResult) StoreParams(r, 1);
  SkipArgumentList(r);
}

uint32_t CallFunction(HostScriptRecord* r) {
  const int32_t at = CommandIp(r);
  CollectParams(r, 3);
  CallNative(r, at, ParamArray[0], 0, static_cast<int32_t>(ParamArray[1]), false);
  return 0;
}

uint32_t CallFunctionWithResult(HostScriptRecord* r) {
  const int32_t at = CommandIp(r);
  CollectParams(r, 3);
  CallNative(r, at, ParamArray[0], 0, static_cast<int32_t>(ParamArray[1]), true);
  return 0;
}

uint32_t CallMethod(HostScriptRecord* r) {
  const int32_t at = CommandIp(r);
  CollectParams(r, 4);
  CallNative(r, at, ParamArray[0], ParamArray[1], static_cast<int32_t>(ParamArray[2]), false);
  return 0;
}

uint32_t CallMethodWithResult(HostScriptRecord* r) {
  const int32_t at = CommandIp(r);
  CollectParams(r, 4);
  CallNative(r, at, ParamArray[0], ParamArray[1], static_cast<int32_t>(ParamArray[2]), true);
  return 0;
}

// The value is taken once: a second get_float_result, or one after a call that
// returned no float, stores 0.0.
uint32_t GetFloatResult(HostScriptRecord* r) {
  ParamArray[0] = lastFloatValid ? FloatToBits(RoundToFloat(lastFloatResult)) : 0;
  lastFloatValid = false;
  StoreParams(r, 1);
  return 0;
}

}  // namespace krix
