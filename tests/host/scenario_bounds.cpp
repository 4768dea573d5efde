// An add-on script never reads outside its own code: each way out of its buffer holds
// it on the command, with one line on the debug channel and nothing of what lies
// beyond reaching the game's command groups; a function recursing without end stops
// at the limit of open calls; a call with no memory left holds and runs once memory
// is back. Build 0 here, build 1 in a child process.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "debug_capture.h"
#include "host_sim.h"
#include "kx_builder.h"
#include "scenario_support.h"

namespace {

using host::NextOrder;
namespace op = host::op;

constexpr uint16_t kPower = 1523, kCall = 1525, kReturn = 1526;
constexpr uint16_t gOut = 0x400, gCount = 0x404;

// The library's lines on the debug channel since the last look (the stand-in
// catches them without allocating, so this works with no memory left too).
struct DebugCatch {
  DebugCatch() {
    debug_capture::Start();
    debug_capture::Take();
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> krix;
    for (std::string& l : debug_capture::Take())
      if (l.rfind("KRIX:", 0) == 0) krix.push_back(l);
    return krix;
  }
};

using scenario::LoadOne;

int32_t Offset(const host::AddonRecord* r) { return r->ip - r->baseOffset; }

uint64_t AllGroupCalls() {
  uint64_t n = 0;
  for (int g = 0; g < 15; ++g) n += host::GroupCalls(g);
  return n;
}


// ---- each way out of the code ----

struct WayOut {
  const char* what;
  kx::Script code;
  uint64_t groupCalls;  // game commands the script runs before it holds
  int32_t heldAt;
  const char* reason;
};

std::vector<WayOut> WaysOut() {
  std::vector<WayOut> ways;
  ways.push_back({"no ending command", kx::Script().op(op::kNop).op(op::kNop), 2, 4,
                  "held: ran past the end of its code"});
  ways.push_back({"an odd byte after the last command", kx::Script().op(op::kNop).raw({0x00}), 1, 2,
                  "held: ran past the end of its code"});
  ways.push_back({"a jump to a label past the end", kx::Script().op(op::kNop).op(op::kJump).i32(-1000), 1, 2,
                  "held: a jump to a label outside its code (1000)"});
  ways.push_back({"a subroutine call to the byte after the last", kx::Script().op(op::kNop).op(op::kGosub).i32(-9),
                  1, 2, "held: a jump to a label outside its code (9)"});
  ways.push_back({"a function call before the start", kx::Script().op(op::kNop).op(kCall).i32(100).i32(0).end(), 1,
                  2, "held: a jump to a label outside its code (4294967196)"});
  ways.push_back({"a function call with 0x7FFFFFFF arguments",
                  kx::Script().op(op::kNop).op(kCall).i32(-2).i32(0x7FFFFFFF).i32(1).end(), 1, 2,
                  "held: a count carries operands past the end of its code (2147483647)"});
  kx::Script ret;
  ret.op(op::kNop).op(kCall).target("f").i32(0).end().op(op::kWait);
  ret.label("f").op(kReturn).i32(0x7FFFFFFF).i32(1);
  ways.push_back({"a return with 0x7FFFFFFF results", ret, 1, 17,
                  "held: a count carries operands past the end of its code (2147483647)"});
  ways.push_back({"an extended command's variable cut off by the end",
                  kx::Script().op(op::kNop).op(kPower).gvar(gOut).gvar(gOut).raw({0x02, 0x00}), 1, 2,
                  "held: ran past the end of its code"});
  ways.push_back({"a jump whose target is cut off by the end",
                  kx::Script().op(op::kNop).op(op::kJump).raw({0x01, 0xF0, 0xFF}), 1, 2,
                  "held: ran past the end of its code"});
  return ways;
}

void EachWayOutHoldsTheScriptThere() {
  host::SetRecordGroupCalls(false);
  // A line is written once per script, offset and reason in a process: each case has
  // a script name of its own.
  char name[] = "outA.kx";
  for (const WayOut& w : WaysOut()) {
    SCOPED_TRACE(w.what);
    DebugCatch debug;
    ++name[3];
    host::AddonRecord* r = LoadOne(name, w.code);
    ASSERT_NE(r, nullptr);
    host::Global(gOut) = 0x1234;
    uint32_t params[3];
    const uint64_t groupsBefore = AllGroupCalls();
    host::PassReport rep = host::RunPasses(1);
    std::memcpy(params, host::Params(), sizeof params);
    rep.runaways += host::RunPasses(3).runaways;

    EXPECT_EQ(rep.runaways, 0);
    EXPECT_EQ(Offset(r), w.heldAt);
    EXPECT_EQ(AllGroupCalls() - groupsBefore, w.groupCalls) << "bytes outside the code reached a game command";
    EXPECT_TRUE(host::CallsOf(host::Fn::HostStepUnknown).empty());
    EXPECT_EQ(std::memcmp(params, host::Params(), sizeof params), 0) << "a held command read operands";
    EXPECT_EQ(host::Global(gOut), 0x1234u);
    EXPECT_EQ(debug.Lines(), std::vector<std::string>{"KRIX: " + std::string(name) + " +" + std::to_string(w.heldAt) + ": " +
                                                       w.reason});
  }
}

// ---- the limit of open calls ----

// The function calls itself without end: in one visit it opens 100,000 calls and then
// holds on the next, in both loop orders; memory stays bounded, and the reload gives
// every frame back.
void RecursionStopsAtTheFrameLimit() {
  host::SetRecordGroupCalls(false);
  char name[] = "deepA.kx";
  for (NextOrder order : {NextOrder::AfterProcessing, NextOrder::BeforeProcessing}) {
    DebugCatch debug;
    ++name[4];
    kx::Script s;
    s.op(op::kNop).label("f").op(kCall).target("f").i32(0).end();
    host::AddonRecord* r = LoadOne(name, s);
    ASSERT_NE(r, nullptr);
    host::PassReport first = host::RunPass(order, 200000);
    EXPECT_EQ(first.runaways, 0);
    EXPECT_EQ(first.commands, 1 + 100000 + 1);
    host::PassReport more = host::RunPasses(2, order);
    EXPECT_EQ(more.commands, 2) << "each later pass holds at once";
    EXPECT_EQ(scenario::OpenCalls(r), 100000);
    EXPECT_EQ(Offset(r), 2);
    EXPECT_EQ(debug.Lines(),
              std::vector<std::string>{"KRIX: " + std::string(name, 7) + " +2: held: too many open script function calls (100000)"});
  }
  host::ReachReloadSite(0);
  host::RunPass();
}

// ---- a call with no memory left ----

// Takes all the address space there is, then every block the heap still has, so that
// the next allocation of the process fails; gives it all back. Nothing here
// allocates while it holds the memory.
class Exhaustion {
 public:
  void Take() {
    for (SIZE_T size = SIZE_T{1} << 30; size >= 64 * 1024; size /= 2)
      while (regions_ < kMaxRegions) {
        void* p = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
        if (!p) break;
        region_[regions_++] = p;
      }
    // Large blocks by halving; below 4 KB every size, since the heap keeps small
    // blocks in classes by size and a class of its own may still have room.
    for (size_t size = size_t{1} << 20; size > 4096; size /= 2) Fill(size);
    for (size_t size = 4096; size >= sizeof(void*); size -= sizeof(void*)) Fill(size);
  }
  void GiveBack() {
    while (blocks_) {
      void* next = *static_cast<void**>(blocks_);
      std::free(blocks_);
      blocks_ = next;
    }
    while (regions_ > 0) VirtualFree(region_[--regions_], 0, MEM_RELEASE);
  }
  bool Exhausted() const {
    void* p = std::malloc(sizeof(void*));
    std::free(p);
    return regions_ > 0 && !p;
  }

 private:
  void Fill(size_t size) {
    while (void* p = std::malloc(size)) {
      *static_cast<void**>(p) = blocks_;
      blocks_ = p;
    }
  }
  static constexpr int kMaxRegions = 65536;
  void* region_[kMaxRegions];
  int regions_ = 0;
  void* blocks_ = nullptr;
};
Exhaustion exhaustion;

void ACallWithNoMemoryHoldsAndRunsLater() {
  host::SetRecordGroupCalls(false);
  char name[] = "nomemA.kx";
  for (NextOrder order : {NextOrder::AfterProcessing, NextOrder::BeforeProcessing}) {
    DebugCatch debug;
    ++name[5];
    kx::Script s;
    s.op(op::kWait).op(op::kWait).label("top").op(kCall).target("f").i32(1).i32(5).end().op(op::kWait);
    s.op(op::kJump).target("top");
    s.label("f").op(op::kAdd).gvar(gCount).lvar(0).gvar(gCount).op(kReturn).i32(0);
    host::AddonRecord* r = LoadOne(name, s);
    ASSERT_NE(r, nullptr);
    host::Global(gCount) = 0;
    // Two passes first, so that the records the reload let go of are released now and
    // their blocks cannot feed the call.
    host::RunPasses(2, order);
    host::SetCheckLinks(false);  // the link check asks the heap, which has nothing to give

    // Taken again before the second pass, in case anything gave a block back between.
    exhaustion.Take();
    const bool exhausted = exhaustion.Exhausted();
    host::PassReport held = host::RunPass(order);
    exhaustion.Take();
    held.commands += host::RunPass(order).commands;
    const int32_t heldAt = Offset(r);
    const bool noFrame = r->callFrames == nullptr;
    const uint32_t countWhileHeld = host::Global(gCount);
    exhaustion.GiveBack();

    host::SetCheckLinks(true);
    ASSERT_TRUE(exhausted) << "memory could not be exhausted";
    EXPECT_EQ(held.commands, 2) << "the held call once per pass";
    EXPECT_EQ(heldAt, 4);
    EXPECT_TRUE(noFrame);
    EXPECT_EQ(countWhileHeld, 0u);

    const host::PassReport later = host::RunPasses(2, order);
    EXPECT_EQ(later.deadLinks, 0);
    EXPECT_EQ(host::Global(gCount), 10u) << "the call ran once per pass";
    EXPECT_EQ(r->callFrames, nullptr);
    EXPECT_EQ(debug.Lines(),
              std::vector<std::string>{"KRIX: " + std::string(name, 7) + " +4: held: no memory for a script function call"});
  }
}

TEST(Bounds, EachWayOutOfItsCodeHoldsTheScriptThere) {
  ASSERT_TRUE(host::StartGame());
  EachWayOutHoldsTheScriptThere();
}

TEST(Bounds, RecursionStopsAtTheFrameLimit) {
  ASSERT_TRUE(host::StartGame());
  RecursionStopsAtTheFrameLimit();
}

TEST(Bounds, ACallWithNoMemoryHoldsAndRunsLater) {
  ASSERT_TRUE(host::StartGame());
  ACallWithNoMemoryHoldsAndRunsLater();
}

class BoundsInLaterBuilds : public scenario::BuildTest {};
TEST_P(BoundsInLaterBuilds, EveryCase) {
  std::string out;
  EXPECT_EQ(scenario::RunChildInBuild("ChildBounds", "EveryCase", build(), &out), 0) << out;
}
INSTANTIATE_TEST_SUITE_P(Builds, BoundsInLaterBuilds, scenario::EveryBuildButTheFirst(), scenario::BuildName);

class ChildBounds : public scenario::BuildTest {};
TEST_P(ChildBounds, EveryCase) {
  ASSERT_TRUE(host::StartGame(image()));
  EachWayOutHoldsTheScriptThere();
  RecursionStopsAtTheFrameLimit();
  ACallWithNoMemoryHoldsAndRunsLater();
}
INSTANTIATE_TEST_SUITE_P(Builds, ChildBounds, scenario::EveryBuildButTheFirst(), scenario::BuildName);

}  // namespace
