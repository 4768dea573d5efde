// One script cannot take all of the game's memory: at most 10,000 add-on scripts run
// at once. A script that starts a copy of itself on every pass stops growing there, a
// folder of more files loads the first 10,000, and the debug channel says so once;
// every other file that is skipped is said with its reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debug_capture.h"
#include "host_sim.h"
#include "kx_builder.h"

namespace {

namespace op = host::op;
constexpr uint16_t kStart = 1502;
constexpr int kLimit = 10000;
const char kLimitLine[] = "file skipped: as many add-on scripts are running as there can be";

std::vector<uint8_t> Bytes(const kx::Script& s) {
  EXPECT_TRUE(s.ok()) << s.error();
  return s.bytes();
}

std::vector<uint8_t> Waiter() {
  kx::Script s;
  s.op(op::kNop).label("top").op(op::kWait).op(op::kJump).target("top");
  return Bytes(s);
}

TEST(AddonLimit, AScriptThatCopiesItselfEveryPassStopsAtTheLimit) {
  ASSERT_TRUE(host::StartGame());
  host::SetRecordGroupCalls(false);
  debug_capture::Start();
  const int linesBefore = debug_capture::Count(kLimitLine);
  constexpr uint16_t kStarted = 0x400;
  host::Global(kStarted) = 0;
  kx::Script grow;
  grow.op(op::kNop).label("top").op(kStart).name("grow.kx").i32(7).end();
  grow.op(op::kAdd).gvar(kStarted).i32(1).gvar(kStarted).op(op::kWait).op(op::kJump).target("top");
  ASSERT_TRUE(host::WriteFile("krix/grow.kx", Bytes(grow)));
  host::ReachReloadSite(0);
  ASSERT_EQ(host::ActiveAddons().size(), 1u);

  // 2, 4, 8, ... copies: 16 passes would make 65,536.
  host::PassReport r = host::RunPasses(16);

  EXPECT_EQ(r.deadLinks, 0);
  EXPECT_EQ(host::ActiveAddons().size(), static_cast<size_t>(kLimit));
  EXPECT_EQ(host::StatusLabel(), L"KRIX: 10000 scripts loaded");
  EXPECT_EQ(debug_capture::Count(kLimitLine) - linesBefore, 1) << "said once, not once per start";
  EXPECT_EQ(debug_capture::Count("KRIX: krix\\grow.kx: " + std::string(kLimitLine)), 1);
  // Every visit went on past its start, started or not.
  EXPECT_EQ(host::Global(kStarted), static_cast<uint32_t>(r.visits));
  EXPECT_EQ(host::CheckActiveList(), "");

  host::RemoveFile("krix/grow.kx");
  host::ReachReloadSite(0);
  EXPECT_TRUE(host::ActiveAddons().empty());
}

TEST(AddonLimit, AFolderOfMoreFilesLoadsTheFirstOnesUpToTheLimit) {
  ASSERT_TRUE(host::StartGame());
  host::SetRecordGroupCalls(false);
  debug_capture::Start();
  const int linesBefore = debug_capture::Count(kLimitLine);
  const std::vector<uint8_t> waiter = Waiter();
  for (int i = 0; i < kLimit + 5; ++i) ASSERT_TRUE(host::WriteFile("krix/w" + std::to_string(i) + ".kx", waiter));

  host::ReachReloadSite(0);
  EXPECT_EQ(host::ActiveAddons().size(), static_cast<size_t>(kLimit));
  EXPECT_EQ(debug_capture::Count(kLimitLine) - linesBefore, 1);
  // A reload starts afresh: the same folder loads the same number again.
  host::ReachReloadSite(1);
  EXPECT_EQ(host::ActiveAddons().size(), static_cast<size_t>(kLimit));
  EXPECT_EQ(host::CheckActiveList(), "");
  EXPECT_EQ(host::RunPass().deadLinks, 0);

  host::ClearAddonFolder();
  host::ReachReloadSite(0);
  EXPECT_TRUE(host::ActiveAddons().empty());
}

TEST(SkippedFiles, EachIsSaidWithItsReason) {
  ASSERT_TRUE(host::StartGame());
  debug_capture::Start();
  ASSERT_TRUE(host::WriteFile("krix/empty.kx", {}));
  ASSERT_TRUE(host::MakeDir("krix/folder.kx"));
  kx::Script starter;
  starter.op(op::kNop).label("top").op(kStart).name("nofile").i32(1).end().op(kStart).name("empty").end();
  starter.op(op::kWait).op(op::kJump).target("top");
  ASSERT_TRUE(host::WriteFile("krix/starter.kx", Bytes(starter)));
  ASSERT_TRUE(host::WriteFile("krix/empty", {}));

  host::ReachReloadSite(0);
  host::RunPasses(2);

  EXPECT_EQ(host::ActiveAddonNames(), std::vector<std::string>{"starter"});
  EXPECT_EQ(debug_capture::Count("KRIX: krix\\empty.kx: file skipped: it is empty"), 1) << debug_capture::All();
  EXPECT_EQ(debug_capture::Count("KRIX: krix\\empty: file skipped: it is empty"), 1) << debug_capture::All();
  EXPECT_EQ(debug_capture::Count("KRIX: krix\\nofile: file skipped: it cannot be opened"), 1) << debug_capture::All();
  EXPECT_EQ(debug_capture::Count("folder.kx"), 0) << "a folder is no file to skip";
  host::ClearAddonFolder();
  host::ReachReloadSite(0);
}

}  // namespace
