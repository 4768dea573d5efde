// Code kept from one reload for the next: a buffer comes back only for code of its
// exact size, with its guard written again; kept buffers go back to the heap when
// the heap has no room and when asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/code_buffer.h"
#include "engine/code_pool.h"
#include "heap_tracker.h"

using namespace krix;

namespace {

class CodePool : public ::testing::Test {
 protected:
  void SetUp() override {
    track::quarantine = false;
    track::failSize = 0;
    ReleaseKeptCode();
  }
  void TearDown() override {
    ReleaseKeptCode();
    EXPECT_EQ(track::badFrees, 0);
  }
};

std::vector<uint8_t> Guard(const uint8_t* code) {
  const uint8_t* g = code + CodeSize(code);
  return std::vector<uint8_t>(g, g + kCodeGuardBytes);
}

TEST_F(CodePool, AKeptBufferComesBackForCodeOfItsSizeWithItsGuard) {
  const int blocks = track::liveBlocks;
  uint8_t* small = AllocateCode(3);
  uint8_t* large = AllocateCode(4096);
  std::memset(large, 0x11, 4096 + kCodeGuardBytes);  // a script wrote over its guard
  KeepCode(small);
  KeepCode(large);
  KeepCode(nullptr);
  EXPECT_EQ(KeptCodeCount(), 2);

  uint8_t* other = TakeCode(4095);  // no kept buffer of this size
  EXPECT_NE(other, large);
  EXPECT_NE(other, small);
  uint8_t* again = TakeCode(4096);
  EXPECT_EQ(again, large);
  EXPECT_EQ(CodeSize(again), 4096u);
  EXPECT_EQ(Guard(again), std::vector<uint8_t>(kCodeGuardBytes, kCodeGuardFill));
  uint8_t* tiny = TakeCode(3);
  EXPECT_EQ(tiny, small);
  EXPECT_EQ(Guard(tiny), std::vector<uint8_t>(kCodeGuardBytes, kCodeGuardFill));
  EXPECT_EQ(KeptCodeCount(), 0);
  uint8_t* fresh = TakeCode(3);
  EXPECT_NE(fresh, small) << "a buffer is handed out once";

  for (uint8_t* c : {other, again, tiny, fresh}) ReleaseCode(c);
  EXPECT_EQ(track::liveBlocks, blocks);
}

TEST_F(CodePool, ManyBuffersOfOneSizeAndOfSizesSharingAChain) {
  std::vector<uint8_t*> kept;
  for (uint32_t n = 1; n <= 600; ++n) kept.push_back(AllocateCode(n % 300 + 1));
  for (uint8_t* c : kept) KeepCode(c);
  std::vector<uint8_t*> taken;
  for (uint32_t n = 1; n <= 600; ++n) {
    uint8_t* c = TakeCode(n % 300 + 1);
    ASSERT_EQ(CodeSize(c), n % 300 + 1);
    taken.push_back(c);
  }
  EXPECT_EQ(KeptCodeCount(), 0);
  std::sort(kept.begin(), kept.end());
  std::sort(taken.begin(), taken.end());
  EXPECT_EQ(taken, kept) << "every kept buffer came back once";
  for (uint8_t* c : taken) ReleaseCode(c);
}

TEST_F(CodePool, WithNoRoomKeptBuffersGoBackToTheHeapFirst) {
  const int blocks = track::liveBlocks;
  KeepCode(AllocateCode(10));
  KeepCode(AllocateCode(20));
  track::failSize = CodeBlockBytes(30);  // the first try fails
  uint8_t* code = TakeCode(30);
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(CodeSize(code), 30u);
  EXPECT_EQ(KeptCodeCount(), 0);
  EXPECT_EQ(track::liveBlocks, blocks + 1);
  ReleaseCode(code);

  KeepCode(AllocateCode(10));
  ReleaseKeptCode();
  EXPECT_EQ(KeptCodeCount(), 0);
  EXPECT_EQ(track::liveBlocks, blocks);
}

}  // namespace
