// write_memory, read_memory, the four native calls, get_float_result.
#include <windows.h>

#include <cstring>

#include "commands/command_table.h"
#include "commands/float_bits.h"
#include "commands/native_call.h"
#include "engine/allocation.h"
#include "engine/operands.h"

namespace krix {

// The x87 value left by the latest native call, already taken off the x87 stack.
static long double lastFloatResult = 0;
static bool lastFloatValid = false;

// A size that is negative as a signed number would be a fill of 2 GiB or more, which
// no script means: it touches nothing.
static uint32_t AccessSize(uint32_t size) { return static_cast<int32_t>(size) < 0 ? 0 : size; }

namespace {
struct ProtectionLift {
  void* address = nullptr;
  SIZE_T size = 0;
  DWORD old = 0;
  bool active = false;
  ProtectionLift(uint32_t addr, uint32_t bytes, bool wanted) {
    if (!wanted) return;
    address = reinterpret_cast<void*>(static_cast<uintptr_t>(addr));
    size = bytes;
    active = true;
    VirtualProtect(address, size, PAGE_EXECUTE_READWRITE, &old);  // failure ignored: access anyway
  }
  ~ProtectionLift() {
    DWORD unused;
    if (active) VirtualProtect(address, size, old, &unused);
  }
};
}  // namespace

uint32_t WriteMemory(AddonScript* r) {
  CollectParams(r, 4);
  uint32_t address = ParamArray[0], size = AccessSize(ParamArray[1]), value = ParamArray[2];
  ProtectionLift lift(address, size, ParamArray[3] != 0);
  auto* p = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
  if (size == 1) {
    *p = static_cast<uint8_t>(value);
  } else if (size == 2) {
    uint16_t v = static_cast<uint16_t>(value);
    std::memcpy(p, &v, 2);
  } else if (size == 4) {
    std::memcpy(p, &value, 4);
  } else if (size) {
    std::memset(p, static_cast<int>(value & 0xFF), size);
  }
  return 0;
}

uint32_t ReadMemory(AddonScript* r) {
  CollectParams(r, 3);
  uint32_t address = ParamArray[0], size = AccessSize(ParamArray[1]);
  {
    ProtectionLift lift(address, size, ParamArray[2] != 0);
    const auto* p = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
    if (size == 1) {
      ParamArray[0] = *p;
    } else if (size == 2) {
      uint16_t v;
      std::memcpy(&v, p, 2);
      ParamArray[0] = v;
    } else if (size == 4) {
      std::memcpy(&ParamArray[0], p, 4);
    }  // other sizes leave the address in ParamArray[0]
  }
  StoreParams(r, 1);
  return 0;
}

// Arguments are gathered before the call; small counts on our own stack, larger ones
// on the heap. If that fails they are still read, and the call is not made.
static constexpr int kInlineArgs = 64;

static void CallNative(AddonScript* r, uint32_t target, uint32_t self, int32_t n, bool storeResult) {
  uint32_t inlineArgs[kInlineArgs];
  uint32_t* args = inlineArgs;
  if (n > kInlineArgs) args = static_cast<uint32_t*>(Allocate(static_cast<size_t>(n) * sizeof(uint32_t)));
  for (int32_t i = 0; i < n; ++i) {
    CollectParams(r, 1);
    if (args) args[i] = ParamArray[0];
  }
  if (args) {
    NativeCall call{};
    call.target = target;
    call.self = self;
    call.args = args;
    call.count = n;
    krix_native_call(&call);
    lastFloatValid = call.fpuValid != 0;
    lastFloatResult = call.fpuValid ? call.fpuResult : 0;
    ParamArray[0] = call.eaxResult;
    if (args != inlineArgs) Release(args);
  } else {
    ParamArray[0] = 0;
  }
  // The pop count needs no work: the call unit restores the stack whatever it was.
  if (storeResult) StoreParams(r, 1);
  SkipArgumentList(r);
}

uint32_t CallFunction(AddonScript* r) {
  CollectParams(r, 3);
  CallNative(r, ParamArray[0], 0, static_cast<int32_t>(ParamArray[1]), false);
  return 0;
}

uint32_t CallFunctionWithResult(AddonScript* r) {
  CollectParams(r, 3);
  CallNative(r, ParamArray[0], 0, static_cast<int32_t>(ParamArray[1]), true);
  return 0;
}

uint32_t CallMethod(AddonScript* r) {
  CollectParams(r, 4);
  CallNative(r, ParamArray[0], ParamArray[1], static_cast<int32_t>(ParamArray[2]), false);
  return 0;
}

uint32_t CallMethodWithResult(AddonScript* r) {
  CollectParams(r, 4);
  CallNative(r, ParamArray[0], ParamArray[1], static_cast<int32_t>(ParamArray[2]), true);
  return 0;
}

// The value is taken once: a second get_float_result, or one after a call that
// returned no float, stores 0.0.
uint32_t GetFloatResult(AddonScript* r) {
  ParamArray[0] = lastFloatValid ? FloatToBits(RoundToFloat(lastFloatResult)) : 0;
  lastFloatValid = false;
  StoreParams(r, 1);
  return 0;
}

}  // namespace krix
