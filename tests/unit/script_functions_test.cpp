// Script functions: call with arguments into fresh locals (1525), return with results
// into the caller's variables (1526), and frames chained per record.
//
// The executing record's code lies in the test's own script memory, laid out as the
// loader lays out a buffer; a test may move its baseOffset to any value it needs. The
// heap tracker counts the library's frames and can refuse one.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/addon_list.h"
#include "engine/allocation.h"
#include "debug_lines.h"
#include "engine/interpreter.h"
#include "heap_tracker.h"
#include "test_support.h"

namespace {

using krix::AddonScript;
using krix::CallFrame;
using krix_test::Global;
using krix_test::Size;

constexpr uint16_t kWait = krix_test::kFakeWait, kAdd = krix_test::kFakeAdd;
constexpr uint16_t kJumpIfFalse = 77, kCall = 1525, kReturn = 1526;

// Two host records side by side: the second shows whether anything ran past the first.
alignas(16) uint8_t hostPair[2 * krix::kHostRecordSize];

constexpr uint16_t G(int i) { return static_cast<uint16_t>(0x100 + 4 * i); }

class Functions : public krix_test::ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    krix::ResetAddonList();
    krix_test::InstallFakeHost();
    rec.isAddon = 1;
    rec.baseOffset = kCodeAt;
    rec.ip = kCodeAt;
    track::failSize = 0;
    frames0 = track::liveBlocks;
  }

  void TearDown() override {
    while (CallFrame* f = rec.callFrames) {
      rec.callFrames = f->prev;
      krix::Release(f);
    }
  }

  // The code as the record's own, from its first byte.
  void Load(const kx::Script& code) { krix_test::LoadAddonCode(&rec, kCodeAt, code); }

  uint32_t Step() { return krix::ProcessCommand(&rec); }
  int32_t Offset() const { return rec.ip - rec.baseOffset; }
  int Depth() const {
    int n = 0;
    for (CallFrame* f = rec.callFrames; f && n < 100; f = f->prev) ++n;
    return n;
  }
  std::vector<uint32_t> Locals() const { return {rec.locals, rec.locals + krix::kLocalCount}; }
  void SetLocals(std::initializer_list<uint32_t> first) {
    for (int i = 0; i < krix::kLocalCount; ++i) rec.locals[i] = 1000 + i;
    int i = 0;
    for (uint32_t v : first) rec.locals[i++] = v;
  }
  // Steps until the chain has `depth` frames; false if that never happens.
  bool RunToDepth(int depth) {
    for (int i = 0; i < 50; ++i) {
      Step();
      if (Depth() == depth) return true;
    }
    return false;
  }

  int frames0 = 0;
};

// ---- call and return ----

struct ResultTarget {
  const char* what;
  bool global;
  uint16_t slot;  // global index or local slot
};

void PrintTo(const ResultTarget& t, std::ostream* os) { *os << t.what; }

class CallAndReturn : public Functions, public ::testing::WithParamInterface<ResultTarget> {};

TEST_P(CallAndReturn, ArgumentsGoIntoFreshLocalsAndTheResultIntoTheCallersVariable) {
  const ResultTarget& t = GetParam();
  kx::Script c;
  c.op(kCall).target("function").i32(2).i32(10).lvar(2);
  const int32_t returnAt = Size(c);
  t.global ? c.gvar(G(t.slot)) : c.lvar(t.slot);
  c.end();
  const int32_t after = Size(c);
  c.op(kWait);
  const int32_t function = Size(c);
  c.label("function").op(kReturn).i32(1).lvar(0);
  Load(c);
  SetLocals({7, 8, 9});
  rec.extraSlots[0] = 0x11;
  rec.extraSlots[1] = 0x22;
  const std::vector<uint32_t> caller = Locals();

  ASSERT_EQ(Step(), 0u);

  EXPECT_EQ(Offset(), function);
  std::vector<uint32_t> fresh(krix::kLocalCount, 0);
  fresh[0] = 10;
  fresh[1] = 9;
  EXPECT_EQ(Locals(), fresh);
  EXPECT_EQ(rec.extraSlots[0], 0x11u);
  EXPECT_EQ(rec.extraSlots[1], 0x22u);
  ASSERT_EQ(Depth(), 1);
  EXPECT_EQ(rec.callFrames->returnIp, kCodeAt + returnAt);
  EXPECT_EQ(std::vector<uint32_t>(rec.callFrames->savedLocals, rec.callFrames->savedLocals + 16), caller);
  EXPECT_EQ(track::liveBlocks, frames0 + 1);

  ASSERT_EQ(Step(), 0u);

  EXPECT_EQ(Offset(), after);
  EXPECT_EQ(rec.callFrames, nullptr);
  EXPECT_EQ(track::liveBlocks, frames0) << "the frame is released on return";
  std::vector<uint32_t> restored = caller;
  if (!t.global && t.slot < krix::kLocalCount) restored[t.slot] = 10;
  EXPECT_EQ(Locals(), restored);
  if (t.global) EXPECT_EQ(Global(G(t.slot)), 10u);
  if (!t.global && t.slot >= krix::kLocalCount) {
    EXPECT_EQ(rec.extraSlots[t.slot - krix::kLocalCount], 10u);
  } else {
    EXPECT_EQ(rec.extraSlots[0], 0x11u);
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, CallAndReturn,
                         ::testing::Values(ResultTarget{"global", true, 3}, ResultTarget{"caller_local_1", false, 1},
                                           ResultTarget{"extra_slot", false, 16}),
                         [](const auto& info) { return std::string(info.param.what); });

// A result count of 0 (or less) stores nothing: the caller goes on one byte after the
// call's label and count, over the zero byte.
TEST_F(Functions, NoArgumentsAndNoResults) {
  for (int32_t m : {0, -1}) {
    SCOPED_TRACE(m);
    SetUp();
    kx::Script c;
    c.op(kCall).target("function").i32(0).end();
    const int32_t after = Size(c);
    c.op(kWait);
    c.label("function").op(kReturn).i32(m);
    Load(c);
    SetLocals({7, 8, 9});
    const std::vector<uint32_t> caller = Locals();

    Step();
    EXPECT_EQ(Locals(), std::vector<uint32_t>(krix::kLocalCount, 0));
    Step();

    EXPECT_EQ(Offset(), after);
    EXPECT_EQ(after, 2 + 5 + 5 + 1);
    EXPECT_EQ(Locals(), caller);
    EXPECT_EQ(rec.callFrames, nullptr);
  }
}

struct LabelCase {
  int32_t base;
  int32_t label;
  int32_t ip;
};

void PrintTo(const LabelCase& c, std::ostream* os) { *os << "base " << c.base << " label " << c.label; }

class LabelTarget : public Functions, public ::testing::WithParamInterface<LabelCase> {};

TEST_P(LabelTarget, IsTheBaseMinusTheLabelWrappingAt32Bits) {
  const LabelCase& c = GetParam();
  kx::Script code;
  code.op(kCall).i32(c.label).i32(0).end();
  while (code.size() < 0x80) code.raw({0});
  Load(code);
  rec.baseOffset = c.base;

  Step();

  EXPECT_EQ(rec.ip, c.ip);
}

INSTANTIATE_TEST_SUITE_P(Labels, LabelTarget,
                         ::testing::Values(LabelCase{5000, -100, 5100}, LabelCase{5000, 0, 5000},
                                           LabelCase{0x7FFFFFF0, -0x20, static_cast<int32_t>(0x80000010u)},
                                           LabelCase{-8, -16, 8}));

// f(n): n + 100 into local 2, n - 1 into local 0; while that is above 0, call f with
// it, the result into local 1; return local 2. Called with 3 from a caller whose
// locals are 50, 51, ...; so f(1) returns 101, f(2) 102, f(3) 103.
TEST_F(Functions, RecursionThreeDeepChainsFramesAndRestoresEachCaller) {
  kx::Script c;
  c.op(kCall).target("f").i32(1).i32(3).gvar(G(0)).end();
  const int32_t done = Size(c);
  c.op(kWait);
  c.label("f");
  c.op(kAdd).lvar(0).i32(100).lvar(2);
  c.op(kAdd).lvar(0).i32(-1).lvar(0);
  c.op(kJumpIfFalse).target("return");
  c.op(kCall).target("f").i32(1).lvar(0).lvar(1).end();
  c.label("return").op(kReturn).i32(1).lvar(2);
  Load(c);
  for (int i = 0; i < krix::kLocalCount; ++i) rec.locals[i] = 50 + i;
  const std::vector<uint32_t> caller = Locals();

  ASSERT_TRUE(RunToDepth(3));
  CallFrame* top = rec.callFrames;
  ASSERT_NE(top->prev, nullptr);
  ASSERT_NE(top->prev->prev, nullptr);
  EXPECT_EQ(top->prev->prev->prev, nullptr);
  EXPECT_EQ(top->savedLocals[0], 1u);
  EXPECT_EQ(top->prev->savedLocals[0], 2u);
  EXPECT_EQ(top->prev->prev->savedLocals[0], 50u);
  EXPECT_EQ(track::liveBlocks, frames0 + 3);
  EXPECT_EQ(Locals()[0], 1u) << "the innermost call got 1";

  ASSERT_TRUE(RunToDepth(2));
  EXPECT_EQ(std::vector<uint32_t>(rec.locals, rec.locals + 4), (std::vector<uint32_t>{1, 101, 102, 0}));
  ASSERT_TRUE(RunToDepth(1));
  EXPECT_EQ(std::vector<uint32_t>(rec.locals, rec.locals + 4), (std::vector<uint32_t>{2, 102, 103, 0}));
  ASSERT_TRUE(RunToDepth(0));
  EXPECT_EQ(Locals(), caller);
  EXPECT_EQ(Global(G(0)), 103u);
  EXPECT_EQ(Offset(), done);
  EXPECT_EQ(rec.callFrames, nullptr);
  EXPECT_EQ(track::liveBlocks, frames0);
}

// Only the 16 locals belong to a call: the test result and the two extra slots are
// the record's, and what the function leaves there the caller finds.
TEST_F(Functions, ConditionAndExtraSlotsAreSharedWithTheCaller) {
  kx::Script c;
  c.op(kCall).target("function").i32(0).end();
  const int32_t after = Size(c);
  c.op(kWait);
  c.label("function");
  c.op(kAdd).i32(5).i32(0).lvar(16);  // also sets the test result to 1
  c.op(kReturn).i32(0);
  Load(c);
  rec.condResult = 0;
  rec.extraSlots[0] = 0x11;

  while (Offset() != after && Step() == 0) {
  }

  EXPECT_EQ(Offset(), after);
  EXPECT_EQ(rec.condResult, 1);
  EXPECT_EQ(rec.extraSlots[0], 5u);
}

struct CountCase {
  const char* what;
  int32_t n;
  int args;  // operands actually in the code
  std::vector<uint32_t> locals;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.what; }

class ArgumentCount : public Functions, public ::testing::WithParamInterface<CountCase> {};

// Counts past 16 are read to the end (the return point follows the last of them) and
// fill only the 16 locals; a negative count reads none.
TEST_P(ArgumentCount, ReadsEveryArgumentAndFillsOnlyTheLocals) {
  const CountCase& t = GetParam();
  kx::Script c;
  c.op(kCall).target("function").i32(t.n);
  for (int i = 0; i < t.args; ++i) c.i32(1 + i);
  c.end();
  const int32_t after = Size(c);
  c.op(kWait);
  const int32_t function = Size(c);
  c.label("function").op(kReturn).i32(0);
  Load(c);
  SetLocals({});
  rec.extraSlots[0] = 0x11;
  rec.extraSlots[1] = 0x22;

  Step();
  EXPECT_EQ(Offset(), function);
  EXPECT_EQ(Locals(), t.locals);
  EXPECT_EQ(rec.extraSlots[0], 0x11u);
  EXPECT_EQ(rec.extraSlots[1], 0x22u);
  Step();
  EXPECT_EQ(Offset(), after);
}

std::vector<uint32_t> OneTo(int n) {
  std::vector<uint32_t> v(krix::kLocalCount, 0);
  for (int i = 0; i < n; ++i) v[i] = 1 + i;
  return v;
}

INSTANTIATE_TEST_SUITE_P(Counts, ArgumentCount,
                         ::testing::Values(CountCase{"sixteen", 16, 16, OneTo(16)},
                                           CountCase{"eighteen", 18, 18, OneTo(16)},
                                           CountCase{"forty", 40, 40, OneTo(16)},
                                           CountCase{"negative", -1, 0, OneTo(0)}),
                         [](const auto& info) { return std::string(info.param.what); });

// ---- holding ----

// A held command leaves the script where it was: ip on the opcode, nothing read or
// written, and the host told to stop for now.
TEST_F(Functions, AReturnWithoutACallHolds) {
  krix_test::DebugLines debug;
  Load(kx::Script().op(kReturn).i32(1).i32(5).gvar(G(0)));
  SetLocals({7});
  const std::vector<uint32_t> before = Locals();

  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(Step(), 1u);
    EXPECT_EQ(Offset(), 0);
  }
  EXPECT_EQ(Locals(), before);
  EXPECT_EQ(Global(G(0)), 0u);
  EXPECT_EQ(debug.lines(), std::vector<std::string>{"KRIX: noname +0: held: a return with no open call\n"});
}

TEST_F(Functions, ACallWhoseFrameCannotBeAllocatedHoldsAndSucceedsLater) {
  krix_test::DebugLines debug;
  Load(kx::Script().op(kCall).i32(-20).i32(1).i32(4).end().raw({0, 0, 0, 0, 0, 0}));
  SetLocals({7});
  const std::vector<uint32_t> before = Locals();

  track::failSize = sizeof(CallFrame);
  EXPECT_EQ(Step(), 1u);
  EXPECT_EQ(track::failSize, 0u) << "the frame allocation was attempted";
  EXPECT_EQ(Offset(), 0);
  EXPECT_EQ(rec.callFrames, nullptr);
  EXPECT_EQ(Locals(), before);

  EXPECT_EQ(Step(), 0u);
  EXPECT_EQ(Offset(), 20);
  EXPECT_EQ(Locals()[0], 4u);
  EXPECT_EQ(Depth(), 1);
  EXPECT_EQ(debug.lines(), std::vector<std::string>{"KRIX: noname +0: held: no memory for a script function call\n"});
}

// A host record has no add-on tail: the bytes after its 136 belong to the next host
// record, so the commands hold without touching anything.
TEST_F(Functions, HostScriptsAreHeldOnCallAndReturn) {
  const std::vector<kx::Script> programs = {kx::Script().op(kCall).i32(-4).i32(1).i32(9).gvar(G(0)).end(),
                                            kx::Script().op(kReturn).i32(1).i32(9)};
  for (const kx::Script& code : programs) {
    krix_test::DebugLines debug;
    std::memset(hostPair, 0, sizeof hostPair);
    auto* host = reinterpret_cast<AddonScript*>(hostPair);
    krix::InitScriptRecord(host);
    host->ip = 0x8000;
    std::memset(hostPair + krix::kHostRecordSize, 0x5A, krix::kHostRecordSize);
    krix_test::PutCode(0x8000, code);
    const std::vector<uint8_t> before(hostPair, hostPair + sizeof hostPair);

    EXPECT_EQ(krix::ProcessCommand(host), 1u);

    EXPECT_EQ(std::vector<uint8_t>(hostPair, hostPair + sizeof hostPair), before);
    EXPECT_EQ(track::liveBlocks, frames0) << "no frame for a host script";
    EXPECT_EQ(Global(G(0)), 0u);
    EXPECT_EQ(debug.lines(),
              std::vector<std::string>{"KRIX: noname @32768: held: the game's own scripts cannot use this command\n"});
  }
}

// Calls and returns that would leave the code hold on the command with nothing
// changed: a label naming no byte of the code (a non-negative label counts from the
// code's first byte too, so it lands before it), an argument count carrying operands
// past the end, and result variables at the return point cut off by the end.
TEST_F(Functions, CallsAndReturnsThatWouldLeaveTheCodeHold) {
  struct Case {
    const char* what;
    kx::Script code;
    int steps;       // that run before the hold
    int32_t heldAt;  // offset of the held command
    std::string line;
  };
  kx::Script cutResults;
  cutResults.op(kWait).label("f").op(kReturn).i32(1).i32(5).label("go").op(kCall).target("f").i32(0);
  // The variable fits; the zero byte that closes the results does not.
  kx::Script resultsUnclosed;
  resultsUnclosed.op(kWait).label("f").op(kReturn).i32(1).i32(5).label("go").op(kCall).target("f").i32(0).gvar(G(0));
  const Case cases[] = {
      {"label at the end", kx::Script().op(kCall).i32(-13).i32(0).end(), 0, 0,
       "held: a jump to a label outside its code (13)"},
      {"non-negative label", kx::Script().op(kCall).i32(100).i32(0).end(), 0, 0,
       "held: a jump to a label outside its code (4294967196)"},
      {"argument count of 0x7FFFFFFF", kx::Script().op(kCall).i32(-2).i32(0x7FFFFFFF).i32(1).end(), 0, 0,
       "held: a count carries operands past the end of its code (2147483647)"},
      {"return count of 0x7FFFFFFF", kx::Script().op(kReturn).i32(0x7FFFFFFF).i32(1), 0, 0,
       "held: a count carries operands past the end of its code (2147483647)"},
      {"result variables cut off", cutResults, 1, 2, "held: a count carries operands past the end of its code (1)"},
      {"results without their closing zero byte", resultsUnclosed, 1, 2,
       "held: a count carries operands past the end of its code (1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    krix_test::DebugLines debug;
    Load(c.code);
    if (c.steps) rec.ip = kCodeAt + 14;  // "go"
    SetLocals({7, 8});
    for (int i = 0; i < c.steps; ++i) ASSERT_EQ(Step(), 0u);
    const std::vector<uint32_t> before = Locals();
    const int depth = Depth();
    for (int pass = 0; pass < 2; ++pass) {
      EXPECT_EQ(Step(), 1u);
      EXPECT_EQ(Offset(), c.heldAt);
    }
    EXPECT_EQ(Locals(), before);
    EXPECT_EQ(Depth(), depth);
    EXPECT_EQ(debug.lines(),
              std::vector<std::string>{"KRIX: noname +" + std::to_string(c.heldAt) + ": " + c.line + "\n"});
  }
}

// A function that calls itself without end stops at the limit of open calls: the
// record keeps its frames and holds on the call, once reported; nothing else grows.
TEST_F(Functions, RecursionWithoutEndHoldsAtTheFrameLimit) {
  constexpr int kLimit = 100000;
  krix_test::DebugLines debug;
  kx::Script code;
  code.op(kWait).label("f").op(kCall).target("f").i32(1).lvar(0).end();
  Load(code);
  rec.ip = kCodeAt + 2;
  for (int i = 0; i < kLimit; ++i) ASSERT_EQ(Step(), 0u) << i;
  ASSERT_EQ(rec.callFrames->depth, static_cast<uint32_t>(kLimit));
  const int blocks = track::liveBlocks;
  for (int pass = 0; pass < 3; ++pass) {
    EXPECT_EQ(Step(), 1u);
    EXPECT_EQ(Offset(), 2);
  }
  EXPECT_EQ(track::liveBlocks, blocks);
  EXPECT_EQ(Depth(), 100) << "Depth() counts at most 100";
  EXPECT_EQ(debug.lines(),
            std::vector<std::string>{"KRIX: noname +2: held: too many open script function calls (100000)\n"});
}

}  // namespace
