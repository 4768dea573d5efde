// write_memory (1503) and read_memory (1504), run through ProcessCommand over test memory.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "test_support.h"

using namespace krix;
using krix_test::Address;
using krix_test::Global;
using krix_test::SetGlobal;

namespace {

constexpr uint16_t kWrite = 1503, kRead = 1504;
constexpr uint16_t kResult = 0x100;  // global variable the reads store into

class MemoryCommands : public krix_test::CommandTest {};

struct WriteCase {
  const char* what;
  uint32_t size;
  uint32_t value;
  uint8_t expect[8];
};

// The target is pre-filled with 0xAA so any byte written beyond the size shows.
const WriteCase kWriteCases[] = {
    {"size 1 writes the low byte", 1, 0x12345678, {0x78, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
    {"size 2 writes the low word only", 2, 0x12345678, {0x78, 0x56, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
    {"size 4 writes all 32 bits", 4, 0x12345678, {0x78, 0x56, 0x34, 0x12, 0xAA, 0xAA, 0xAA, 0xAA}},
    {"size 3 fills with the low byte", 3, 0x1FF, {0xFF, 0xFF, 0xFF, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
    {"size 7 fills seven bytes", 7, 0xABCDEF01, {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0xAA}},
    {"size 0 writes nothing", 0, 0x12345678, {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
    {"size -1 writes nothing", 0xFFFFFFFF, 0x00, {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
    {"size 0x80000000 writes nothing", 0x80000000, 0x00, {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
};

TEST_F(MemoryCommands, WriteStoresExactlyTheBytesOfItsSize) {
  for (const WriteCase& c : kWriteCases) {
    SCOPED_TRACE(c.what);
    uint8_t target[16];
    std::memset(target, 0xAA, sizeof target);
    Run(kx::Script().op(kWrite).i32(Address(target + 4)).i32(c.size).i32(c.value).i8(0));
    EXPECT_EQ(0, std::memcmp(target + 4, c.expect, 8));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(target[i], 0xAA) << "byte before the address, " << i;
  }
}

struct ReadCase {
  const char* what;
  int offset;
  uint32_t size;
  bool storesAddress;  // sizes other than 1, 2, 4 leave the address in the slot
  uint32_t expect;
};

const ReadCase kReadCases[] = {
    {"size 1 zero-extends 0xF0", 0, 1, false, 240},
    {"size 2 zero-extends 0xFFFF", 1, 2, false, 65535},
    {"size 4 reads the whole word", 0, 4, false, 0x7FFFFFF0},
    {"size 3 stores the address", 0, 3, true, 0},
    {"size 0 stores the address", 1, 0, true, 0},
    {"size -1 stores the address", 0, 0xFFFFFFFF, true, 0},
};

TEST_F(MemoryCommands, ReadZeroExtendsOrLeavesTheAddress) {
  const uint8_t source[8] = {0xF0, 0xFF, 0xFF, 0x7F, 0x99, 0x99, 0x99, 0x99};
  for (const ReadCase& c : kReadCases) {
    SCOPED_TRACE(c.what);
    const uint8_t* at = source + c.offset;
    Run(kx::Script().op(kRead).i32(Address(at)).i32(c.size).i8(0).gvar(kResult));
    uint32_t want = c.storesAddress ? Address(at) : c.expect;
    EXPECT_EQ(Global(kResult), want);
  }
}

TEST_F(MemoryCommands, ReadIntoALocalVariable) {
  const uint16_t source = 0x8001;
  Run(kx::Script().op(kRead).i32(Address(&source)).i32(2).i8(0).lvar(17));
  EXPECT_EQ(rec.extraSlots[1], 0x8001u);
}

// The address, size and value may come from variables like any operand.
TEST_F(MemoryCommands, OperandsMayBeVariables) {
  uint32_t target = 0;
  rec.locals[2] = 4;
  SetGlobal(0x200, Address(&target));
  SetGlobal(0x204, 0xDEADBEEF);
  Run(kx::Script().op(kWrite).gvar(0x200).lvar(2).gvar(0x204).i8(0));
  EXPECT_EQ(target, 0xDEADBEEFu);
}

class ProtectedPage : public MemoryCommands {
 protected:
  void SetUp() override {
    MemoryCommands::SetUp();
    page = static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(page, nullptr);
    std::memset(page, 0x5A, 4096);
  }
  void TearDown() override { VirtualFree(page, 0, MEM_RELEASE); }
  void Protect(DWORD protection) {
    DWORD old;
    ASSERT_TRUE(VirtualProtect(page, 4096, protection, &old));
  }
  DWORD Protection() {
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(page, &info, sizeof info);
    return info.Protect;
  }
  uint8_t* page = nullptr;
};

// Without the lift these would fault; afterwards the page must be as the host left it.
TEST_F(ProtectedPage, WriteWithProtectFlagReachesAReadOnlyPageAndRestoresIt) {
  Protect(PAGE_READONLY);
  Run(kx::Script().op(kWrite).i32(Address(page + 100)).i32(4).i32(0x01020304).i8(1));
  EXPECT_EQ(Protection(), static_cast<DWORD>(PAGE_READONLY));
  uint32_t v;
  std::memcpy(&v, page + 100, 4);
  EXPECT_EQ(v, 0x01020304u);
  EXPECT_EQ(page[99], 0x5A);
  EXPECT_EQ(page[104], 0x5A);
}

// Only all 32 bits being 0 counts as no flag: 256 still lifts the protection.
TEST_F(ProtectedPage, AnyNonZeroProtectFlagCounts) {
  Protect(PAGE_READONLY);
  Run(kx::Script().op(kWrite).i32(Address(page + 8)).i32(1).i32(0x77).i32(0x100));
  EXPECT_EQ(page[8], 0x77);
  EXPECT_EQ(Protection(), static_cast<DWORD>(PAGE_READONLY));
}

TEST_F(ProtectedPage, FillWithProtectFlagRestoresTheProtection) {
  Protect(PAGE_EXECUTE_READ);
  Run(kx::Script().op(kWrite).i32(Address(page + 10)).i32(20).i32(0x90).i8(1));
  for (int i = 10; i < 30; ++i) EXPECT_EQ(page[i], 0x90) << i;
  EXPECT_EQ(page[30], 0x5A);
  EXPECT_EQ(Protection(), static_cast<DWORD>(PAGE_EXECUTE_READ));
}

TEST_F(ProtectedPage, ReadWithProtectFlagReachesANoAccessPageAndRestoresIt) {
  page[0] = 0xC3;
  Protect(PAGE_NOACCESS);
  Run(kx::Script().op(kRead).i32(Address(page)).i32(1).i8(1).gvar(kResult));
  EXPECT_EQ(Global(kResult), 0xC3u);
  EXPECT_EQ(Protection(), static_cast<DWORD>(PAGE_NOACCESS));
}

TEST_F(ProtectedPage, NegativeSizeWithProtectFlagTouchesNothing) {
  Protect(PAGE_READONLY);
  Run(kx::Script().op(kWrite).i32(Address(page + 4)).i32(0xFFFFFFF0).i32(0).i8(1));
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(page[i], 0x5A) << i;
  EXPECT_EQ(Protection(), static_cast<DWORD>(PAGE_READONLY));
}

}  // namespace
