// Ending, starting and finding script records (opcodes 1500, 1501, 1502, 1516, 1517),
// and ending records while a host loop walks ActiveList.
//
// The test owns every piece of host memory the library touches: script memory,
// ParamArray, the ActiveList head and HostScriptArray. Add-on files are written into
// a "krix" folder under a private working directory. Every allocation of the process
// goes through the heap tracker, so a test can tell a released block from a live one
// and count what a record still holds.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/addon_list.h"
#include "engine/code_buffer.h"
#include "engine/interpreter.h"
#include "engine/loader.h"
#include "engine/retirement.h"
#include "engine/code_pool.h"
#include "heap_tracker.h"
#include "test_support.h"

namespace {

using krix::AddonScript;
using krix::HostScriptRecord;
using krix_test::Size;

// Host opcodes (group 0) as the fake host runs them; 0 does nothing.
constexpr uint16_t kNop = 0, kWait = krix_test::kFakeWait, kAdd = krix_test::kFakeAdd, kJump = 2;
constexpr uint16_t kEndThis = 1500, kEndNamed = 1501, kStart = 1502, kThisRecord = 1516,
                   kRecordNamed = 1517, kCall = 1525;

// ---- host memory owned by the test ----
constexpr int kSpaceSize = 0x20000;
constexpr int32_t kHostCodeBase = 0x10000;
constexpr int32_t kHostCodeStride = 0x100;
alignas(16) uint8_t space[kSpaceSize];
uint32_t params[krix::kParamCapacity];
HostScriptRecord* activeHead = nullptr;
alignas(16) uint8_t hostArray[krix::kHostScriptSlots * krix::kHostRecordSize];

constexpr uint16_t G(int i) { return static_cast<uint16_t>(0x100 + 4 * i); }
uint32_t& Global(uint16_t off) { return *reinterpret_cast<uint32_t*>(space + off); }

// A private working directory with an empty "krix" folder, for the whole program.
class WorkDir : public ::testing::Environment {
 public:
  void SetUp() override {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    GetCurrentDirectoryA(sizeof old_, old_);
    std::snprintf(dir_, sizeof dir_, "%skrix_life_%lu", temp, GetCurrentProcessId());
    CreateDirectoryA(dir_, nullptr);
    SetCurrentDirectoryA(dir_);
    CreateDirectoryA("krix", nullptr);
  }
  void TearDown() override {
    RemoveDirectoryA("krix");
    SetCurrentDirectoryA(old_);
    RemoveDirectoryA(dir_);
  }

 private:
  char old_[MAX_PATH] = {};
  char dir_[MAX_PATH] = {};
};
[[maybe_unused]] ::testing::Environment* const workDir = ::testing::AddGlobalTestEnvironment(new WorkDir);

class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(space, 0, sizeof space);
    std::memset(params, 0, sizeof params);
    std::memset(hostArray, 0, sizeof hostArray);
    activeHead = nullptr;
    krix::ScriptSpace = space;
    krix::ParamArray = params;
    krix::ActiveListHead = &activeHead;
    krix::HostScriptArray = hostArray;
    krix::ResetAddonList();
    krix_test::InstallFakeHost();
    track::badFrees = 0;
    track::failSize = 0;
  }

  void TearDown() override {
    krix::FreeAllAddons();
    krix::ReleaseRetiredAddons();
    krix::ReleaseKeptCode();
    for (const std::string& f : files_) DeleteFileA(f.c_str());
    track::quarantine = false;
    track::failSize = 0;
    EXPECT_EQ(track::badFrees, 0) << "a block was released twice";
  }

  void WriteFile(const char* name, const std::vector<uint8_t>& bytes) {
    std::string path = std::string("krix\\") + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    files_.push_back(path);
  }

  // Writes the file and starts it the way a reload does.
  AddonScript* Addon(const char* name, const kx::Script& code) {
    WriteFile(name, code.bytes());
    return krix::StartAddonFile((std::string("krix\\") + name).c_str());
  }

  // A host record in HostScriptArray slot `slot`, its code in script memory, linked at
  // the front of ActiveList.
  HostScriptRecord* Host(int slot, const char* name, const kx::Script& code, bool link = true) {
    auto* r = reinterpret_cast<HostScriptRecord*>(hostArray + krix::kHostRecordSize * slot);
    krix::InitScriptRecord(r);
    std::memset(r->name, 0, sizeof r->name);
    std::memcpy(r->name, name, std::min<size_t>(std::strlen(name), 8));
    int32_t at = HostCodeAt(slot);
    const std::vector<uint8_t> bytes = code.bytes();
    std::memcpy(space + at, bytes.data(), bytes.size());
    r->ip = at;
    if (link) {
      krix::LinkActive(r);
      r->isActive = 1;
    }
    return r;
  }
  static int32_t HostCodeAt(int slot) { return kHostCodeBase + kHostCodeStride * slot; }

  static int32_t Offset(const AddonScript* r) { return r->ip - r->baseOffset; }

  std::vector<AddonScript*> AddonOrder() {
    std::vector<AddonScript*> out;
    for (AddonScript* r = krix::AddonList; r; r = r->nextAddon) out.push_back(r);
    return out;
  }
  // Walks ActiveList from its head, checking every back link on the way.
  std::vector<HostScriptRecord*> ActiveOrder() {
    std::vector<HostScriptRecord*> out;
    HostScriptRecord* prev = nullptr;
    for (HostScriptRecord* r = activeHead; r && out.size() < 64; r = r->next) {
      EXPECT_EQ(r->prev, prev) << "broken back link at position " << out.size();
      out.push_back(r);
      prev = r;
    }
    return out;
  }

  std::vector<std::string> files_;
};

// ---- 1501: end a script by name ----

struct NameCase {
  const char* recordFile;  // the running add-on, named after its file
  const char* field;       // the name field of 1501
  bool ends;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.recordFile << " / " << c.field; }

class EndByName : public Lifecycle, public ::testing::WithParamInterface<NameCase> {};

// Only ASCII letters fold: '@' and '`' or '[' and '{' differ by the same bit as a
// letter's two cases and must still differ.
TEST_P(EndByName, MatchesNamesWithoutRegardToLetterCase) {
  const NameCase& c = GetParam();
  AddonScript* target = Addon(c.recordFile, kx::Script().op(kNop).op(kWait));
  ASSERT_NE(target, nullptr);
  HostScriptRecord* host = Host(0, "main", kx::Script().op(kEndNamed).name(c.field).op(kWait));
  host->condResult = 1;

  EXPECT_EQ(krix::ProcessCommand(host), 0u);

  EXPECT_EQ(host->ip, HostCodeAt(0) + 10);
  EXPECT_EQ(host->condResult, 1);
  if (c.ends) {
    EXPECT_EQ(krix::AddonList, nullptr);
    EXPECT_EQ(krix::AddonCount, 0);
    EXPECT_EQ(ActiveOrder(), std::vector<HostScriptRecord*>{host});
  } else {
    EXPECT_EQ(AddonOrder(), std::vector<AddonScript*>{target});
    EXPECT_EQ(krix::AddonCount, 1);
    EXPECT_EQ(ActiveOrder(), (std::vector<HostScriptRecord*>{host, target}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, EndByName,
    ::testing::Values(NameCase{"test.kx", "TEST.KX", true}, NameCase{"test.kx", "test.kx", true},
                      NameCase{"MiX.kx", "mIx.KX", true}, NameCase{"test.kx", "test.k", false},
                      NameCase{"test.kx", "test.kxx", false}, NameCase{"abcdefghij.kx", "abcdefgh", false},
                      NameCase{"abcdefghij.kx", "abcdefg", true}, NameCase{"a@b.kx", "a`b.kx", false},
                      NameCase{"a[b.kx", "a{b.kx", false}, NameCase{"test.kx", "other.kx", false}));

TEST_F(Lifecycle, EndingTheExecutingScriptByNameStopsItAndShortensTheList) {
  AddonScript* other = Addon("other.kx", kx::Script().op(kWait));
  AddonScript* self = Addon("self.kx", kx::Script().op(kEndNamed).name("SELF.KX").op(kWait));
  ASSERT_EQ(AddonOrder(), (std::vector<AddonScript*>{self, other}));

  EXPECT_EQ(krix::ProcessCommand(self), 1u);

  EXPECT_EQ(AddonOrder(), std::vector<AddonScript*>{other});
  EXPECT_EQ(krix::AddonCount, 1);
  EXPECT_EQ(ActiveOrder(), std::vector<HostScriptRecord*>{other});
}

TEST_F(Lifecycle, TwoInstancesOfOneFileEndNewestFirst) {
  WriteFile("twin.kx", kx::Script().op(kWait).bytes());
  HostScriptRecord* host =
      Host(0, "main",
           kx::Script()
               .op(kStart).name("twin.kx").i32(1).end()
               .op(kStart).name("twin.kx").i32(2).end()
               .op(kEndNamed).name("twin.kx")
               .op(kEndNamed).name("twin.kx"));
  krix::ProcessCommand(host);
  krix::ProcessCommand(host);
  ASSERT_EQ(krix::AddonCount, 2);
  ASSERT_EQ(krix::AddonList->locals[0], 2u);

  EXPECT_EQ(krix::ProcessCommand(host), 0u);
  ASSERT_EQ(krix::AddonCount, 1);
  EXPECT_EQ(krix::AddonList->locals[0], 1u) << "the instance started first must remain";

  EXPECT_EQ(krix::ProcessCommand(host), 0u);
  EXPECT_EQ(krix::AddonCount, 0);
  EXPECT_EQ(krix::AddonList, nullptr);
  EXPECT_EQ(ActiveOrder(), std::vector<HostScriptRecord*>{host});
}

// ---- 1500: end this script ----

TEST_F(Lifecycle, EndingThisScriptUnlinksItFromBothListsAndStopsTheHost) {
  AddonScript* last = Addon("last.kx", kx::Script().op(kWait));
  AddonScript* mid = Addon("mid.kx", kx::Script().op(kEndThis).op(kWait));
  AddonScript* first = Addon("first.kx", kx::Script().op(kWait));
  ASSERT_EQ(ActiveOrder(), (std::vector<HostScriptRecord*>{first, mid, last}));

  EXPECT_EQ(krix::ProcessCommand(mid), 1u);

  EXPECT_EQ(AddonOrder(), (std::vector<AddonScript*>{first, last}));
  EXPECT_EQ(last->prevAddon, first);
  EXPECT_EQ(krix::AddonCount, 2);
  EXPECT_EQ(ActiveOrder(), (std::vector<HostScriptRecord*>{first, last}));
}

TEST_F(Lifecycle, EndingThisScriptFromAHostScriptChangesNothing) {
  AddonScript* addon = Addon("a.kx", kx::Script().op(kWait));
  HostScriptRecord* host = Host(5, "main", kx::Script().op(kEndThis).op(kWait));
  uint8_t* neighbour = hostArray + krix::kHostRecordSize * 6;
  std::memset(neighbour, 0x5A, krix::kHostRecordSize);
  std::vector<uint8_t> before(hostArray, hostArray + sizeof hostArray);

  EXPECT_EQ(krix::ProcessCommand(host), 0u);

  EXPECT_EQ(host->ip, HostCodeAt(5) + 2);
  host->ip = HostCodeAt(5);
  EXPECT_EQ(std::vector<uint8_t>(hostArray, hostArray + sizeof hostArray), before)
      << "no byte of any host record may change";
  EXPECT_EQ(AddonOrder(), std::vector<AddonScript*>{addon});
  EXPECT_EQ(krix::AddonCount, 1);
  EXPECT_EQ(ActiveOrder(), (std::vector<HostScriptRecord*>{host, addon}));
}

// ---- 1502: start an add-on script ----

TEST_F(Lifecycle, StartOpensTheNameFieldAsTheWholeFileName) {
  WriteFile("abcdefgh", {0x00, 0x00, 0x01, 0x00});
  WriteFile("abcdefgh.kx", {0x01, 0x00});
  HostScriptRecord* host = Host(0, "main", kx::Script().op(kStart).name("abcdefgh").end().op(kWait));

  EXPECT_EQ(krix::ProcessCommand(host), 0u);

  ASSERT_EQ(krix::AddonCount, 1);
  AddonScript* started = krix::AddonList;
  EXPECT_STREQ(started->name, "abcdefg");
  EXPECT_EQ(std::vector<uint8_t>(started->codeBuffer, started->codeBuffer + 4),
            (std::vector<uint8_t>{0x00, 0x00, 0x01, 0x00}))
      << "no extension may be added to the name field";
}

TEST_F(Lifecycle, StartHandsArgumentsToTheNewRecordsLocalsInOrder) {
  WriteFile("test.kx", kx::Script().op(kNop).op(kWait).bytes());
  Global(G(0)) = 7;
  AddonScript* caller = Addon("caller.kx", kx::Script()
                                               .op(kStart).name("test.kx").i32(5).f32(1.5f).gvar(G(0)).end()
                                               .op(kThisRecord).lvar(4));
  caller->condResult = 1;

  EXPECT_EQ(krix::ProcessCommand(caller), 0u);

  ASSERT_EQ(krix::AddonCount, 2);
  AddonScript* started = krix::AddonList;
  ASSERT_NE(started, caller);
  EXPECT_STREQ(started->name, "test.kx");
  EXPECT_EQ(activeHead, started);
  EXPECT_EQ(started->isActive, 1);
  EXPECT_EQ(started->ip, started->baseOffset) << "a started script begins at its first byte";
  std::vector<uint32_t> expected(krix::kLocalSlots, 0);
  expected[0] = 5;
  expected[1] = 0x3FC00000u;
  expected[2] = 7;
  EXPECT_EQ(std::vector<uint32_t>(started->locals, started->locals + krix::kLocalSlots), expected);
  EXPECT_EQ(caller->condResult, 1);
  EXPECT_EQ(Offset(caller), 2 + 8 + 5 + 5 + 3 + 1);
}

TEST_F(Lifecycle, StartWithEighteenArgumentsFillsLocalsAndExtraSlots) {
  WriteFile("test.kx", kx::Script().op(kWait).bytes());
  kx::Script code;
  code.op(kStart).name("test.kx");
  for (int i = 0; i < 18; ++i) code.i32(100 + i);
  AddonScript* caller = Addon("caller.kx", code.end().op(kWait));

  krix::ProcessCommand(caller);

  ASSERT_EQ(krix::AddonCount, 2);
  AddonScript* started = krix::AddonList;
  for (int i = 0; i < 16; ++i) EXPECT_EQ(started->locals[i], 100u + i) << "local " << i;
  EXPECT_EQ(started->extraSlots[0], 116u);
  EXPECT_EQ(started->extraSlots[1], 117u);
  EXPECT_EQ(Offset(caller), 2 + 8 + 18 * 5 + 1);
}

// Values past the 18th are read in every operand form (so the caller stays on its
// command boundaries) and land nowhere: the 40 bytes after extraSlots keep what a
// fresh, loaded record holds.
TEST_F(Lifecycle, StartWithMoreThanEighteenArgumentsWritesNothingPastExtraSlots) {
  WriteFile("test.kx", kx::Script().op(kWait).bytes());
  Global(G(1)) = 0x5A5A5A5A;
  kx::Script code;
  code.op(kStart).name("test.kx");
  for (int i = 0; i < 18; ++i) code.i32(1);
  code.i32(0x5A5A5A5A).gvar(G(1)).i8(0x5A).lvar(0).f32(-1.0f).i32(0x5A5A5A5A).end();
  const int32_t next = Size(code);
  code.op(kThisRecord).lvar(3).op(kWait);
  AddonScript* caller = Addon("caller.kx", code);
  caller->locals[0] = 0x5A5A5A5A;

  EXPECT_EQ(krix::ProcessCommand(caller), 0u);
  ASSERT_EQ(Offset(caller), next);
  EXPECT_EQ(krix::ProcessCommand(caller), 0u);
  EXPECT_EQ(caller->locals[3], reinterpret_cast<uintptr_t>(caller)) << "the next command runs normally";

  ASSERT_EQ(krix::AddonCount, 2);
  AddonScript* s = krix::AddonList;
  EXPECT_EQ(std::vector<uint32_t>(s->locals, s->locals + krix::kLocalSlots), std::vector<uint32_t>(krix::kLocalSlots, 1));
  EXPECT_EQ(s->isActive, 1);
  EXPECT_EQ(s->condResult, 0);
  EXPECT_EQ(s->host122[0], 0);
  EXPECT_EQ(s->host122[1], 0);
  EXPECT_EQ(s->host124, 0u);
  EXPECT_EQ(s->logicState, 0);
  EXPECT_EQ(s->notFlag, 0);
  EXPECT_EQ(s->host131, 1);
  EXPECT_EQ(s->host132, 0);
  EXPECT_EQ(s->host133, 0);
  EXPECT_EQ(s->host134[0], 0xCD) << "never written: still as allocated";
  EXPECT_EQ(s->host134[1], 0xCD);
  EXPECT_EQ(s->loadStatus, 0u);
  ASSERT_TRUE(track::IsLive(krix::CodeBlockOf(s->codeBuffer)));
  EXPECT_EQ(s->codeBuffer[0], kWait);
  EXPECT_EQ(s->baseOffset, static_cast<int32_t>(reinterpret_cast<uintptr_t>(s->codeBuffer) -
                                                reinterpret_cast<uintptr_t>(space)));
  EXPECT_EQ(s->callFrames, nullptr);
  EXPECT_EQ(s->nextAddon, caller);
  EXPECT_EQ(s->prevAddon, nullptr);
  EXPECT_EQ(s->next, caller);
  EXPECT_EQ(s->prev, nullptr);
}

// A start that fails leaves the lists as they were, releases what it allocated and
// steps over the argument list so that the caller goes on with its next command.
struct FailedStart {
  const char* what;
  bool writeFile;
  bool emptyFile;
  size_t failAllocation;  // 0: none
  bool atLimit = false;   // as many add-ons run as there can be
};

void PrintTo(const FailedStart& c, std::ostream* os) { *os << c.what; }

class StartFailure : public Lifecycle, public ::testing::WithParamInterface<FailedStart> {};

TEST_P(StartFailure, LeavesTheListsAndSkipsTheArguments) {
  const FailedStart& c = GetParam();
  if (c.writeFile) WriteFile("gone.kx", c.emptyFile ? std::vector<uint8_t>{} : kx::Script().op(kWait).bytes());
  AddonScript* other = Addon("other.kx", kx::Script().op(kWait));
  Global(G(0)) = 3;
  kx::Script code;
  code.op(kStart).name("gone.kx").i32(1).gvar(G(0)).i8(9).lvar(2).end();
  const int32_t next = Size(code);
  HostScriptRecord* host = Host(0, "main", code.op(kWait));
  const int blocks = track::liveBlocks;

  track::failSize = c.failAllocation;
  const int32_t count = krix::AddonCount;
  if (c.atLimit) krix::AddonCount = krix::kAddonRecordLimit;
  EXPECT_EQ(krix::ProcessCommand(host), 0u);
  krix::AddonCount = count;
  track::failSize = 0;

  EXPECT_EQ(track::liveBlocks, blocks) << "the record and its buffer must be released";
  EXPECT_EQ(host->ip, HostCodeAt(0) + next);
  EXPECT_EQ(AddonOrder(), std::vector<AddonScript*>{other});
  EXPECT_EQ(krix::AddonCount, 1);
  EXPECT_EQ(ActiveOrder(), (std::vector<HostScriptRecord*>{host, other}));
}

INSTANTIATE_TEST_SUITE_P(Failures, StartFailure,
                         ::testing::Values(FailedStart{"missing", false, false, 0},
                                           FailedStart{"empty", true, true, 0},
                                           FailedStart{"no record", true, false, sizeof(AddonScript)},
                                           FailedStart{"no buffer", true, false, krix::CodeBlockBytes(2)},
                                           FailedStart{"at the limit", true, false, 0, true}),
                         [](const auto& info) {
                           std::string s = info.param.what;
                           for (char& ch : s) if (ch == ' ') ch = '_';
                           return s;
                         });

// The limit counts running add-ons: the last one below it starts, the next does not.
TEST_F(Lifecycle, StartsUpToTheLimitOfRunningAddons) {
  WriteFile("test.kx", kx::Script().op(kWait).bytes());
  HostScriptRecord* host = Host(0, "main", kx::Script().op(kStart).name("test.kx").i32(1).end()
                                          .op(kStart).name("test.kx").i32(2).end().op(kWait));
  krix::AddonCount = krix::kAddonRecordLimit - 1;

  krix::ProcessCommand(host);
  EXPECT_EQ(krix::AddonCount, krix::kAddonRecordLimit);
  ASSERT_NE(krix::AddonList, nullptr);
  EXPECT_EQ(krix::AddonList->locals[0], 1u);
  AddonScript* started = krix::AddonList;
  krix::ProcessCommand(host);
  EXPECT_EQ(krix::AddonCount, krix::kAddonRecordLimit);
  EXPECT_EQ(krix::AddonList, started) << "nothing started past the limit";
  EXPECT_EQ(host->ip, HostCodeAt(0) + 2 * (2 + 8 + 5 + 1));

  krix::AddonCount = 1;  // the one record really in the list
}

TEST_F(Lifecycle, StartWithAnEmptyArgumentListConsumesNineBytes) {
  WriteFile("test.kx", kx::Script().op(kWait).bytes());
  HostScriptRecord* host = Host(0, "main", kx::Script().op(kStart).name("test.kx").end().op(kWait));

  krix::ProcessCommand(host);

  EXPECT_EQ(host->ip, HostCodeAt(0) + 2 + 9);
  ASSERT_EQ(krix::AddonCount, 1);
  EXPECT_EQ(std::vector<uint32_t>(krix::AddonList->locals, krix::AddonList->locals + krix::kLocalSlots),
            std::vector<uint32_t>(krix::kLocalSlots, 0));
}

// ---- 1516, 1517: record addresses ----

TEST_F(Lifecycle, ThisRecordStoresTheExecutingRecordForAddonAndHostAlike) {
  AddonScript* addon = Addon("a.kx", kx::Script().op(kThisRecord).lvar(3));
  HostScriptRecord* host = Host(2, "main", kx::Script().op(kThisRecord).gvar(G(0)));
  addon->condResult = 1;

  EXPECT_EQ(krix::ProcessCommand(addon), 0u);
  EXPECT_EQ(krix::ProcessCommand(host), 0u);

  EXPECT_EQ(addon->locals[3], reinterpret_cast<uintptr_t>(addon));
  EXPECT_EQ(Global(G(0)), reinterpret_cast<uintptr_t>(hostArray + 2 * krix::kHostRecordSize));
  EXPECT_EQ(Offset(addon), 5);
  EXPECT_EQ(host->ip, HostCodeAt(2) + 5);
  EXPECT_EQ(addon->condResult, 1);
}

struct FindCase {
  const char* what;
  std::vector<std::pair<int, const char*>> hostNames;  // slot, name
  std::vector<const char*> addonFiles;                 // started in this order
  const char* field;
  int expectHostSlot;  // -1: not a host record
  int expectAddon;     // index into addonFiles, -1: not an add-on
};

void PrintTo(const FindCase& c, std::ostream* os) { *os << c.what; }

class FindByName : public Lifecycle, public ::testing::WithParamInterface<FindCase> {};

TEST_P(FindByName, StoresTheFirstMatchAddonsBeforeHostRecords) {
  const FindCase& c = GetParam();
  for (const auto& [slot, name] : c.hostNames) Host(slot, name, kx::Script(), false);
  std::vector<AddonScript*> addons;
  for (const char* file : c.addonFiles) addons.push_back(Addon(file, kx::Script().op(kWait)));
  Global(G(2)) = 0xFFFFFFFF;
  AddonScript* caller = Addon("caller.kx", kx::Script().op(kRecordNamed).name(c.field).gvar(G(2)).op(kWait));

  EXPECT_EQ(krix::ProcessCommand(caller), 0u);

  uint32_t expected = 0;
  if (c.expectHostSlot >= 0)
    expected = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hostArray) + 136 * c.expectHostSlot);
  if (c.expectAddon >= 0) expected = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(addons[c.expectAddon]));
  EXPECT_EQ(Global(G(2)), expected);
  EXPECT_EQ(Offset(caller), 2 + 8 + 3);
}

INSTANTIATE_TEST_SUITE_P(
    Names, FindByName,
    ::testing::Values(
        FindCase{"host_slot_3", {{1, "other"}, {3, "mission"}}, {}, "MISSION", 3, -1},
        FindCase{"host_slot_0", {{0, "first"}}, {}, "first", 0, -1},
        FindCase{"host_slot_127", {{127, "last"}}, {}, "last", 127, -1},
        FindCase{"first_host_slot_wins", {{9, "dup"}, {4, "dup"}}, {}, "dup", 4, -1},
        FindCase{"addon_wins_over_host", {{3, "both"}}, {"both"}, "both", -1, 0},
        FindCase{"newest_addon_wins", {}, {"twin", "x", "twin"}, "TWIN", -1, 2},
        FindCase{"eight_char_host_name", {{7, "abcdefgh"}}, {}, "abcdefgh", 7, -1},
        FindCase{"nothing_matches", {{3, "mission"}}, {"addon"}, "missing", -1, -1}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- ending records during the host's pass ----

bool IsHostRecord(const HostScriptRecord* r) {
  auto p = reinterpret_cast<const uint8_t*>(r);
  return p >= hostArray && p < hostArray + sizeof hostArray;
}

// A record the host may follow a link to: one of its own, or a block still allocated.
::testing::AssertionResult Reachable(const HostScriptRecord* r) {
  if (IsHostRecord(r) || track::IsLive(r)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the host reached released memory at " << r;
}

// The host runs a script's commands until one asks it to stop.
void Visit(HostScriptRecord* r) {
  for (int i = 0; i < 100; ++i)
    if (krix::ProcessCommand(r) & 0xFF) return;
  ADD_FAILURE() << "a script never stopped";
}

enum class Loop { kNextBefore, kNextAfter };

// The two ways a host may walk ActiveList: read `next` before visiting a record, or
// after it.
void HostPass(Loop loop) {
  int guard = 0;
  if (loop == Loop::kNextBefore) {
    for (HostScriptRecord* r = activeHead; r && ++guard < 64;) {
      ASSERT_TRUE(Reachable(r));
      HostScriptRecord* next = r->next;
      Visit(r);
      r = next;
    }
  } else {
    for (HostScriptRecord* r = activeHead; r && ++guard < 64; r = r->next) {
      ASSERT_TRUE(Reachable(r));
      Visit(r);
      ASSERT_TRUE(Reachable(r));
    }
  }
}

struct PassScript {
  const char* name;  // file name, or host record name
  bool host;
  // Builds the script on `c`; every script counts its own runs in global G(index). A
  // host script lies at hostBase in script memory, an add-on has hostBase -1.
  kx::Script (*build)(kx::Script c, int32_t hostBase, int index);
};

struct PassCase {
  const char* what;
  std::vector<PassScript> list;  // ActiveList order, front first
  std::vector<uint32_t> counts;  // G(i) after three passes
  int addons;                    // AddonCount after three passes
};

// A jump back to byte `at` of the script: an add-on's label counts from its first byte,
// a host script jumps to the absolute offset in script memory.
kx::Script& JumpBack(kx::Script& c, int32_t hostBase, int32_t at) {
  return c.op(kJump).i32(hostBase >= 0 ? hostBase + at : -at);
}

kx::Script CountForever(kx::Script c, int32_t hostBase, int i) {
  c.op(kNop);
  const int32_t loop = Size(c);
  c.op(kAdd).gvar(G(i)).i32(1).gvar(G(i)).op(kWait);
  return JumpBack(c, hostBase, loop);
}
kx::Script CountThenEndSelf(kx::Script c, int32_t, int i) {
  return c.op(kAdd).gvar(G(i)).i32(1).gvar(G(i)).op(kWait).op(kEndThis).op(kAdd).gvar(G(i)).i32(100).gvar(G(i)).op(kWait);
}
kx::Script EndVictim(kx::Script c, int32_t hostBase, int i) {
  return CountForever(c.op(kEndNamed).name("victim"), hostBase, i);
}
kx::Script EndVictimThenSelf(kx::Script c, int32_t, int i) {
  return c.op(kAdd).gvar(G(i)).i32(1).gvar(G(i)).op(kEndNamed).name("victim").op(kEndThis)
      .op(kAdd).gvar(G(i)).i32(100).gvar(G(i)).op(kWait);
}
kx::Script EndTwoVictims(kx::Script c, int32_t hostBase, int i) {
  return CountForever(c.op(kEndNamed).name("victim").op(kEndNamed).name("victim2"), hostBase, i);
}
kx::Script EndEarly(kx::Script c, int32_t hostBase, int i) {
  return CountForever(c.op(kEndNamed).name("early"), hostBase, i);
}
kx::Script EndVictimAndRestartIt(kx::Script c, int32_t hostBase, int i) {
  return CountForever(c.op(kEndNamed).name("victim").op(kStart).name("victim").end(), hostBase, i);
}

void PrintTo(const PassCase& c, std::ostream* os) { *os << c.what; }

class PassSafety : public Lifecycle, public ::testing::WithParamInterface<std::tuple<PassCase, Loop>> {};

// Whatever order the host reads `next` in, no link it follows leads to a released
// record, and an ended record never runs another command.
TEST_P(PassSafety, TheHostNeverReachesAReleasedRecord) {
  const auto& [c, loop] = GetParam();
  track::quarantine = true;
  for (size_t k = c.list.size(); k-- > 0;) {
    const PassScript& s = c.list[k];
    const int slot = static_cast<int>(k);
    if (s.host) {
      Host(slot, s.name, s.build(kx::Script(), HostCodeAt(slot), slot));
    } else {
      WriteFile(s.name, s.build(kx::Script(), -1, slot).bytes());
      ASSERT_NE(krix::StartAddonFile((std::string("krix\\") + s.name).c_str()), nullptr);
    }
  }

  for (int pass = 0; pass < 3; ++pass) {
    HostPass(loop);
    if (HasFatalFailure()) return;
  }

  for (size_t i = 0; i < c.counts.size(); ++i) EXPECT_EQ(Global(G(static_cast<int>(i))), c.counts[i]) << c.list[i].name;
  EXPECT_EQ(krix::AddonCount, c.addons);
  EXPECT_EQ(krix::RetiredList, nullptr) << "every ended record is released once the host moved on";
  for (HostScriptRecord* r : ActiveOrder()) EXPECT_TRUE(Reachable(r));
}

const PassCase kPassCases[] = {
    {"ends_itself", {{"self", false, CountThenEndSelf}, {"count", false, CountForever}}, {1, 3}, 1},
    {"ends_the_next", {{"killer", false, EndVictim}, {"victim", false, CountForever}, {"count", false, CountForever}},
     {3, 0, 3}, 2},
    {"ends_the_next_then_itself",
     {{"killer", false, EndVictimThenSelf}, {"victim", false, CountForever}, {"count", false, CountForever}},
     {1, 0, 3}, 1},
    {"ends_the_next_two",
     {{"killer", false, EndTwoVictims}, {"victim", false, CountForever}, {"victim2", false, CountForever},
      {"count", false, CountForever}},
     {3, 0, 0, 3}, 2},
    {"ends_one_already_visited",
     {{"early", false, CountForever}, {"killer", false, EndEarly}, {"count", false, CountForever}}, {1, 3, 3}, 2},
    {"host_ends_the_next", {{"main", true, EndVictim}, {"victim", false, CountForever}, {"count", false, CountForever}},
     {3, 0, 3}, 1},
    // The new instance goes to the front: it first runs on the following pass.
    {"ends_the_next_and_restarts_it",
     {{"killer", false, EndVictimAndRestartIt}, {"victim", false, CountForever}, {"count", false, CountForever}},
     {3, 2, 3}, 3},
};

INSTANTIATE_TEST_SUITE_P(Cases, PassSafety,
                         ::testing::Combine(::testing::ValuesIn(kPassCases),
                                            ::testing::Values(Loop::kNextBefore, Loop::kNextAfter)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).what) +
                                  (std::get<1>(info.param) == Loop::kNextBefore ? "_next_read_before"
                                                                                 : "_next_read_after");
                         });

// The executing record cannot be released under the host's feet: it stays allocated,
// links untouched, until the first command of a live record's next visit.
TEST_F(Lifecycle, AnEndedRecordTheHostHoldsIsKeptUntilALiveRecordRuns) {
  track::quarantine = true;
  AddonScript* after = Addon("after.kx", kx::Script().op(kNop).op(kWait));
  AddonScript* self = Addon("self.kx", kx::Script().op(kEndThis).op(kWait));
  const int blocks = track::liveBlocks;

  ASSERT_EQ(krix::ProcessCommand(self), 1u);

  ASSERT_TRUE(track::IsLive(self));
  EXPECT_EQ(self->next, after) << "links stay as they were";
  EXPECT_EQ(self->prev, nullptr);
  EXPECT_EQ(self->codeBuffer, nullptr);
  EXPECT_EQ(track::liveBlocks, blocks - 1) << "only the code buffer goes at once";
  const int32_t ip = self->ip;
  EXPECT_EQ(krix::ProcessCommand(self), 1u) << "an ended record executes nothing";
  EXPECT_EQ(self->ip, ip);
  EXPECT_TRUE(track::IsLive(self));

  krix::ProcessCommand(after);
  EXPECT_FALSE(track::IsLive(self));
  EXPECT_EQ(track::liveBlocks, blocks - 2);
}

// Whether the host can hold a record depends on where it stands relative to the
// executing one: only records after it can have been read as "next".
TEST_F(Lifecycle, ARecordBeforeTheExecutingOneIsReleasedAtOnce) {
  track::quarantine = true;
  AddonScript* before = Addon("pre.kx", kx::Script().op(kWait));
  HostScriptRecord* host = Host(0, "main", kx::Script().op(kEndNamed).name("pre.kx").op(kWait), false);
  // ActiveList: before, host.
  host->next = nullptr;
  host->prev = before;
  before->next = host;
  host->isActive = 1;

  krix::ProcessCommand(host);

  EXPECT_FALSE(track::IsLive(before));
  EXPECT_EQ(krix::RetiredList, nullptr);
  EXPECT_EQ(ActiveOrder(), std::vector<HostScriptRecord*>{host});
}

// While the add-ons are detached their links are stale: ending one must not write
// them into the host's records.
TEST_F(Lifecycle, EndingADetachedRecordLeavesActiveListAlone) {
  track::quarantine = true;
  AddonScript* addon = Addon("gone.kx", kx::Script().op(kWait));
  HostScriptRecord* h1 = Host(1, "one", kx::Script().op(kWait));
  HostScriptRecord* h0 = Host(0, "zero", kx::Script().op(kEndNamed).name("gone.kx").op(kWait));
  krix::DetachAllAddons();
  ASSERT_EQ(ActiveOrder(), (std::vector<HostScriptRecord*>{h0, h1}));

  krix::ProcessCommand(h0);
  krix::AttachAllAddons();

  EXPECT_EQ(ActiveOrder(), (std::vector<HostScriptRecord*>{h0, h1}));
  EXPECT_EQ(krix::AddonCount, 0);
  EXPECT_TRUE(track::IsLive(addon)) << "a detached record may still be held";
  krix::ProcessCommand(h1);
  EXPECT_FALSE(track::IsLive(addon));
}

// A record ended in the middle of a function call owns its frames; they go with it,
// whether the record is released at once or retired first.
TEST_F(Lifecycle, FramesAreReleasedWithTheirRecord) {
  track::quarantine = true;
  const int baseline = track::liveBlocks;
  // The function at byte 2 calls itself: two runs leave two frames.
  kx::Script inner;
  inner.op(kNop);
  inner.op(kCall).i32(-2).i32(0).op(kWait);
  AddonScript* deep = Addon("deep.kx", inner);
  ASSERT_EQ(track::liveBlocks, baseline + 2);
  krix::ProcessCommand(deep);
  krix::ProcessCommand(deep);
  krix::ProcessCommand(deep);
  ASSERT_NE(deep->callFrames, nullptr);
  ASSERT_NE(deep->callFrames->prev, nullptr);
  ASSERT_EQ(track::liveBlocks, baseline + 4);

  HostScriptRecord* host = Host(0, "main", kx::Script().op(kEndNamed).name("deep.kx").op(kWait), false);
  host->prev = deep;  // ActiveList: deep, host: not held, released at once
  deep->next = host;
  host->isActive = 1;
  krix::ProcessCommand(host);

  EXPECT_EQ(track::liveBlocks, baseline);
  EXPECT_EQ(krix::RetiredList, nullptr);
}

TEST_F(Lifecycle, FramesAreReleasedWhenTheRecordEndsItselfInsideAFunction) {
  track::quarantine = true;
  AddonScript* other = Addon("other.kx", kx::Script().op(kNop).op(kWait));
  const int baseline = track::liveBlocks;
  kx::Script code;
  code.op(kNop).op(kCall).i32(-15).i32(0).end();  // the function lives at byte 15
  ASSERT_EQ(Size(code), 15);
  code.op(kEndThis);
  AddonScript* self = Addon("self.kx", code);
  krix::ProcessCommand(self);
  krix::ProcessCommand(self);
  ASSERT_NE(self->callFrames, nullptr);
  ASSERT_EQ(track::liveBlocks, baseline + 3);

  EXPECT_EQ(krix::ProcessCommand(self), 1u);
  EXPECT_EQ(self->callFrames, nullptr);
  EXPECT_EQ(track::liveBlocks, baseline + 1) << "frame and buffer go at once, the record stays";

  krix::ProcessCommand(other);
  EXPECT_EQ(track::liveBlocks, baseline);
}

}  // namespace
