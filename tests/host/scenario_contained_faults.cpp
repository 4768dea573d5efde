// host-scenario: heap-check
// Hostile add-on scripts in the running game: memory commands at addresses that
// cannot be reached, protected accesses over pages of mixed protection, and calls of
// targets that are not code or with more arguments than the stack holds. The game
// must go on: nothing written outside accessible memory, guard pages (one on another
// thread's stack among them) still guards, every protection as it was, nothing
// called, and one debug channel line for each refused command. For both builds. And
// scripts that jump to where no code can be read: held there, the game going on.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "host_sim.h"
#include "kx_builder.h"
#include "scenario_support.h"

namespace {

namespace op = host::op;

constexpr uint16_t kWriteMemory = 1503, kReadMemory = 1504, kCallFunction = 1505, kCallFunctionWithResult = 1506,
                   kCallMethod = 1507, kCallMethodWithResult = 1508;
constexpr size_t kPage = 4096;
constexpr uint8_t kFill = 0x5A;
constexpr uint16_t gPasses = 0x100, gReads = 0x200;  // read results from gReads on, 4 bytes each

// ---- the debug channel, as a debug viewer would see it ----

std::vector<std::string> debugLines;
LONG CALLBACK CatchDebugLine(EXCEPTION_POINTERS* e) {
  if (e->ExceptionRecord->ExceptionCode != DBG_PRINTEXCEPTION_C) return EXCEPTION_CONTINUE_SEARCH;
  const auto* text = reinterpret_cast<const char*>(e->ExceptionRecord->ExceptionInformation[1]);
  size_t n = e->ExceptionRecord->ExceptionInformation[0];
  std::string line(text, n ? n - 1 : 0);
  if (line.rfind("KRIX:", 0) == 0) debugLines.push_back(line);
  return EXCEPTION_CONTINUE_EXECUTION;
}

template <typename T>
int32_t A(T* p) {
  return static_cast<int32_t>(reinterpret_cast<uintptr_t>(p));
}

DWORD Protection(const void* p) {
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(p, &info, sizeof info) != sizeof info || info.State != MEM_COMMIT) return 0;
  return info.Protect;
}

// ---- memory the scripts aim at ----

// Pages laid out once per game start: a readable, writable page (front) in front of
// each kind of page a script cannot reach, and three pages of mixed protection for
// the protect flag.
struct Memory {
  uint8_t* frontOfFree = nullptr;      // the page behind it is free
  uint8_t* frontOfReserved = nullptr;  // ... reserved, never committed
  uint8_t* frontOfNoAccess = nullptr;
  uint8_t* frontOfGuard = nullptr;
  uint8_t* mixed = nullptr;            // read-write, read-only, no-access
  uint8_t* data = nullptr;             // committed read-write: no execute right

  static uint8_t* Pair(size_t reserve, DWORD behind) {
    void* unit = VirtualAlloc(nullptr, 0x10000, MEM_RESERVE, PAGE_NOACCESS);
    VirtualFree(unit, 0, MEM_RELEASE);
    auto* p = static_cast<uint8_t*>(VirtualAlloc(unit, reserve, MEM_RESERVE, PAGE_NOACCESS));
    VirtualAlloc(p, kPage, MEM_COMMIT, PAGE_READWRITE);
    std::memset(p, kFill, kPage);
    if (behind) {
      VirtualAlloc(p + kPage, kPage, MEM_COMMIT, PAGE_READWRITE);
      std::memset(p + kPage, kFill, kPage);
      DWORD old;
      VirtualProtect(p + kPage, kPage, behind, &old);
    }
    return p;
  }
  Memory() {
    frontOfFree = Pair(kPage, 0);
    frontOfReserved = Pair(2 * kPage, 0);
    frontOfNoAccess = Pair(2 * kPage, PAGE_NOACCESS);
    frontOfGuard = Pair(2 * kPage, PAGE_READWRITE | PAGE_GUARD);
    mixed = static_cast<uint8_t*>(VirtualAlloc(nullptr, 3 * kPage, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    std::memset(mixed, kFill, 3 * kPage);
    DWORD old;
    VirtualProtect(mixed + kPage, kPage, PAGE_READONLY, &old);
    VirtualProtect(mixed + 2 * kPage, kPage, PAGE_NOACCESS, &old);
    data = static_cast<uint8_t*>(VirtualAlloc(nullptr, kPage, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    data[0] = 0xC3;  // ret: harmless even where the processor would run data
  }
};

// Reads a byte wherever it is committed, whatever its protection.
uint8_t Peek(const uint8_t* p) {
  DWORD was = Protection(p), old;
  VirtualProtect(const_cast<uint8_t*>(p), 1, PAGE_READONLY, &old);
  uint8_t b = *p;
  VirtualProtect(const_cast<uint8_t*>(p), 1, was, &old);
  return b;
}

bool PagesAre(const uint8_t* p, size_t pages, uint8_t b) {
  for (size_t i = 0; i < pages * kPage; ++i)
    if (Peek(p + i) != b) return false;
  return true;
}

// ---- another thread, whose stack guard page the scripts touch ----

struct Neighbour {
  HANDLE thread = nullptr;
  HANDLE go = nullptr, ready = nullptr;
  uint8_t* guard = nullptr;  // the guard page below its committed stack
  bool grewFine = false;
  uint32_t depthSum = 0;

  static __attribute__((noinline)) uint32_t Deep(int depth) {
    volatile uint8_t frame[4096];
    frame[0] = static_cast<uint8_t>(depth);
    return depth == 0 ? frame[0] : Deep(depth - 1) + frame[0];
  }
  static DWORD WINAPI Main(void* p) {
    auto* n = static_cast<Neighbour*>(p);
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(&info, &info, sizeof info);
    for (auto* page = static_cast<uint8_t*>(info.BaseAddress); page > info.AllocationBase; page -= kPage) {
      MEMORY_BASIC_INFORMATION below{};
      VirtualQuery(page - kPage, &below, sizeof below);
      if (below.State == MEM_COMMIT && (below.Protect & PAGE_GUARD)) {
        n->guard = page - kPage;
        break;
      }
    }
    SetEvent(n->ready);
    WaitForSingleObject(n->go, INFINITE);
    // 128 frames of 4 KB: the stack must grow page by page through its guard; with
    // the guard gone, the first frame below the committed stack faults.
    n->depthSum = Deep(128);
    n->grewFine = true;
    return 0;
  }
  Neighbour() {
    go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    thread = CreateThread(nullptr, 0, Main, this, 0, nullptr);
    WaitForSingleObject(ready, INFINITE);
  }
  // Lets the thread grow its stack; false when it died doing so.
  bool GrowAndFinish() {
    SetEvent(go);
    DWORD code = 0;
    WaitForSingleObject(thread, 10000);
    GetExitCodeThread(thread, &code);
    return code == 0 && grewFine;
  }
};

// ---- the script ----

struct Expected {
  int faults = 0;   // memory commands that must be contained, one line each
  int refused = 0;  // calls that must be refused, one line each
  std::vector<uint16_t> zeroReads;
};

int calls = 0;
uint32_t __cdecl Counted(uint32_t a) {
  ++calls;
  return a + 1;
}

// Every command of `s` that touches `address`: writes of each size and fills, reads
// of 1, 2 and 4 bytes, all without the protect flag.
void Unreachable(kx::Script& s, Expected& e, uint32_t address) {
  for (uint32_t size : {1u, 2u, 4u, 3u, 64u, 5000u}) {
    s.op(kWriteMemory).i32(address).i32(size).i32(0x11223344).i8(0);
    ++e.faults;
  }
  for (uint32_t size : {1u, 2u, 4u}) {
    const uint16_t var = static_cast<uint16_t>(gReads + 4 * e.zeroReads.size());
    s.op(kReadMemory).i32(address).i32(size).i8(0).gvar(var);
    e.zeroReads.push_back(var);
    ++e.faults;
  }
}

// The same across the start of the unreachable page, from the page in front.
void Crossing(kx::Script& s, Expected& e, const uint8_t* behind) {
  s.op(kWriteMemory).i32(A(behind - 2)).i32(4).i32(0x11223344).i8(0);
  s.op(kWriteMemory).i32(A(behind - 1)).i32(2).i32(0x1122).i8(0);
  s.op(kWriteMemory).i32(A(behind - 32)).i32(64).i32(0x77).i8(0);
  s.op(kWriteMemory).i32(A(behind - kPage)).i32(kPage + 1).i32(0x77).i8(0);
  e.faults += 4;
  const uint16_t var = static_cast<uint16_t>(gReads + 4 * e.zeroReads.size());
  s.op(kReadMemory).i32(A(behind - 2)).i32(4).i8(0).gvar(var);
  e.zeroReads.push_back(var);
  ++e.faults;
}

kx::Script HostileScript(const Memory& m, const Neighbour& n, Expected& e) {
  kx::Script s;
  s.op(op::kNop).label("top");
  const uint8_t* fronts[] = {m.frontOfFree, m.frontOfReserved, m.frontOfNoAccess, m.frontOfGuard};
  for (const uint8_t* front : fronts) {
    Unreachable(s, e, A(front + kPage));
    Crossing(s, e, front + kPage);
  }
  Unreachable(s, e, A(n.guard));
  for (uint32_t address : {0x0u, 0x80001000u, 0xFFFFF000u}) Unreachable(s, e, address);
  // The protect flag over read-write / read-only / no-access: all reached, each page
  // keeps its own protection.
  s.op(kWriteMemory).i32(A(m.mixed + kPage - 2)).i32(4).i32(0x44332211).i8(1);
  s.op(kWriteMemory).i32(A(m.mixed + 2 * kPage - 8)).i32(16).i32(0x99).i8(1);
  s.op(kReadMemory).i32(A(m.mixed + kPage - 2)).i32(4).i8(1).gvar(0x180);
  s.op(kReadMemory).i32(A(m.mixed + 2 * kPage - 2)).i32(4).i8(1).gvar(0x184);
  // ... and over a range that reaches uncommitted memory: nothing at all.
  s.op(kWriteMemory).i32(A(m.frontOfReserved + kPage - 2)).i32(4).i32(0x44332211).i8(1);
  ++e.faults;
  // Calls of what is not code, by all four commands; then one that is.
  for (uint32_t target : {0x0u, static_cast<uint32_t>(A(m.frontOfFree + kPage)),
                          static_cast<uint32_t>(A(m.frontOfReserved + kPage)), static_cast<uint32_t>(A(m.data)),
                          0x80001000u}) {
    s.op(kCallFunction).i32(target).i32(1).i32(1).i32(5).end();
    s.op(kCallFunctionWithResult).i32(target).i32(1).i32(1).i32(5).gvar(0x190).i32(6).end();
    s.op(kCallMethod).i32(target).i32(A(&m)).i32(0).i32(0).end();
    s.op(kCallMethodWithResult).i32(target).i32(A(&m)).i32(1).i32(0).i32(5).gvar(0x194).end();
    e.refused += 4;
  }
  // A million arguments: 4 MB, more than the game's stack holds.
  constexpr int32_t kMillion = 1000000;
  s.op(kCallFunctionWithResult).i32(A(Counted)).i32(kMillion).i32(kMillion);
  for (int32_t i = 0; i < kMillion; ++i) s.i8(static_cast<uint8_t>(i));
  s.gvar(0x198).end();
  ++e.refused;
  s.op(kCallFunctionWithResult).i32(A(Counted)).i32(1).i32(1).i32(41).gvar(0x19C).end();
  s.op(op::kAdd).gvar(gPasses).i32(1).gvar(gPasses).op(op::kWait).op(op::kJump).target("top");
  return s;
}

void ExpectTheGameWentOn(host::Image image) {
  debugLines.clear();
  void* catcher = AddVectoredExceptionHandler(1, CatchDebugLine);
  ASSERT_TRUE(host::StartGame(image));
  Memory m;
  Neighbour n;
  ASSERT_NE(n.guard, nullptr) << "no guard page found below the thread's stack";
  Expected e;
  kx::Script s = HostileScript(m, n, e);
  ASSERT_TRUE(s.ok()) << s.error();
  host::Global(gPasses) = 0;
  for (size_t i = 0; i < e.zeroReads.size(); ++i) host::Global(e.zeroReads[i]) = 0xEEEEEEEE;
  host::Global(0x190) = host::Global(0x194) = host::Global(0x198) = 0xEEEEEEEE;
  calls = 0;
  ASSERT_TRUE(host::WriteFile("krix/hostile.kx", s.bytes()));
  host::ReachReloadSite(0);
  host::RemoveFile("krix/hostile.kx");
  ASSERT_EQ(host::ActiveAddons().size(), 1u);

  host::PassReport r = host::RunPasses(3);
  EXPECT_EQ(r.espMismatches, 0);
  EXPECT_EQ(r.runaways, 0);
  EXPECT_EQ(r.deadLinks, 0);
  EXPECT_EQ(host::Global(gPasses), 3u) << "the script did not go on to its end each pass";
  EXPECT_EQ(calls, 3) << "only the one real call is made";
  EXPECT_EQ(host::Global(0x19C), 42u);
  for (uint16_t var : e.zeroReads) EXPECT_EQ(host::Global(var), 0u) << "read into g:" << var;
  EXPECT_EQ(host::Global(0x190), 0u);
  EXPECT_EQ(host::Global(0x194), 0u);
  EXPECT_EQ(host::Global(0x198), 0u);

  // Nothing written outside accessible memory; guards still guards.
  for (const uint8_t* front : {m.frontOfFree, m.frontOfReserved, m.frontOfNoAccess, m.frontOfGuard})
    EXPECT_TRUE(PagesAre(front, 1, kFill)) << "a byte in front of an unreachable page changed";
  EXPECT_TRUE(PagesAre(m.frontOfNoAccess + kPage, 1, kFill));
  EXPECT_EQ(Protection(m.frontOfNoAccess + kPage), static_cast<DWORD>(PAGE_NOACCESS));
  EXPECT_EQ(Protection(m.frontOfGuard + kPage), static_cast<DWORD>(PAGE_READWRITE | PAGE_GUARD));
  EXPECT_NE(Protection(n.guard) & PAGE_GUARD, 0u) << "the thread's stack guard is gone";
  // On Windows a stack whose guard was consumed cannot grow: the thread dies here.
  // (Wine grows a thread's stack without its guard page, so there the check above is
  // the one that shows a lost guard.)
  EXPECT_TRUE(n.GrowAndFinish()) << "the other thread could not grow its stack";
  EXPECT_TRUE(PagesAre(m.frontOfGuard + kPage, 1, kFill));

  // The protect flag: written where asked, each page's protection exactly as before.
  EXPECT_EQ(Protection(m.mixed), static_cast<DWORD>(PAGE_READWRITE));
  EXPECT_EQ(Protection(m.mixed + kPage), static_cast<DWORD>(PAGE_READONLY));
  EXPECT_EQ(Protection(m.mixed + 2 * kPage), static_cast<DWORD>(PAGE_NOACCESS));
  EXPECT_EQ(host::Global(0x180), 0x44332211u);
  EXPECT_EQ(host::Global(0x184), 0x99999999u);
  EXPECT_EQ(Peek(m.mixed + kPage - 3), kFill);
  EXPECT_EQ(Peek(m.mixed + 2 * kPage + 8), kFill);

  // One line per refused command, three passes notwithstanding.
  std::set<std::string> distinct(debugLines.begin(), debugLines.end());
  EXPECT_EQ(distinct.size(), debugLines.size()) << "a line was repeated";
  auto count = [&](const char* text) {
    return std::count_if(debugLines.begin(), debugLines.end(),
                         [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  EXPECT_EQ(count("KRIX: hostile +"), static_cast<long>(debugLines.size()));
  EXPECT_EQ(count(": fault contained: memory at the address cannot be reached ("), e.faults);
  EXPECT_EQ(count(": call refused: the address is not code that can run ("), e.refused - 1);
  EXPECT_EQ(count(": call refused: too many arguments for the stack (1000000)"), 1);
  RemoveVectoredExceptionHandler(catcher);
}

// ---- a jump to where nothing can be read ----

// An absolute target is an offset in the game's script memory, checked against
// nothing: 50 MB or 2 GB into it there may be no memory at all. The script that jumps
// there is held on the command it cannot fetch, with one line, and every other script
// goes on, in both loop orders. A jump to memory only reserved, and one past the 2 GB
// a 32-bit game can map.
void ExpectAJumpOutOfMemoryHeld(host::NextOrder order) {
  debugLines.clear();
  void* catcher = AddVectoredExceptionHandler(1, CatchDebugLine);
  ASSERT_TRUE(host::StartGame());
  const uintptr_t space = reinterpret_cast<uintptr_t>(host::ScriptSpace());
  uint8_t* reserved = nullptr;
  for (uintptr_t at = space + 0x3000000; !reserved && at < 0x70000000; at += 0x10000)
    reserved = static_cast<uint8_t*>(VirtualAlloc(reinterpret_cast<void*>(at), kPage, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(reserved, nullptr);
  const int32_t targets[] = {static_cast<int32_t>(reinterpret_cast<uintptr_t>(reserved) - space), 0x7FFFFFF0};
  char name[] = "far0.kx";
  for (int32_t target : targets) {
    kx::Script s;
    s.op(op::kNop).op(op::kJump).i32(target);
    ASSERT_TRUE(host::WriteFile(std::string("krix/") + name, s.bytes()));
    ++name[3];
  }
  kx::Script counter;
  counter.op(op::kNop).label("top").op(op::kAdd).gvar(gPasses).i32(1).gvar(gPasses).op(op::kWait).op(op::kJump)
      .target("top");
  ASSERT_TRUE(host::WriteFile("krix/counter.kx", counter.bytes()));
  host::ReachReloadSite(0);
  host::ClearAddonFolder();
  host::Global(gPasses) = 0;

  host::PassReport r = host::RunPasses(3, order);
  EXPECT_EQ(r.deadLinks, 0);
  EXPECT_EQ(r.runaways, 0);
  EXPECT_EQ(host::Global(gPasses), 3u) << "the other script did not go on";
  int held = 0;
  for (host::AddonRecord* a : host::ActiveAddons()) {
    if (a->name[0] != 'f') continue;
    const int32_t target = targets[a->name[3] - '0'];
    EXPECT_EQ(a->ip, target) << a->name;
    EXPECT_EQ(std::count(debugLines.begin(), debugLines.end(),
                         "KRIX: " + std::string(a->name) + " +" +
                             std::to_string(static_cast<int32_t>(static_cast<uint32_t>(target) - a->baseOffset)) +
                             ": held: its next command lies in memory that cannot be read\n"),
              1);
    ++held;
  }
  EXPECT_EQ(held, 2);
  EXPECT_EQ(debugLines.size(), 2u);
  VirtualFree(reserved, 0, MEM_RELEASE);
  RemoveVectoredExceptionHandler(catcher);
}

TEST(ContainedFaults, AJumpOutOfMemoryHoldsTheScriptThere) {
  for (host::NextOrder order : {host::NextOrder::AfterProcessing, host::NextOrder::BeforeProcessing}) {
    SCOPED_TRACE(order == host::NextOrder::AfterProcessing ? "next read after" : "next read before");
    ExpectAJumpOutOfMemoryHeld(order);
  }
}

TEST(ContainedFaults, GameGoesOn) { ExpectTheGameWentOn(host::Image::Build(0)); }

class ContainedFaultsInLaterBuilds : public scenario::BuildTest {};
TEST_P(ContainedFaultsInLaterBuilds, GameGoesOn) {
  std::string out;
  EXPECT_EQ(scenario::RunChildInBuild("ChildContainedFaults", "GameGoesOn", build(), &out), 0) << out;
}
INSTANTIATE_TEST_SUITE_P(Builds, ContainedFaultsInLaterBuilds, scenario::EveryBuildButTheFirst(), scenario::BuildName);

class ChildContainedFaults : public scenario::BuildTest {};
TEST_P(ChildContainedFaults, GameGoesOn) { ExpectTheGameWentOn(image()); }
INSTANTIATE_TEST_SUITE_P(Builds, ChildContainedFaults, scenario::EveryBuildButTheFirst(), scenario::BuildName);

}  // namespace
