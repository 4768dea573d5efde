// The game goes on when memory runs out: with the address space taken (reserved in
// chunks until no chunk of 64 KB is left) a file too large for the heap's free room is
// skipped at a reload and at a start; with the heap drained too, every start and
// every file is skipped, a script function call holds, and the scripts that run go on.
// Once memory is back, everything loads and runs again. In both host loop orders and
// both builds.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "debug_capture.h"
#include "host_sim.h"
#include "kx_builder.h"
#include "scenario_support.h"

namespace {

using host::NextOrder;
namespace op = host::op;

constexpr uint16_t kStart = 1502, kEndThis = 1500, kCall = 1525, kReturn = 1526;
constexpr uint16_t kCallerRuns = 0x400, kCallerDone = 0x404, kFunctionRuns = 0x408, kSmallRuns = 0x40C,
                   kBigRuns = 0x410, kPhase = 0x414;
constexpr uint32_t kBigBytes = 8u << 20;  // more than the heap has free, once nothing can be added

// Address space reserved until no chunk of 64 KB is left, all in static storage.
struct Reservation {
  void* chunks[8192];
  int count = 0;
  void Take() {
    for (SIZE_T chunk = SIZE_T{256} << 20; chunk >= (SIZE_T{64} << 10); chunk /= 2)
      while (count < 8192) {
        void* p = VirtualAlloc(nullptr, chunk, MEM_RESERVE, PAGE_NOACCESS);
        if (!p) break;
        chunks[count++] = p;
      }
  }
  void Give() {
    while (count > 0) VirtualFree(chunks[--count], 0, MEM_RELEASE);
  }
};
Reservation reservation;

// The C runtime's heap drained in blocks that chain themselves, so that holding them
// needs no memory of its own. The heap serves small sizes from groups of their own
// size class, so every class is drained, not just the smallest.
struct Drain {
  void* head = nullptr;
  void TakeAll(size_t size) {
    while (void* p = std::malloc(size)) {
      *static_cast<void**>(p) = head;
      head = p;
    }
  }
  void Take() {
    for (size_t size = size_t{16} << 20; size > 4096; size /= 2) TakeAll(size);
    for (size_t size = 4096; size >= 8; size -= 8) TakeAll(size);
  }
  void Give() {
    while (head) {
      void* next = *static_cast<void**>(head);
      std::free(head);
      head = next;
    }
  }
};
Drain drain;

std::vector<uint8_t> Bytes(const kx::Script& s) {
  EXPECT_TRUE(s.ok()) << s.error();
  return s.bytes();
}

// c.kx, each visit: counts, calls a function of its own, counts again, starts big.kx
// and, while kPhase is 0, small (both count once and end), then waits. The call comes
// first, so that what a failed start gives back cannot serve the call.
void WriteScripts() {
  kx::Script c;
  c.op(op::kNop).label("top").op(op::kAdd).gvar(kCallerRuns).i32(1).gvar(kCallerRuns);
  c.op(kCall).target("f").i32(0).end();
  c.op(op::kAdd).gvar(kCallerDone).i32(1).gvar(kCallerDone);
  c.op(kStart).name("big.kx").i32(1).i32(2).end();
  c.op(op::kTestEq).gvar(kPhase).i32(0).op(op::kJumpIfFalse).target("wait");
  c.op(kStart).name("small").i32(3).end();
  c.label("wait").op(op::kWait).op(op::kJump).target("top");
  c.label("f").op(op::kAdd).gvar(kFunctionRuns).i32(1).gvar(kFunctionRuns).op(kReturn).i32(0);
  ASSERT_TRUE(host::WriteFile("krix/c.kx", Bytes(c)));

  kx::Script small;
  small.op(op::kAdd).gvar(kSmallRuns).i32(1).gvar(kSmallRuns).op(kEndThis);
  ASSERT_TRUE(host::WriteFile("krix/small", Bytes(small)));
}

void WriteBigScript() {
  kx::Script big;
  big.op(op::kAdd).gvar(kBigRuns).i32(1).gvar(kBigRuns).op(kEndThis);
  std::vector<uint8_t> bytes = Bytes(big);
  bytes.resize(kBigBytes, 0);
  ASSERT_TRUE(host::WriteFile("krix/big.kx", bytes));
}

// Counted without allocating.
int ActiveAddonCount() {
  int n = 0;
  for (host::HostRecord* r = host::ActiveHead(); r && n < 100000; r = r->next) n += r->isAddon ? 1 : 0;
  return n;
}

uint32_t G(uint16_t g) { return host::Global(g); }

void RunOutOfMemory(host::Image image, NextOrder order) {
  ASSERT_TRUE(host::StartGame(image));
  host::SetRecordGroupCalls(false);
  WriteScripts();
  for (uint16_t g : {kCallerRuns, kCallerDone, kFunctionRuns, kSmallRuns, kBigRuns, kPhase}) host::Global(g) = 0;
  // Room in the list of calls for the reloads to come, which record one each.
  for (int i = 0; i < 8; ++i) host::ReachReloadSite(0);
  host::ClearCalls();
  // Written only now: the library keeps the code of the reload before for the next
  // one, and a big buffer kept from the warm-up would be memory it still has.
  WriteBigScript();

  // No address space: the big file cannot be had, the rest can.
  reservation.Take();
  void* room = VirtualAlloc(nullptr, SIZE_T{1} << 20, MEM_RESERVE, PAGE_NOACCESS);
  const bool noAddressSpace = room == nullptr;
  if (room) VirtualFree(room, 0, MEM_RELEASE);
  host::ReachReloadSite(0);
  const int loadedWithoutRoom = ActiveAddonCount();
  host::PassReport a = host::RunPasses(2, order);
  const uint32_t runsA = G(kCallerRuns), doneA = G(kCallerDone), functionA = G(kFunctionRuns);
  const uint32_t smallA = G(kSmallRuns), bigA = G(kBigRuns);

  // No heap either: nothing can be started, and the function call holds. The first
  // passes still let go of what the library held (records that ended, code kept for
  // a reload); before each pass the heap is drained of what was given back.
  host::Global(kPhase) = 1;
  for (int i = 0; i < 3; ++i) {
    drain.Take();
    if (host::RunPass(order).deadLinks) ADD_FAILURE() << "a dead link while memory ran out";
  }
  const uint32_t runsSettled = G(kCallerRuns), doneSettled = G(kCallerDone), functionSettled = G(kFunctionRuns);
  host::PassReport b;
  for (int i = 0; i < 2; ++i) {
    drain.Take();
    host::PassReport p = host::RunPass(order);
    b.visits += p.visits;
    b.deadLinks += p.deadLinks;
  }
  void* block = std::malloc(16);
  const bool noHeap = block == nullptr;
  std::free(block);
  const uint32_t runsB = G(kCallerRuns) - runsSettled, doneB = G(kCallerDone) - doneSettled,
                 functionB = G(kFunctionRuns) - functionSettled;
  drain.Take();
  host::ReachReloadSite(1);
  const int loadedWithNothing = ActiveAddonCount();
  drain.Give();
  reservation.Give();

  ASSERT_TRUE(noAddressSpace) << "the reservation left room for a megabyte";
  ASSERT_TRUE(noHeap) << "the drained heap still had room";
  EXPECT_EQ(loadedWithoutRoom, 1) << "c.kx loads, big.kx is skipped";
  EXPECT_EQ(a.deadLinks, 0);
  EXPECT_EQ(runsA, 2u);
  EXPECT_EQ(doneA, 2u) << "each skipped start stepped over its arguments";
  EXPECT_EQ(functionA, 2u);
  EXPECT_EQ(smallA, 1u) << "the small file started and ran, once per pass after its start";
  EXPECT_EQ(bigA, 0u);

  EXPECT_EQ(b.deadLinks, 0);
  EXPECT_EQ(b.visits, 2) << "the caller is visited on each pass";
  EXPECT_EQ(runsB, 0u) << "held on the call since the first pass without memory";
  EXPECT_EQ(doneB, 0u);
  EXPECT_EQ(functionB, 0u);
  EXPECT_EQ(loadedWithNothing, 0) << "a reload with no memory loads nothing and goes on";

  // Memory is back: the reload loads both files, and the starts of big.kx succeed.
  host::ReachReloadSite(2);
  EXPECT_EQ(host::ActiveAddonNames(), (std::vector<std::string>{"big.kx", "c.kx"}));
  host::PassReport back = host::RunPasses(2, order);
  EXPECT_EQ(back.deadLinks, 0);
  EXPECT_GE(G(kBigRuns), 2u);
  EXPECT_EQ(host::CheckActiveList(), "");
}

// One run per process: what a run leaves in the heap's free lists would be room for
// the next one.
void RunAndCheckLines(host::Image image, NextOrder order) {
  debug_capture::Start();
  RunOutOfMemory(image, order);
  EXPECT_GE(debug_capture::Count("KRIX: krix\\big.kx: file skipped: no memory for it"), 1) << debug_capture::All();
  EXPECT_GE(debug_capture::Count("KRIX: krix\\c.kx: file skipped: no memory for it"), 1) << debug_capture::All();
}

// Each build with each loop order, in a child of its own.
using BuildAndOrder = std::tuple<int, NextOrder>;
class ChildOutOfMemory : public testing::TestWithParam<BuildAndOrder> {};
std::string BuildAndOrderName(int build, NextOrder order) {
  return "Build" + std::to_string(build) + (order == NextOrder::BeforeProcessing ? "NextReadBefore" : "NextReadAfter");
}
TEST_P(ChildOutOfMemory, SkipsWhatItCannotHaveAndGoesOn) {
  RunAndCheckLines(host::Image::Build(std::get<0>(GetParam())), std::get<1>(GetParam()));
}
INSTANTIATE_TEST_SUITE_P(Builds, ChildOutOfMemory,
                         testing::Combine(scenario::EveryBuild(),
                                          testing::Values(NextOrder::BeforeProcessing, NextOrder::AfterProcessing)),
                         [](const testing::TestParamInfo<BuildAndOrder>& info) {
                           return BuildAndOrderName(std::get<0>(info.param), std::get<1>(info.param));
                         });

TEST(MemoryExhaustion, EveryBuildAndLoopOrderSkipsWhatItCannotHaveAndGoesOn) {
  for (int build = 0; build < host::kBuildCount; ++build) {
    for (NextOrder order : {NextOrder::BeforeProcessing, NextOrder::AfterProcessing}) {
      const std::string child =
          "Builds/ChildOutOfMemory.SkipsWhatItCannotHaveAndGoesOn/" + BuildAndOrderName(build, order);
      std::string out;
      EXPECT_EQ(host::RunChild(child, &out), 0) << child << "\n" << out;
    }
  }
}

}  // namespace
