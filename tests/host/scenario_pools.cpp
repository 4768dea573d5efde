// Scripts searching the game's three pools near a point and converting between
// handles and element addresses through the game's own pool methods. The pools are
// the host's, filled by the test; every handle comes from the host's PoolGetIndex.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "host_sim.h"
#include "kx_builder.h"
#include "scenario_support.h"

namespace {

using host::Fn;
namespace op = host::op;

constexpr uint16_t kFindPool1 = 1519, kPool1HandleToAddress = 1510, kPool1AddressToHandle = 1513;
constexpr uint16_t kFound = 0x200;
constexpr int kSlots = 12;

using Traced = std::vector<std::pair<uint32_t, uint32_t>>;  // (value, condResult)

void Place(int p, int slot, float x, float y, float z) {
  float pos[3] = {x, y, z};
  std::memcpy(host::PoolElement(p, slot) + 0x34, pos, sizeof pos);
}
uint32_t& Word(int p, int slot, uint32_t offset) {
  return *reinterpret_cast<uint32_t*>(host::PoolElement(p, slot) + offset);
}

// Fresh pools: every element far from the origin, pool 1's elements present, and a
// distinct flag byte per slot (bit 7 clear) so that the handles tell slots apart.
host::EntityPool* pools[3];
void FillPools() {
  for (int p = 0; p < 3; ++p) {
    pools[p] = host::SetPool(p, kSlots);
    for (int i = 0; i < kSlots; ++i) {
      Place(p, i, 500, 500, 500);
      pools[p]->flags[i] = static_cast<uint8_t>(0x10 + i);
      if (p == 0) Word(p, i, 0x3D4) = 1;
    }
  }
}
uint32_t Handle(int p, int slot) { return (static_cast<uint32_t>(slot) << 8) | pools[p]->flags[slot]; }

// One search whose result is traced with the condition it left.
void Search(kx::Script& s, int p, float x, float y, float z, float radius, int32_t resume, int32_t exclude = 0) {
  s.op(static_cast<uint16_t>(kFindPool1 + p)).f32(x).f32(y).f32(z).f32(radius).i32(resume);
  if (p < 2) s.i32(exclude);
  s.gvar(kFound).op(op::kTrace).gvar(kFound);
}
void Near(kx::Script& s, int p, int32_t resume, int32_t exclude = 0) { Search(s, p, 0, 0, 0, 1, resume, exclude); }

kx::Script Begin() {
  kx::Script s;
  s.op(op::kNop);
  return s;
}

// Runs `s` to its end as the only add-on and returns what it traced.
Traced RunAddon(kx::Script& s) {
  s.op(1500);
  EXPECT_TRUE(s.ok()) << s.error();
  host::ClearAddonFolder();
  EXPECT_TRUE(host::WriteFile("krix/pools.kx", s.bytes()));
  host::ReachReloadSite(0);
  host::RemoveFile("krix/pools.kx");
  host::ClearCalls();
  host::PassReport r = host::RunPass();
  EXPECT_EQ(r.espMismatches, 0);
  EXPECT_EQ(r.runaways, 0);
  EXPECT_EQ(r.deadLinks, 0);
  EXPECT_TRUE(host::ActiveAddons().empty()) << "the script did not reach its end";
  Traced t;
  for (const host::Call& c : host::CallsOf(Fn::Trace)) t.emplace_back(c.a[0], c.a[1]);
  return t;
}

bool Ready() {
  if (!host::StartGame()) return false;
  FillPools();
  return true;
}

// ---- the search positions ----

TEST(PoolSearch, FreshSearchesFindTheHighestMatchAndContinuedOnesWalkDown) {
  ASSERT_TRUE(Ready());
  for (int p = 0; p < 3; ++p) {
    SCOPED_TRACE(p);
    for (int slot : {2, 7, 9}) Place(p, slot, 0.5f, 0, 0);
    kx::Script s = Begin();
    Near(s, p, 0);
    Near(s, p, 0);
    for (int n = 0; n < 5; ++n) Near(s, p, 1);
    const uint32_t h9 = Handle(p, 9), h7 = Handle(p, 7), h2 = Handle(p, 2);
    EXPECT_EQ(RunAddon(s), (Traced{{h9, 1}, {h9, 1}, {h7, 1}, {h2, 1}, {h9, 1}, {h7, 1}, {h2, 1}}));
  }
}

TEST(PoolSearch, AContinuedSearchAfterAFreshFindStartsJustBelowIt) {
  ASSERT_TRUE(Ready());
  for (int slot : {2, 7}) Place(1, slot, 0, 0, 0.5f);
  kx::Script s = Begin();
  Near(s, 1, 0);
  EXPECT_EQ(RunAddon(s), (Traced{{Handle(1, 7), 1}}));
  for (int slot : {6, 8}) Place(1, slot, 0, 0, 0);
  kx::Script t = Begin();
  Near(t, 1, 1);
  Near(t, 1, 256);  // low byte 0: a fresh search
  EXPECT_EQ(RunAddon(t), (Traced{{Handle(1, 6), 1}, {Handle(1, 8), 1}}));
}

// The positions belong to the commands, not to a script: they carry over from one
// script to the next, across a reload of the add-ons.
TEST(PoolSearch, PositionsAreSharedByScriptsAndSurviveReloads) {
  ASSERT_TRUE(Ready());
  for (int slot : {3, 5, 10}) Place(2, slot, 0, 0, 0);
  kx::Script a = Begin();
  Near(a, 2, 0);
  Near(a, 2, 1);
  EXPECT_EQ(RunAddon(a), (Traced{{Handle(2, 10), 1}, {Handle(2, 5), 1}}));
  kx::Script b = Begin();
  Near(b, 2, 1);
  Search(b, 2, 90, 0, 0, 1, 1);  // a failed continued search moves nothing
  Near(b, 2, 1);
  EXPECT_EQ(RunAddon(b), (Traced{{Handle(2, 3), 1}, {0, 0}, {Handle(2, 10), 1}}));
}

// In a fresh process every position is 0: a continued search starts from the top.
TEST(PoolSearch, PositionsStartAtZero) {
  std::string out;
  EXPECT_EQ(host::RunChild("ChildFreshPositions.*", &out), 0) << out;
}

TEST(ChildFreshPositions, TheFirstContinuedSearchesWalkFromTheTop) {
  ASSERT_TRUE(Ready());
  kx::Script s = Begin();
  for (int p = 0; p < 3; ++p) {
    for (int slot : {2, 7, 9}) Place(p, slot, 0, 0.5f, 0);
    for (int n = 0; n < 5; ++n) Near(s, p, 1);
  }
  Traced want;
  for (int p = 0; p < 3; ++p)
    for (int slot : {9, 7, 2, 9, 7}) want.emplace_back(Handle(p, slot), 1);
  EXPECT_EQ(RunAddon(s), want);
}

// ---- what is skipped ----

TEST(PoolSearch, Pool1SkipsAbsentElementsAndExcludedKinds) {
  ASSERT_TRUE(Ready());
  for (int slot : {1, 3, 4, 5}) Place(0, slot, 0, 0, 0);
  Word(0, 5, 0x3D4) = 0;     // never found
  Word(0, 4, 0x244) = 0x36;  // excluded with the flag
  Word(0, 3, 0x244) = 0x37;
  kx::Script s = Begin();
  Near(s, 0, 0, 0);
  Near(s, 0, 0, 1);
  Near(s, 0, 0, 0x100);  // low byte 0: no exclusion
  EXPECT_EQ(RunAddon(s), (Traced{{Handle(0, 4), 1}, {Handle(0, 1), 1}, {Handle(0, 4), 1}}));
}

TEST(PoolSearch, Pool2ExcludesByKindAndFlagBytesOnlyWithTheFlag) {
  ASSERT_TRUE(Ready());
  for (int slot : {4, 5, 6}) Place(1, slot, 0, 0, 0);
  host::PoolElement(1, 6)[0x1F9] = 0x2B;  // kind 5 in the upper bits: excluded
  host::PoolElement(1, 5)[0x1F9] = 0x30;  // not
  host::PoolElement(1, 5)[0x1FD] = 0x02;  // bit 0 clear
  kx::Script s = Begin();
  Near(s, 1, 0, 0);
  Near(s, 1, 0, 1);
  EXPECT_EQ(RunAddon(s), (Traced{{Handle(1, 6), 1}, {Handle(1, 5), 1}}));
  host::PoolElement(1, 5)[0x1FD] = 0x03;
  kx::Script t = Begin();
  Near(t, 1, 0, 1);
  EXPECT_EQ(RunAddon(t), (Traced{{Handle(1, 4), 1}}));
}

TEST(PoolSearch, SlotsFlaggedWithBit7AreSkipped) {
  ASSERT_TRUE(Ready());
  for (int slot : {1, 11}) Place(2, slot, 0, 0, 0);
  pools[2]->flags[11] = 0x80 | 0x2A;
  kx::Script s = Begin();
  Near(s, 2, 0);
  EXPECT_EQ(RunAddon(s), (Traced{{Handle(2, 1), 1}}));
}

// ---- distance ----

TEST(PoolSearch, TheRadiusIncludesItsExactDistanceAndNanFindsNothing) {
  ASSERT_TRUE(Ready());
  Place(2, 4, 103, 204, -50);  // (3, 4, 0) from (100, 200, -50)
  kx::Script s = Begin();
  Search(s, 2, 100, 200, -50, 5.0f, 0);
  Search(s, 2, 100, 200, -50, 4.9f, 0);
  Search(s, 2, 100, 200, -50, std::numeric_limits<float>::quiet_NaN(), 0);
  Search(s, 2, 100, 200, -50, 5.0f, 0);
  Search(s, 2, 100, 200, -50, std::numeric_limits<float>::quiet_NaN(), 1);
  EXPECT_EQ(RunAddon(s), (Traced{{Handle(2, 4), 1}, {0, 0}, {0, 0}, {Handle(2, 4), 1}, {0, 0}}));
}

// A search is a test like the host's own: its result, negated by the opcode's top bit
// when asked, drives the jump-if-false.
TEST(PoolSearch, TheResultDrivesTheScriptsBranches) {
  ASSERT_TRUE(Ready());
  Place(0, 2, 0, 0, 0);
  kx::Script s = Begin();
  s.op(kFindPool1).f32(0).f32(0).f32(0).f32(1).i32(0).i32(0).gvar(kFound)
      .op(op::kJumpIfFalse).target("a")
      .op(op::kTrace).i32(111)
      .label("a")
      .op(kFindPool1).f32(50).f32(0).f32(0).f32(1).i32(0).i32(0).gvar(kFound)
      .op(op::kJumpIfFalse).target("b")
      .op(op::kTrace).i32(222)
      .label("b")
      .op(kFindPool1, true).f32(50).f32(0).f32(0).f32(1).i32(0).i32(0).gvar(kFound)
      .op(op::kJumpIfFalse).target("c")
      .op(op::kTrace).i32(333)
      .label("c");
  EXPECT_EQ(RunAddon(s), (Traced{{111, 1}, {333, 1}}));
}

// ---- conversions ----

TEST(PoolConversions, GoThroughTheHostsPoolMethodsWithThePoolAsThis) {
  ASSERT_TRUE(Ready());
  kx::Script s = Begin();
  for (int p = 0; p < 3; ++p) {
    const uint16_t address = static_cast<uint16_t>(0x300 + 16 * p);
    s.op(static_cast<uint16_t>(kPool1HandleToAddress + p)).i32(static_cast<int32_t>(Handle(p, 5))).gvar(address)
        .op(static_cast<uint16_t>(kPool1AddressToHandle + p)).gvar(address).gvar(address + 4)
        .op(static_cast<uint16_t>(kPool1HandleToAddress + p)).i32(static_cast<int32_t>(Handle(p, 5) ^ 1)).gvar(address + 8);
  }
  for (int p = 0; p < 3; ++p) host::Global(static_cast<uint16_t>(0x308 + 16 * p)) = 0xEEEEEEEE;
  RunAddon(s);
  for (int p = 0; p < 3; ++p) {
    SCOPED_TRACE(p);
    const uint16_t address = static_cast<uint16_t>(0x300 + 16 * p);
    EXPECT_EQ(host::Global(address), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(host::PoolElement(p, 5))));
    EXPECT_EQ(host::Global(address + 4), Handle(p, 5));
    EXPECT_EQ(host::Global(address + 8), 0u) << "a stale handle converts to what the host says";
  }
  std::vector<host::Call> at = host::CallsOf(Fn::PoolGetAt), index = host::CallsOf(Fn::PoolGetIndex);
  ASSERT_EQ(at.size(), 6u);
  ASSERT_EQ(index.size(), 3u);
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(at[2 * p].a[0], static_cast<uint32_t>(p));
    EXPECT_EQ(at[2 * p].self, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pools[p])));
    EXPECT_EQ(at[2 * p].a[1], Handle(p, 5));
    EXPECT_EQ(index[p].a[0], static_cast<uint32_t>(p));
    EXPECT_EQ(index[p].self, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pools[p])));
  }
}

// The host may replace a pool or not have one yet: the variable is read at every
// command, and without a pool nothing of the host is called.
TEST(PoolConversions, FollowThePoolVariableAndStoreZeroWithoutAPool) {
  ASSERT_TRUE(Ready());
  std::vector<uint8_t> elements(416 * 2, 0), flags(2, 0x44);
  host::EntityPool other{elements.data(), flags.data(), 2};
  const float away[3] = {500, 500, 500};
  std::memcpy(elements.data() + 0x34, away, sizeof away);  // slot 1 stays at the origin
  host::SetPoolVariable(2, &other);
  kx::Script s = Begin();
  s.op(1515).i32(static_cast<int32_t>(reinterpret_cast<uintptr_t>(elements.data() + 416))).gvar(0x400);
  Near(s, 2, 0);
  RunAddon(s);
  EXPECT_EQ(host::Global(0x400), 0x144u);
  ASSERT_EQ(host::CallsOf(Fn::PoolGetIndex).size(), 2u);
  EXPECT_EQ(host::CallsOf(Fn::PoolGetIndex)[0].self, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&other)));
  EXPECT_EQ(host::CallsOf(Fn::Trace).at(0).a[0], 0x144u);

  for (int p = 0; p < 3; ++p) host::SetPoolVariable(p, nullptr);
  kx::Script t = Begin();
  for (int p = 0; p < 3; ++p) {
    const uint16_t at = static_cast<uint16_t>(0x410 + 8 * p);
    host::Global(at) = host::Global(at + 4) = 0xEEEEEEEE;
    t.op(static_cast<uint16_t>(kPool1HandleToAddress + p)).i32(0x105).gvar(at)
        .op(static_cast<uint16_t>(kPool1AddressToHandle + p)).i32(0x1000).gvar(at + 4);
    Near(t, p, 1);
  }
  EXPECT_EQ(RunAddon(t), (Traced{{0, 0}, {0, 0}, {0, 0}}));
  for (int p = 0; p < 3; ++p) {
    const uint16_t at = static_cast<uint16_t>(0x410 + 8 * p);
    EXPECT_EQ(host::Global(at), 0u);
    EXPECT_EQ(host::Global(at + 4), 0u);
  }
  EXPECT_TRUE(host::CallsOf(Fn::PoolGetAt).empty());
  EXPECT_TRUE(host::CallsOf(Fn::PoolGetIndex).empty());
  FillPools();
}

// Host scripts search the same way.
TEST(PoolSearch, HostScriptsSearchToo) {
  ASSERT_TRUE(Ready());
  Place(1, 3, 1, 1, 1);
  kx::Script h = Begin();
  Search(h, 1, 1, 1, 1.5f, 0.6f, 0, 1);
  h.op(op::kEndHostScript);
  ASSERT_TRUE(h.ok()) << h.error();
  host::SetHostCode(h.bytes());
  host::StartHostScript(4, 0, "main");
  host::PassReport r = host::RunPass();
  EXPECT_EQ(r.espMismatches, 0);
  ASSERT_EQ(host::CallsOf(Fn::Trace).size(), 1u);
  EXPECT_EQ(host::CallsOf(Fn::Trace)[0].a[0], Handle(1, 3));
  EXPECT_EQ(host::CallsOf(Fn::Trace)[0].a[1], 1u);
}

// Each build keeps its pool variables elsewhere; the methods are the same.
class PoolSearchInEachBuild : public scenario::BuildTest {};
TEST_P(PoolSearchInEachBuild, FindsItsOwnPools) {
  std::string out;
  EXPECT_EQ(scenario::RunChildInBuild("ChildPools", "SearchesAndConversionsUseTheBuildsVariables", build(), &out), 0)
      << out;
}
INSTANTIATE_TEST_SUITE_P(Builds, PoolSearchInEachBuild, scenario::EveryBuild(), scenario::BuildName);

class ChildPools : public scenario::BuildTest {};
TEST_P(ChildPools, SearchesAndConversionsUseTheBuildsVariables) {
  ASSERT_TRUE(host::StartGame(image()));
  FillPools();
  kx::Script s = Begin();
  for (int p = 0; p < 3; ++p) {
    Place(p, 6, 0, 0, 0);
    Near(s, p, 0);
    s.op(static_cast<uint16_t>(kPool1HandleToAddress + p)).i32(static_cast<int32_t>(Handle(p, 6)))
        .gvar(static_cast<uint16_t>(0x500 + 4 * p));
  }
  EXPECT_EQ(RunAddon(s), (Traced{{Handle(0, 6), 1}, {Handle(1, 6), 1}, {Handle(2, 6), 1}}));
  for (int p = 0; p < 3; ++p)
    EXPECT_EQ(host::Global(static_cast<uint16_t>(0x500 + 4 * p)),
              static_cast<uint32_t>(reinterpret_cast<uintptr_t>(host::PoolElement(p, 6))));
}
INSTANTIATE_TEST_SUITE_P(Builds, ChildPools, scenario::EveryBuild(), scenario::BuildName);

}  // namespace
