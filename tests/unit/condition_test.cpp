// Folding test results into condResult under the negation bit and AND/OR groups.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "engine/condition.h"
#include "engine/script_record.h"

using namespace krix;

namespace {

struct FoldCase {
  uint8_t notFlag;
  uint16_t state;
  uint8_t prior;
  uint32_t result;
  uint8_t cond;       // condResult afterwards
  uint16_t newState;  // logicState afterwards
};

AddonScript Record(uint8_t notFlag, uint16_t state, uint8_t prior) {
  AddonScript r;
  std::memset(&r, 0xA5, sizeof r);
  r.notFlag = notFlag;
  r.logicState = state;
  r.condResult = prior;
  return r;
}

// Only condResult (121) and logicState (128..129) may change.
void ExpectOnlyConditionChanged(const AddonScript& before, const AddonScript& after) {
  const auto* a = reinterpret_cast<const uint8_t*>(&before);
  const auto* b = reinterpret_cast<const uint8_t*>(&after);
  for (size_t i = 0; i < sizeof(AddonScript); ++i) {
    if (i == offsetof(HostScriptRecord, condResult) || i == offsetof(HostScriptRecord, logicState) ||
        i == offsetof(HostScriptRecord, logicState) + 1)
      continue;
    EXPECT_EQ(a[i], b[i]) << "byte " << i;
  }
}

TEST(UpdateCondition, FoldsBySingleAndOrAndIgnoredStates) {
  const FoldCase cases[] = {
      // single test
      {0, 0, 0, 1, 1, 0},
      {0, 0, 1, 0, 0, 0},
      {1, 0, 0, 1, 0, 0},  // negated true
      {1, 0, 1, 0, 1, 0},  // negated false
      {0, 0, 0, 2, 1, 0},  // any non-zero result is true...
      {0, 0, 0, 0x100, 1, 0},  // ...including one whose low byte is 0
      {0, 0, 0, 0x80000000u, 1, 0},
      {1, 0, 1, 0xFFFFFFFFu, 0, 0},
      // AND group: folds, counts down
      {0, 1, 1, 0, 0, 0},
      {0, 1, 1, 1, 1, 0},
      {0, 1, 0, 1, 0, 0},
      {0, 8, 1, 1, 1, 7},
      {0, 8, 0, 1, 0, 7},
      {0, 5, 1, 0, 0, 4},
      {0, 2, 1, 0x100, 1, 1},
      {1, 3, 1, 0, 1, 2},
      {1, 3, 1, 1, 0, 2},
      // OR group: folds, counts down, 21 returns to 0
      {0, 21, 0, 1, 1, 0},
      {0, 21, 0, 0, 0, 0},
      {0, 21, 1, 0, 1, 0},
      {0, 22, 0, 0, 0, 21},
      {0, 22, 1, 0, 1, 21},
      {0, 28, 0, 0, 0, 27},
      {0, 28, 0, 1, 1, 27},
      {0, 23, 0, 0x200, 1, 22},
      {1, 25, 0, 0, 1, 24},
      {1, 25, 0, 1, 0, 24},
      // states with no meaning to the fold: nothing changes
      {0, 9, 0, 1, 0, 9},
      {0, 9, 1, 0, 1, 9},
      {0, 15, 0, 1, 0, 15},
      {0, 15, 1, 0, 1, 15},
      {1, 20, 0, 0, 0, 20},
      {0, 20, 1, 0, 1, 20},
      {0, 29, 0, 1, 0, 29},
      {0, 29, 1, 0, 1, 29},
      {0, 0x8001, 0, 1, 0, 0x8001},
      {0, 0xFFFF, 1, 0, 1, 0xFFFF},
  };
  for (const FoldCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "notFlag " << int(c.notFlag) << " state " << c.state << " prior "
                                    << int(c.prior) << " result " << c.result);
    AddonScript r = Record(c.notFlag, c.state, c.prior);
    AddonScript before = r;
    UpdateCondition(&r, c.result);
    EXPECT_EQ(r.condResult, c.cond);
    EXPECT_EQ(r.logicState, c.newState);
    ExpectOnlyConditionChanged(before, r);
  }
}

// Every state of the three groups against every truth combination, so that a wrong
// range boundary (8/9, 20/21, 28/29) shows.
TEST(UpdateCondition, EveryStateFoldsLikeItsGroup) {
  enum Group { kSingle, kAnd, kOr, kIgnored };
  struct StateCase {
    uint16_t state;
    Group group;
    uint16_t next;
  };
  const StateCase states[] = {
      {0, kSingle, 0}, {1, kAnd, 0},  {2, kAnd, 1},   {3, kAnd, 2},   {4, kAnd, 3},   {5, kAnd, 4},
      {6, kAnd, 5},    {7, kAnd, 6},  {8, kAnd, 7},   {9, kIgnored, 9}, {10, kIgnored, 10},
      {19, kIgnored, 19}, {20, kIgnored, 20}, {21, kOr, 0}, {22, kOr, 21}, {23, kOr, 22},
      {24, kOr, 23},   {25, kOr, 24}, {26, kOr, 25},  {27, kOr, 26},  {28, kOr, 27}, {29, kIgnored, 29},
      {30, kIgnored, 30},
  };
  // [prior][r]
  const uint8_t kAndTable[2][2] = {{0, 0}, {0, 1}};
  const uint8_t kOrTable[2][2] = {{0, 1}, {1, 1}};
  const uint32_t results[] = {0, 1, 7, 0x100};
  for (const StateCase& s : states) {
    for (uint8_t notFlag = 0; notFlag < 2; ++notFlag) {
      for (uint8_t prior = 0; prior < 2; ++prior) {
        for (uint32_t result : results) {
          SCOPED_TRACE(testing::Message() << "state " << s.state << " notFlag " << int(notFlag) << " prior "
                                          << int(prior) << " result " << result);
          const uint8_t truth = (result != 0) != (notFlag != 0);
          uint8_t cond = prior;
          if (s.group == kSingle) cond = truth;
          if (s.group == kAnd) cond = kAndTable[prior][truth];
          if (s.group == kOr) cond = kOrTable[prior][truth];
          AddonScript r = Record(notFlag, s.state, prior);
          UpdateCondition(&r, result);
          EXPECT_EQ(r.condResult, cond);
          EXPECT_EQ(r.logicState, s.next);
        }
      }
    }
  }
}

TEST(UpdateCondition, AndGroupOfThreeEndsAsTheConjunction) {
  // A host AND of three tests leaves logicState 3 before the first extended test.
  struct Seq {
    uint32_t results[3];
    uint8_t cond;
  };
  const Seq seqs[] = {{{1, 1, 1}, 1}, {{1, 0, 1}, 0}, {{0, 1, 1}, 0}, {{1, 1, 0}, 0}};
  for (const Seq& q : seqs) {
    AddonScript r = Record(0, 3, 1);  // a host test already folded true
    for (uint32_t v : q.results) UpdateCondition(&r, v);
    EXPECT_EQ(r.condResult, q.cond);
    EXPECT_EQ(r.logicState, 0);
  }
}

}  // namespace
