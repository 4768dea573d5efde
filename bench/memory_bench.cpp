// The cost of the memory commands' fault containment on the success path.
//
//   memory_command_contained_vs_plain   write_memory and read_memory of 1, 2 and 4
//                                       bytes, as the library runs them, against the
//                                       same commands made by plain, unguarded
//                                       accesses (the commands as they were before
//                                       faults were contained).
//   memory_fill_contained_vs_plain      write_memory fills of 3 and 24 bytes, against
//                                       a plain memset.
//   native_call_checked_vs_plain        call_function_with_result of a function of no
//                                       arguments, its target checked before the call
//                                       as the library does, against the same call
//                                       unchecked (for information: no goal).
//
// Both sides are commands registered in the library's dispatch table and run through
// ProcessCommand, so a figure differs only by the handler. The fault guard is
// installed as at start-up. Each figure is the ratio of the medians of repeated runs,
// the two sides alternating; before a figure counts, both sides are checked to have
// left the same memory and results behind.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/addon_list.h"
#include "engine/interpreter.h"
#include "engine/operands.h"
#include "engine/script_record.h"
#include "engine/script_space.h"
#include "commands/command_table.h"
#include "commands/native_call.h"
#include "entry/dispatch_tables.h"
#include "host/fault_guard.h"

#include "bench_support.h"

using namespace krix;

namespace {

using bench::Median;
using bench::Now;

constexpr int kRuns = 21;
constexpr int kCommandsPerRun = 400000;
constexpr double kGoal = 1.05;
constexpr uint16_t kPlainWrite = 1603, kPlainRead = 1604, kPlainCall = 1606;  // opcodes no command uses

// ---- the commands as they were, without containment (copied from the library) ----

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
    VirtualProtect(address, size, PAGE_EXECUTE_READWRITE, &old);
  }
  ~ProtectionLift() {
    DWORD unused;
    if (active) VirtualProtect(address, size, old, &unused);
  }
};

uint32_t AccessSize(uint32_t size) { return static_cast<int32_t>(size) < 0 ? 0 : size; }

uint32_t PlainWrite(HostScriptRecord* r) {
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

uint32_t PlainRead(HostScriptRecord* r) {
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
    }
  }
  StoreParams(r, 1);
  return 0;
}

// call_function_with_result as it was, for counts up to 64 (all the bench uses).
uint32_t PlainCallWithResult(HostScriptRecord* r) {
  CollectParams(r, 3);
  uint32_t target = ParamArray[0];
  int32_t n = static_cast<int32_t>(ParamArray[1]);
  uint32_t args[64];
  for (int32_t i = 0; i < n; ++i) {
    CollectParams(r, 1);
    if (i < 64) args[i] = ParamArray[0];
  }
  NativeCall call{};
  call.target = target;
  call.args = args;
  call.count = n;
  krix_native_call(&call);
  ParamArray[0] = call.eaxResult;
  StoreParams(r, 1);
  SkipArgumentList(r);
  return 0;
}

extern "C" __attribute__((noinline)) uint32_t __cdecl Seven() { return 7; }

// ---- script memory and bytecode ----

alignas(16) uint8_t space[0x20000];
uint32_t params[kParamCapacity];
HostScriptRecord* activeHead = nullptr;
alignas(16) uint8_t target[2][64];  // one per side

constexpr int32_t kCodeAt = 0x8000;
constexpr uint16_t gResults = 0x100;  // six result globals

struct Code {
  std::vector<uint8_t> bytes;
  Code& op(uint16_t o) { return raw(o & 0xFF).raw(o >> 8); }
  Code& raw(uint8_t b) { bytes.push_back(b); return *this; }
  Code& i32(uint32_t v) {
    raw(1);
    for (int i = 0; i < 4; ++i) raw(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Code& i8(uint8_t v) { return raw(4).raw(v); }
  Code& gvar(uint16_t at) { return raw(2).raw(at & 0xFF).raw(at >> 8); }
};

uint32_t A(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// One block of commands, then a jump back to its start: every step is one command.
Code Accesses(uint16_t write, uint16_t read, uint8_t* t) {
  Code c;
  c.op(write).i32(A(t + 0)).i8(4).i32(0x11223344).i8(0);
  c.op(read).i32(A(t + 0)).i8(4).i8(0).gvar(gResults);
  c.op(write).i32(A(t + 5)).i8(1).i32(0x99).i8(0);
  c.op(read).i32(A(t + 5)).i8(1).i8(0).gvar(gResults + 4);
  c.op(write).i32(A(t + 9)).i8(2).i32(0xBEEF).i8(0);
  c.op(read).i32(A(t + 9)).i8(2).i8(0).gvar(gResults + 8);
  return c;
}

Code Fills(uint16_t write, uint8_t* t) {
  Code c;
  c.op(write).i32(A(t + 16)).i8(3).i32(0x5A).i8(0);
  c.op(write).i32(A(t + 24)).i8(24).i32(0xA5).i8(0);
  return c;
}

Code Calls(uint16_t call) {
  Code c;
  for (int i = 0; i < 3; ++i) c.op(call).i32(A(reinterpret_cast<const void*>(Seven))).i8(0).i8(0).gvar(gResults + 4 * i).raw(0);
  return c;
}

struct Side {
  int32_t entry;
  int32_t length;
  AddonScript record;
  std::vector<double> perCommand;
};

void Place(Side& s, int32_t at, Code c) {
  // jump back: opcode 2, an int32 target (an absolute offset)
  c.op(kOpJump).i32(static_cast<uint32_t>(at));
  std::memcpy(space + at, c.bytes.data(), c.bytes.size());
  s.entry = at;
  s.length = static_cast<int32_t>(c.bytes.size());
  std::memset(&s.record, 0, sizeof s.record);
  InitScriptRecord(&s.record);
  s.record.isAddon = 1;
}

double RunOnce(Side& s) {
  s.record.ip = s.entry;
  double start = Now();
  for (int i = 0; i < kCommandsPerRun; ++i) ProcessCommand(&s.record);
  return (Now() - start) / kCommandsPerRun;
}

// Runs both sides alternately; the ratio of their medians, or -1 when they did
// different work.
double Figure(Side& contained, Side& plain, int targetContained, int targetPlain) {
  for (int i = 0; i < 3; ++i) {
    RunOnce(contained);
    RunOnce(plain);
  }
  uint32_t results[2][3];
  // Which side runs first alternates too.
  for (int i = 0; i < kRuns; ++i) {
    for (int k = 0; k < 2; ++k) {
      const int side = (i + k) % 2;
      Side& s = side == 0 ? contained : plain;
      s.perCommand.push_back(RunOnce(s));
      std::memcpy(results[side], space + gResults, sizeof results[side]);
      std::memset(space + gResults, 0, sizeof results[side]);
    }
  }
  if (std::memcmp(target[targetContained], target[targetPlain], sizeof target[0]) != 0 ||
      std::memcmp(results[0], results[1], sizeof results[0]) != 0 ||
      contained.record.ip - contained.entry != plain.record.ip - plain.entry) {
    std::fprintf(stderr, "memory_bench: the two sides did different work\n");
    return -1;
  }
  return Median(contained.perCommand) / Median(plain.perCommand);
}

}  // namespace

int main() {
  ScriptSpace = space;
  ParamArray = params;
  ActiveListHead = &activeHead;
  const GroupHandlerFn noHostGroups[kHostGroupCount] = {};  // no host opcode runs here
  FillDispatchTables(noHostGroups);
  RegisterOpcode(kPlainWrite, PlainWrite);
  RegisterOpcode(kPlainRead, PlainRead);
  RegisterOpcode(kPlainCall, PlainCallWithResult);
  if (!InstallFaultGuard()) {
    std::fprintf(stderr, "memory_bench: the fault guard could not be installed\n");
    return 1;
  }

  Side accessContained{}, accessPlain{}, fillContained{}, fillPlain{}, callChecked{}, callPlain{};
  Place(accessContained, kCodeAt, Accesses(1503, 1504, target[0]));
  Place(accessPlain, kCodeAt + 0x1000, Accesses(kPlainWrite, kPlainRead, target[1]));
  Place(fillContained, kCodeAt + 0x2000, Fills(1503, target[0]));
  Place(fillPlain, kCodeAt + 0x3000, Fills(kPlainWrite, target[1]));
  Place(callChecked, kCodeAt + 0x4000, Calls(1506));
  Place(callPlain, kCodeAt + 0x5000, Calls(kPlainCall));

  double access = Figure(accessContained, accessPlain, 0, 1);
  double fill = Figure(fillContained, fillPlain, 0, 1);
  double call = Figure(callChecked, callPlain, 0, 1);
  if (access < 0 || fill < 0 || call < 0) return 1;
  std::printf("# %d runs per side of %d commands, median per side\n", kRuns, kCommandsPerRun);
  std::printf("# 1, 2, 4 bytes: %.2f ns contained, %.2f ns plain per command\n", Median(accessContained.perCommand) * 1e9,
              Median(accessPlain.perCommand) * 1e9);
  std::printf("# fills: %.2f ns contained, %.2f ns plain per command\n", Median(fillContained.perCommand) * 1e9,
              Median(fillPlain.perCommand) * 1e9);
  std::printf("# calls: %.2f ns checked, %.2f ns plain per command\n", Median(callChecked.perCommand) * 1e9,
              Median(callPlain.perCommand) * 1e9);
  std::printf("# goal for both memory figures: <= %.2f\n", kGoal);
  std::printf("memory_command_contained_vs_plain: %.4f\n", access);
  std::printf("memory_fill_contained_vs_plain: %.4f\n", fill);
  std::printf("native_call_checked_vs_plain: %.4f\n", call);
  return 0;
}
