// Records and lists as the tests of the record list and of retirement build them.
// Include it after heap_tracker.h in the one source file of a test program: every
// allocation then goes through the heap tracker, with quarantine on, so a record's
// header still tells whether the library released it, and no later allocation can
// reuse its address.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/addon_list.h"
#include "engine/code_buffer.h"
#include "engine/code_pool.h"
#include "engine/retirement.h"
#include "test_support.h"

namespace record_lists {

using krix::AddonScript;
using krix::CallFrame;
using namespace krix;

// ---- building blocks ----

inline AddonScript* NewRecord(const char* name, bool addon) {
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
inline AddonScript* NewLoadedAddon(const char* name) {
  AddonScript* r = NewRecord(name, true);
  r->codeBuffer = AllocateCode(64);
  auto* lower = new CallFrame{};
  auto* upper = new CallFrame{};
  upper->prev = lower;
  r->callFrames = upper;
  return r;
}

// Every record these tests link is a whole AddonScript (NewRecord), host or not.
inline std::vector<AddonScript*> ActiveForward() {
  std::vector<AddonScript*> out;
  for (HostScriptRecord* r = *ActiveListHead; r && out.size() < 64; r = r->next)
    out.push_back(static_cast<AddonScript*>(r));
  return out;
}

inline std::vector<AddonScript*> AddonsForward() {
  std::vector<AddonScript*> out;
  for (AddonScript* r = AddonList; r && out.size() < 64; r = r->nextAddon) out.push_back(r);
  return out;
}

// Both lists must be consistent doubly linked lists with null ends.
inline void ExpectActiveList(const std::vector<AddonScript*>& want) {
  EXPECT_EQ(ActiveForward(), want);
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(want[i]->prev, i == 0 ? nullptr : want[i - 1]) << "prev of entry " << i;
    EXPECT_TRUE(track::IsLive(want[i])) << "entry " << i << " was released";
  }
}

inline void ExpectAddonList(const std::vector<AddonScript*>& want) {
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
    ReleaseKeptCode();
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

}  // namespace record_lists
