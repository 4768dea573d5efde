// The fresh record, ActiveList and AddonList operations, name lookup, and releasing a
// record at once.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "heap_tracker.h"
#include "record_lists.h"

using namespace krix;
using namespace record_lists;

namespace {

// ---- the fresh record ----

TEST(InitScriptRecord, SetsTheHostDefaultsAndLeavesTheLibraryTail) {
  AddonScript r;
  // The fill makes untouched bytes visible: a byte the function skips still reads 0xAA, where a
  // zeroed record would hide the omission.
  std::memset(&r, 0xAA, sizeof r);
  InitScriptRecord(&r);
  uint8_t want[sizeof(AddonScript)];
  // The expected image is built in layers: zeros for the host's part, the fill for the library's
  // tail, then the few bytes that differ. The name lies at offset 8 and takes 8 bytes with its
  // padding.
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
  // Each push goes in front, so linking c, b, a yields the order a, b, c. The first one meets an
  // empty list and must end it with a null next.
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
    // Binding the host memory anew gives each case an empty list; otherwise the records of the
    // case before would still be linked.
    krix_test::BindHostMemory();
    AddonScript* r[3] = {NewRecord("a", false), NewRecord("b", false), NewRecord("c", false)};
    LinkActive(r[2]);
    LinkActive(r[1]);
    LinkActive(r[0]);
    AddonScript* victim = r[c.remove];
    // Saved before the unlink, to show afterwards that only the neighbours were changed. A removed
    // record thus keeps stale links, and its own links cannot tell whether it is in the list.
    HostScriptRecord* next = victim->next;
    HostScriptRecord* prev = victim->prev;
    UnlinkActive(victim);
    std::vector<AddonScript*> want;
    for (int i : c.rest) want.push_back(r[i]);
    ExpectActiveList(want);
    EXPECT_EQ(want.back()->next, nullptr);
    EXPECT_EQ(victim->next, next) << "the record's own links are left as they were";
    EXPECT_EQ(victim->prev, prev);
  }
}

// With no neighbour on either side, the head itself has to become null.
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
  // The add-ons stand before the host's records, the last one loaded first, and h1 and h2 keep
  // their order behind them.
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
    // The two lists are reset separately: this call renews the host's list, the next one the
    // library's own.
    krix_test::BindHostMemory();
    ResetAddonList();
    HostRecords();
    AddonScript* a = NewRecord("a", true);
    AddonScript* b = NewRecord("b", true);
    AddonScript* c = NewRecord("c", true);
    AddAddon(a);
    AddAddon(b);
    AddAddon(c);
    // Loading a, b, c gives the order c, b, a. Removing index 1 takes out b and must leave c, a in
    // the one list and c, a, h1, h2 in the other.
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
    // Removing only unlinks; the memory is still the caller's to give back through ReleaseAddon.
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
  // Before the detach the list was b, a, h1, h2. Unlinking a through its old links would join b
  // and h1 again, although b is no longer in the list.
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
  // The name "ab" ends at index 2, so the junk starts right behind the NUL and still fits the
  // 8-byte field. The query "abJ" must not reach it.
  std::memcpy(shortName->name + 3, "JUNK", 4);  // bytes after the NUL do not count
  for (AddonScript* r : {test, brackets, latin, shortName}) AddAddon(r);
  struct Case {
    const char* query;
    AddonScript* found;
  };
  // The near misses differ from a stored name in the bit 0x20 alone, as upper and lower case
  // letters do: '[' and '{', '@' and '`', '_' and 0x7F, 0xC4 and 0xE4. Folding by that bit without
  // a check for A to Z would match them wrongly.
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
  // Both names match when case is ignored. The newer record was pushed in front, so it hides the
  // older one.
  EXPECT_EQ(FindAddonByName("Dup"), newer);
}

// ---- detaching around the host routine ----

TEST_F(AddonLists, DetachThenAttachPutsAddonsBackInFrontInTheirOrder) {
  HostRecords();
  AddonScript* a = NewRecord("a", true);
  AddonScript* b = NewRecord("b", true);
  AddonScript* c = NewRecord("c", true);
  AddAddon(a);
  AddAddon(b);
  AddAddon(c);  // AddonList c, b, a
  DetachAllAddons();
  ExpectActiveList({h1, h2});
  // Detaching takes the records out of the host's list only; the library's list keeps them and
  // their order, from which the attach rebuilds.
  ExpectAddonList({c, b, a});
  for (AddonScript* r : {a, b, c}) EXPECT_EQ(r->isActive, 0);
  DetachAllAddons();  // a second detach must not unlink through stale links
  ExpectActiveList({h1, h2});
  AttachAllAddons();
  // The order is the one from before the detach. Pushing the records to the front in the order c,
  // b, a would have turned it into a, b, c.
  ExpectActiveList({c, b, a, h1, h2});
  for (AddonScript* r : {a, b, c}) EXPECT_EQ(r->isActive, 1);
  AttachAllAddons();  // already attached: no record twice
  ExpectActiveList({c, b, a, h1, h2});
}


TEST_F(AddonLists, ReleaseAddonFreesCodeFramesAndRecord) {
  AddonScript* r = NewLoadedAddon("a");
  // The pointers are read before the release, since the record that holds them is gone afterwards.
  // The checks then only compare addresses with the tracker.
  uint8_t* code = r->codeBuffer;
  CallFrame* top = r->callFrames;
  CallFrame* below = top->prev;
  ReleaseAddon(r);
  EXPECT_TRUE(track::IsReleased(r));
  // The code pointer is not the start of its heap block, so it is translated to the address the
  // tracker knows.
  EXPECT_TRUE(track::IsReleased(CodeBlockOf(code)));
  EXPECT_TRUE(track::IsReleased(top));
  EXPECT_TRUE(track::IsReleased(below));
}


}  // namespace
