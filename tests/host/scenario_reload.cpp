// host-scenario: heap-check
// Reloads and the detach hook against a host that rebuilds its own list: after any
// of them ActiveList must hold exactly the live records, with sound links, and no
// record the plug-in has let go of.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "host_sim.h"
#include "kx_builder.h"
#include "scenario_support.h"

namespace {

using host::Fn;

using scenario::Tracer;

// Host code: two entry points, each tracing its own value every visit.
int32_t kHostA = 0, kHostB = 0;
void SetHostTracers() {
  kx::Script s;
  s.op(host::op::kNop);
  kHostA = static_cast<int32_t>(s.size());
  s.label("a").op(host::op::kTrace).i32(1000).op(host::op::kWait).op(host::op::kJump).target("a");
  kHostB = static_cast<int32_t>(s.size());
  s.label("b").op(host::op::kTrace).i32(2000).op(host::op::kWait).op(host::op::kJump).target("b");
  ASSERT_TRUE(s.ok()) << s.error();
  host::SetHostCode(s.bytes());
}

int Count(const std::vector<host::HostRecord*>& list, const void* r) {
  return static_cast<int>(std::count(list.begin(), list.end(), r));
}

TEST(Reload, TwoReloadsInARowLeaveExactlyOneRecordPerFile) {
  ASSERT_TRUE(host::StartGame());
  SetHostTracers();
  host::HostRecord* a = host::StartHostScript(0, kHostA, "hosta");
  host::HostRecord* b = host::StartHostScript(5, kHostB, "hostb");
  for (const char* f : {"one.kx", "two.kx", "three.kx"}) ASSERT_TRUE(host::WriteFile(std::string("krix/") + f, Tracer(1)));
  ASSERT_TRUE(host::WriteFile("krix/empty.kx", {}));

  host::ReachReloadSite(0);
  host::ReachReloadSite(1);
  EXPECT_TRUE(host::SiteBalanced(host::kSiteReload1));
  EXPECT_EQ(host::CheckActiveList(), "");
  EXPECT_EQ(host::ActiveAddonNames(), (std::vector<std::string>{"one.kx", "three.k", "two.kx"}));
  EXPECT_EQ(host::StatusLabel(), L"KRIX: 3 scripts loaded");
  std::vector<host::HostRecord*> list = host::ActiveRecords();
  EXPECT_EQ(list.size(), 5u);
  EXPECT_EQ(Count(list, a), 1);
  EXPECT_EQ(Count(list, b), 1);

  host::ClearCalls();
  host::PassReport pass = host::RunPasses(2);
  EXPECT_EQ(pass.deadLinks, 0);
  EXPECT_EQ(pass.visits, 10);
  EXPECT_EQ(host::CallsOf(Fn::Trace).size(), 10u);
}

// Add-on records standing between host records when the host rebuilds its list:
// none of the old records may stay reachable, and the host's fresh links must not
// be overwritten with the old ones. The host rebuilds its list in slot order, so in
// the second arrangement its records swap places and old links cannot heal by luck.
struct Arrangement {
  int slotBeforeLoad;  // host script started before the add-ons are loaded
  int slotAfterLoad;   // ... and one started after them, in front of them
  int addonFiles;
};

TEST(Reload, NoReleasedRecordIsReachableAndHostLinksStayFresh) {
  const Arrangement arrangements[] = {{0, 1, 2}, {1, 0, 1}, {1, 0, 3}};
  for (const Arrangement& arr : arrangements) {
    for (host::NextOrder order : {host::NextOrder::BeforeProcessing, host::NextOrder::AfterProcessing}) {
      SCOPED_TRACE(testing::Message() << "slots " << arr.slotBeforeLoad << "," << arr.slotAfterLoad << " with "
                                      << arr.addonFiles << " add-ons, next read "
                                      << (order == host::NextOrder::BeforeProcessing ? "before" : "after"));
      ASSERT_TRUE(host::StartGame());
      SetHostTracers();
      host::HostRecord* first = host::StartHostScript(arr.slotBeforeLoad, kHostA, "first");
      for (int f = 0; f < arr.addonFiles; ++f)
        ASSERT_TRUE(host::WriteFile("krix/add" + std::to_string(f) + ".kx", Tracer(f)));
      host::ReachReloadSite(0);
      host::HostRecord* second = host::StartHostScript(arr.slotAfterLoad, kHostB, "second");
      std::vector<host::HostRecord*> before = host::ActiveRecords();
      const size_t total = static_cast<size_t>(arr.addonFiles) + 2;
      ASSERT_EQ(before.size(), total);
      ASSERT_EQ(before.front(), second);
      ASSERT_EQ(before.back(), first);
      std::vector<host::HostRecord*> old(before.begin() + 1, before.end() - 1);
      host::RunPass(order);

      host::ReachReloadSite(2);
      ASSERT_EQ(host::CheckActiveList(), "");
      std::vector<host::HostRecord*> after = host::ActiveRecords();
      EXPECT_EQ(after.size(), total);
      for (host::HostRecord* r : old) EXPECT_EQ(Count(after, r), 0) << "an old add-on record is still linked";
      for (host::AddonRecord* r : host::ActiveAddons()) EXPECT_EQ(r->loadStatus, 0u);
      EXPECT_EQ(Count(after, first), 1);
      EXPECT_EQ(Count(after, second), 1);

      host::ClearCalls();
      host::PassReport pass = host::RunPasses(3, order);
      EXPECT_EQ(pass.deadLinks, 0);
      EXPECT_EQ(pass.visits, static_cast<int>(3 * total));
      EXPECT_EQ(host::CheckActiveList(), "");
    }
  }
}

// The host reloads in the middle of a pass, from a command of one of its own scripts
// or of an add-on script: the pass in progress must only meet live records, also
// through links it read before the reload, and afterwards the list is sound.
std::vector<uint8_t> ReloadOnce(uint16_t flag) {
  kx::Script s;
  s.op(host::op::kNop)
      .label("top")
      .op(host::op::kTestEq).gvar(flag).i32(0)
      .op(host::op::kJumpIfFalse).target("wait")
      .op(host::op::kSet).i32(1).gvar(flag)
      .op(host::op::kReload).i32(1)
      .label("wait")
      .op(host::op::kWait)
      .op(host::op::kJump).target("top");
  return s.bytes();
}

struct MidPassCase {
  const char* what;
  bool hostReloads;     // else an add-on script reloads
  bool reloaderFirst;   // the reloading host script stands before the add-ons
};

TEST(Reload, AReloadInTheMiddleOfAPassLeavesNothingReleasedInReach) {
  const MidPassCase cases[] = {
      {"host script before the add-ons reloads", true, true},
      {"host script after the add-ons reloads", true, false},
      {"an add-on script reloads", false, false},
  };
  constexpr uint16_t kFlag = 100;
  for (const MidPassCase& c : cases) {
    for (host::NextOrder order : {host::NextOrder::BeforeProcessing, host::NextOrder::AfterProcessing}) {
      SCOPED_TRACE(testing::Message() << c.what << ", next read "
                                      << (order == host::NextOrder::BeforeProcessing ? "before" : "after"));
      ASSERT_TRUE(host::StartGame());
      host::Global(kFlag) = 0;
      kx::Script code;
      code.op(host::op::kNop);
      const int32_t tracer = static_cast<int32_t>(code.size());
      code.label("t").op(host::op::kTrace).i32(1000).op(host::op::kWait).op(host::op::kJump).target("t");
      const int32_t reloader = static_cast<int32_t>(code.size());
      code.label("top")
          .op(host::op::kTestEq).gvar(kFlag).i32(0)
          .op(host::op::kJumpIfFalse).target("wait")
          .op(host::op::kSet).i32(1).gvar(kFlag)
          .op(host::op::kReload).i32(1)
          .label("wait")
          .op(host::op::kWait)
          .op(host::op::kJump).target("top");
      ASSERT_TRUE(code.ok()) << code.error();
      host::SetHostCode(code.bytes());

      host::StartHostScript(0, tracer, "tracer");
      if (c.hostReloads && !c.reloaderFirst) host::StartHostScript(2, reloader, "reload");
      ASSERT_TRUE(host::WriteFile("krix/x.kx", Tracer(1)));
      ASSERT_TRUE(host::WriteFile("krix/y.kx", Tracer(2)));
      if (!c.hostReloads) {
        ASSERT_TRUE(host::WriteFile("krix/r.kx", ReloadOnce(kFlag)));
      }
      host::ReachReloadSite(0);
      if (c.hostReloads && c.reloaderFirst) host::StartHostScript(2, reloader, "reload");
      const size_t total = host::ActiveRecords().size();
      std::vector<host::HostRecord*> old;
      for (host::AddonRecord* a : host::ActiveAddons()) old.push_back(host::AsHost(a));

      host::ClearCalls();
      host::PassReport pass = host::RunPass(order);
      EXPECT_EQ(pass.deadLinks, 0);
      EXPECT_EQ(pass.endless, 0);
      EXPECT_EQ(host::CallsOf(Fn::ReloadTrigger).size(), 1u) << "the reload ran once";
      ASSERT_EQ(host::CheckActiveList(), "");
      std::vector<host::HostRecord*> after = host::ActiveRecords();
      EXPECT_EQ(after.size(), total);
      for (host::HostRecord* o : old) EXPECT_EQ(Count(after, o), 0) << "an old add-on record is still linked";

      pass = host::RunPasses(2, order);
      EXPECT_EQ(pass.deadLinks, 0);
      EXPECT_EQ(pass.visits, static_cast<int>(2 * total));
      EXPECT_EQ(host::CallsOf(Fn::ReloadTrigger).size(), 1u);
      EXPECT_EQ(host::CheckActiveList(), "");
    }
  }
}

// A reload reached from inside a command of an add-on (a native call into game code
// that reloads) ends that add-on while its command is still under way: when the call
// returns, the command reads its result variable from the add-on's code. That code
// must still be the add-on's own, even though the reload loads a file of the same
// size (whose buffer could take the old one's place) with another variable there.
constexpr uintptr_t kReloadingFunction = 0x5A0000, kPlainFunction = 0x5A0100;
constexpr uint16_t kResultOld = 200, kResultNew = 204;

std::vector<uint8_t> CallWithResult(uintptr_t function, uint16_t result) {
  constexpr uint16_t kCallFunctionWithResult = 1506;
  kx::Script s;
  s.op(host::op::kNop).label("top").op(kCallFunctionWithResult).i32(static_cast<int32_t>(function)).i32(0).i32(0)
      .gvar(result).end().op(host::op::kWait).op(host::op::kJump).target("top");
  return s.bytes();
}

uint32_t __cdecl ReloadingFunction() {
  host::WriteFile("krix/r.kx", CallWithResult(kPlainFunction, kResultNew));
  host::ReachReloadSite(1);
  return 42;
}
uint32_t __cdecl PlainFunction() { return 7; }

TEST(Reload, ACommandUnderWayWhenItsScriptIsReloadedReadsItsOwnCode) {
  for (host::NextOrder order : {host::NextOrder::BeforeProcessing, host::NextOrder::AfterProcessing}) {
    SCOPED_TRACE(order == host::NextOrder::BeforeProcessing ? "next read before" : "next read after");
    ASSERT_TRUE(host::StartGame());
    host::PlaceHostFunction(kReloadingFunction, reinterpret_cast<const void*>(&ReloadingFunction));
    host::PlaceHostFunction(kPlainFunction, reinterpret_cast<const void*>(&PlainFunction));
    ASSERT_EQ(CallWithResult(kReloadingFunction, kResultOld).size(), CallWithResult(kPlainFunction, kResultNew).size());
    ASSERT_TRUE(host::WriteFile("krix/r.kx", CallWithResult(kReloadingFunction, kResultOld)));
    ASSERT_TRUE(host::WriteFile("krix/t.kx", Tracer(1)));
    host::ReachReloadSite(0);
    host::HostRecord* old = host::ActiveRecords().front();
    host::Global(kResultOld) = host::Global(kResultNew) = 0;
    host::ClearCalls();

    host::PassReport pass = host::RunPass(order);
    EXPECT_EQ(pass.deadLinks, 0);
    EXPECT_EQ(host::CallsOf(Fn::ReloadTrigger).size(), 1u);
    EXPECT_EQ(host::Global(kResultOld), 42u) << "the result goes where the old code said";
    EXPECT_EQ(host::Global(kResultNew), 0u) << "the command read the new file's code";
    EXPECT_EQ(Count(host::ActiveRecords(), old), 0);

    pass = host::RunPasses(2, order);
    EXPECT_EQ(pass.deadLinks, 0);
    EXPECT_EQ(host::Global(kResultNew), 7u) << "the new file runs";
    EXPECT_EQ(host::Global(kResultOld), 42u);
    EXPECT_EQ(host::CallsOf(Fn::ReloadTrigger).size(), 1u);
    EXPECT_EQ(host::CheckActiveList(), "");
  }
}

TEST(Detach, AddonsAreOutOfTheListWhileTheRoutineRunsAndBackAfterInTheirOrder) {
  ASSERT_TRUE(host::StartGame());
  SetHostTracers();
  host::HostRecord* a = host::StartHostScript(0, kHostA, "hosta");
  host::HostRecord* b = host::StartHostScript(1, kHostB, "hostb");
  ASSERT_TRUE(host::WriteFile("krix/p.kx", Tracer(1)));
  ASSERT_TRUE(host::WriteFile("krix/q.kx", Tracer(2)));
  ASSERT_TRUE(host::WriteFile("krix/r.kx", Tracer(3)));
  host::ReachReloadSite(0);
  std::vector<host::HostRecord*> before = host::ActiveRecords();
  ASSERT_EQ(before.size(), 5u);
  std::vector<host::HostRecord*> addons(before.begin(), before.begin() + 3);
  for (host::HostRecord* r : addons) ASSERT_TRUE(r->isAddon);

  int addonsSeen = -1;
  int activeFlagsSet = -1;
  host::SetOnDetached([&](uint32_t, uint32_t) {
    addonsSeen = 0;
    for (host::HostRecord* r : host::ActiveRecords()) addonsSeen += r->isAddon ? 1 : 0;
    activeFlagsSet = 0;
    for (host::HostRecord* r : addons) activeFlagsSet += r->isActive;
  });
  host::SetDetachedResult(77);
  EXPECT_EQ(host::ReachDetachSite(7, 9), 0u);
  host::SetOnDetached({});
  EXPECT_TRUE(host::SiteBalanced(host::kSiteDetach));

  std::vector<host::Call> calls = host::CallsOf(Fn::DetachedRoutine);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].a[0], 7u);
  EXPECT_EQ(calls[0].a[1], 9u);
  EXPECT_EQ(calls[0].active, (std::vector<host::HostRecord*>{b, a}));
  EXPECT_EQ(addonsSeen, 0);
  EXPECT_EQ(activeFlagsSet, 0);

  // Back at the front, in the order they had, ahead of the host's own records.
  EXPECT_EQ(host::CheckActiveList(), "");
  std::vector<host::HostRecord*> after = host::ActiveRecords();
  EXPECT_EQ(after, before);
  for (host::HostRecord* r : addons) EXPECT_EQ(r->isActive, 1);

  // A second detach gives the same order again.
  host::ReachDetachSite(1, 2);
  EXPECT_EQ(host::ActiveRecords(), after);
  host::ClearCalls();
  EXPECT_EQ(host::RunPass().deadLinks, 0);
  EXPECT_EQ(host::CallsOf(Fn::Trace).size(), 5u);
}

// A script's command may lead the game into the routine in the middle of a pass; the
// game then walks on from the record it holds. Each script must still be visited
// once in that pass and every pass after, whichever script runs the routine and
// whenever the game reads its next record.
TEST(Detach, ARoutineRunInTheMiddleOfAPassVisitsEveryScriptOnce) {
  for (int detacher = 0; detacher < 3; ++detacher) {
    for (host::NextOrder order : {host::NextOrder::BeforeProcessing, host::NextOrder::AfterProcessing}) {
      SCOPED_TRACE(testing::Message() << "script " << detacher << " runs the routine, next read "
                                      << (order == host::NextOrder::BeforeProcessing ? "before" : "after"));
      ASSERT_TRUE(host::StartGame());
      for (int i = 0; i < 3; ++i) {
        kx::Script s;
        s.op(host::op::kNop).label("top").op(host::op::kTrace).i32(i);
        if (i == detacher) s.op(host::op::kDetach).i32(0).i32(0);
        s.op(host::op::kWait).op(host::op::kJump).target("top");
        ASSERT_TRUE(s.ok()) << s.error();
        ASSERT_TRUE(host::WriteFile("krix/" + std::string(1, static_cast<char>('a' + i)) + ".kx", s.bytes()));
      }
      host::ReachReloadSite(0);
      host::ClearAddonFolder();
      for (int pass = 0; pass < 2; ++pass) {
        host::ClearCalls();
        const host::PassReport r = host::RunPass(order);
        EXPECT_EQ(r.deadLinks, 0);
        EXPECT_EQ(r.visits, 3) << "pass " << pass;
        std::vector<uint32_t> traced;
        for (const host::Call& c : host::CallsOf(Fn::Trace)) traced.push_back(c.a[0]);
        std::sort(traced.begin(), traced.end());
        EXPECT_EQ(traced, (std::vector<uint32_t>{0, 1, 2})) << "pass " << pass;
      }
      EXPECT_EQ(host::CheckActiveList(), "");
    }
  }
}

}  // namespace
