// host-scenario: heap-check
// Starting and ending scripts through the host's own passes: add-on and host scripts
// alike start, find and end add-ons; ending records in the middle of a pass, in either
// order the host may read `next` in, never leads the host into released memory, and an
// ended record never runs another command.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "host_sim.h"
#include "kx_builder.h"
#include "krix_version.h"

namespace {

using host::Fn;
using host::NextOrder;
namespace op = host::op;

constexpr uint16_t kEndThis = 1500, kEndNamed = 1501, kStart = 1502, kThisRecord = 1516,
                   kRecordNamed = 1517, kCall = 1525, kReturn = 1526;

std::vector<uint8_t> Bytes(const kx::Script& s) {
  EXPECT_TRUE(s.ok()) << s.error();
  return s.bytes();
}

// Traces `value` once per visit, for ever.
kx::Script& TraceForever(kx::Script& s, int32_t value) {
  return s.label("forever").op(op::kTrace).i32(value).op(op::kWait).op(op::kJump).target("forever");
}

std::wstring Loaded(int n) {
  return n == 0 ? L"KRIX v" KRIX_VERSION : L"KRIX: " + std::to_wstring(n) + L" scripts loaded";
}

std::vector<uint32_t> TracedValues() {
  std::vector<uint32_t> out;
  for (const host::Call& c : host::CallsOf(Fn::Trace)) out.push_back(c.a[0]);
  return out;
}

std::map<uint32_t, int> TraceCounts() {
  std::map<uint32_t, int> out;
  for (uint32_t v : TracedValues()) ++out[v];
  return out;
}

// Every pass must find sound links: no dead link, no runaway visit, a sound list after.
void ExpectCleanPasses(const host::PassReport& r) {
  EXPECT_EQ(r.deadLinks, 0);
  EXPECT_EQ(r.runaways, 0);
  EXPECT_EQ(r.espMismatches, 0);
  EXPECT_EQ(host::CheckActiveList(), "");
}

// Loads only boot.kx at a reload and runs one pass: boot starts `scripts` (files
// without the .kx extension, so that no reload picks them up) from the last to the
// first, which leaves them in ActiveList in the given order, front first, ahead of the
// host's records; then boot ends itself.
void StartInOrder(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& scripts) {
  kx::Script boot;
  boot.op(op::kNop);
  for (size_t i = scripts.size(); i-- > 0;) {
    ASSERT_TRUE(host::WriteFile("krix/" + scripts[i].first, scripts[i].second));
    boot.op(kStart).name(scripts[i].first.c_str()).end();
  }
  boot.op(kEndThis);
  ASSERT_TRUE(host::WriteFile("krix/boot.kx", Bytes(boot)));
  host::ReachReloadSite(0);
  ASSERT_TRUE(host::RemoveFile("krix/boot.kx"));
  ExpectCleanPasses(host::RunPass());
}

// ---- starting and ending ----

TEST(Lifecycle, AnAddonStartsAChildThatRunsWithItsArgumentsAndEndsItself) {
  ASSERT_TRUE(host::StartGame());
  host::Global(0x200) = 7;
  kx::Script child;
  child.op(op::kNop).op(op::kTrace).lvar(0).op(op::kTrace).lvar(1).op(op::kTrace).lvar(2).op(op::kTrace).lvar(17)
      .op(op::kWait).op(op::kTrace).i32(99).op(kEndThis).op(op::kTrace).i32(-1).op(op::kWait);
  ASSERT_TRUE(host::WriteFile("krix/child", Bytes(child)));
  kx::Script parent;
  parent.op(op::kNop).op(kStart).name("child").i32(5).f32(1.5f).gvar(0x200).end();
  TraceForever(parent, 1);
  ASSERT_TRUE(host::WriteFile("krix/parent.kx", Bytes(parent)));
  host::ReachReloadSite(0);
  EXPECT_EQ(host::StatusLabel(), Loaded(1));

  ExpectCleanPasses(host::RunPass());
  EXPECT_EQ(host::StatusLabel(), Loaded(2));
  ASSERT_EQ(host::ActiveAddons().size(), 2u);
  EXPECT_STREQ(host::ActiveAddons()[0]->name, "child");

  ExpectCleanPasses(host::RunPasses(3));
  EXPECT_EQ(TracedValues(), (std::vector<uint32_t>{5, 0x3FC00000u, 7, 0, 1, 99, 1, 1}));
  EXPECT_EQ(host::StatusLabel(), Loaded(1));
  EXPECT_EQ(host::ActiveAddons().size(), 1u);
}

TEST(Lifecycle, AHostScriptStartsAnAddonAndEndsItByName) {
  ASSERT_TRUE(host::StartGame());
  kx::Script child;
  child.op(op::kNop);
  child.label("forever").op(op::kTrace).lvar(0).op(op::kWait).op(op::kJump).target("forever");
  ASSERT_TRUE(host::WriteFile("krix/child", Bytes(child)));
  kx::Script main;
  main.op(op::kNop).op(kStart).name("child").i32(42).end().op(op::kWait);
  main.op(op::kWait);
  main.op(kEndNamed).name("CHILD").op(op::kTrace).i32(1).op(op::kWait);
  main.label("idle").op(op::kWait).op(op::kJump).target("idle");
  host::SetHostCode(Bytes(main));
  host::ReachReloadSite(0);
  host::HostRecord* h = host::StartHostScript(2, 0, "main");

  ExpectCleanPasses(host::RunPass());  // starts the child ahead of itself
  EXPECT_EQ(host::StatusLabel(), Loaded(1));
  // The child runs on the second pass and once more on the third, where the host ends
  // it after its visit; the last two passes find it gone.
  ExpectCleanPasses(host::RunPasses(4));

  EXPECT_EQ(TracedValues(), (std::vector<uint32_t>{42, 42, 1}));
  EXPECT_EQ(host::StatusLabel(), Loaded(0));
  EXPECT_EQ(host::ActiveRecords(), std::vector<host::HostRecord*>{h});
}

TEST(Lifecycle, RecordsAreFoundByNameAddonsFirstAndByThemselves) {
  ASSERT_TRUE(host::StartGame());
  kx::Script host_code;
  host_code.op(op::kNop).label("idle").op(op::kWait).op(op::kJump).target("idle");
  host::SetHostCode(Bytes(host_code));
  host::StartHostScript(3, 0, "boss");
  host::StartHostScript(6, 0, "twin");
  kx::Script finder;
  finder.op(op::kNop)
      .op(kRecordNamed).name("BOSS").gvar(0x200)
      .op(kRecordNamed).name("twin").gvar(0x204)
      .op(kRecordNamed).name("nobody").gvar(0x208)
      .op(kThisRecord).gvar(0x20C)
      .op(op::kWait);
  TraceForever(finder, 1);
  ASSERT_TRUE(host::WriteFile("krix/twin", Bytes(finder)));  // started below, named twin
  kx::Script starter;
  starter.op(op::kNop).op(kStart).name("twin").end().op(kEndThis);
  ASSERT_TRUE(host::WriteFile("krix/starter.kx", Bytes(starter)));
  host::Global(0x208) = 0xFFFFFFFF;
  host::ReachReloadSite(0);

  ExpectCleanPasses(host::RunPasses(2));

  std::vector<host::AddonRecord*> addons = host::ActiveAddons();
  ASSERT_EQ(addons.size(), 1u);
  EXPECT_EQ(host::Global(0x200), reinterpret_cast<uintptr_t>(host::HostSlot(3)));
  EXPECT_EQ(host::Global(0x204), reinterpret_cast<uintptr_t>(addons[0])) << "the add-on wins over the host record";
  EXPECT_EQ(host::Global(0x208), 0u);
  EXPECT_EQ(host::Global(0x20C), reinterpret_cast<uintptr_t>(addons[0]));
}

// ---- host scripts executing add-on-only commands ----

struct HostProgram {
  const char* what;
  std::vector<uint8_t> (*code)();
  bool held;  // the host is stopped on the command and the trace after it never runs
};

std::vector<uint8_t> EndThisFromHost() {
  kx::Script s;
  s.op(op::kNop).op(kEndThis).op(op::kTrace).i32(7).op(op::kWait);
  s.label("idle").op(op::kWait).op(op::kJump).target("idle");
  return Bytes(s);
}
std::vector<uint8_t> CallFromHost() {
  kx::Script s;
  s.op(op::kNop).op(kCall).target("f").i32(2).i32(1).i32(2).gvar(0x200).end().op(op::kTrace).i32(7).op(op::kWait);
  s.label("f").op(kReturn).i32(1).i32(5);
  return Bytes(s);
}
std::vector<uint8_t> ReturnFromHost() {
  kx::Script s;
  s.op(op::kNop).op(kReturn).i32(1).i32(5).op(op::kTrace).i32(7).op(op::kWait);
  return Bytes(s);
}

void PrintTo(const HostProgram& p, std::ostream* os) { *os << p.what; }

class HostCommands : public ::testing::TestWithParam<HostProgram> {};

// The host record lies in HostScriptArray beside other records: nothing may be written
// past its 136 bytes, it is never released, and the add-ons stay as they were.
TEST_P(HostCommands, LeaveTheHostRecordAndTheAddonsAlone) {
  const HostProgram& p = GetParam();
  ASSERT_TRUE(host::StartGame());
  kx::Script keep;
  keep.op(op::kNop);
  TraceForever(keep, 1);
  ASSERT_TRUE(host::WriteFile("krix/keep.kx", Bytes(keep)));
  host::ReachReloadSite(0);
  host::SetHostCode(p.code());
  host::HostRecord* h = host::StartHostScript(4, 0, "hostfn");
  auto* slots = reinterpret_cast<uint8_t*>(host::HostSlot(4));
  std::memset(slots + 136, 0x5A, 136);
  host::Global(0x200) = 0;
  host::Step(h);  // the nop: ip now stands on the command under test
  const std::vector<uint8_t> before(slots, slots + 2 * 136);
  const std::vector<host::HostRecord*> list = host::ActiveRecords();
  host::ClearCalls();

  ExpectCleanPasses(host::RunPasses(3));

  std::vector<uint8_t> after(slots, slots + 2 * 136);
  EXPECT_TRUE(std::equal(before.begin() + 136, before.end(), after.begin() + 136)) << "the next slot changed";
  if (p.held) {
    EXPECT_EQ(after, before) << "a held host record is left exactly as it was";
    EXPECT_EQ(TraceCounts()[7], 0);
  } else {
    EXPECT_EQ(TraceCounts()[7], 1);
    std::copy(before.begin() + 16, before.begin() + 20, after.begin() + 16);
    EXPECT_EQ(after, before) << "only ip may change";
  }
  EXPECT_EQ(TraceCounts()[1], 3) << "the add-on keeps running";
  EXPECT_EQ(host::ActiveRecords(), list);
  EXPECT_EQ(host::StatusLabel(), Loaded(1));
  EXPECT_EQ(host::Global(0x200), 0u);
}

INSTANTIATE_TEST_SUITE_P(Commands, HostCommands,
                         ::testing::Values(HostProgram{"end_this_script", EndThisFromHost, false},
                                           HostProgram{"call_script_function", CallFromHost, true},
                                           HostProgram{"return_from_script_function", ReturnFromHost, true}),
                         [](const auto& info) { return std::string(info.param.what); });

// ---- ending records during a pass ----

struct Entry {
  const char* name;  // file name (or host record name)
  bool host;
  std::vector<uint8_t> (*code)(int32_t value);  // traces `value` on its visits
};

struct PassCase {
  const char* what;
  std::vector<Entry> list;           // ActiveList order, front first; host records first
  std::map<uint32_t, int> traces;    // over three passes; values absent here must not appear
  int loaded;
};

std::vector<uint8_t> Forever(int32_t v) {
  kx::Script s;
  s.op(op::kNop);
  return Bytes(TraceForever(s, v));
}
std::vector<uint8_t> TwiceThenEndSelf(int32_t v) {
  kx::Script s;
  s.op(op::kNop).op(op::kTrace).i32(v).op(op::kWait).op(op::kTrace).i32(v).op(kEndThis).op(op::kTrace).i32(v + 100)
      .op(op::kWait);
  return Bytes(s);
}
std::vector<uint8_t> EndVictim(int32_t v) {
  kx::Script s;
  s.op(op::kNop).op(kEndNamed).name("victim");
  return Bytes(TraceForever(s, v));
}
std::vector<uint8_t> EndVictimThenSelf(int32_t v) {
  kx::Script s;
  s.op(op::kNop).op(op::kTrace).i32(v).op(kEndNamed).name("victim").op(kEndThis).op(op::kTrace).i32(v + 100)
      .op(op::kWait);
  return Bytes(s);
}
std::vector<uint8_t> EndTwoVictims(int32_t v) {
  kx::Script s;
  s.op(op::kNop).op(kEndNamed).name("victim").op(kEndNamed).name("victim2");
  return Bytes(TraceForever(s, v));
}
std::vector<uint8_t> EndEarly(int32_t v) {
  kx::Script s;
  s.op(op::kNop).op(kEndNamed).name("early");
  return Bytes(TraceForever(s, v));
}
std::vector<uint8_t> EndVictimAndRestartIt(int32_t v) {
  kx::Script s;
  s.op(op::kNop).op(kEndNamed).name("victim").op(kStart).name("victim").end();
  return Bytes(TraceForever(s, v));
}

const PassCase kPassCases[] = {
    {"ends_itself", {{"self", false, TwiceThenEndSelf}, {"count", false, Forever}}, {{1, 2}, {2, 3}}, 1},
    {"ends_the_next",
     {{"killer", false, EndVictim}, {"victim", false, Forever}, {"count", false, Forever}},
     {{1, 3}, {3, 3}}, 2},
    {"ends_the_next_then_itself",
     {{"killer", false, EndVictimThenSelf}, {"victim", false, Forever}, {"count", false, Forever}},
     {{1, 1}, {3, 3}}, 1},
    {"ends_the_next_two",
     {{"killer", false, EndTwoVictims}, {"victim", false, Forever}, {"victim2", false, Forever},
      {"count", false, Forever}},
     {{1, 3}, {4, 3}}, 2},
    {"ends_one_already_visited",
     {{"early", false, Forever}, {"killer", false, EndEarly}, {"count", false, Forever}},
     {{1, 1}, {2, 3}, {3, 3}}, 2},
    {"host_ends_the_next",
     {{"main", true, EndVictim}, {"victim", false, Forever}, {"count", false, Forever}},
     {{1, 3}, {3, 3}}, 1},
    // The new instance goes to the front, so it first runs on the following pass.
    {"ends_the_next_and_restarts_it",
     {{"killer", false, EndVictimAndRestartIt}, {"victim", false, Forever}, {"count", false, Forever}},
     {{1, 3}, {2, 2}, {3, 3}}, 3},
};

void PrintTo(const PassCase& c, std::ostream* os) { *os << c.what; }

class PassSafety : public ::testing::TestWithParam<std::tuple<PassCase, NextOrder>> {};

TEST_P(PassSafety, NoReleasedRecordIsReachedAndNoEndedRecordRuns) {
  const auto& [c, order] = GetParam();
  ASSERT_TRUE(host::StartGame());
  std::vector<std::pair<std::string, std::vector<uint8_t>>> addons;
  std::vector<std::pair<const char*, int32_t>> hosts;
  for (size_t i = 0; i < c.list.size(); ++i) {
    const int32_t value = static_cast<int32_t>(i + 1);
    if (c.list[i].host) {
      host::SetHostCode(c.list[i].code(value));
      hosts.emplace_back(c.list[i].name, value);
    } else {
      addons.emplace_back(c.list[i].name, c.list[i].code(value));
    }
  }
  ASSERT_LE(hosts.size(), 1u);
  StartInOrder(addons);
  if (!hosts.empty()) host::StartHostScript(0, 0, hosts[0].first);
  host::ClearCalls();

  ExpectCleanPasses(host::RunPasses(3, order));

  EXPECT_EQ(TraceCounts(), c.traces);
  EXPECT_EQ(host::StatusLabel(), Loaded(c.loaded));
  for (host::AddonRecord* r : host::ActiveAddons()) EXPECT_EQ(r->loadStatus & krix::kStatusRetired, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PassSafety,
                         ::testing::Combine(::testing::ValuesIn(kPassCases),
                                            ::testing::Values(NextOrder::BeforeProcessing,
                                                              NextOrder::AfterProcessing)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).what) +
                                  (std::get<1>(info.param) == NextOrder::BeforeProcessing ? "_next_read_before"
                                                                                          : "_next_read_after");
                         });

}  // namespace
