// The fresh record, ActiveList and AddonList operations, name lookup, and ending
// records while the host walks ActiveList (retirement).
//
// Every allocation of this process goes through the heap tracker, with quarantine on:
// released blocks are never handed back, so a record's header still tells whether the
// library released it, and no later allocation can reuse its address.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/addon_list.h"
#include "engine/code_buffer.h"
#include "engine/interpreter.h"
#include "engine/operands.h"
#include "heap_tracker.h"
#include "test_support.h"

using namespace krix;
using krix_test::Host;

namespace {

// ---- building blocks ----

AddonScript* NewRecord(const char* name, bool addon) {
  auto* r = new AddonScript;
  std::memset(r, 0xAA, sizeof *r);
  InitScriptRecord(r);
  std::memset(r->name, 0, kNameSize);
  std::memcpy(r->name, name, std::strlen(name) < kNameSize ? std::strlen(name) : kNameSize);
  r->loadStatus = 0;
  r->codeBuffer = nullptr;
  r->baseOffset = 0;
  r->callFrames = nullptr;
  r->nextAddon = nullptr;
  r->prevAddon = nullptr;
  r->isAddon = addon ? 1 : 0;
  return r;
}

// An add-on with a code buffer and two call frames, as a running script has.
AddonScript* NewLoadedAddon(const char* name) {
  AddonScript* r = NewRecord(name, true);
  r->codeBuffer = AllocateCode(64);
  auto* lower = new CallFrame{};
  auto* upper = new CallFrame{};
  upper->prev = lower;
  r->callFrames = upper;
  return r;
}

std::vector<AddonScript*> ActiveForward() {
  std::vector<AddonScript*> out;
  for (AddonScript* r = *ActiveListHead; r && out.size() < 64; r = r->next) out.push_back(r);
  return out;
}

std::vector<AddonScript*> AddonsForward() {
  std::vector<AddonScript*> out;
  for (AddonScript* r = AddonList; r && out.size() < 64; r = r->nextAddon) out.push_back(r);
  return out;
}

// Both lists must be consistent doubly linked lists with null ends.
void ExpectActiveList(const std::vector<AddonScript*>& want) {
  EXPECT_EQ(ActiveForward(), want);
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(want[i]->prev, i == 0 ? nullptr : want[i - 1]) << "prev of entry " << i;
    EXPECT_TRUE(track::IsLive(want[i])) << "entry " << i << " was released";
  }
}

void ExpectAddonList(const std::vector<AddonScript*>& want) {
  EXPECT_EQ(AddonsForward(), want);
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(want[i]->prevAddon, i == 0 ? nullptr : want[i - 1]) << "prevAddon of entry " << i;
  EXPECT_EQ(AddonCount, static_cast<int32_t>(want.size()));
}

class AddonLists : public ::testing::Test {
 protected:
  void SetUp() override {
    krix_test::BindHostMemory();
    ResetAddonList();
    track::quarantine = true;
    track::badFrees = 0;
  }
  void TearDown() override {
    ReleaseRetiredAddons();
    EXPECT_EQ(track::badFrees, 0) << "a block was released twice";
  }
  // Host records h1, h2 in ActiveList, in that order.
  void HostRecords() {
    h2 = NewRecord("h2", false);
    h1 = NewRecord("h1", false);
    LinkActive(h2);
    LinkActive(h1);
  }
  AddonScript* h1 = nullptr;
  AddonScript* h2 = nullptr;
};

// ---- the fresh record ----

TEST(InitScriptRecord, SetsTheHostDefaultsAndLeavesTheLibraryTail) {
  AddonScript r;
  std::memset(&r, 0xAA, sizeof r);
  InitScriptRecord(&r);
  uint8_t want[sizeof(AddonScript)];
  std::memset(want, 0, kHostRecordSize);
  std::memset(want + kHostRecordSize, 0xAA, sizeof want - kHostRecordSize);
  std::memcpy(want + 8, "noname\0\0", 8);
  want[131] = 1;
  want[134] = want[135] = 0xAA;  // host bytes the library never writes
  const auto* got = reinterpret_cast<const uint8_t*>(&r);
  for (size_t i = 0; i < sizeof want; ++i) EXPECT_EQ(got[i], want[i]) << "byte " << i;
}

// ---- ActiveList ----

TEST_F(AddonLists, LinkActivePushesAtTheFront) {
  AddonScript* a = NewRecord("a", false);
  AddonScript* b = NewRecord("b", false);
  AddonScript* c = NewRecord("c", false);
  EXPECT_EQ(LinkActive(c), c);
  EXPECT_EQ(LinkActive(b), b);
  a->prev = c;  // a stale link from an earlier life must not survive at the head
  EXPECT_EQ(LinkActive(a), a);
  ExpectActiveList({a, b, c});
  EXPECT_EQ(c->next, nullptr);
}

TEST_F(AddonLists, UnlinkActiveAtEveryPosition) {
  struct Case {
    const char* what;
    int remove;  // index into {a, b, c}
    std::vector<int> rest;
  };
  const Case cases[] = {
      {"head", 0, {1, 2}},
      {"middle", 1, {0, 2}},
      {"tail", 2, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    krix_test::BindHostMemory();
    AddonScript* r[3] = {NewRecord("a", false), NewRecord("b", false), NewRecord("c", false)};
    LinkActive(r[2]);
    LinkActive(r[1]);
    LinkActive(r[0]);
    AddonScript* victim = r[c.remove];
    AddonScript* next = victim->next;
    AddonScript* prev = victim->prev;
    UnlinkActive(victim);
    std::vector<AddonScript*> want;
    for (int i : c.rest) want.push_back(r[i]);
    ExpectActiveList(want);
    EXPECT_EQ(want.back()->next, nullptr);
    EXPECT_EQ(victim->next, next) << "the record's own links are left as they were";
    EXPECT_EQ(victim->prev, prev);
  }
}

TEST_F(AddonLists, UnlinkActiveOfTheOnlyRecordEmptiesTheList) {
  AddonScript* a = NewRecord("a", false);
  LinkActive(a);
  UnlinkActive(a);
  EXPECT_EQ(*ActiveListHead, nullptr);
}

// ---- AddonList ----

TEST_F(AddonLists, AddAddonPushesOnBothListsInReverseLoadOrder) {
  HostRecords();
  AddonScript* a = NewRecord("a", true);
  AddonScript* b = NewRecord("b", true);
  AddonScript* c = NewRecord("c", true);
  AddAddon(a);
  AddAddon(b);
  AddAddon(c);
  ExpectAddonList({c, b, a});
  ExpectActiveList({c, b, a, h1, h2});
  for (AddonScript* r : {a, b, c}) EXPECT_EQ(r->isActive, 1);
}

TEST_F(AddonLists, RemoveAddonAtEveryPosition) {
  struct Case {
    const char* what;
    int remove;  // index into the AddonList order {c, b, a}
  };
  const Case cases[] = {{"head", 0}, {"middle", 1}, {"tail", 2}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    krix_test::BindHostMemory();
    ResetAddonList();
    HostRecords();
    AddonScript* a = NewRecord("a", true);
    AddonScript* b = NewRecord("b", true);
    AddonScript* c = NewRecord("c", true);
    AddAddon(a);
    AddAddon(b);
    AddAddon(c);
    std::vector<AddonScript*> order = {c, b, a};
    AddonScript* victim = order[k.remove];
    RemoveAddon(victim);
    order.erase(order.begin() + k.remove);
    ExpectAddonList(order);
    std::vector<AddonScript*> active = order;
    active.push_back(h1);
    active.push_back(h2);
    ExpectActiveList(active);
    EXPECT_EQ(victim->isActive, 0);
    EXPECT_TRUE(track::IsLive(victim)) << "RemoveAddon releases nothing";
  }
}

TEST_F(AddonLists, RemovingADetachedAddonLeavesActiveListAlone) {
  HostRecords();
  AddonScript* a = NewRecord("a", true);
  AddonScript* b = NewRecord("b", true);
  AddAddon(a);
  AddAddon(b);
  DetachAllAddons();
  // a's links still name b and h1 from before the detach.
  RemoveAddon(a);
  ExpectActiveList({h1, h2});
  ExpectAddonList({b});
  AttachAllAddons();
  ExpectActiveList({b, h1, h2});
}

// ---- names ----

TEST_F(AddonLists, FindAddonByNameFoldsOnlyAsciiLetters) {
  AddonScript* test = NewRecord("test.kx", true);
  AddonScript* brackets = NewRecord("a[b]@_", true);
  AddonScript* latin = NewRecord("\xC4x", true);
  AddonScript* shortName = NewRecord("ab", true);
  std::memcpy(shortName->name + 3, "JUNK", 4);  // bytes after the NUL do not count
  for (AddonScript* r : {test, brackets, latin, shortName}) AddAddon(r);
  struct Case {
    const char* query;
    AddonScript* found;
  };
  const Case cases[] = {
      {"test.kx", test},     {"TEST.KX", test},      {"TeSt.kX", test},
      {"test.k", nullptr},   {"test.kxz", nullptr},  {"test,kx", nullptr},
      {"a[b]@_", brackets},  {"A[B]@_", brackets},
      {"a{b]@_", nullptr},   {"a[b}@_", nullptr},    {"a[b]`_", nullptr},  {"a[b]@\x7F", nullptr},
      {"\xC4x", latin},      {"\xC4X", latin},       {"\xE4x", nullptr},
      {"ab", shortName},     {"AB", shortName},      {"abJ", nullptr},
      {"", nullptr},         {"missing", nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(FindAddonByName(c.query), c.found) << '"' << c.query << '"';
}

TEST_F(AddonLists, FindAddonByNameReturnsTheFirstMatchFromTheHead) {
  EXPECT_EQ(FindAddonByName("x"), nullptr);
  AddonScript* older = NewRecord("dup", true);
  AddonScript* newer = NewRecord("DUP", true);
  AddAddon(older);
  AddAddon(newer);
  EXPECT_EQ(FindAddonByName("Dup"), newer);
}

// ---- detaching around the host routine ----

TEST_F(AddonLists, DetachThenAttachPutsAddonsInFrontInOppositeOrder) {
  HostRecords();
  AddonScript* a = NewRecord("a", true);
  AddonScript* b = NewRecord("b", true);
  AddonScript* c = NewRecord("c", true);
  AddAddon(a);
  AddAddon(b);
  AddAddon(c);  // AddonList c, b, a
  DetachAllAddons();
  ExpectActiveList({h1, h2});
  ExpectAddonList({c, b, a});
  for (AddonScript* r : {a, b, c}) EXPECT_EQ(r->isActive, 0);
  DetachAllAddons();  // a second detach must not unlink through stale links
  ExpectActiveList({h1, h2});
  AttachAllAddons();
  ExpectActiveList({a, b, c, h1, h2});
  for (AddonScript* r : {a, b, c}) EXPECT_EQ(r->isActive, 1);
  AttachAllAddons();  // already attached: no record twice
  ExpectActiveList({a, b, c, h1, h2});
}

// ---- freeing and retirement ----

TEST_F(AddonLists, FreeAllAddonsOnAnEmptyListOnlyClearsTheHead) {
  HostRecords();
  FreeAllAddons();
  EXPECT_EQ(AddonList, nullptr);
  EXPECT_EQ(AddonCount, 0);
  EXPECT_EQ(RetiredList, nullptr);
  ExpectActiveList({h1, h2});
}

TEST_F(AddonLists, FreeAllAddonsRetiresEveryRecordUntilReleased) {
  HostRecords();
  AddonScript* r[3] = {NewLoadedAddon("a"), NewLoadedAddon("b"), NewLoadedAddon("c")};
  uint8_t* code[3];
  CallFrame* frames[3][2];
  for (int i = 0; i < 3; ++i) {
    code[i] = r[i]->codeBuffer;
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
    EXPECT_TRUE(track::IsReleased(CodeBlockOf(code[i])));
    EXPECT_TRUE(track::IsReleased(frames[i][0]));
    EXPECT_TRUE(track::IsReleased(frames[i][1]));
    EXPECT_EQ(r[i]->codeBuffer, nullptr);
    EXPECT_EQ(r[i]->callFrames, nullptr);
  }
  EXPECT_TRUE(RetiredRecordsPending());
  ReleaseRetiredAddons();
  EXPECT_FALSE(RetiredRecordsPending());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(track::IsReleased(r[i])) << i;
}

TEST_F(AddonLists, ReleaseAddonFreesCodeFramesAndRecord) {
  AddonScript* r = NewLoadedAddon("a");
  uint8_t* code = r->codeBuffer;
  CallFrame* top = r->callFrames;
  CallFrame* below = top->prev;
  ReleaseAddon(r);
  EXPECT_TRUE(track::IsReleased(r));
  EXPECT_TRUE(track::IsReleased(CodeBlockOf(code)));
  EXPECT_TRUE(track::IsReleased(top));
  EXPECT_TRUE(track::IsReleased(below));
}

// ActiveList during the host's pass: x (started later, in front), e (executing), y, h1, h2.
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
    AddonScript* next = target->next;
    AddonScript* prev = target->prev;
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

uint32_t EndTargetHandler(AddonScript* r) {
  ++executed;
  EndAddon(r, endTarget);
  return r == endTarget ? 1 : 0;
}
uint32_t ContinueHandler(AddonScript*) {
  ++executed;
  return 0;
}
uint32_t StopHandler(AddonScript*) {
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
  AddonScript* heldByHost = e->next;  // read before e's visit, as the host does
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
  AddonScript* walkOn = y->next;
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

TEST_F(HostPass, RecordEndedBehindTheHostIsReleasedAtOnce) {
  endTarget = x;
  Program(e, kCodeAt, kx::Script().op(kOpEndTarget));
  EXPECT_EQ(ProcessCommand(e), 0u);
  EXPECT_TRUE(track::IsReleased(x));
  EXPECT_FALSE(RetiredRecordsPending());
}

}  // namespace
