// Starting and ending scripts for a long time between two reloads must not make the
// game grow: every record, code buffer and call frame that an end lets go of is
// given back, whether it was released at once or kept until the host moved on.
#include <windows.h>
// GetProcessMemoryInfo from kernel32, so that no further import library is needed.
#define PSAPI_VERSION 2
#include <psapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_sim.h"
#include "kx_builder.h"

namespace {

using host::NextOrder;
namespace op = host::op;

constexpr uint16_t kEndThis = 1500, kEndNamed = 1501, kStart = 1502, kRecordNamed = 1517, kCall = 1525;
constexpr uint16_t kCycles = 0x400, kRunsA = 0x404, kRunsB = 0x408, kRunsC = 0x40C, kMissingC = 0x410,
                   kFoundC = 0x414;
constexpr int kCyclesPerPass = 100;
constexpr int kSelfEnders = 49;  // a: ended a pass after their start, inside a function
constexpr int kAtOnce = kCyclesPerPass - kSelfEnders - 1;  // c: started and ended at once

uint64_t PrivateBytes() {
  PROCESS_MEMORY_COUNTERS pmc{};
  pmc.cb = sizeof pmc;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc)) return 0;
  return pmc.PagefileUsage;  // Wine leaves PrivateUsage at 0 and reports private bytes here
}

std::vector<uint8_t> Bytes(const kx::Script& s) {
  EXPECT_TRUE(s.ok()) << s.error();
  return s.bytes();
}

// The spawner, once per visit: starts b, then 49 instances of a (all ahead of b), then
// starts and ends c 50 times; c stands ahead of the spawner and is released at once.
// Each a, on its visit in the next pass, enters a function that ends b (the first a
// finds it, after itself, so b is kept until the host moved on) and then ends itself
// with the frame still open. Every start counts one cycle.
void WriteScripts() {
  kx::Script spawner;
  spawner.op(op::kNop).label("top").op(kStart).name("b").end().op(op::kSet).i32(0).lvar(0).op(op::kSet).i32(0).lvar(1);
  spawner.label("selfend").op(kStart).name("a").end().op(op::kAdd).lvar(0).i32(1).lvar(0);
  spawner.op(op::kTestLt).lvar(0).i32(kSelfEnders).op(op::kJumpIfFalse).target("atonce");
  spawner.op(op::kJump).target("selfend");
  spawner.label("atonce").op(kStart).name("c").end();
  spawner.op(kRecordNamed).name("c").gvar(kFoundC).op(op::kTestEq).gvar(kFoundC).i32(0).op(op::kJumpIfFalse).target("found");
  spawner.op(op::kAdd).gvar(kMissingC).i32(1).gvar(kMissingC);
  spawner.label("found").op(kEndNamed).name("c").op(op::kAdd).lvar(1).i32(1).lvar(1);
  spawner.op(op::kTestLt).lvar(1).i32(kAtOnce).op(op::kJumpIfFalse).target("done");
  spawner.op(op::kJump).target("atonce");
  spawner.label("done").op(op::kAdd).gvar(kCycles).i32(kCyclesPerPass).gvar(kCycles);
  spawner.op(op::kWait).op(op::kJump).target("top");
  ASSERT_TRUE(host::WriteFile("krix/spawner.kx", Bytes(spawner)));

  kx::Script a;
  a.op(op::kNop).op(op::kAdd).gvar(kRunsA).i32(1).gvar(kRunsA).op(kCall).target("f").i32(0).end().op(op::kWait);
  a.label("f").op(kEndNamed).name("b").op(kEndThis);
  ASSERT_TRUE(host::WriteFile("krix/a", Bytes(a)));

  for (auto [file, counter] : {std::pair{"krix/b", kRunsB}, std::pair{"krix/c", kRunsC}}) {
    kx::Script s;
    s.op(op::kNop).label("top").op(op::kAdd).gvar(counter).i32(1).gvar(counter).op(op::kWait).op(op::kJump).target("top");
    ASSERT_TRUE(host::WriteFile(file, Bytes(s)));
  }
}

// Each pass alternates the order the host reads `next` in.
host::PassReport RunAlternating(int passes) {
  host::PassReport total;
  for (int i = 0; i < passes; ++i) {
    host::PassReport p = host::RunPass(i % 2 ? NextOrder::BeforeProcessing : NextOrder::AfterProcessing);
    total.deadLinks += p.deadLinks;
    total.runaways += p.runaways;
    total.visits += p.visits;
  }
  return total;
}

TEST(MemoryBound, AHundredThousandStartsAndEndsDoNotGrowTheProcess) {
  ASSERT_TRUE(host::StartGame());
  host::SetRecordGroupCalls(false);
  WriteScripts();
  host::ReachReloadSite(0);
  for (uint16_t g : {kCycles, kRunsA, kRunsB, kRunsC, kMissingC}) host::Global(g) = 0;

  constexpr int kWarmUp = 50, kPasses = 100000 / kCyclesPerPass;
  host::PassReport warm = RunAlternating(kWarmUp);
  ASSERT_EQ(warm.deadLinks, 0);
  const uint32_t cyclesBefore = host::Global(kCycles);
  const uint64_t before = PrivateBytes();
  ASSERT_GT(before, 0u);

  host::PassReport r = RunAlternating(kPasses);
  const uint64_t after = PrivateBytes();
  host::ReachReloadSite(1);

  EXPECT_EQ(r.deadLinks, 0);
  EXPECT_EQ(r.runaways, 0);
  EXPECT_EQ(host::Global(kCycles) - cyclesBefore, 100000u);
  EXPECT_EQ(host::Global(kRunsA), static_cast<uint32_t>(kSelfEnders * (kWarmUp + kPasses - 1)))
      << "every a ran once, on the pass after its start";
  EXPECT_EQ(host::Global(kRunsB), 0u) << "b is always ended before its turn";
  EXPECT_EQ(host::Global(kRunsC), 0u) << "c is always ended before its turn";
  EXPECT_EQ(host::Global(kMissingC), 0u) << "every start of c found a running c";
  EXPECT_LE(after, before + (1u << 20)) << "private bytes grew from " << before << " to " << after;
  EXPECT_EQ(host::CheckActiveList(), "");
  EXPECT_EQ(host::ActiveAddons().size(), 1u) << "the second reload leaves the spawner alone";
}

}  // namespace
