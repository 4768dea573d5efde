// The cost of the plug-in's command step, measured in the stand-in game through the
// real KRIX.asi.
//
// The same host scripts run through the host's own step first, before the plug-in is
// loaded, and through the patched step afterwards, in one process:
//   host opcodes   adds and sets on globals with a jump back
//   control flow   subroutine call, host return, jump-if-false, jump
// After the load, the extended power command runs against the host's own power
// command (host opcode 20: same operands, same computation, same rounding).
//
// Every command is one call of the host's step routine, as the host's script pass
// makes it. Each figure is the ratio of the medians of kRuns runs of kCommands
// commands; runs of the two sides of a figure alternate so that drift hits both.
// Before any figure counts, each script's end state is compared between the two
// sides: a figure over scripts that did different work would mean nothing.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host_sim.h"
#include "kx_builder.h"

namespace {

constexpr int kRuns = 15;
constexpr int kWarmupRuns = 3;
constexpr int kCommands = 2000000;  // per run

constexpr uint16_t kOpPower = 1523;

// Globals the scripts use (byte offsets into script memory).
constexpr uint16_t gCount = 0, gStep = 4, gSum = 8, gCopy = 12, gBase = 16, gExponent = 20,
                   gPowerOut = 24, gHostPowerOut = 28;
constexpr uint16_t kGlobalBytes = 32;
constexpr float kBase = 1.5f, kExponent = 2.7f;

struct Loop {
  const char* what;
  int slot;
  int32_t entry = 0;  // offset in the host code
  host::HostRecord* record = nullptr;
};

Loop hostOps{"host opcodes", 0};
Loop controlFlow{"control flow", 1};
Loop extendedPower{"extended power", 2};
Loop hostPower{"host power", 3};

// All four loops in one block of host code. Byte 0 cannot be a label target, hence
// the leading nop. Each loop never waits, so a visit would never end: the benchmark
// steps the records itself.
bool WriteHostCode() {
  kx::Script s;
  s.op(host::op::kNop);

  hostOps.entry = static_cast<int32_t>(s.size());
  s.label("ops");
  s.op(host::op::kAdd).gvar(gCount).i32(1).gvar(gCount);
  s.op(host::op::kSet).i32(7).gvar(gStep);
  s.op(host::op::kAdd).gvar(gStep).gvar(gCount).gvar(gSum);
  s.op(host::op::kSet).gvar(gSum).gvar(gCopy);
  s.op(host::op::kAdd).gvar(gCopy).i8(3).gvar(gSum);
  s.op(host::op::kSet).i16(300).gvar(gStep);
  s.op(host::op::kAdd).gvar(gSum).gvar(gStep).gvar(gCopy);
  s.op(host::op::kSet).gvar(gCount).gvar(gCopy);
  s.op(host::op::kJump).target("ops");

  // condResult stays 0, so every jump-if-false is taken.
  controlFlow.entry = static_cast<int32_t>(s.size());
  s.label("flow");
  s.op(host::op::kGosub).target("sub");
  s.op(host::op::kJumpIfFalse).target("flow1");
  s.label("flow1");
  s.op(host::op::kGosub).target("sub");
  s.op(host::op::kJumpIfFalse).target("flow2");
  s.label("flow2");
  s.op(host::op::kJump).target("flow");
  s.label("sub");
  s.op(host::op::kReturn);

  extendedPower.entry = static_cast<int32_t>(s.size());
  s.label("xpow");
  for (int i = 0; i < 8; ++i) s.op(kOpPower).gvar(gBase).gvar(gExponent).gvar(gPowerOut);
  s.op(host::op::kJump).target("xpow");

  hostPower.entry = static_cast<int32_t>(s.size());
  s.label("hpow");
  for (int i = 0; i < 8; ++i) s.op(host::op::kPower).gvar(gBase).gvar(gExponent).gvar(gHostPowerOut);
  s.op(host::op::kJump).target("hpow");

  if (!s.ok()) {
    std::fprintf(stderr, "command_bench: %s\n", s.error().c_str());
    return false;
  }
  host::SetHostCode(s.bytes());
  for (Loop* l : {&hostOps, &controlFlow, &extendedPower, &hostPower})
    l->record = host::StartHostScript(l->slot, l->entry, "bench");
  return true;
}

void ResetGlobals() {
  std::memset(host::ScriptSpace(), 0, kGlobalBytes);
  std::memcpy(&host::Global(gBase), &kBase, 4);
  std::memcpy(&host::Global(gExponent), &kExponent, 4);
}

// What a run left behind: enough to tell that both sides did the same work.
struct EndState {
  int32_t ip;
  uint16_t gosubDepth;
  uint8_t condResult;
  uint8_t globals[kGlobalBytes];
  bool operator==(const EndState& o) const {
    return ip == o.ip && gosubDepth == o.gosubDepth && condResult == o.condResult &&
           std::memcmp(globals, o.globals, kGlobalBytes) == 0;
  }
};

double Now() {
  static double period = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return 1.0 / static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) * period;
}

// One run from the loop's entry with fresh globals; returns the seconds it took.
double RunOnce(Loop& loop, EndState* end) {
  host::HostRecord* r = loop.record;
  r->ip = host::kHostCodeBase + loop.entry;
  r->gosubDepth = 0;
  r->condResult = 0;
  r->logicState = 0;
  ResetGlobals();
  uint32_t stops = 0;
  double start = Now();
  for (int i = 0; i < kCommands; ++i) stops |= host::Step(r);
  double seconds = Now() - start;
  end->ip = r->ip;
  end->gosubDepth = r->gosubDepth;
  end->condResult = r->condResult;
  std::memcpy(end->globals, host::ScriptSpace(), kGlobalBytes);
  if (stops & 0xFF) std::fprintf(stderr, "command_bench: %s: a step asked the host to stop\n", loop.what);
  return seconds;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Timings {
  std::vector<double> seconds;
  EndState end{};
};

// kRuns runs of each loop, alternating between them, after a few unmeasured ones.
void Measure(std::initializer_list<std::pair<Loop*, Timings*>> loops) {
  EndState end;
  for (int i = 0; i < kWarmupRuns; ++i)
    for (auto [loop, t] : loops) RunOnce(*loop, &end);
  for (int i = 0; i < kRuns; ++i)
    for (auto [loop, t] : loops) {
      t->seconds.push_back(RunOnce(*loop, &end));
      t->end = end;
    }
}

bool SameWork(const char* what, const Timings& a, const Timings& b) {
  if (a.end == b.end) return true;
  std::fprintf(stderr, "command_bench: %s: the two sides ended in different states (ip %d vs %d)\n", what,
               a.end.ip, b.end.ip);
  return false;
}

}  // namespace

int main() {
  if (!host::Prepare(host::Image::Build0) || !WriteHostCode()) return 1;
  host::SetRecordGroupCalls(false);
  host::SetCheckLinks(false);

  Timings ownOps, ownFlow;
  Measure({{&hostOps, &ownOps}, {&controlFlow, &ownFlow}});

  if (!host::LoadKrix()) {
    std::fprintf(stderr, "command_bench: KRIX.asi did not load\n");
    return 1;
  }
  if (!host::InKrix(host::BranchTarget(host::Layout().commandStepSite))) {
    std::fprintf(stderr, "command_bench: the command step site does not lead into KRIX.asi\n");
    return 1;
  }

  Timings patchedOps, patchedFlow, extPower, ownPower;
  Measure({{&hostOps, &patchedOps}, {&controlFlow, &patchedFlow}});
  Measure({{&extendedPower, &extPower}, {&hostPower, &ownPower}});

  bool same = SameWork(hostOps.what, ownOps, patchedOps) && SameWork(controlFlow.what, ownFlow, patchedFlow);
  // The two power loops write different globals; their results must agree.
  uint32_t extBits, hostBits;
  std::memcpy(&extBits, extPower.end.globals + gPowerOut, 4);
  std::memcpy(&hostBits, ownPower.end.globals + gHostPowerOut, 4);
  bool sameDistance = extPower.end.ip - extendedPower.entry == ownPower.end.ip - hostPower.entry;
  if (extBits != hostBits || extBits == 0 || !sameDistance) {
    std::fprintf(stderr, "command_bench: power results differ (%08X vs %08X) or the loops ran differently\n",
                 extBits, hostBits);
    same = false;
  }
  if (!same) return 1;

  std::printf("# %d runs x %d commands per figure side, median per run\n", kRuns, kCommands);
  std::printf("host_opcodes_patched_vs_own: %.3f\n", Median(patchedOps.seconds) / Median(ownOps.seconds));
  std::printf("extended_vs_host_command: %.3f\n", Median(extPower.seconds) / Median(ownPower.seconds));
  std::printf("control_flow_patched_vs_own: %.3f\n", Median(patchedFlow.seconds) / Median(ownFlow.seconds));
  return 0;
}
