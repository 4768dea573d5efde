// host-scenario: heap-check
// Script functions in a running add-on: calls nest and recurse, each return gives the
// caller back its own locals, and a call stays open across the host's passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host_sim.h"
#include "kx_builder.h"
#include "scenario_support.h"

namespace {

using host::Fn;
namespace op = host::op;

constexpr uint16_t kCall = 1525, kReturn = 1526;

std::vector<uint32_t> TracedValues() {
  std::vector<uint32_t> out;
  for (const host::Call& c : host::CallsOf(Fn::Trace)) out.push_back(c.a[0]);
  return out;
}


using scenario::LoadOne;

void ExpectCleanPasses(const host::PassReport& r) {
  EXPECT_EQ(r.deadLinks, 0);
  EXPECT_EQ(r.runaways, 0);
  EXPECT_EQ(host::CheckActiveList(), "");
}

// main (locals 7, 8, 9) calls f(10, its local 2); f calls g(its local 0); g calls
// h(that + 1); h adds 1000, waits for the next pass, and returns. Every level traces
// what it holds after its callee returned.
TEST(Functions, CallsNestThreeDeepAndSurviveTheEndOfAVisit) {
  ASSERT_TRUE(host::StartGame());
  kx::Script s;
  s.op(op::kNop).op(op::kSet).i32(7).lvar(0).op(op::kSet).i32(8).lvar(1).op(op::kSet).i32(9).lvar(2);
  s.op(kCall).target("f").i32(2).i32(10).lvar(2).lvar(1).end();
  s.op(op::kTrace).lvar(0).op(op::kTrace).lvar(1).op(op::kTrace).lvar(2);
  s.label("idle").op(op::kWait).op(op::kJump).target("idle");
  s.label("f").op(op::kTrace).lvar(0).op(op::kTrace).lvar(1).op(op::kSet).i32(100).lvar(5);
  s.op(kCall).target("g").i32(1).lvar(0).lvar(3).end();
  s.op(op::kTrace).lvar(3).op(op::kTrace).lvar(5).op(kReturn).i32(1).lvar(3);
  s.label("g").op(op::kAdd).lvar(0).i32(1).lvar(0);
  s.op(kCall).target("h").i32(1).lvar(0).lvar(4).end();
  s.op(kReturn).i32(1).lvar(4);
  s.label("h").op(op::kAdd).lvar(0).i32(1000).lvar(0).op(op::kWait).op(op::kTrace).lvar(0).op(kReturn).i32(1).lvar(0);
  host::AddonRecord* r = LoadOne("nest.kx", s);
  ASSERT_NE(r, nullptr);

  ExpectCleanPasses(host::RunPass());
  EXPECT_EQ(TracedValues(), (std::vector<uint32_t>{10, 9}));
  EXPECT_EQ(scenario::OpenCalls(r), 3) << "three calls open while h waits";

  ExpectCleanPasses(host::RunPasses(2));
  EXPECT_EQ(TracedValues(), (std::vector<uint32_t>{10, 9, 1011, 1011, 100, 7, 1011, 9}));
  EXPECT_EQ(r->callFrames, nullptr);
}

// f(n): n + 100 into local 2, n - 1 into local 0; while that is above 0, call f with
// it (result into local 1) and trace the result; trace local 0; return local 2.
TEST(Functions, RecursionThreeDeepRestoresEachCallersLocals) {
  ASSERT_TRUE(host::StartGame());
  kx::Script s;
  s.op(op::kNop).op(op::kSet).i32(55).lvar(0);
  s.op(kCall).target("f").i32(1).i32(3).gvar(0x300).end();
  s.op(op::kTrace).gvar(0x300).op(op::kTrace).lvar(0);
  s.label("idle").op(op::kWait).op(op::kJump).target("idle");
  s.label("f").op(op::kAdd).lvar(0).i32(100).lvar(2).op(op::kAdd).lvar(0).i32(-1).lvar(0);
  s.op(op::kTestLt).i32(0).lvar(0).op(op::kJumpIfFalse).target("r");
  s.op(kCall).target("f").i32(1).lvar(0).lvar(1).end().op(op::kTrace).lvar(1);
  s.label("r").op(op::kTrace).lvar(0).op(kReturn).i32(1).lvar(2);
  host::AddonRecord* r = LoadOne("recur.kx", s);
  ASSERT_NE(r, nullptr);
  host::Global(0x300) = 0;

  int deepest = 0;
  for (int i = 0; i < 200 && TracedValues().size() < 7; ++i) {
    host::Step(host::AsHost(r));
    deepest = std::max(deepest, scenario::OpenCalls(r));
  }

  EXPECT_EQ(deepest, 3);
  EXPECT_EQ(TracedValues(), (std::vector<uint32_t>{0, 101, 1, 102, 2, 103, 55}));
  EXPECT_EQ(r->callFrames, nullptr);
  ExpectCleanPasses(host::RunPass());
}

}  // namespace
