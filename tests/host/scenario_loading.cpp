// Loading the add-on folder at the host's reload calls: which files become running
// scripts, what they are named, and what a start command does with files that
// cannot be loaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host_sim.h"
#include "kx_builder.h"
#include "krix_version.h"

namespace {

using host::Fn;

// A script that traces `value` once per visit and waits.
std::vector<uint8_t> Tracer(uint32_t value) {
  kx::Script s;
  s.op(host::op::kNop).label("top").op(host::op::kTrace).i32(static_cast<int32_t>(value)).op(host::op::kWait)
      .op(host::op::kJump).target("top");
  return s.bytes();
}

TEST(Harness, LiveRecordCheckTellsFreedBlocksFromLiveOnes) {
  ASSERT_TRUE(host::StartGame());
  void* block = std::malloc(160);
  void* small = std::malloc(16);
  EXPECT_TRUE(host::IsLiveRecord(block));
  EXPECT_FALSE(host::IsLiveRecord(small));  // too small for a record
  EXPECT_TRUE(host::IsLiveRecord(host::HostSlot(3)));
  EXPECT_FALSE(host::IsLiveRecord(reinterpret_cast<uint8_t*>(host::HostSlot(3)) + 4));
  std::free(block);
  std::free(small);
  EXPECT_FALSE(host::IsLiveRecord(block));
}

struct NameCase {
  const char* file;
  const char* record;
};

TEST(Loading, RecordNamesAreTheFirstSevenCharactersOfTheFileName) {
  ASSERT_TRUE(host::StartGame());
  const NameCase cases[] = {
      {"abcdefghij.kx", "abcdefg"},
      {"a.kx", "a.kx"},
      {"seven.kx", "seven.k"},
      {"MiXeD.kx", "MiXeD.k"},
  };
  for (const NameCase& c : cases) ASSERT_TRUE(host::WriteFile(std::string("krix/") + c.file, Tracer(1)));
  host::ReachReloadSite(0);
  std::vector<std::string> expected;
  for (const NameCase& c : cases) expected.push_back(c.record);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(host::ActiveAddonNames(), expected);
  for (host::AddonRecord* r : host::ActiveAddons()) {
    EXPECT_EQ(r->name[7], 0) << "byte 7 of the name field";
    EXPECT_EQ(r->loadStatus, 0u);
    EXPECT_EQ(r->isAddon, 1);
    EXPECT_EQ(r->ip, r->baseOffset) << "starts at the file's first byte";
    EXPECT_EQ(r->host131, 1);
  }
}

TEST(Loading, EmptyFilesDirectoriesAndOtherExtensionsAreNotStarted) {
  ASSERT_TRUE(host::StartGame());
  ASSERT_TRUE(host::WriteFile("krix/good.kx", Tracer(7)));
  ASSERT_TRUE(host::WriteFile("krix/empty.kx", {}));
  ASSERT_TRUE(host::MakeDir("krix/x.kx"));
  ASSERT_TRUE(host::WriteFile("krix/x.kx/inner.kx", Tracer(8)));
  ASSERT_TRUE(host::WriteFile("krix/notes.txt", Tracer(9)));
  ASSERT_TRUE(host::WriteFile("top.kx", Tracer(10)));  // outside the folder
  host::ReachReloadSite(1);
  EXPECT_EQ(host::ActiveAddonNames(), std::vector<std::string>{"good.kx"});
  EXPECT_EQ(host::StatusLabel(), L"KRIX: 1 scripts loaded");
  host::ClearCalls();
  host::PassReport pass = host::RunPass();
  EXPECT_EQ(pass.deadLinks, 0);
  std::vector<host::Call> traces = host::CallsOf(Fn::Trace);
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0].a[0], 7u);
}

// A found file that cannot be opened (here: held open without sharing) is skipped,
// and the others load as usual.
TEST(Loading, AFileThatCannotBeOpenedIsSkipped) {
  ASSERT_TRUE(host::StartGame());
  ASSERT_TRUE(host::WriteFile("krix/locked.kx", Tracer(1)));
  ASSERT_TRUE(host::WriteFile("krix/open.kx", Tracer(2)));
  HANDLE held = CreateFileA("krix\\locked.kx", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  FILE* probe = std::fopen("krix\\locked.kx", "rb");
  if (probe) {
    std::fclose(probe);
    CloseHandle(held);
    GTEST_SKIP() << "this system lets a file held without sharing be opened again";
  }
  host::ReachReloadSite(0);
  CloseHandle(held);
  EXPECT_EQ(host::ActiveAddonNames(), std::vector<std::string>{"open.kx"});
  EXPECT_EQ(host::StatusLabel(), L"KRIX: 1 scripts loaded");
  host::ReachReloadSite(0);  // no longer held: both load
  EXPECT_EQ(host::ActiveAddonNames(), (std::vector<std::string>{"locked.", "open.kx"}));
}

TEST(Loading, NoFolderMeansNoScriptsAndTheVersionLabel) {
  ASSERT_TRUE(host::StartGame());
  host::ReachReloadSite(0);  // frees whatever ran
  ASSERT_TRUE(host::RemoveFile("krix") || RemoveDirectoryA("krix"));
  host::ReachReloadSite(2);
  EXPECT_TRUE(host::ActiveAddons().empty());
  EXPECT_EQ(host::StatusLabel(), L"KRIX v" KRIX_VERSION);
  host::ClearAddonFolder();
}

// The start command meets the load failures a folder search cannot produce: a
// missing file, an empty one. Neither starts, and the caller goes on after its
// argument list.
TEST(Loading, StartCommandSkipsFilesThatCannotBeLoaded) {
  ASSERT_TRUE(host::StartGame());
  ASSERT_TRUE(host::WriteFile("krix/empty.kx", {}));
  kx::Script child;
  child.op(host::op::kTrace).lvar(0).op(host::op::kTrace).lvar(1).op(1500);
  ASSERT_TRUE(host::WriteFile("krix/child.kx", child.bytes()));
  kx::Script starter;
  starter.op(1502).name("missing").i32(1).i32(2).end()
      .op(1502).name("empty.kx").i32(3).end()
      .op(1502).name("nosuch").end()
      .op(1502).name("child.kx").i32(40).f32(1.5f).end()
      .op(host::op::kTrace).i32(99)
      .op(1500);
  ASSERT_TRUE(host::WriteFile("krix/starter.kx", starter.bytes()));
  host::ReachReloadSite(0);
  host::RemoveFile("krix/starter.kx");
  ASSERT_EQ(host::ActiveAddons().size(), 2u);  // child.kx and starter.kx from the folder
  host::ClearCalls();
  host::PassReport pass = host::RunPass(host::NextOrder::AfterProcessing);
  EXPECT_EQ(pass.deadLinks, 0);
  // Traces: the folder's child (0, 0), the starter's 99, and the started child,
  // which stands at the front and is not reached in this pass.
  std::vector<uint32_t> values;
  for (const host::Call& c : host::CallsOf(Fn::Trace)) values.push_back(c.a[0]);
  EXPECT_NE(std::find(values.begin(), values.end(), 99u), values.end()) << "the starter went on after the failed starts";
  host::RemoveFile("krix/child.kx");
  std::vector<host::AddonRecord*> left = host::ActiveAddons();
  ASSERT_EQ(left.size(), 1u) << "only the started child is new";
  EXPECT_EQ(left[0]->locals[0], 40u);
  EXPECT_EQ(left[0]->locals[1], 0x3FC00000u);
  EXPECT_EQ(left[0]->locals[2], 0u);
  host::ClearCalls();
  host::RunPass();
  values.clear();
  for (const host::Call& c : host::CallsOf(Fn::Trace)) values.push_back(c.a[0]);
  EXPECT_EQ(values, (std::vector<uint32_t>{40, 0x3FC00000u}));
  EXPECT_TRUE(host::ActiveAddons().empty());
}

// A found name must fit "krix\" + name + NUL in 260 bytes whole; a longer one is
// skipped rather than cut (which would open another file) or written past the
// buffer.
TEST(Loading, AFileNameTooLongForThePathBufferIsSkipped) {
  ASSERT_TRUE(host::StartGame());
  std::string fits = std::string(251, 'f') + ".kx";    // 5 + 254 + NUL = 260
  std::string tooLong = std::string(252, 'l') + ".kx"; // 5 + 255 + NUL = 261
  // Relative to the folder, so the whole path stays as short as the host's.
  ASSERT_TRUE(host::WriteFile("krix/short.kx", Tracer(1)));
  bool madeFits = host::WriteFile("krix/" + fits, Tracer(2));
  bool madeLong = host::WriteFile("krix/" + tooLong, Tracer(3));
  if (!madeLong) GTEST_SKIP() << "this file system refuses a 255-character name";
  // What a cut path would open instead: the long name less its last character.
  ASSERT_TRUE(host::WriteFile("krix/" + tooLong.substr(0, tooLong.size() - 1), Tracer(4)));
  WIN32_FIND_DATAA f;
  HANDLE h = FindFirstFileA(("krix\\" + tooLong).c_str(), &f);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FindClose(h);
  EXPECT_EQ(std::string(f.cFileName), tooLong);
  host::ReachReloadSite(0);
  std::vector<std::string> names = host::ActiveAddonNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "lllllll"), 0) << "the long name was started";
  EXPECT_EQ(std::count(names.begin(), names.end(), "short.k"), 1);
  // The longest name that fits is loaded (5 + 254 characters and the NUL).
  if (madeFits) {
    EXPECT_EQ(std::count(names.begin(), names.end(), "fffffff"), 1);
  }
  EXPECT_EQ(host::RunPass().deadLinks, 0);
}

}  // namespace
