// The plug-in's command step must run the host's own scripts exactly as the host's
// step did, and an add-on script with the same code the same way: same jumps, same
// subroutine returns, same condition folds.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "host_sim.h"
#include "kx_builder.h"

namespace {

using host::op::kAdd;
using host::op::kGosub;
using host::op::kJump;
using host::op::kJumpIfFalse;
using host::op::kLogic;
using host::op::kNop;
using host::op::kReturn;
using host::op::kSet;
using host::op::kTestEq;
using host::op::kTestLt;
using host::op::kTrace;
using host::op::kWait;

// Labels count from the script's first byte, so the same bytes serve as host code
// (placed at offset 225512, where host labels count from) and as an add-on file.
kx::Script Program() {
  kx::Script s;
  s.op(kNop)
      .op(kSet).i32(0).lvar(0)
      .label("loop")
      .op(kAdd).lvar(0).i32(1).lvar(0)
      .op(kGosub).target("sub")
      .op(kTestLt).lvar(0).i32(4)
      .op(kJumpIfFalse).target("done")
      .op(kTrace).lvar(0)
      .op(kWait)
      .op(kJump).target("loop")
      .label("done")
      .op(kLogic).i32(22)                      // OR of two tests
      .op(kTestEq).lvar(0).i32(99)
      .op(kTestEq).lvar(0).i32(4)
      .op(kTrace).i32(500)
      .op(kLogic).i32(2)                       // AND of two tests, the second negated
      .op(kTestEq).lvar(0).i32(4)
      .op(kTestEq, true).lvar(0).i32(4)
      .op(kTrace).i32(600)
      .op(kJumpIfFalse).target("and_false")
      .op(kTrace).i32(666)
      .label("and_false")
      .op(kTestEq, true).gvar(0).i32(40)       // a single negated test
      .op(kTrace).i32(700)
      .label("halt")
      .op(kWait)
      .op(kJump).target("halt")
      .label("sub")
      .op(kAdd).gvar(0).i32(10).gvar(0)
      .op(kReturn);
  return s;
}

using Trace = std::vector<std::pair<uint32_t, uint32_t>>;  // value, condResult

Trace RunAndTrace(int passes) {
  host::ClearCalls();
  host::PassReport r = host::RunPasses(passes);
  EXPECT_EQ(r.deadLinks, 0);
  EXPECT_EQ(r.runaways, 0);
  EXPECT_EQ(r.espMismatches, 0);
  Trace t;
  for (const host::Call& c : host::CallsOf(host::Fn::Trace)) t.emplace_back(c.a[0], c.a[1]);
  return t;
}

TEST(HostScripts, RunTheSameThroughThePluginsStepAsThroughTheHostsAndAsAnAddon) {
  ASSERT_TRUE(host::Prepare(host::Image::Build(0)));
  ASSERT_FALSE(host::KrixLoaded()) << "this test must run first in its process";
  kx::Script program = Program();
  ASSERT_TRUE(program.ok()) << program.error();
  host::SetHostCode(program.bytes());
  host::StartHostScript(0, 0, "prog");
  const Trace expected = {{1, 1}, {2, 1}, {3, 1}, {500, 1}, {600, 0}, {700, 0}};
  Trace byHost = RunAndTrace(8);
  EXPECT_EQ(byHost, expected) << "the host's own step";
  EXPECT_EQ(host::Global(0), 40u);

  ASSERT_NE(host::LoadKrix(), nullptr);
  host::Global(0) = 0;
  host::ReachReloadSite(0);  // the host restarts its script; no add-on files yet
  EXPECT_EQ(RunAndTrace(8), byHost) << "a host script through the plug-in's step";
  EXPECT_EQ(host::Global(0), 40u);

  host::StopHostScripts();
  host::Global(0) = 0;
  ASSERT_TRUE(host::WriteFile("krix/prog.kx", program.bytes()));
  host::ReachReloadSite(1);
  ASSERT_EQ(host::ActiveAddons().size(), 1u);
  EXPECT_EQ(RunAndTrace(8), byHost) << "the same code as an add-on script";
  EXPECT_EQ(host::Global(0), 40u);
}

}  // namespace
