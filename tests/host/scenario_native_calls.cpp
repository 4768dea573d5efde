// host-scenario: heap-check
// Scripts in the running game calling functions and methods of the process, reading
// and writing its memory, and asking for the build: through the real plug-in, on the
// host's own pass, with the host's own scripts running beside them.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "host_sim.h"
#include "kx_builder.h"
#include "scenario_support.h"

namespace {

using host::Fn;
namespace op = host::op;

// Operand order, as the scripts below use it: a function call takes address, argument count, pop
// count, then the arguments from last to first; a method call puts the object after the address.
// The WithResult forms end with the variable that gets the result. Memory reads and writes start
// with address and byte count.
constexpr uint16_t kEndThisScript = 1500, kWriteMemory = 1503, kReadMemory = 1504, kCallFunction = 1505,
                   kCallFunctionWithResult = 1506, kCallMethod = 1507, kCallMethodWithResult = 1508,
                   kGetHostBuild = 1509, kGetFloatResult = 1522;

// ---- functions of the game process that scripts call ----

std::vector<uint32_t> seen;  // first parameter first
const void* seenThis = nullptr;
// Counted in Cdecl3, Stdcall2, AddToCounter and SumOfMore only; the functions that return float or
// double leave it alone, so expected counts must not include them.
int calls = 0;

// Each parameter lands in its own decimal digit, so a swapped order shows in the result: (1, 2, 3)
// gives 123. Under __cdecl the caller removes the arguments, hence a correct pop count of 3.
uint32_t __cdecl Cdecl3(uint32_t a, uint32_t b, uint32_t c) {
  ++calls;
  seen = {a, b, c};
  return a * 100 + b * 10 + c;
}
// Subtraction tells the two parameters apart. A __stdcall function removes its own arguments, so
// the matching pop count is 0.
uint32_t __stdcall Stdcall2(uint32_t a, uint32_t b) {
  ++calls;
  seen = {a, b};
  return a - b;
}
struct Counter {
  uint32_t total;
};
// The object travels in ECX and the callee pops the amount, so the script passes one argument and
// a pop count of 0.
uint32_t __thiscall AddToCounter(Counter* self, uint32_t amount) {
  ++calls;
  seenThis = self;
  self->total += amount;
  return self->total;
}
float __thiscall HalfOfCounter(Counter* self) {
  seenThis = self;
  return static_cast<float>(self->total) / 2;
}
// The first parameter says how many follow.
uint32_t __cdecl SumOfMore(uint32_t more, ...) {
  ++calls;
  // The count itself is stored first and is therefore part of the sum. Being variadic, the
  // function leaves the stack to its caller, which must pop the count and all that follows it.
  seen = {more};
  va_list ap;
  va_start(ap, more);
  for (uint32_t i = 0; i < more; ++i) seen.push_back(va_arg(ap, uint32_t));
  va_end(ap);
  uint32_t sum = 0;
  for (uint32_t v : seen) sum += v;
  return sum;
}
// 0.125 is a power of two, so small inputs give exact floats that can be compared bit for bit: 20
// gives 2.5.
float __cdecl ScaledFloat(uint32_t n) { return static_cast<float>(n) * 0.125f; }
// Has no exact binary form, so it shows that a double result is rounded to float when a script
// takes it.
double __cdecl Third() { return 1.0 / 3.0; }

template <typename T>
int32_t A(T* p) {
  // Script operands are 32 bits wide, which holds a whole address because the process is 32-bit.
  return static_cast<int32_t>(reinterpret_cast<uintptr_t>(p));
}

// Globals hold raw 32-bit words, so float results are compared by their bit pattern.
uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// Loads `s` as the only add-on at a reload site, then runs `passes` host passes.
host::PassReport RunAddon(const kx::Script& s, int passes) {
  EXPECT_TRUE(s.ok()) << s.error();
  EXPECT_TRUE(host::WriteFile("krix/native.kx", s.bytes()));
  host::ReachReloadSite(0);
  // The script already runs from what was loaded, so deleting the file does not stop it; it only
  // keeps a later reload from starting it again.
  host::RemoveFile("krix/native.kx");
  EXPECT_EQ(host::ActiveAddons().size(), 1u);
  return host::RunPasses(passes);
}

void ExpectCleanPasses(const host::PassReport& r) {
  EXPECT_EQ(r.espMismatches, 0) << "the command step left ESP changed";
  EXPECT_EQ(r.runaways, 0);
  EXPECT_EQ(r.deadLinks, 0);
}

// These variables outlive a test, so a test that checks them has to clear them before its script
// runs.
void ResetSeen() {
  seen.clear();
  seenThis = nullptr;
  calls = 0;
}

TEST(NativeCalls, FunctionsAndMethodsGetTheirArgumentsAndGiveTheirResults) {
  ASSERT_TRUE(host::StartGame());
  ResetSeen();
  // The script holds this local's address, so the object must stay in scope until the passes are
  // over.
  Counter counter{40};
  kx::Script s;
  // The steps build on each other: AddToCounter turns 40 into 42 and returns it through local 3,
  // then HalfOfCounter sees 42 and gives 21.0. Each float has to be fetched before the next call
  // that returns one.
  s.op(op::kNop)
      .op(kCallFunctionWithResult).i32(A(Cdecl3)).i32(3).i32(3).i32(3).i32(2).i32(1).gvar(0x100).end()
      .op(kCallFunctionWithResult).i32(A(Stdcall2)).i32(2).i32(0).i32(8).i32(50).gvar(0x104).end()
      .op(kCallMethodWithResult).i32(A(AddToCounter)).i32(A(&counter)).i32(1).i32(0).i32(2).lvar(3).end()
      .op(op::kSet).lvar(3).gvar(0x108)
      .op(kCallMethod).i32(A(HalfOfCounter)).i32(A(&counter)).i32(0).i32(0).end()
      .op(kGetFloatResult).gvar(0x10C)
      .op(kCallFunction).i32(A(ScaledFloat)).i32(1).i32(1).i32(20).end()
      .op(kGetFloatResult).gvar(0x110)
      .op(kCallFunction).i32(A(Third)).i32(0).i32(0).end()
      .op(kGetFloatResult).gvar(0x114)
      .op(kEndThisScript);
  host::PassReport r = RunAddon(s, 1);
  ExpectCleanPasses(r);
  EXPECT_EQ(host::Global(0x100), 123u);
  EXPECT_EQ(host::Global(0x104), 42u);
  EXPECT_EQ(host::Global(0x108), 42u);
  EXPECT_EQ(counter.total, 42u);
  EXPECT_EQ(seenThis, &counter);
  EXPECT_EQ(host::Global(0x10C), 0x41A80000u);  // 21.0
  EXPECT_EQ(host::Global(0x110), 0x40200000u);  // 2.5
  EXPECT_EQ(host::Global(0x114), Bits(1.0f / 3.0f));
  EXPECT_EQ(calls, 3);
  EXPECT_TRUE(host::ActiveAddons().empty()) << "the script did not reach its end";
}

// A wrong pop count is outside the contract, but it must not cost the host its stack:
// the step returns with ESP as it was, and the host's loop goes on as usual, for this
// script and for the host's own.
TEST(NativeCalls, WrongPopCountsLeaveTheHostLoopRunningNormally) {
  ASSERT_TRUE(host::StartGame());
  ResetSeen();
  // The variable shares its name with the namespace; host:: still finds the namespace, since
  // lookup before :: ignores variables.
  kx::Script host;
  host.op(op::kNop).label("h").op(op::kTrace).i32(1000).op(op::kWait).op(op::kJump).target("h");
  ASSERT_TRUE(host.ok()) << host.error();
  host::SetHostCode(host.bytes());
  host::StartHostScript(2, 0, "main");

  Counter counter{0};
  kx::Script s;
  // One pass makes four calls, so four passes make 16. The method adds 1 each time, and the last
  // call, with a negative pop count, still has to deliver 9, 8, 7 as 987.
  s.op(op::kNop).label("top")
      .op(kCallFunction).i32(A(Cdecl3)).i32(3).i32(0).i32(3).i32(2).i32(1).end()          // should be 3
      .op(kCallFunction).i32(A(Stdcall2)).i32(2).i32(2).i32(5).i32(6).end()               // should be 0
      .op(kCallMethod).i32(A(AddToCounter)).i32(A(&counter)).i32(1).i32(9).i32(1).end()   // should be 0
      .op(kCallFunctionWithResult).i32(A(Cdecl3)).i32(3).i32(-4).i32(7).i32(8).i32(9).gvar(0x120).end()
      .op(op::kAdd).gvar(0x124).i32(1).gvar(0x124)
      .op(op::kTrace).gvar(0x124)
      .op(op::kWait)
      .op(op::kJump).target("top");
  host::Global(0x124) = 0;
  host::PassReport r = RunAddon(s, 4);
  ExpectCleanPasses(r);
  EXPECT_EQ(calls, 16);
  EXPECT_EQ(counter.total, 4u);
  EXPECT_EQ(host::Global(0x120), 987u);
  EXPECT_EQ(host::Global(0x124), 4u);
  std::vector<uint32_t> traced;
  for (const host::Call& c : host::CallsOf(Fn::Trace)) traced.push_back(c.a[0]);
  const std::vector<uint32_t> oneEach = {1, 1000, 2, 1000, 3, 1000, 4, 1000};
  EXPECT_EQ(traced, oneEach) << "both scripts run once per pass, the add-on (front of the list) first";
}

// Long argument lists (past what the plug-in gathers on its own stack) arrive whole
// and in order, call after call.
TEST(NativeCalls, LongArgumentListsArriveInOrder) {
  ASSERT_TRUE(host::StartGame());
  ResetSeen();
  constexpr int32_t kCount = 100;
  kx::Script s;
  s.op(op::kNop).label("top").op(kCallFunctionWithResult).i32(A(SumOfMore)).i32(kCount).i32(kCount);
  // Arguments go last to first: 297, 294 and so on down to 3, and after them 99, the first
  // parameter, which tells SumOfMore how many follow.
  for (int32_t j = kCount - 1; j >= 1; --j) s.i32(j * 3);
  s.i32(kCount - 1).gvar(0x180).end().op(op::kWait).op(op::kJump).target("top");
  ExpectCleanPasses(RunAddon(s, 3));
  std::vector<uint32_t> want = {kCount - 1};
  uint32_t sum = kCount - 1;
  for (uint32_t j = 1; j < kCount; ++j) {
    want.push_back(j * 3);
    sum += j * 3;
  }
  // The callee replaces the list on each call, so this checks the third pass; the sum is 99 + 3 *
  // 4950 = 14949.
  EXPECT_EQ(seen, want);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(host::Global(0x180), sum);
}

// Results no 1522 takes must not fill the x87 stack behind the host's back: after
// many of them the host's own float arithmetic still works.
TEST(NativeCalls, UntakenFloatResultsDoNotFillTheX87Stack) {
  ASSERT_TRUE(host::StartGame());
  kx::Script s;
  s.op(op::kNop);
  // Ten results exceed the eight x87 registers. Call i returns 8 * i * 0.125 = i, so the one left
  // to fetch is 10.0.
  for (uint32_t i = 1; i <= 10; ++i) s.op(kCallFunction).i32(A(ScaledFloat)).i32(1).i32(1).i32(8 * i).end();
  s.op(kGetFloatResult).gvar(0x130).op(kGetFloatResult).gvar(0x134).op(kEndThisScript);
  // A nonzero start value proves that the second fetch really stores 0 rather than leaving the
  // variable untouched.
  host::Global(0x134) = 0xEEEEEEEE;
  ExpectCleanPasses(RunAddon(s, 1));
  EXPECT_EQ(host::Global(0x130), Bits(10.0f));
  EXPECT_EQ(host::Global(0x134), 0u) << "the value is taken once";
  // volatile keeps the compiler from working out the product in advance, so it is computed after
  // the calls.
  volatile double x = 3.0;
  EXPECT_EQ(x * 0.5, 1.5) << "the x87 stack overflowed";
}

// Host scripts (isAddon 0) use the same commands.
TEST(NativeCalls, HostScriptsCallFunctionsToo) {
  ASSERT_TRUE(host::StartGame());
  ResetSeen();
  kx::Script h;
  // The float goes through local 1 before it reaches the global, so a fetch into a host script's
  // own locals is covered too: 4 * 0.125 = 0.5.
  h.op(op::kNop)
      .op(kCallFunctionWithResult).i32(A(Cdecl3)).i32(3).i32(3).i32(6).i32(5).i32(4).gvar(0x140).end()
      .op(kCallFunction).i32(A(ScaledFloat)).i32(1).i32(1).i32(4).end()
      .op(kGetFloatResult).lvar(1)
      .op(op::kSet).lvar(1).gvar(0x144)
      .op(op::kEndHostScript);
  ASSERT_TRUE(h.ok()) << h.error();
  host::SetHostCode(h.bytes());
  host::StartHostScript(7, 0, "main");
  ExpectCleanPasses(host::RunPass());
  EXPECT_EQ(host::Global(0x140), 456u);
  EXPECT_EQ(seen, (std::vector<uint32_t>{4, 5, 6}));
  EXPECT_EQ(host::Global(0x144), Bits(0.5f));
}

// ---- memory and the build ----

// A callee may run the game's own command step on the calling script's record, over
// bytes that read as end_this_script: the script ends inside the call, and the call
// then reads the rest of its list from the script's code. A script of 1.2 MB, whose
// buffer the heap gives back to the system once released, must come through without
// a fault, and be gone afterwards.
uint32_t __thiscall GameStep(host::HostRecord* record) { return host::Step(record); }

TEST(NativeCalls, ACalleeThatEndsTheCallingScriptLeavesItsCodeReadable) {
  constexpr uint16_t kGetThisScriptRecord = 1516, gRecord = 0x300;
  for (host::NextOrder order : {host::NextOrder::AfterProcessing, host::NextOrder::BeforeProcessing}) {
    SCOPED_TRACE(order == host::NextOrder::AfterProcessing ? "next read after" : "next read before");
    ASSERT_TRUE(host::StartGame());
    kx::Script s;
    s.op(op::kNop).op(kGetThisScriptRecord).gvar(gRecord);
    // The list starts with 0x05DC, which the step fetches as end_this_script; the
    // walk before the call reads it as a bare type byte and a 16-bit value.
    s.op(kCallMethod).i32(A(GameStep)).gvar(gRecord).i32(0).i32(0).raw({0xDC, 0x05, 0x00, 0x00}).end();
    s.op(op::kWait);
    ASSERT_TRUE(s.ok()) << s.error();
    std::vector<uint8_t> bytes = s.bytes();
    bytes.resize(1200 * 1024, 0);
    ASSERT_TRUE(host::WriteFile("krix/ends.kx", bytes));
    host::ReachReloadSite(0);
    host::RemoveFile("krix/ends.kx");
    ASSERT_EQ(host::ActiveAddons().size(), 1u);
    const host::PassReport r = host::RunPasses(2, order);
    EXPECT_EQ(r.deadLinks, 0);
    EXPECT_EQ(r.espMismatches, 0) << "the step within the call is a level of its own";
    EXPECT_TRUE(host::ActiveAddons().empty());
    EXPECT_EQ(host::CheckActiveList(), "");
  }
}

TEST(Memory, ScriptsReadTheGameAndWriteProtectedPages) {
  ASSERT_TRUE(host::StartGame());
  auto* page = static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(page, nullptr);
  // Must be written before the page becomes read-only; afterwards a plain store from the test
  // would fault.
  page[0] = 0x99;
  DWORD old;
  ASSERT_TRUE(VirtualProtect(page, 4096, PAGE_READONLY, &old));
  kx::Script s;
  // The two-byte read of the same word yields its low half, 0x75B0, because memory is
  // little-endian. The five-byte write repeats 0x7E over offsets 32 to 36.
  s.op(op::kNop)
      .op(kReadMemory).i32(0x6E0138).i32(4).i32(0).gvar(0x150)
      .op(kReadMemory).i32(0x6E0138).i32(2).i32(1).gvar(0x154)
      .op(kWriteMemory).i32(A(page + 16)).i32(2).i32(0xBEEF).i32(1)
      .op(kWriteMemory).i32(A(page + 32)).i32(5).i32(0x7E).i32(1)
      .op(kReadMemory).i32(A(page + 16)).i32(2).i32(0).gvar(0x158)
      .op(kReadMemory).i32(A(page)).i32(1).i32(0).gvar(0x15C)
      .op(kGetHostBuild).gvar(0x160)
      .op(kEndThisScript);
  // The expected build number is 0, so the variable starts at another value to show that the
  // command stored something.
  host::Global(0x160) = 0xEEEEEEEE;
  ExpectCleanPasses(RunAddon(s, 1));
  EXPECT_EQ(host::Global(0x150), 0x6375B0u) << "identification word of build 0";
  EXPECT_EQ(host::Global(0x154), 0x75B0u);
  EXPECT_EQ(host::Global(0x158), 0xBEEFu);
  EXPECT_EQ(host::Global(0x15C), 0x99u);
  EXPECT_EQ(host::Global(0x160), 0u);
  for (int i = 32; i < 37; ++i) EXPECT_EQ(page[i], 0x7E) << i;
  // Fresh pages are zeroed, so a 0 here shows the fill stopped after five bytes.
  EXPECT_EQ(page[37], 0);
  MEMORY_BASIC_INFORMATION info{};
  VirtualQuery(page, &info, sizeof info);
  // The writes must leave the page's protection as they found it.
  EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_READONLY));
  VirtualFree(page, 0, MEM_RELEASE);
}

class MemoryInEachBuild : public scenario::BuildTest {};
TEST_P(MemoryInEachBuild, ScriptsSeeTheirBuild) {
  std::string out;
  EXPECT_EQ(scenario::RunChildInBuild("ChildMemory", "GetHostBuildStoresItsIndexAndCallsWork", build(), &out), 0)
      << out;
}
INSTANTIATE_TEST_SUITE_P(Builds, MemoryInEachBuild, scenario::EveryBuild(), scenario::BuildName);

class ChildMemory : public scenario::BuildTest {};
TEST_P(ChildMemory, GetHostBuildStoresItsIndexAndCallsWork) {
  ASSERT_TRUE(host::StartGame(image()));
  ResetSeen();
  kx::Script s;
  s.op(op::kNop)
      .op(kGetHostBuild).gvar(0x170)
      .op(kReadMemory).i32(0x6E0138).i32(4).i32(0).gvar(0x174)
      .op(kCallFunctionWithResult).i32(A(Stdcall2)).i32(2).i32(0).i32(1).i32(3).gvar(0x178).end()
      .op(kEndThisScript);
  host::Global(0x170) = 0xEEEEEEEE;
  ExpectCleanPasses(RunAddon(s, 1));
  EXPECT_EQ(host::Global(0x170), static_cast<uint32_t>(build()));
  EXPECT_EQ(host::Global(0x174), host::kBuilds[build()].ident);
  EXPECT_EQ(host::Global(0x178), 2u);
}
INSTANTIATE_TEST_SUITE_P(Builds, ChildMemory, scenario::EveryBuild(), scenario::BuildName);

}  // namespace
