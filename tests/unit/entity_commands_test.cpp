// get_host_build (1509), the pool conversions (1510-1515) and the searches near a
// point (1519-1521), over pools and recording pool methods of the test's own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "commands/entity_commands.h"
#include "host/host_build.h"
#include "test_support.h"

using namespace krix;
using krix_test::Address;
using krix_test::Global;
using krix_test::SetGlobal;

namespace {

// The search for pool k is opcode kFindPool1 + k, that is 1519, 1520 and 1521 for k = 0, 1 and 2,
// so Find depends on the three being consecutive.
constexpr uint16_t kGetHostBuild = 1509, kFindPool1 = 1519;
constexpr uint16_t kResult = 0x100;
constexpr int kSlots = 12;
// Bytes per element. The fixture installs these sizes for the searches, and the binding test
// expects BindPools to set the same ones.
constexpr uint32_t kElementSize[kPoolCount] = {1752, 1500, 416};

// ---- recording pool methods ----

struct PoolCall {
  // The number of the recorder that ran, fixed when it was instantiated and not derived from self.
  // A command that reaches the wrong pool's method with the right pool pointer is therefore still
  // noticed.
  int pool;
  bool getAt;
  const void* self;
  uint32_t arg;
};
// Calls in the order they were made. SetUp empties it for every test; Find compares sizes and
// looks at the last entry.
std::vector<PoolCall> poolCalls;

// Results the test can predict for any argument, distinct per pool and direction.
uint32_t AtResult(int k, uint32_t handle) { return handle * 5 + 0x100 + k; }
// For pool 1 and an argument of 10 this gives 30 + 0x200 + 1 = 543, while AtResult gives 50 +
// 0x100 + 1 = 307. The arithmetic wraps at 32 bits, so 0xFFFFFFFF is a usable argument too. An
// argument of 0 gives a nonzero result, which tells a real call from the 0 stored without a pool.
uint32_t IndexResult(int k, uint32_t address) { return address * 3 + 0x200 + k; }

// The pool number is a template parameter because the signature has room only for the pool pointer
// and one argument. Each pool thus gets a function of its own that knows its number.
template <int K>
uint32_t __thiscall RecordGetAt(void* pool, uint32_t handle) {
  poolCalls.push_back({K, true, pool, handle});
  return AtResult(K, handle);
}
template <int K>
uint32_t __thiscall RecordGetIndex(void* pool, uint32_t address) {
  poolCalls.push_back({K, false, pool, address});
  return IndexResult(K, address);
}
// Entry k must record as pool k, since the fixture copies both tables by index into the library's.
const PoolGetAtFn kGetAt[kPoolCount] = {RecordGetAt<0>, RecordGetAt<1>, RecordGetAt<2>};
const PoolGetIndexFn kGetIndex[kPoolCount] = {RecordGetIndex<0>, RecordGetIndex<1>, RecordGetIndex<2>};

// Storage for one pool. The vectors own the bytes and `pool` only points into them, so resizing
// either vector without going through Make would leave it dangling.
struct TestPool {
  std::vector<uint8_t> elements;
  std::vector<uint8_t> flags;
  EntityPool pool{};
  // Zeroed flags leave bit 7 clear, so every slot takes part in searches until a test says
  // otherwise. The pointers are taken last because assign may reallocate.
  void Make(int k, int slots) {
    elements.assign(kElementSize[k] * slots, 0);
    flags.assign(slots, 0);
    pool = {elements.data(), flags.data(), slots};
  }
};

float Nan() { return std::numeric_limits<float>::quiet_NaN(); }

// Runs the commands against three pools of 12 slots owned by the test. SetUp points the library's
// pool tables at them and at the recorders, so a command reads the test's elements and leaves its
// method calls in poolCalls. Every element starts far away at (1000, 1000, 1000); a test moves the
// slots it wants found next to the search point and then goes through Find or FindAround.
class EntityCommands : public krix_test::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    poolCalls.clear();
    for (int k = 0; k < kPoolCount; ++k) {
      pools[k].Make(k, kSlots);
      for (int i = 0; i < kSlots; ++i) {
        Place(k, i, 1000, 1000, 1000);
        // Pool 1 elements whose presence word is 0 are never found, so without this the zeroed
        // elements would be invisible to every search of that pool.
        if (k == 0) Word(k, i, kPool1Presence) = 1;
      }
      // There are two levels: the library's table points at poolVar[k], which points at the pool.
      // A test swaps or removes a pool by writing poolVar[k] alone.
      poolVar[k] = &pools[k].pool;
      PoolVariable[k] = &poolVar[k];
      PoolElementSize[k] = kElementSize[k];
      PoolGetAt[k] = kGetAt[k];
      PoolGetIndex[k] = kGetIndex[k];
      // The resume position outlives a command, and so would outlive a test. From 0 a continued
      // search starts at the top slot.
      ResumeIndex[k] = 0;
    }
  }

  // Slot 5 of pool 3 (k = 2), for instance, begins 416 * 5 = 2080 bytes into the storage.
  uint8_t* Element(int k, int slot) { return pools[k].elements.data() + kElementSize[k] * slot; }
  uint32_t& Word(int k, int slot, uint32_t offset) { return *reinterpret_cast<uint32_t*>(Element(k, slot) + offset); }
  void Place(int k, int slot, float x, float y, float z) {
    float pos[3] = {x, y, z};
    std::memcpy(Element(k, slot) + kElementPosition, pos, sizeof pos);
  }

  // Runs the pool's search around (x, y, z); returns the slot found, or -1 when the
  // command stored 0 and made the test false. Anything in between is a failure.
  int Find(int k, float x, float y, float z, float radius, uint32_t resume, uint32_t exclude = 0,
           bool negate = false) {
    kx::Script code;
    code.op(static_cast<uint16_t>(kFindPool1 + k), negate).f32(x).f32(y).f32(z).f32(radius).i32(resume);
    // The pool 3 search has no exclusion operand; an extra one would stand where the result
    // variable is expected.
    if (k < 2) code.i32(exclude);
    code.gvar(kResult);
    // A command that stores nothing leaves this value behind, which cannot be mistaken for the 0
    // of a failed search.
    SetGlobal(kResult, 0xEEEEEEEE);
    // Compared by difference, because a test may run several searches without clearing the log. A
    // failed search must add no call and a successful one exactly one.
    size_t callsBefore = poolCalls.size();
    Run(code);
    uint32_t stored = Global(kResult);
    if (stored == 0) {
      EXPECT_EQ(poolCalls.size(), callsBefore) << "a failed search called the pool";
      return -1;
    }
    EXPECT_EQ(poolCalls.size(), callsBefore + 1);
    const PoolCall& call = poolCalls.back();
    // A search knows its match by address and has the pool's index method turn that into the
    // handle it stores, so the recorded call must be of that kind.
    EXPECT_FALSE(call.getAt);
    EXPECT_EQ(call.pool, k);
    EXPECT_EQ(call.self, *PoolVariable[k]);
    EXPECT_EQ(stored, IndexResult(k, call.arg));
    // The recorded argument is the address of the matching element; comparing it with each slot's
    // address turns it back into a slot number.
    for (int i = 0; i < kSlots; ++i)
      if (call.arg == Address(Element(k, i))) return i;
    ADD_FAILURE() << "the handle asked for is not of an element of the pool";
    // Neither a slot nor the -1 of a failed search, so the caller's own expectation fails as well.
    return -2;
  }
  // Radius 1 around the origin. Untouched elements lie about 1732 away (1000 times the root of 3)
  // and stay out of reach.
  int FindAround(int k, uint32_t resume, uint32_t exclude = 0) { return Find(k, 0, 0, 0, 1, resume, exclude); }

  TestPool pools[kPoolCount];
  EntityPool* poolVar[kPoolCount];
};

// ---- binding and the host build ----

TEST_F(EntityCommands, BindPoolsTakesTheAddressesOfTheRunningBuild) {
  // BindPools reads this global, so it is put back at the end. The checks are EXPECTs, which do
  // not return early and so cannot skip that.
  const int32_t saved = HostBuild;
  for (int32_t build : {0, 1}) {
    SCOPED_TRACE(build);
    HostBuild = build;
    BindPools();
    // One row per build, one column per pool. Each variable of build 1 lies 8 bytes above that of
    // build 0, while the methods below have the same addresses in both.
    const uintptr_t variables[2][3] = {{0x97F2AC, 0xA0FDE4, 0x94DBE0}, {0x97F2B4, 0xA0FDEC, 0x94DBE8}};
    const uintptr_t getAt[3] = {0x451CB0, 0x451C70, 0x451C30};
    const uintptr_t getIndex[3] = {0x451CF0, 0x42C4B0, 0x434A10};
    for (int k = 0; k < kPoolCount; ++k) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(PoolVariable[k]), variables[build][k]);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(PoolGetAt[k]), getAt[k]);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(PoolGetIndex[k]), getIndex[k]);
      EXPECT_EQ(PoolElementSize[k], kElementSize[k]);
    }
  }
  HostBuild = -1;
  // The tables still hold build 1's addresses from the loop. Once they are cleared, an unknown
  // build passes whether BindPools writes null or writes nothing, but not if it binds an address.
  for (int k = 0; k < kPoolCount; ++k) {
    PoolVariable[k] = nullptr;
    PoolGetAt[k] = nullptr;
    PoolGetIndex[k] = nullptr;
  }
  BindPools();
  for (int k = 0; k < kPoolCount; ++k) {
    EXPECT_EQ(PoolVariable[k], nullptr);
    EXPECT_EQ(PoolGetAt[k], nullptr);
    EXPECT_EQ(PoolGetIndex[k], nullptr);
  }
  HostBuild = saved;
}

TEST_F(EntityCommands, GetHostBuildStoresTheBuild) {
  const int32_t saved = HostBuild;
  for (int32_t build : {0, 1}) {
    HostBuild = build;
    // Build 0 stores a 0, so the variable must start as something else to show that it was
    // written.
    SetGlobal(kResult, 0xEEEEEEEE);
    Run(kx::Script().op(kGetHostBuild).gvar(kResult));
    EXPECT_EQ(Global(kResult), static_cast<uint32_t>(build));
  }
  HostBuild = saved;
}

// ---- conversions ----

struct ConversionCase {
  uint16_t opcode;
  int pool;
  bool getAt;
};
// The first three hand their argument to the GetAt method, the last three to GetIndex. The test
// without pools runs through the same table.
const ConversionCase kConversions[] = {
    {1510, 0, true}, {1511, 1, true}, {1512, 2, true},
    {1513, 0, false}, {1514, 1, false}, {1515, 2, false},
};

TEST_F(EntityCommands, ConversionsPassThroughThePoolMethodOfTheCurrentPool) {
  EntityPool other{};
  for (const ConversionCase& c : kConversions) {
    SCOPED_TRACE(c.opcode);
    // 0 and 0xFFFFFFFF get no special treatment: they reach the method like any other value, and
    // its result is stored unchanged.
    for (uint32_t in : {0x12345678u, 0u, 0xFFFFFFFFu}) {
      poolCalls.clear();
      Run(kx::Script().op(c.opcode).i32(in).lvar(6));
      // An ASSERT, because the lines below index the first call and must not run on an empty log.
      ASSERT_EQ(poolCalls.size(), 1u);
      EXPECT_EQ(poolCalls[0].pool, c.pool);
      EXPECT_EQ(poolCalls[0].getAt, c.getAt);
      EXPECT_EQ(poolCalls[0].self, &pools[c.pool].pool);
      EXPECT_EQ(poolCalls[0].arg, in);
      EXPECT_EQ(rec.locals[6], c.getAt ? AtResult(c.pool, in) : IndexResult(c.pool, in));
    }
    // The host may move its pool: the variable is read again at every command.
    poolVar[c.pool] = &other;
    poolCalls.clear();
    Run(kx::Script().op(c.opcode).i32(7).gvar(kResult));
    ASSERT_EQ(poolCalls.size(), 1u);
    EXPECT_EQ(poolCalls[0].self, &other);
    // Each pool comes up twice in the table, so the later row needs its own pool back.
    poolVar[c.pool] = &pools[c.pool].pool;
  }
}

TEST_F(EntityCommands, WithoutAPoolConversionsStoreZeroAndSearchesFail) {
  for (int k = 0; k < kPoolCount; ++k) {
    // A match is in place before the pool goes away, so the searches below can fail only for want
    // of a pool.
    Place(k, 3, 0, 0, 0);
    poolVar[k] = nullptr;
  }
  for (const ConversionCase& c : kConversions) {
    SCOPED_TRACE(c.opcode);
    SetGlobal(kResult, 0xEEEEEEEE);
    Run(kx::Script().op(c.opcode).i32(0x1000).gvar(kResult));
    EXPECT_EQ(Global(kResult), 0u);
  }
  for (int k = 0; k < kPoolCount; ++k) {
    SCOPED_TRACE(k);
    // Starts true, so that the 0 checked below proves the searches wrote it.
    rec.condResult = 1;
    EXPECT_EQ(FindAround(k, 0), -1);
    EXPECT_EQ(FindAround(k, 1), -1);
    EXPECT_EQ(rec.condResult, 0);
  }
  EXPECT_TRUE(poolCalls.empty());
}

// ---- search order and resume positions ----

TEST_F(EntityCommands, FreshSearchesFindTheHighestMatchingSlotEveryTime) {
  for (int k = 0; k < kPoolCount; ++k) {
    SCOPED_TRACE(k);
    for (int slot : {2, 7, 9}) Place(k, slot, 0.5f, 0, 0);
    // Each find saves 9 as the resume position, yet the next fresh search ignores it; one that
    // continued would return 7.
    for (int n = 0; n < 3; ++n) EXPECT_EQ(FindAround(k, 0), 9);
    EXPECT_EQ(ResumeIndex[k], 9);
    EXPECT_EQ(rec.condResult, 1);
  }
}

TEST_F(EntityCommands, ContinuedSearchesWalkDownAndWrapToTheTop) {
  for (int k = 0; k < kPoolCount; ++k) {
    SCOPED_TRACE(k);
    for (int slot : {2, 7, 9}) Place(k, slot, 0, -0.5f, 0);
    std::vector<int> found;
    // From resume position 0 the search starts at the top and finds 9, then 7 and 2. Below 2 there
    // is nothing, so the fourth search wraps to the top and finds 9 again.
    for (int n = 0; n < 6; ++n) found.push_back(FindAround(k, 1));
    EXPECT_EQ(found, (std::vector<int>{9, 7, 2, 9, 7, 2}));
  }
}

TEST_F(EntityCommands, ContinuingAfterAFreshFindStartsJustBelowIt) {
  for (int k = 0; k < kPoolCount; ++k) {
    SCOPED_TRACE(k);
    for (int slot : {2, 7}) Place(k, slot, 0, 0, 0.25f);
    EXPECT_EQ(FindAround(k, 0), 7);
    // Slots 6 and 8 come into range only after 7 was found. Getting 6 and not 8 shows that the
    // search went on below 7 and did not restart at the top.
    Place(k, 6, 0, 0, 0);
    Place(k, 8, 0, 0, 0);
    EXPECT_EQ(FindAround(k, 1), 6);
  }
}

// Only the low 8 bits of either flag count.
TEST_F(EntityCommands, FlagsCountOnlyByTheirLowByte) {
  for (int slot : {2, 7}) Place(0, slot, 0, 0, 0);
  EXPECT_EQ(FindAround(0, 1), 7);
  // The saved position is 7 here. 256 has a low byte of 0 and starts afresh, finding 7 again;
  // 0x101 has a low byte of 1 and goes on below 7, finding 2.
  EXPECT_EQ(FindAround(0, 256), 7) << "256 continued the search";
  EXPECT_EQ(FindAround(0, 0x101), 2) << "0x101 did not continue the search";

  // Both matches are of excludable kinds, so an exclusion that takes effect leaves nothing to
  // find. 0x180 takes effect through its low byte 0x80: any nonzero byte counts, not just bit 0.
  Word(0, 2, kPool1Kind) = 0x36;
  Word(0, 7, kPool1Kind) = 0x37;
  EXPECT_EQ(FindAround(0, 0, 0x100), 7) << "exclusion flag 0x100 excluded";
  EXPECT_EQ(FindAround(0, 0, 0xFF00FF00), 7);
  EXPECT_EQ(FindAround(0, 0, 0x180), -1) << "exclusion flag 0x180 did not exclude";
}

TEST_F(EntityCommands, AFailedContinuedSearchLeavesTheResumePositionAlone) {
  Place(2, 5, 0, 0, 0);
  EXPECT_EQ(FindAround(2, 1), 5);
  // With its only match moved 50 away, the continued search comes up empty even after wrapping.
  // Neither that failure nor the fresh one after it may overwrite the saved 5.
  Place(2, 5, 50, 0, 0);
  EXPECT_EQ(FindAround(2, 1), -1);
  EXPECT_EQ(ResumeIndex[2], 5);
  EXPECT_EQ(FindAround(2, 0), -1);
  EXPECT_EQ(ResumeIndex[2], 5);
}

// A continued search that starts low examines everything below its start twice and
// everything above once: a match above the start is still found, after the wrap.
TEST_F(EntityCommands, AContinuedSearchReachesSlotsAboveItsStartAfterTheWrap) {
  Place(1, 4, 0, 0, 0);
  EXPECT_EQ(FindAround(1, 1), 4);
  Place(1, 4, 50, 0, 0);
  // From the saved 4 the search looks at slots 3 to 0 in vain, wraps to 11 and meets the match at
  // 10.
  Place(1, 10, 0, 0, 0);
  EXPECT_EQ(FindAround(1, 1), 10);
  EXPECT_EQ(ResumeIndex[1], 10);
}

// The pool may have shrunk since the position was saved.
TEST_F(EntityCommands, AResumePositionPastThePoolSizeStartsFromTheTop) {
  for (int slot : {3, 11}) Place(1, slot, 0, 0, 0);
  for (int32_t resume : {kSlots, kSlots + 1, 5000, 0}) {
    SCOPED_TRACE(resume);
    // Set anew each time because a successful search saves 11, from which the next would go on to
    // 3. The position 12 equals the pool size and is the first one out of range.
    ResumeIndex[1] = resume;
    EXPECT_EQ(FindAround(1, 1), 11);
  }
}

TEST_F(EntityCommands, SlotsFlaggedWithBit7AreSkipped) {
  for (int k = 0; k < kPoolCount; ++k) {
    SCOPED_TRACE(k);
    for (int slot : {4, 8}) Place(k, slot, 0, 0, 0);
    // 0x80 has only bit 7 and hides its slot; 0x7F has every other bit and does not. With 0xFF bit
    // 7 decides again, whatever the rest.
    pools[k].flags[8] = 0x80;
    pools[k].flags[4] = 0x7F;
    EXPECT_EQ(FindAround(k, 0), 4);
    pools[k].flags[4] = 0xFF;
    EXPECT_EQ(FindAround(k, 0), -1);
  }
}

// ---- element tests ----

TEST_F(EntityCommands, Pool1ElementsWithoutPresenceAreNeverFound) {
  Place(0, 6, 0, 0, 0);
  Word(0, 6, kPool1Presence) = 0;
  for (uint32_t resume : {0u, 1u})
    for (uint32_t exclude : {0u, 1u}) EXPECT_EQ(FindAround(0, resume, exclude), -1);
  // Presence is the whole word being nonzero, unlike the command's flags, which count by their low
  // byte. The kind word is still 0, so the exclusion flag does not hide this element.
  Word(0, 6, kPool1Presence) = 0x80000000;
  EXPECT_EQ(FindAround(0, 0, 1), 6);
}

TEST_F(EntityCommands, Pool1KindsAreExcludedOnlyWithTheFlag) {
  struct Case {
    // 0x35 and 0x38 sit just outside the excluded pair. 0x136 shares its low byte with 0x36 but is
    // not excluded, so the whole word is compared.
    uint32_t kind;
    bool excluded;
  } cases[] = {{0x35, false}, {0x36, true}, {0x37, true}, {0x38, false}, {0x136, false}, {0, false}};
  Place(0, 5, 0, 0, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    Word(0, 5, kPool1Kind) = c.kind;
    EXPECT_EQ(FindAround(0, 0, 0), 5);
    EXPECT_EQ(FindAround(0, 0, 1), c.excluded ? -1 : 5);
  }
}

TEST_F(EntityCommands, Pool2KindAndFlagBytesAreExcludedOnlyWithTheFlag) {
  struct Case {
    // The excluded kinds tried lie between 0x28 and 0x2F, with 0x27 and 0x30 just outside; 0xA8
    // shows that the top bit of the kind is not ignored. In the flag byte bit 0 alone decides:
    // 0x01 and 0x03 exclude, 0xFE does not.
    uint8_t kind, flag;
    bool excluded;
  } cases[] = {
      {0x2B, 0x00, true},  {0x28, 0x00, true},  {0x2F, 0x00, true},  {0x27, 0x00, false},
      {0x30, 0x00, false}, {0x30, 0x01, true},  {0x30, 0xFE, false}, {0xA8, 0x00, false},
      {0x00, 0x03, true},
  };
  Place(1, 5, 0, 0, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " flag " << int(c.flag));
    Element(1, 5)[kPool2KindByte] = c.kind;
    Element(1, 5)[kPool2FlagByte] = c.flag;
    EXPECT_EQ(FindAround(1, 0, 0), 5);
    EXPECT_EQ(FindAround(1, 0, 1), c.excluded ? -1 : 5);
  }
}

// Pool 3 has no element tests: the fields the other pools test mean nothing there.
TEST_F(EntityCommands, Pool3ElementsNeedOnlyTheirPosition) {
  Place(2, 5, 0, 0, 0);
  // Both bytes hold values that would exclude a pool 2 element.
  Element(2, 5)[kPool2KindByte] = 0x2B;
  Element(2, 5)[kPool2FlagByte] = 1;
  EXPECT_EQ(FindAround(2, 0), 5);
}

// ---- distance ----

TEST_F(EntityCommands, RadiusIsInclusiveAtTheExactDistance) {
  for (int k = 0; k < kPoolCount; ++k) {
    SCOPED_TRACE(k);
    Place(k, 3, 13, 24, -7);  // (3, 4, 0) from the point
    EXPECT_EQ(Find(k, 10, 20, -7, 5.0f, 0), 3);
    EXPECT_EQ(Find(k, 10, 20, -7, 4.9f, 0), -1);
    // This is the single directly below 5, so no tolerance may be added to the comparison.
    EXPECT_EQ(Find(k, 10, 20, -7, 4.9999995f, 0), -1);
    Place(k, 3, 10, 20, -7);
    EXPECT_EQ(Find(k, 10, 20, -7, 0.0f, 0), 3) << "radius 0 at the point itself";
  }
}

TEST_F(EntityCommands, NanNeverMatches) {
  Place(2, 3, 0, 0, 0);
  // A NaN in the radius, the point or the element makes the comparison false, and that must count
  // as no match. A search that instead skipped elements whose distance is greater than the radius
  // would let NaN through.
  rec.condResult = 1;
  EXPECT_EQ(Find(2, 0, 0, 0, Nan(), 0), -1);
  EXPECT_EQ(rec.condResult, 0);
  EXPECT_EQ(Global(kResult), 0u);
  EXPECT_EQ(Find(2, Nan(), 0, 0, 100, 1), -1);
  Place(2, 3, 0, Nan(), 0);
  EXPECT_EQ(Find(2, 0, 0, 0, 100, 0), -1);
}

// The point lies a fraction of a single-precision step beside the element. Rounding
// each difference to single first makes the distance exactly 0x1.c38p+0; without that
// rounding it would come out one step longer and miss this radius.
TEST_F(EntityCommands, DifferencesAreRoundedToSingleBeforeSquaring) {
  for (int k = 0; k < kPoolCount; ++k) {
    SCOPED_TRACE(k);
    // The exact difference exceeds 0x1.c38p+0 by slightly less than half a single step, so it
    // rounds down to it. The second radius is one step shorter, and together the two pin the
    // distance to a single value.
    Place(k, 2, 0x1.c38p+0f, 5, -3);
    EXPECT_EQ(Find(k, -0x1.f25ep-25f, 5, -3, 0x1.c38p+0f, 0), 2);
    EXPECT_EQ(Find(k, -0x1.f25ep-25f, 5, -3, 0x1.c37ffep+0f, 0), -1);
  }
}

// The squares are summed at more than single precision: rounding each square to
// single first would make this distance one step shorter, inside the first radius.
TEST_F(EntityCommands, SquaresAreSummedBeforeAnyRoundingToSingle) {
  for (int k = 0; k < kPoolCount; ++k) {
    SCOPED_TRACE(k);
    // Searching from the origin keeps the differences exact, so only the squares and their sum can
    // lose bits. The two radii are neighbouring singles and the distance must come out as the
    // larger.
    Place(k, 2, 0x1.f9244p+0f, 0x1.75f19p-7f, 0);
    EXPECT_EQ(Find(k, 0, 0, 0, 0x1.f92668p+0f, 0), -1);
    EXPECT_EQ(Find(k, 0, 0, 0, 0x1.f9266ap+0f, 0), 2);
    Place(k, 2, 0, 0x1.75f19p-7f, 0x1.f9244p+0f);  // the same with z in place of x
    EXPECT_EQ(Find(k, 0, 0, 0, 0x1.f92668p+0f, 0), -1);
    EXPECT_EQ(Find(k, 0, 0, 0, 0x1.f9266ap+0f, 0), 2);
  }
}

// The sum of squares is rounded to single before the root is taken, which here makes
// the distance exactly 0x1.0d2704p+2. Kept at double precision, the sum's root would
// round to the single above and the element would lie outside the first radius.
TEST_F(EntityCommands, TheSumOfSquaresIsRoundedToSingleBeforeTheRoot) {
  for (int k = 0; k < kPoolCount; ++k) {
    SCOPED_TRACE(k);
    // Adding the point's coordinates here loses nothing, so subtracting them in the search gives
    // back exactly the two hexadecimal constants as differences.
    Place(k, 2, 1 + 0x1.63e9e6p+1f, -2 + 0x1.93da78p+1f, 4);
    EXPECT_EQ(Find(k, 1, -2, 4, 0x1.0d2704p+2f, 0), 2);
    EXPECT_EQ(Find(k, 1, -2, 4, 0x1.0d2702p+2f, 0), -1);
  }
}

// ---- the condition ----

TEST_F(EntityCommands, SearchResultsFoldIntoTheCondition) {
  Place(2, 1, 0, 0, 0);
  struct Case {
    const char* what;
    bool found, negate;
    // At logic state 0 the result simply replaces the condition. In a group each search counts the
    // state down, 2 to 1 and 1 to 0 for AND, 23 to 22 and 21 to 0 for OR, and combines its result
    // with the earlier condition.
    uint16_t logicBefore;
    uint8_t condBefore;
    uint16_t logicAfter;
    uint8_t condAfter;
  } cases[] = {
      {"found", true, false, 0, 0, 0, 1},
      {"not found", false, false, 0, 1, 0, 0},
      {"found, negated", true, true, 0, 1, 0, 0},
      {"not found, negated", false, true, 0, 0, 0, 1},
      {"not found in an AND group", false, false, 2, 1, 1, 0},
      {"found in an AND group", true, false, 1, 1, 0, 1},
      {"found in an OR group", true, false, 21, 0, 0, 1},
      {"not found in an OR group", false, false, 23, 1, 22, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rec.logicState = c.logicBefore;
    rec.condResult = c.condBefore;
    // The one element near the origin is slot 1; searching around x = 90 misses it. Negation
    // changes only the condition, so a negated search still stores the handle of what it found.
    EXPECT_EQ(Find(2, c.found ? 0.0f : 90.0f, 0, 0, 1, 0, 0, c.negate), c.found ? 1 : -1);
    EXPECT_EQ(rec.logicState, c.logicAfter);
    EXPECT_EQ(rec.condResult, c.condAfter);
  }
}

}  // namespace
