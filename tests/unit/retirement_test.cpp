// Ending records while the host walks ActiveList: what is retired and what released
// at once, what a retired record keeps, and when it goes, seen through the list
// operations and through ProcessCommand.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "heap_tracker.h"
#include "record_lists.h"
#include "engine/interpreter.h"
#include "engine/loader.h"
#include "engine/operands.h"
#include "engine/script_space.h"

using namespace krix;
using namespace record_lists;

namespace {

// ---- freeing and retirement ----

TEST_F(AddonLists, FreeAllAddonsOnAnEmptyListOnlyClearsTheHead) {
  HostRecords();
  FreeAllAddons();
  EXPECT_EQ(AddonList, nullptr);
  EXPECT_EQ(AddonCount, 0);
  EXPECT_EQ(RetiredList, nullptr);
  ExpectActiveList({h1, h2});
}

// A reload may run inside a command of one of the records it ends, which then still
// reads its operands: each record keeps its code, unchanged, until its release; then
// the code is kept for the next reload, and no longer belongs to any record.
TEST_F(AddonLists, FreeAllAddonsRetiresEveryRecordWithItsCodeUntilReleased) {
  HostRecords();
  AddonScript* r[3] = {NewLoadedAddon("a"), NewLoadedAddon("b"), NewLoadedAddon("c")};
  uint8_t* code[3];
  CallFrame* frames[3][2];
  for (int i = 0; i < 3; ++i) {
    code[i] = r[i]->codeBuffer;
    std::memset(code[i], 0x40 + i, 64);
    frames[i][0] = r[i]->callFrames;
    frames[i][1] = r[i]->callFrames->prev;
    AddAddon(r[i]);
  }
  FreeAllAddons();
  EXPECT_EQ(AddonList, nullptr);
  EXPECT_EQ(AddonCount, 0);
  ExpectActiveList({h1, h2});
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(track::IsLive(r[i])) << "the record stays until the host cannot hold it";
    EXPECT_TRUE(IsRetired(r[i]));
    EXPECT_EQ(r[i]->codeBuffer, code[i]);
    ASSERT_TRUE(track::IsLive(CodeBlockOf(code[i])));
    EXPECT_EQ(std::vector<uint8_t>(code[i], code[i] + 64), std::vector<uint8_t>(64, 0x40 + i));
    EXPECT_TRUE(track::IsReleased(frames[i][0]));
    EXPECT_TRUE(track::IsReleased(frames[i][1]));
    EXPECT_EQ(r[i]->callFrames, nullptr);
  }
  EXPECT_TRUE(RetiredRecordsPending());
  ReleaseRetiredAddons();
  EXPECT_FALSE(RetiredRecordsPending());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(track::IsReleased(r[i])) << i;
  EXPECT_EQ(KeptCodeCount(), 3);
  ReleaseKeptCode();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(track::IsReleased(CodeBlockOf(code[i]))) << i;
}

class Ending : public AddonLists {
 protected:
  void SetUp() override {
    AddonLists::SetUp();
    HostRecords();
    y = NewLoadedAddon("y");
    e = NewLoadedAddon("e");
    x = NewLoadedAddon("x");
    AddAddon(y);
    AddAddon(e);
    AddAddon(x);
  }
  AddonScript* x = nullptr;
  AddonScript* e = nullptr;
  AddonScript* y = nullptr;
};

TEST_F(Ending, EndAddonRetiresWhatTheHostMayHoldAndReleasesTheRest) {
  struct Case {
    const char* what;
    int target;  // 0 = x, 1 = e, 2 = y
    bool retired;
  };
  const Case cases[] = {
      {"the executing record", 1, true},
      {"a record after the executing one", 2, true},
      {"a record before the executing one", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    AddonScript* all[3] = {x, e, y};
    AddonScript* target = all[c.target];
    uint8_t* code = target->codeBuffer;
    HostScriptRecord* next = target->next;
    HostScriptRecord* prev = target->prev;
    EndAddon(e, target);
    std::vector<AddonScript*> rest;
    for (AddonScript* r : all)
      if (r != target) rest.push_back(r);
    ExpectAddonList(rest);
    rest.push_back(h1);
    rest.push_back(h2);
    ExpectActiveList(rest);
    EXPECT_TRUE(track::IsReleased(CodeBlockOf(code)));
    if (c.retired) {
      ASSERT_TRUE(track::IsLive(target));
      EXPECT_TRUE(IsRetired(target));
      EXPECT_EQ(RetiredList, target);
      EXPECT_EQ(target->next, next) << "links stay so a host holding it can walk on";
      EXPECT_EQ(target->prev, prev);
      EXPECT_EQ(target->codeBuffer, nullptr);
    } else {
      EXPECT_TRUE(track::IsReleased(target));
      EXPECT_EQ(RetiredList, nullptr);
    }
    ReleaseRetiredAddons();
  }
}

TEST_F(Ending, EndAddonRetiresADetachedRecord) {
  DetachAllAddons();
  EndAddon(e, x);  // x is before e, but detached: its links say nothing any more
  EXPECT_TRUE(track::IsLive(x));
  EXPECT_TRUE(IsRetired(x));
  ExpectActiveList({h1, h2});
}

// ---- retirement seen through ProcessCommand ----

constexpr uint16_t kOpEndTarget = 1600;  // ends `endTarget`; returns 1 if that was itself
constexpr uint16_t kOpContinue = 1601;   // counts, returns 0
constexpr uint16_t kOpStop = 1602;       // counts, returns 1
AddonScript* endTarget = nullptr;
int executed = 0;

uint32_t EndTargetHandler(HostScriptRecord* r) {
  ++executed;
  EndAddon(r, endTarget);
  return r == endTarget ? 1 : 0;
}
uint32_t ContinueHandler(HostScriptRecord*) {
  ++executed;
  return 0;
}
uint32_t StopHandler(HostScriptRecord*) {
  ++executed;
  return 1;
}

class HostPass : public Ending {
 protected:
  static constexpr int32_t kCodeAt = 0x4000;
  void SetUp() override {
    Ending::SetUp();
    krix_test::InstallFakeHost();
    // Only the handlers below run here.
    std::memset(ExtendedOpcodeTable, 0, sizeof ExtendedOpcodeTable);
    RegisterOpcode(kOpEndTarget, EndTargetHandler);
    RegisterOpcode(kOpContinue, ContinueHandler);
    RegisterOpcode(kOpStop, StopHandler);
    executed = 0;
  }
  // Gives `r` its own code in script memory.
  void Program(AddonScript* r, int32_t at, const kx::Script& code) {
    krix_test::PutCode(at, code);
    r->ip = at;
  }
};

TEST_F(HostPass, RecordEndingItselfIsReleasedAtTheNextVisitOfALiveRecord) {
  endTarget = e;
  Program(e, kCodeAt, kx::Script().op(kOpEndTarget).op(kOpContinue));
  Program(y, kCodeAt + 0x100, kx::Script().op(kOpContinue).op(kOpContinue));
  EXPECT_EQ(ProcessCommand(e), 1u);
  EXPECT_TRUE(track::IsLive(e));
  EXPECT_TRUE(IsRetired(e));
  // The host read e->next before processing e and goes on to y.
  EXPECT_EQ(ProcessCommand(e->next), 0u);
  EXPECT_TRUE(track::IsReleased(e));
  EXPECT_FALSE(RetiredRecordsPending());
  EXPECT_EQ(executed, 2);
}

TEST_F(HostPass, RecordEndedAheadOfTheHostStaysUntilTheVisitEnds) {
  endTarget = y;
  Program(e, kCodeAt, kx::Script().op(kOpEndTarget).op(kOpContinue).op(kOpStop).op(kOpContinue));
  Program(y, kCodeAt + 0x100, kx::Script().op(kOpContinue));
  Program(h1, kCodeAt + 0x200, kx::Script().op(kOpContinue));
  HostScriptRecord* heldByHost = e->next;  // read before e's visit, as the host does
  ASSERT_EQ(heldByHost, y);

  EXPECT_EQ(ProcessCommand(e), 0u);  // ends y and goes on
  EXPECT_TRUE(IsRetired(y));
  EXPECT_EQ(ProcessCommand(e), 0u);  // same visit continues
  EXPECT_TRUE(track::IsLive(y));
  EXPECT_EQ(ProcessCommand(e), 1u);  // visit ends
  EXPECT_TRUE(track::IsLive(y));

  // The host visits y through the link it holds: nothing runs.
  const int32_t yIp = y->ip;
  const int before = executed;
  EXPECT_EQ(ProcessCommand(heldByHost), 1u);
  EXPECT_EQ(executed, before);
  EXPECT_EQ(y->ip, yIp);
  ASSERT_TRUE(track::IsLive(y));
  HostScriptRecord* walkOn = y->next;
  EXPECT_EQ(walkOn, h1);

  EXPECT_EQ(ProcessCommand(walkOn), 0u);  // first command of a live record's visit
  EXPECT_TRUE(track::IsReleased(y));
  EXPECT_EQ(executed, before + 1);
}

TEST_F(HostPass, SameRecordAfterBeingToldToStopStartsANewVisit) {
  endTarget = y;
  Program(e, kCodeAt, kx::Script().op(kOpEndTarget).op(kOpStop).op(kOpContinue));
  EXPECT_EQ(ProcessCommand(e), 0u);
  EXPECT_EQ(ProcessCommand(e), 1u);
  EXPECT_TRUE(track::IsLive(y));
  // The host comes back to e on its next pass (y was unlinked, so e is followed by h1).
  EXPECT_EQ(ProcessCommand(e), 0u);
  EXPECT_TRUE(track::IsReleased(y));
}

// A reload reached from one of the game's own commands retires every add-on in the
// middle of the game script's visit, which goes on holding the record it read as its
// next one: none may go before that visit ends and the game, walking on through the
// retired records, reaches a live one.
constexpr uint16_t kGameReload = 13;
uint32_t __thiscall ReloadingGameGroup(HostScriptRecord* r, uint32_t op) {
  if (op == kGameReload) {
    ReloadAddonScripts();
    return 0;
  }
  return krix_test::FakeHostGroup(r, op);
}
uint32_t __cdecl GameReloadTrigger() { return 0; }

TEST_F(HostPass, AReloadFromAGameScriptKeepsTheAddonsItsVisitMayHold) {
  AddonScript* game = NewRecord("game", false);
  LinkActive(game);
  HostReloadTrigger = GameReloadTrigger;
  HandlerGroupTable[0] = ReloadingGameGroup;
  Program(game, kCodeAt + 0x300, kx::Script().op(kGameReload).op(kOpContinue).op(krix_test::kFakeWait));
  Program(h1, kCodeAt + 0x400, kx::Script().op(kOpContinue));
  HostScriptRecord* heldByHost = game->next;  // read before the visit, as the host does
  ASSERT_EQ(heldByHost, x);

  EXPECT_EQ(ProcessCommand(game), 0u);
  for (AddonScript* a : {x, e, y}) ASSERT_TRUE(IsRetired(a));
  EXPECT_EQ(ProcessCommand(game), 0u);  // the visit goes on
  EXPECT_EQ(ProcessCommand(game), 1u);
  for (AddonScript* a : {x, e, y}) EXPECT_TRUE(track::IsLive(a)) << a->name;

  HostScriptRecord* r = heldByHost;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(track::IsLive(r));
    EXPECT_EQ(ProcessCommand(r), 1u) << "a retired record ran";
    r = r->next;
  }
  ASSERT_EQ(r, h1);
  EXPECT_EQ(ProcessCommand(r), 0u);
  for (AddonScript* a : {x, e, y}) EXPECT_TRUE(track::IsReleased(a));
  EXPECT_EQ(executed, 2);
  HostReloadTrigger = nullptr;
}

// Inside a native call the callee may step records itself. The command that made the
// call still reads its code when the call returns, whichever record it belongs to:
// a record ended meanwhile keeps its code, even one behind the host, and no visit
// within the call lets a retired record go.
TEST_F(HostPass, RecordsEndedInsideANativeCallKeepTheirCodeUntilItReturns) {
  Program(e, kCodeAt, kx::Script().op(kOpEndTarget));
  Program(y, kCodeAt + 0x100, kx::Script().op(kOpEndTarget));
  Program(h1, kCodeAt + 0x200, kx::Script().op(kOpStop).op(kOpContinue));
  uint8_t* code[] = {x->codeBuffer, e->codeBuffer};
  EnterNativeCall();
  endTarget = e;
  EXPECT_EQ(ProcessCommand(e), 1u);
  endTarget = x;  // behind y: released at once outside a call
  EXPECT_EQ(ProcessCommand(y), 0u);
  EXPECT_EQ(ProcessCommand(h1), 1u);  // a live record's visit
  for (AddonScript* r : {x, e}) {
    EXPECT_TRUE(track::IsLive(r)) << r->name;
    EXPECT_TRUE(IsRetired(r)) << r->name;
  }
  EXPECT_EQ(x->codeBuffer, code[0]);
  EXPECT_EQ(e->codeBuffer, code[1]);
  for (uint8_t* c : code) EXPECT_TRUE(track::IsLive(CodeBlockOf(c)));
  LeaveNativeCall();
  EXPECT_EQ(ProcessCommand(h1), 0u);  // the next visit outside the call
  for (AddonScript* r : {x, e}) EXPECT_TRUE(track::IsReleased(r)) << r->name;
}

TEST_F(HostPass, RecordEndedBehindTheHostIsReleasedAtOnce) {
  endTarget = x;
  Program(e, kCodeAt, kx::Script().op(kOpEndTarget));
  EXPECT_EQ(ProcessCommand(e), 0u);
  EXPECT_TRUE(track::IsReleased(x));
  EXPECT_FALSE(RetiredRecordsPending());
}


}  // namespace
