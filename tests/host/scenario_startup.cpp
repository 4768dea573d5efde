// Start-up through a real plug-in load: every build patches every site and route the
// host's opcodes to the build's own handlers; any other process refuses the load and
// is left untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "host_sim.h"
#include "kx_builder.h"
#include "krix_version.h"
#include "scenario_support.h"

namespace {

using host::Fn;

uintptr_t OriginalTarget(const host::GameLayout& L, int site) {
  switch (site) {
    case 0: return host::kHostStepFunction;
    case 1: case 2: case 3: return L.reloadTrigger;
    case 4: return L.detachedRoutine;
    case 5: return L.printString;
    default: return 0;  // the text entry jumps into the host's own C++ lookup
  }
}

// A host script: set 5 -> g:0, trace g:0, wait.
void StartHostCounter() {
  kx::Script s;
  s.op(host::op::kSet).i32(5).gvar(0).op(host::op::kTrace).gvar(0).op(host::op::kWait);
  host::SetHostCode(s.bytes());
  host::StartHostScript(0, 0, "main");
}

void LoadAddons() {
  host::ReachReloadSite(0);
  ASSERT_TRUE(host::SiteBalanced(host::kSiteReload0));
}

bool WriteScript(const std::string& name, const kx::Script& s) {
  EXPECT_TRUE(s.ok()) << s.error();
  return host::WriteFile("krix/" + name, s.bytes());
}

// Build 0 in this process: the host's own routines answer at every site until the
// plug-in is loaded, and the plug-in's afterwards.
bool LoadedBuild0() {
  if (!host::KrixLoaded()) {
    host::Prepare(host::Image::Build(0));
    if (!host::LoadKrix()) return false;
  }
  host::StopHostScripts();
  return true;
}

TEST(Startup, BeforeLoadingTheHostRunsItsOwnRoutinesAndAfterLoadingThePlugins) {
  ASSERT_FALSE(host::KrixLoaded()) << "this test must run first in its process";
  ASSERT_TRUE(host::Prepare(host::Image::Build(0)));
  const host::GameLayout& L = host::Layout();
  ASSERT_TRUE(host::WriteText("KRIX/KRIX_TEXT/a.fxt", "GREET Hello from a table\n"));
  host::AddHostText(0, "HOSTKEY", L"host text");

  host::PatchSite sites[7];
  host::PatchSites(L, sites);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(host::BranchOpcode(sites[i].site), sites[i].jump ? 0xE9 : 0xE8) << sites[i].what;
    if (OriginalTarget(L, i)) {
      EXPECT_EQ(host::BranchTarget(sites[i].site), OriginalTarget(L, i)) << sites[i].what;
    }
  }

  // The host's own step, reload, detach, print and lookup.
  StartHostCounter();
  host::PassReport pass = host::RunPass();
  EXPECT_EQ(pass.visits, 1);
  EXPECT_EQ(pass.espMismatches, 0);
  EXPECT_EQ(host::Global(0), 5u);
  ASSERT_EQ(host::CallsOf(Fn::Trace).size(), 1u);
  EXPECT_EQ(host::CallsOf(Fn::Trace)[0].a[0], 5u);
  for (int k = 0; k < 3; ++k) host::ReachReloadSite(k);
  EXPECT_EQ(host::CallsOf(Fn::ReloadTrigger).size(), 3u);
  EXPECT_EQ(host::ReachDetachSite(7, 9), 0u);
  ASSERT_EQ(host::CallsOf(Fn::DetachedRoutine).size(), 1u);
  host::ReachPrintSite(1.0f, 2.0f, L"host line");
  EXPECT_EQ(host::CallsOf(Fn::PrintString).size(), 1u);
  EXPECT_STREQ(host::ReachTextLookup("HOSTKEY"), L"host text");
  EXPECT_EQ(host::CallsOf(Fn::HostTextLookup).size(), 1u);
  EXPECT_STREQ(host::ReachTextLookup("GREET"), L"");

  std::vector<uint8_t> before = host::SnapshotImage();
  ASSERT_NE(host::LoadKrix(), nullptr);
  std::vector<uint8_t> after = host::SnapshotImage();

  // Only the 35 bytes of the seven sites changed in the whole image.
  std::set<uintptr_t> patched;
  for (const host::PatchSite& s : sites)
    for (int b = 0; b < 5; ++b) patched.insert(s.site + b);
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i] == after[i]) continue;
    uintptr_t at = host::kImageFirst + i;
    EXPECT_TRUE(patched.count(at)) << "byte changed outside the patch sites at 0x" << std::hex << at;
  }
  for (const host::PatchSite& s : sites) {
    EXPECT_EQ(host::BranchOpcode(s.site), s.jump ? 0xE9 : 0xE8) << s.what;
    EXPECT_TRUE(host::InKrix(host::BranchTarget(s.site))) << s.what;
  }
  // The three reload sites lead to one routine; the others each to their own.
  EXPECT_EQ(host::BranchTarget(sites[1].site), host::BranchTarget(sites[2].site));
  EXPECT_EQ(host::BranchTarget(sites[1].site), host::BranchTarget(sites[3].site));
  std::set<uintptr_t> distinct;
  for (int i : {0, 1, 4, 5, 6}) distinct.insert(host::BranchTarget(sites[i].site));
  EXPECT_EQ(distinct.size(), 5u);

  // The text tables were read at load; the host's tables still answer behind them,
  // and the host's own lookup is never entered again.
  host::ClearCalls();
  EXPECT_STREQ(host::ReachTextLookup("GREET"), L"Hello from a table");
  EXPECT_STREQ(host::ReachTextLookup("greet"), L"Hello from a table");
  EXPECT_STREQ(host::ReachTextLookup("HOSTKEY"), L"host text");
  EXPECT_STREQ(host::ReachTextLookup("NOSUCH"), L"");
  EXPECT_TRUE(host::SiteBalanced(host::kSiteTextCall));
  EXPECT_TRUE(host::CallsOf(Fn::HostTextLookup).empty());
  EXPECT_FALSE(host::CallsOf(Fn::KeySearch).empty());

  // The print site now prints the host's line, then the label.
  host::ClearCalls();
  host::ReachPrintSite(1.0f, 2.0f, L"host line");
  EXPECT_TRUE(host::SiteBalanced(host::kSitePrint));
  std::vector<host::Call> prints = host::CallsOf(Fn::PrintString);
  ASSERT_EQ(prints.size(), 2u);
  EXPECT_EQ(prints[0].text, L"host line");
  EXPECT_EQ(prints[0].f[0], 1.0f);
  EXPECT_EQ(prints[0].f[1], 2.0f);
  EXPECT_EQ(prints[1].text, L"KRIX v" KRIX_VERSION);

  // The host script keeps running through the plug-in's step.
  host::ClearCalls();
  host::Global(0) = 0;
  host::ReachReloadSite(1);  // restarts the host script from its first byte
  pass = host::RunPass();
  EXPECT_EQ(pass.espMismatches, 0);
  EXPECT_EQ(host::Global(0), 5u);
  EXPECT_EQ(host::CallsOf(Fn::Trace).size(), 1u);
}

// One add-on script touching every host group through the plug-in's table: each
// host group handler must see the opcode, with the record as `this`.
TEST(Startup, HostOpcodesReachTheBuildsOwnGroupHandlers) {
  ASSERT_TRUE(LoadedBuild0());
  kx::Script s;
  for (int g = 1; g < 15; ++g) s.op(static_cast<uint16_t>(100 * g + 42));
  s.op(1499).op(host::op::kWait);
  ASSERT_TRUE(WriteScript("groups.kx", s));
  LoadAddons();
  host::ClearCalls();
  uint64_t group0 = host::GroupCalls(0);
  host::PassReport pass = host::RunPass();
  host::RemoveFile("krix/groups.kx");
  EXPECT_EQ(pass.espMismatches, 0);
  std::vector<host::Call> groups = host::CallsOf(Fn::Group);
  std::vector<host::AddonRecord*> addons = host::ActiveAddons();
  ASSERT_EQ(addons.size(), 1u);
  ASSERT_EQ(groups.size(), 15u);
  for (int g = 1; g < 15; ++g) {
    EXPECT_EQ(groups[g - 1].a[0], static_cast<uint32_t>(g));
    EXPECT_EQ(groups[g - 1].a[1], static_cast<uint32_t>(100 * g + 42));
    EXPECT_EQ(groups[g - 1].self, reinterpret_cast<uint32_t>(addons[0]));
  }
  EXPECT_EQ(groups[14].a[0], 14u);
  EXPECT_EQ(groups[14].a[1], 1499u);
  EXPECT_EQ(host::GroupCalls(0), group0 + 1);  // the wait
}

// Registered commands run, the first unregistered one holds the script on itself.
TEST(Startup, ExtendedCommandsRunAndTheFirstUnregisteredOpcodeHolds) {
  ASSERT_TRUE(LoadedBuild0());
  kx::Script s;
  s.op(1509).gvar(16)                                      // get_host_build
      .op(1516).gvar(20)                                   // get_this_script_record
      .op(1523).f32(2.0f).f32(10.0f).gvar(24)              // power
      .op(1525).target("fn").i32(1).i32(41).gvar(28).end() // call_script_function
      .op(host::op::kTrace).i32(1);
  const size_t heldOffset = s.size();
  s.op(1527).op(host::op::kTrace).i32(2).op(host::op::kWait);
  s.label("fn").op(host::op::kAdd).lvar(0).i32(1).lvar(0).op(1526).i32(1).lvar(0);
  ASSERT_TRUE(WriteScript("cmds.kx", s));
  host::Global(16) = 0xFFFFFFFF;
  LoadAddons();
  host::RemoveFile("krix/cmds.kx");
  std::vector<host::AddonRecord*> addons = host::ActiveAddons();
  ASSERT_EQ(addons.size(), 1u);
  host::AddonRecord* r = addons[0];
  host::ClearCalls();
  host::RunPass();
  EXPECT_EQ(host::Global(16), 0u);
  EXPECT_EQ(host::Global(20), reinterpret_cast<uint32_t>(r));
  float p;
  std::memcpy(&p, &host::Global(24), 4);
  EXPECT_EQ(p, 1024.0f);
  EXPECT_EQ(host::Global(28), 42u);
  std::vector<host::Call> traces = host::CallsOf(Fn::Trace);
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0].a[0], 1u);
  // Held on 1527: the next pass fetches it again and gets no further.
  int32_t heldAt = r->ip;
  EXPECT_EQ(static_cast<uint32_t>(heldAt - r->baseOffset), heldOffset);
  host::RunPass();
  EXPECT_EQ(r->ip, heldAt);
  EXPECT_EQ(host::CallsOf(Fn::Trace).size(), 1u);
}

DWORD WINAPI Idle(void*) { return 7; }

// Thread notifications reach the entry point too; they must change nothing.
TEST(Startup, ThreadsStartingAndEndingChangeNothing) {
  ASSERT_TRUE(LoadedBuild0());
  std::vector<uint8_t> before = host::SnapshotImage();
  for (int i = 0; i < 3; ++i) {
    HANDLE t = CreateThread(nullptr, 0, Idle, nullptr, 0, nullptr);
    ASSERT_NE(t, nullptr);
    WaitForSingleObject(t, INFINITE);
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    CloseHandle(t);
    EXPECT_EQ(code, 7u);
  }
  EXPECT_EQ(host::FirstDifference(before, host::SnapshotImage()), 0u);
}

int nativeCalls = 0;
uint32_t __cdecl CountedHostFunction() {
  ++nativeCalls;
  return 1234;
}

// All 27 commands are registered: each one, given harmless operands, runs and lets
// the script reach the trace after it. An unregistered one would hold the script on
// itself, and the traces would stop there.
TEST(Startup, EveryOneOfTheTwentySevenCommandsIsRegistered) {
  ASSERT_TRUE(LoadedBuild0());
  constexpr uintptr_t kFunction = 0x5A0000;
  host::PlaceHostFunction(kFunction, reinterpret_cast<const void*>(&CountedHostFunction));
  const int32_t g40 = static_cast<int32_t>(host::Layout().scriptSpace + 40);
  kx::Script s;
  auto traced = [&](uint16_t opcode) -> kx::Script& { return s.op(host::op::kTrace).i32(opcode); };
  s.op(1501).name("nobody");                                        traced(1501);
  s.op(1502).name("nofile").i32(1).end();                           traced(1502);
  s.op(1503).i32(g40).i32(4).i32(77).i32(0);                        traced(1503);
  s.op(1504).i32(g40).i32(4).i32(0).gvar(44);                       traced(1504);
  s.op(1505).i32(kFunction).i32(0).i32(0).end();                    traced(1505);
  s.op(1506).i32(kFunction).i32(0).i32(0).gvar(48).end();           traced(1506);
  s.op(1507).i32(kFunction).i32(0).i32(0).i32(0).end();             traced(1507);
  s.op(1508).i32(kFunction).i32(0).i32(0).i32(0).gvar(52).end();    traced(1508);
  s.op(1509).gvar(56);                                              traced(1509);
  for (uint16_t op = 1510; op <= 1515; ++op) { s.op(op).i32(0).gvar(60); traced(op); }
  s.op(1516).gvar(64);                                              traced(1516);
  s.op(1517).name("nobody").gvar(68);                               traced(1517);
  s.op(1518).i32(0x41);                                             traced(1518);
  for (uint16_t op = 1519; op <= 1520; ++op) {
    s.op(op).f32(0).f32(0).f32(0).f32(1).i32(0).i32(0).gvar(72);
    traced(op);
  }
  s.op(1521).f32(0).f32(0).f32(0).f32(1).i32(0).gvar(72);           traced(1521);
  s.op(1522).gvar(76);                                              traced(1522);
  s.op(1523).f32(2).f32(3).gvar(80);                                traced(1523);
  s.op(1524).f32(8).f32(2).gvar(84);                                traced(1524);
  s.op(1525).target("fn").i32(0).end();                             traced(1525);
  s.op(1500);
  s.op(host::op::kTrace).i32(9999);  // never reached: the script has ended
  s.label("fn").op(1526).i32(0);
  ASSERT_TRUE(WriteScript("all27.kx", s));
  LoadAddons();
  host::RemoveFile("krix/all27.kx");
  ASSERT_EQ(host::ActiveAddons().size(), 1u);
  host::ClearCalls();
  nativeCalls = 0;
  host::PassReport pass = host::RunPass();
  EXPECT_EQ(pass.deadLinks, 0);
  std::vector<uint32_t> seen;
  for (const host::Call& c : host::CallsOf(Fn::Trace)) seen.push_back(c.a[0]);
  std::vector<uint32_t> expected;
  for (uint32_t op = 1501; op <= 1525; ++op) expected.push_back(op);
  EXPECT_EQ(seen, expected);
  EXPECT_TRUE(host::ActiveAddons().empty()) << "1500 ended the script";
  EXPECT_EQ(nativeCalls, 4);
  EXPECT_EQ(host::Global(40), 77u);
  EXPECT_EQ(host::Global(44), 77u);
  EXPECT_EQ(host::Global(48), 1234u);
  EXPECT_EQ(host::Global(52), 1234u);
  EXPECT_EQ(host::CallsOf(Fn::PoolGetAt).size(), 3u);
  EXPECT_EQ(host::CallsOf(Fn::PoolGetIndex).size(), 3u);
}

// ---- the other start-up states, each in a process of its own ----

class StartupInEachBuild : public scenario::BuildTest {};
TEST_P(StartupInEachBuild, LoadsAndPatchesAtItsOwnAddresses) {
  std::string out;
  EXPECT_EQ(scenario::RunChildInBuild("ChildStartup", "LoadsAndPatchesAtItsOwnAddresses", build(), &out), 0) << out;
}
INSTANTIATE_TEST_SUITE_P(Builds, StartupInEachBuild, scenario::EveryBuild(), scenario::BuildName);

TEST(Startup, PatchesAreWrittenInOrderEachBetweenAProtectionChangeAndItsRestore) {
  std::string out;
  EXPECT_EQ(host::RunChild("ChildPatchOrder.*", &out), 0) << out;
}

TEST(Startup, AnotherExecutableIsRefusedAndLeftUnchanged) {
  std::string out;
  EXPECT_EQ(host::RunChild("ChildOtherExe.*", &out), 0) << out;
}

class ChildStartup : public scenario::BuildTest {};
TEST_P(ChildStartup, LoadsAndPatchesAtItsOwnAddresses) {
  ASSERT_TRUE(host::Prepare(image()));
  const host::GameLayout& L = host::Layout();
  ASSERT_TRUE(host::WriteText("KRIX/KRIX_TEXT/b.fxt", "ONE build one\n"));
  ASSERT_NE(host::LoadKrix(), nullptr);
  host::PatchSite sites[7];
  host::PatchSites(L, sites);
  for (const host::PatchSite& s : sites) {
    EXPECT_EQ(host::BranchOpcode(s.site), s.jump ? 0xE9 : 0xE8) << s.what;
    EXPECT_TRUE(host::InKrix(host::BranchTarget(s.site))) << s.what;
  }
  EXPECT_STREQ(host::ReachTextLookup("ONE"), L"build one");

  kx::Script s;
  s.op(1509).gvar(16).op(1000).op(1400).op(host::op::kWait);
  ASSERT_TRUE(WriteScript("b1.kx", s));
  host::Global(16) = 0xFFFFFFFF;
  LoadAddons();
  host::ClearCalls();
  host::RunPass();
  EXPECT_EQ(host::Global(16), static_cast<uint32_t>(build()));
  // Groups 10 and 14 lie at other addresses in each build.
  std::vector<host::Call> groups = host::CallsOf(Fn::Group);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].a[0], 10u);
  EXPECT_EQ(groups[1].a[0], 14u);

  host::ClearCalls();
  host::ReachPrintSite(3.0f, 4.0f, L"x");
  std::vector<host::Call> prints = host::CallsOf(Fn::PrintString);
  ASSERT_EQ(prints.size(), 2u);
  EXPECT_EQ(prints[1].text, L"KRIX: 1 scripts loaded");
  EXPECT_EQ(host::FontColour(), 0xFF00FFFFu);
}
INSTANTIATE_TEST_SUITE_P(Builds, ChildStartup, scenario::EveryBuild(), scenario::BuildName);

TEST(ChildPatchOrder, PatchesAreWrittenInOrderEachBetweenAProtectionChangeAndItsRestore) {
  ASSERT_TRUE(host::Prepare(host::Image::Build(0)));
  host::PatchSite sites[7];
  host::PatchSites(host::Layout(), sites);
  std::vector<uint8_t> original = host::SnapshotImage();
  host::RecordProtect(true);
  ASSERT_NE(host::LoadKrix(), nullptr);
  host::RecordProtect(false);
  // Every protection change the load made inside the host image, in order.
  std::vector<host::ProtectCall> calls;
  for (const host::ProtectCall& c : host::ProtectCalls())
    if (c.address >= host::kImageFirst && c.address < host::kImageEnd) calls.push_back(c);
  ASSERT_EQ(calls.size(), 14u);
  for (int i = 0; i < 7; ++i) {
    const host::ProtectCall& open = calls[2 * i];
    const host::ProtectCall& restore = calls[2 * i + 1];
    EXPECT_EQ(open.address, sites[i].site) << sites[i].what;
    EXPECT_EQ(open.size, 5u) << sites[i].what;
    EXPECT_EQ(open.newProtect, static_cast<uint32_t>(PAGE_EXECUTE_READWRITE)) << sites[i].what;
    EXPECT_EQ(open.oldProtect, static_cast<uint32_t>(PAGE_EXECUTE_READ)) << sites[i].what;
    EXPECT_EQ(restore.address, sites[i].site) << sites[i].what;
    EXPECT_EQ(restore.size, 5u) << sites[i].what;
    EXPECT_EQ(restore.newProtect, static_cast<uint32_t>(PAGE_EXECUTE_READ)) << sites[i].what;
    // The write falls between the two: the host's bytes before, the patch after.
    const uint8_t* was = original.data() + (sites[i].site - host::kImageFirst);
    const auto* now = reinterpret_cast<const uint8_t*>(sites[i].site);
    EXPECT_TRUE(std::equal(was, was + 5, open.bytes)) << sites[i].what;
    EXPECT_TRUE(std::equal(now, now + 5, restore.bytes)) << sites[i].what;
    EXPECT_FALSE(std::equal(was, was + 5, now)) << sites[i].what;
  }
  // The code pages are back to what they were.
  for (const host::PatchSite& s : sites) {
    MEMORY_BASIC_INFORMATION m{};
    VirtualQuery(reinterpret_cast<void*>(s.site), &m, sizeof m);
    EXPECT_EQ(m.Protect, static_cast<DWORD>(PAGE_EXECUTE_READ)) << s.what;
  }
}

TEST(ChildOtherExe, IsRefusedAndLeftUnchanged) {
  ASSERT_TRUE(host::Prepare(host::Image::OtherExe()));
  ASSERT_TRUE(host::WriteText("KRIX/KRIX_TEXT/c.fxt", "KEY text\n"));
  std::vector<uint8_t> before = host::SnapshotImage();
  host::RecordProtect(true);
  EXPECT_EQ(host::LoadKrix(), nullptr);
  host::RecordProtect(false);
  std::vector<uint8_t> after = host::SnapshotImage();
  EXPECT_EQ(host::FirstDifference(before, after), 0u);
  for (const host::ProtectCall& c : host::ProtectCalls())
    EXPECT_FALSE(c.address >= host::kImageFirst && c.address < host::kImageEnd)
        << "protection changed at 0x" << std::hex << c.address;
  // The host's own routines still answer everywhere.
  StartHostCounter();
  host::RunPass();
  EXPECT_EQ(host::Global(0), 5u);
  host::ReachReloadSite(2);
  EXPECT_EQ(host::CallsOf(Fn::ReloadTrigger).size(), 1u);
  EXPECT_STREQ(host::ReachTextLookup("KEY"), L"");
  EXPECT_EQ(host::CallsOf(Fn::HostTextLookup).size(), 1u);
}

}  // namespace
