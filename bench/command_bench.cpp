// The cost of the plug-in's command step, measured in the stand-in game through the
// real KRIX.asi.
//
// In one game start (one process), the same host scripts run through the host's own
// step first, before the plug-in is loaded, and through the patched step afterwards:
//   host opcodes   adds and sets on globals with a jump back
//   control flow   subroutine call, host return, jump-if-false, jump
// and, one kind of command each, so that the step's own cost is not hidden behind a
// handler's (the host's nop does nothing but return):
//   nop            fifteen nops and a jump back
//   jump           a ring of eight jumps
//   jump if false  a ring of eight taken jump-if-false
//   gosub/return   eight subroutine calls of a routine that only returns, a jump back
// After the load, the extended power command runs against the host's own power
// command (host opcode 20: same operands, same computation, same rounding), in a
// host script and in an add-on, whose extended commands are checked against the end
// of their code on the way to the handler.
//
// Every command is one call of the host's step routine, as the host's script pass
// makes it. In a game start each side of a figure is the median of kRuns runs, the
// runs of the loops measured in one phase (own step, patched step) alternating so
// that drift hits all of them; the figure is the ratio of the two medians. Before a figure counts, each script's end state is compared
// between its two sides: a figure over scripts that did different work means nothing.
//
// Wine copies each image's code into fresh memory at every start, and now and then a
// start runs one copy of a routine (the math library's power, say) at twice its usual
// cost for the whole process. One start can therefore be off by far more than the
// difference being measured, so the benchmark makes kStarts game starts, one after
// the other in child processes, and reports the median of their figures.
#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "host_sim.h"
#include "kx_builder.h"

namespace {

using bench::Median;
using bench::Now;

constexpr int kStarts = 7;
constexpr int kRuns = 15;
constexpr int kWarmupRuns = 3;
// Wine's own start-up processes are still busy when a process begins: the first
// measurement waits until the machine has settled.
constexpr double kSettleSeconds = 0.5;
constexpr const char* kOneStartArg = "--one-start";

constexpr uint16_t kOpPower = 1523;

// Globals the scripts use (byte offsets into script memory).
constexpr uint16_t gCount = 0, gStep = 4, gSum = 8, gCopy = 12, gBase = 16, gExponent = 20,
                   gPowerOut = 24, gHostPowerOut = 28, gAddonPowerOut = 32;
constexpr uint16_t kGlobalBytes = 36;
constexpr float kBase = 1.5f, kExponent = 2.7f;

struct Loop {
  const char* what;
  int slot;
  int commands;       // per run
  int32_t entry = 0;  // offset in the host code, or in the add-on's own
  int32_t base = host::kHostCodeBase;  // where the code lies in script memory
  host::HostRecord* record = nullptr;
};

Loop hostOps{"host opcodes", 0, 1000000};
Loop controlFlow{"control flow", 1, 1000000};
Loop extendedPower{"extended power", 2, 300000};
Loop addonPower{"extended power in an add-on", -1, 300000};
Loop hostPower{"host power", 3, 300000};
Loop nops{"nop", 4, 1000000};
Loop jumps{"jump", 5, 1000000};
Loop jumpsIfFalse{"jump if false", 6, 1000000};
Loop gosubs{"gosub/return", 7, 1000000};

Loop* const kStepLoops[] = {&hostOps, &controlFlow, &nops, &jumps, &jumpsIfFalse, &gosubs};
constexpr int kStepLoopCount = sizeof kStepLoops / sizeof kStepLoops[0];

// A figure is the patched step against the host's own over one loop, or, for the
// extended command, one loop against another after the load. Each has its goal: a
// ratio the figure must not exceed.
struct Figure {
  const char* name;
  const char* what;
  double goal;
};
constexpr Figure kFigures[] = {
    {"host_opcodes_patched_vs_own", "host opcodes, patched step vs the host's own", 1.05},
    {"extended_vs_host_command", "extended power vs the host's power command", 1.05},
    {"extended_addon_vs_host_command", "extended power in an add-on (its operands checked near the end) vs the host's power command", 1.05},
    {"control_flow_patched_vs_own", "control flow, patched step vs the host's own", 1.05},
    {"step_host_opcode_noop", "nop, patched step vs the host's own", 1.05},
    {"step_jump", "jump, patched step vs the host's own", 1.05},
    {"step_jump_if_false", "taken jump-if-false, patched step vs the host's own", 1.05},
    {"step_gosub_return", "gosub and return, patched step vs the host's own", 1.05},
};
constexpr int kFigureCount = sizeof kFigures / sizeof kFigures[0];

// All loops in one block of host code. Byte 0 cannot be a label target, hence
// the leading nop. No loop ever waits, so a visit would never end: the benchmark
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

  nops.entry = static_cast<int32_t>(s.size());
  s.label("nops");
  for (int i = 0; i < 15; ++i) s.op(host::op::kNop);
  s.op(host::op::kJump).target("nops");

  jumps.entry = static_cast<int32_t>(s.size());
  for (int i = 0; i < 8; ++i) s.label("jump" + std::to_string(i)).op(host::op::kJump).target("jump" + std::to_string((i + 1) % 8));

  jumpsIfFalse.entry = static_cast<int32_t>(s.size());
  for (int i = 0; i < 8; ++i)
    s.label("jif" + std::to_string(i)).op(host::op::kJumpIfFalse).target("jif" + std::to_string((i + 1) % 8));

  gosubs.entry = static_cast<int32_t>(s.size());
  s.label("calls");
  for (int i = 0; i < 8; ++i) s.op(host::op::kGosub).target("ret");
  s.op(host::op::kJump).target("calls");
  s.label("ret");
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
  for (Loop* l : {&hostOps, &controlFlow, &extendedPower, &hostPower, &nops, &jumps, &jumpsIfFalse, &gosubs})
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
  int32_t distance;  // ip - entry
  uint16_t gosubDepth;
  uint8_t condResult;
  uint8_t globals[kGlobalBytes];
  uint32_t Global(uint16_t offset) const {
    uint32_t v;
    std::memcpy(&v, globals + offset, 4);
    return v;
  }
};

bool SameState(const EndState& a, const EndState& b) {
  return a.distance == b.distance && a.gosubDepth == b.gosubDepth && a.condResult == b.condResult &&
         std::memcmp(a.globals, b.globals, kGlobalBytes) == 0;
}

// One run from the loop's entry with fresh globals; returns seconds per command.
double RunOnce(Loop& loop, EndState* end) {
  host::HostRecord* r = loop.record;
  r->ip = loop.base + loop.entry;
  r->gosubDepth = 0;
  r->condResult = 0;
  r->logicState = 0;
  ResetGlobals();
  uint32_t stops = 0;
  double start = Now();
  for (int i = 0; i < loop.commands; ++i) stops |= host::Step(r);
  double seconds = Now() - start;
  end->distance = r->ip - (loop.base + loop.entry);
  end->gosubDepth = r->gosubDepth;
  end->condResult = r->condResult;
  std::memcpy(end->globals, host::ScriptSpace(), kGlobalBytes);
  if (stops & 0xFF) std::fprintf(stderr, "command_bench: %s: a step asked the host to stop\n", loop.what);
  return seconds / loop.commands;
}

struct Side {
  Loop* loop;
  std::vector<double> perCommand;
  EndState end{};
};

// kRuns runs of each side, alternating between them, after a few unmeasured ones.
void Measure(std::vector<Side*> sides) {
  EndState end;
  for (int i = 0; i < kWarmupRuns; ++i)
    for (Side* s : sides) RunOnce(*s->loop, &end);
  for (int i = 0; i < kRuns; ++i)
    for (Side* s : sides) {
      s->perCommand.push_back(RunOnce(*s->loop, &end));
      s->end = end;
    }
}

bool Check(bool ok, const char* what) {
  if (!ok) std::fprintf(stderr, "command_bench: %s\n", what);
  return ok;
}

// The power command's result as both sides must compute it.
uint32_t ExpectedPowerBits() {
  volatile double d = std::pow(static_cast<double>(kBase), static_cast<double>(kExponent));
  volatile float f = static_cast<float>(d);
  float v = f;
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  return bits;
}

// One game start: own step, load, patched step. Prints every figure.
int OneStart() {
  if (!host::Prepare(host::Image::Build(0)) || !WriteHostCode()) return 1;
  host::SetRecordGroupCalls(false);
  host::SetCheckLinks(false);

  if (!Check(host::BranchTarget(host::Layout().commandStepSite) == host::kHostStepFunction,
             "before the load, the command step site does not call the host's own step"))
    return 1;

  EndState unused;
  for (double start = Now(); Now() - start < kSettleSeconds;) RunOnce(hostOps, &unused);

  std::vector<Side> own, patched;
  for (Loop* l : kStepLoops) own.push_back(Side{l});
  std::vector<Side*> ownSides;
  for (Side& s : own) ownSides.push_back(&s);
  Measure(ownSides);

  if (!Check(host::LoadKrix() != nullptr, "KRIX.asi did not load")) return 1;
  if (!Check(host::InKrix(host::BranchTarget(host::Layout().commandStepSite)),
             "the command step site does not lead into KRIX.asi"))
    return 1;

  // The power loop once more, as an add-on script's own code.
  {
    kx::Script a;
    a.op(host::op::kNop).label("xpow");
    for (int i = 0; i < 8; ++i) a.op(kOpPower).gvar(gBase).gvar(gExponent).gvar(gAddonPowerOut);
    a.op(host::op::kJump).target("xpow");
    if (!Check(a.ok() && host::WriteFile("krix/xpow.kx", a.bytes()), "the add-on power loop was not written")) return 1;
    host::ReachReloadSite(0);
    std::vector<host::AddonRecord*> addons = host::ActiveAddons();
    if (!Check(addons.size() == 1, "the add-on power loop did not load")) return 1;
    addonPower.record = host::AsHost(addons[0]);
    addonPower.base = addons[0]->baseOffset;
    addonPower.entry = 2;
  }

  for (Loop* l : kStepLoops) patched.push_back(Side{l});
  std::vector<Side*> patchedSides;
  for (Side& s : patched) patchedSides.push_back(&s);
  Measure(patchedSides);
  Side extPower{&extendedPower}, ownPower{&hostPower}, addonExtPower{&addonPower};
  Measure({&extPower, &ownPower, &addonExtPower});

  bool ok = true;
  for (int i = 0; i < kStepLoopCount; ++i) {
    std::string what = std::string(kStepLoops[i]->what) + ": own and patched step ended differently";
    ok &= Check(SameState(own[i].end, patched[i].end), what.c_str());
  }
  ok &= Check(extPower.end.distance == ownPower.end.distance && addonExtPower.end.distance == ownPower.end.distance,
              "the power loops ran differently");
  ok &= Check(addonExtPower.end.Global(gAddonPowerOut) == ExpectedPowerBits(), "the add-on's power stored another result");
  ok &= Check(extPower.end.Global(gPowerOut) == ExpectedPowerBits() &&
                  ownPower.end.Global(gHostPowerOut) == ExpectedPowerBits(),
              "a power command stored another result");
  if (!ok) return 1;

  auto stepRatio = [&](const Loop* l) {
    for (int i = 0; i < kStepLoopCount; ++i)
      if (kStepLoops[i] == l) return Median(patched[i].perCommand) / Median(own[i].perCommand);
    return 0.0;
  };
  const double ratios[kFigureCount] = {
      stepRatio(&hostOps),      Median(extPower.perCommand) / Median(ownPower.perCommand),
      Median(addonExtPower.perCommand) / Median(ownPower.perCommand),
      stepRatio(&controlFlow),  stepRatio(&nops),
      stepRatio(&jumps),        stepRatio(&jumpsIfFalse),
      stepRatio(&gosubs),
  };
  for (int f = 0; f < kFigureCount; ++f) std::printf("%s: %.4f\n", kFigures[f].name, ratios[f]);
  // For looking into a figure when this start is run by hand.
  auto show = [](const char* phase, const Side& s) {
    std::printf("# %s, %s:", s.loop->what, phase);
    for (double t : s.perCommand) std::printf(" %.2f", t * 1e9);
    std::printf(" ns per command\n");
  };
  for (int i = 0; i < kStepLoopCount; ++i) {
    show("own step", own[i]);
    show("patched step", patched[i]);
  }
  show("patched step", ownPower);
  show("patched step", extPower);
  show("patched step", addonExtPower);
  return 0;
}

// Reads the figures out of a game start's output; false when any is missing.
bool ParseFigures(const std::string& out, double ratios[kFigureCount]) {
  for (int f = 0; f < kFigureCount; ++f) {
    std::string key = std::string(kFigures[f].name) + ": ";
    size_t at = out.find(key);
    if (at == std::string::npos) return false;
    ratios[f] = std::atof(out.c_str() + at + key.size());
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], kOneStartArg) == 0) return OneStart();

  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::vector<double> figures[kFigureCount];
  for (int i = 0; i < kStarts; ++i) {
    std::string out;
    int code = host::RunProgram(self, kOneStartArg, &out);
    double ratios[kFigureCount];
    if (code != 0 || !ParseFigures(out, ratios)) {
      std::fprintf(stderr, "command_bench: game start %d failed (%d):\n%s\n", i + 1, code, out.c_str());
      return 1;
    }
    for (int f = 0; f < kFigureCount; ++f) figures[f].push_back(ratios[f]);
  }

  std::printf("# %d game starts; in each, %d runs per side, median per side\n", kStarts, kRuns);
  for (int f = 0; f < kFigureCount; ++f) {
    std::printf("# %s, per start:", kFigures[f].what);
    for (double r : figures[f]) std::printf(" %.3f", r);
    std::printf("\n");
  }
  for (int f = 0; f < kFigureCount; ++f) {
    double m = Median(figures[f]);
    std::printf("%s: %.3f (goal <= %.2f%s)\n", kFigures[f].name, m, kFigures[f].goal, m <= kFigures[f].goal ? "" : ", missed");
  }
  return 0;
}
