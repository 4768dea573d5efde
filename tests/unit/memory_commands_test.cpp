// write_memory (1503) and read_memory (1504), run through ProcessCommand over test
// memory: what they write and read, and what they do where memory cannot be reached.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include <string>
#include <utility>
#include <vector>

#include "debug_lines.h"
#include "engine/debug_channel.h"
#include "host/fault_guard.h"
#include "system_probes.h"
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


// ---- addresses the access cannot reach ----

namespace contained {

constexpr size_t kPage = 4096;
constexpr uint8_t kBefore = 0x5A;  // the readable, writable page in front
constexpr uint8_t kBehind = 0x3C;  // the page under test, where it has contents

enum class Place { kFree, kReserved, kNoAccess, kGuard, kReadOnly };
const char* Name(Place p) {
  switch (p) {
    case Place::kFree: return "unmapped";
    case Place::kReserved: return "reserved";
    case Place::kNoAccess: return "no-access";
    case Place::kGuard: return "guard";
    default: return "read-only";
  }
}

// A readable, writable page followed by a page of the given kind. 64 KiB are
// reserved and given back first so that, for kFree, nothing else can stand behind
// the first page (the rest of the allocation unit stays free).
struct TwoPages {
  uint8_t* front = nullptr;
  uint8_t* behind = nullptr;
  Place place;
  explicit TwoPages(Place p) : place(p) {
    void* probe = VirtualAlloc(nullptr, 0x10000, MEM_RESERVE, PAGE_NOACCESS);
    VirtualFree(probe, 0, MEM_RELEASE);
    const size_t reserve = p == Place::kFree ? kPage : 2 * kPage;
    front = static_cast<uint8_t*>(VirtualAlloc(probe, reserve, MEM_RESERVE, PAGE_NOACCESS));
    if (!front) return;
    VirtualAlloc(front, kPage, MEM_COMMIT, PAGE_READWRITE);
    std::memset(front, kBefore, kPage);
    behind = front + kPage;
    if (p == Place::kFree || p == Place::kReserved) return;
    VirtualAlloc(behind, kPage, MEM_COMMIT, PAGE_READWRITE);
    std::memset(behind, kBehind, kPage);
    DWORD old;
    VirtualProtect(behind, kPage, p == Place::kNoAccess ? PAGE_NOACCESS
                                  : p == Place::kGuard  ? PAGE_READWRITE | PAGE_GUARD
                                                        : PAGE_READONLY,
                   &old);
  }
  ~TwoPages() {
    if (front) VirtualFree(front, 0, MEM_RELEASE);
  }
  DWORD Protection(const uint8_t* p) const {
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(p, &info, sizeof info);
    return info.State == MEM_COMMIT ? info.Protect : 0;
  }
  // Nothing written anywhere: the front page as prepared, the page behind (where it
  // has contents) as prepared, and a guard page still a guard page.
  void ExpectUntouched() const {
    for (size_t i = 0; i < kPage; ++i) ASSERT_EQ(front[i], kBefore) << "front page, byte " << i;
    if (place == Place::kGuard) EXPECT_NE(Protection(behind) & PAGE_GUARD, 0u) << "the guard is gone";
    if (place == Place::kFree || place == Place::kReserved) return;
    DWORD was = Protection(behind), old;
    ASSERT_TRUE(VirtualProtect(behind, kPage, PAGE_READONLY, &old));
    for (size_t i = 0; i < kPage; ++i) ASSERT_EQ(behind[i], kBehind) << "page behind, byte " << i;
    VirtualProtect(behind, kPage, was, &old);
  }
};

}  // namespace contained

class ContainedMemory : public MemoryCommands {
 protected:
  static void SetUpTestSuite() {
    MemoryCommands::SetUpTestSuite();
    ASSERT_TRUE(InstallFaultGuard());
  }
  void SetUp() override {
    MemoryCommands::SetUp();
    ResetDebugChannel();
    krix_test::DebugLines::Clear();
  }
  krix_test::DebugLines debugLines;
};

using contained::Place;
using contained::TwoPages;

// Sizes 1, 2 and 4 are single instructions; 3, 16 and a page and a bit are fills.
const uint32_t kSizes[] = {1, 2, 4, 3, 16, 4096 + 8};

// At the page itself and across its start from the accessible page in front: the
// command touches nothing and the script goes on (Run checks both).
TEST_F(ContainedMemory, WriteThatCannotBeMadeWritesNothing) {
  for (Place place : {Place::kFree, Place::kReserved, Place::kNoAccess, Place::kGuard, Place::kReadOnly}) {
    TwoPages pages(place);
    ASSERT_NE(pages.front, nullptr);
    for (uint32_t size : kSizes) {
      for (uint32_t back : {0u, size / 2}) {
        if (size == 1 && back) continue;
        SCOPED_TRACE(testing::Message() << contained::Name(place) << ", size " << size << ", from " << back
                                        << " bytes in front");
        Run(kx::Script().op(kWrite).i32(Address(pages.behind - back)).i32(size).i32(0x11223344).i8(0));
        pages.ExpectUntouched();
      }
    }
  }
}

TEST_F(ContainedMemory, ReadThatCannotBeMadeStoresZero) {
  for (Place place : {Place::kFree, Place::kReserved, Place::kNoAccess, Place::kGuard}) {
    TwoPages pages(place);
    ASSERT_NE(pages.front, nullptr);
    for (uint32_t size : {1u, 2u, 4u}) {
      for (uint32_t back : {0u, size / 2}) {
        if (size == 1 && back) continue;
        SCOPED_TRACE(testing::Message() << contained::Name(place) << ", size " << size << ", from " << back
                                        << " bytes in front");
        SetGlobal(kResult, 0xEEEEEEEE);
        Run(kx::Script().op(kRead).i32(Address(pages.behind - back)).i32(size).i8(0).gvar(kResult));
        EXPECT_EQ(Global(kResult), 0u);
        pages.ExpectUntouched();
      }
    }
  }
}

// The kernel's half, the top of the address space and the first page: no process
// memory there at all.
TEST_F(ContainedMemory, AddressesOutsideTheProcessAreContainedToo) {
  for (uint32_t address : {0x0u, 0x10u, 0x80000000u, 0xC0001000u, 0xFFFFFFFCu}) {
    for (uint32_t size : kSizes) {
      SCOPED_TRACE(testing::Message() << std::hex << address << ", size " << std::dec << size);
      Run(kx::Script().op(kWrite).i32(address).i32(size).i32(0x7F).i8(0));
      if (size != 1 && size != 2 && size != 4) continue;  // other sizes read nothing
      SetGlobal(kResult, 0xEEEEEEEE);
      Run(kx::Script().op(kRead).i32(address).i32(size).i8(0).gvar(kResult));
      EXPECT_EQ(Global(kResult), 0u);
    }
  }
}

// One line per command, however often it runs: the script, its offset, the reason
// and the address.
TEST_F(ContainedMemory, EachContainedCommandIsReportedOnce) {
  TwoPages pages(Place::kReserved);
  ASSERT_NE(pages.front, nullptr);
  std::memcpy(rec.name, "faulty", 7);
  const uint32_t bad = Address(pages.behind);
  kx::Script code;
  code.op(kWrite).i32(bad).i32(4).i32(1).i8(0);
  const int32_t second = krix_test::Size(code);
  code.op(kRead).i32(bad).i32(1).i8(0).gvar(kResult);
  code.op(kWrite).i32(Address(pages.front)).i32(4).i32(1).i8(0);  // fine: no line
  for (int pass = 0; pass < 3; ++pass) {
    Load(code);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ProcessCommand(&rec), 0u);
    EXPECT_EQ(Advanced(), krix_test::Size(code));
  }
  const std::vector<std::string>& lines = krix_test::DebugLines::lines();
  ASSERT_EQ(lines.size(), 2u);
  const std::string tail = ": fault contained: memory at the address cannot be reached (" + std::to_string(bad) + ")\n";
  EXPECT_EQ(lines[0], "KRIX: faulty +" + std::to_string(kCodeAt) + tail);
  EXPECT_EQ(lines[1], "KRIX: faulty +" + std::to_string(kCodeAt + second) + tail);
}

// Every containment is kept in an add-on's record, those the channel does not tell
// again too: the latest reason, and a count that moves at each and wraps within its
// bits, never into the retired bit (a record that faulted often would look ended).
// An access that works, and a game script's record, are left alone.
TEST_F(ContainedMemory, EveryContainmentIsCountedInTheAddonsRecord) {
  TwoPages pages(Place::kReserved);
  ASSERT_NE(pages.front, nullptr);
  const uint32_t bad = Address(pages.behind), good = Address(pages.front);
  rec.loadStatus = kStatusContainCountMask;  // the count's last value before it wraps
  NoteHoldReason(&rec, Reason::kHeldPastEnd);
  const uint32_t kept = rec.loadStatus & (kStatusHoldMask | 0xFFu);
  struct Step {
    const char* what;
    kx::Script code;
    uint32_t count;
  } steps[] = {
      {"a write that faults, wrapping the count", kx::Script().op(kWrite).i32(bad).i32(4).i32(1).i8(0), 0},
      {"a read that faults", kx::Script().op(kRead).i32(bad).i32(2).i8(0).gvar(kResult), 1},
      {"a write that works", kx::Script().op(kWrite).i32(good).i32(4).i32(1).i8(0), 1},
      {"the first write again", kx::Script().op(kWrite).i32(bad).i32(4).i32(1).i8(0), 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    Run(step.code);
    Reason why{};
    ASSERT_TRUE(LastContained(rec.loadStatus, &why));
    EXPECT_EQ(why, Reason::kFaultContained);
    EXPECT_EQ(ContainCount(rec.loadStatus), step.count);
    EXPECT_EQ(rec.loadStatus & kStatusRetired, 0u);
    EXPECT_EQ(rec.loadStatus & (kStatusHoldMask | 0xFFu), kept) << "the hold's byte or a load bit changed";
  }
  // Each step's command stands at the same offset: the channel told the first alone.
  EXPECT_EQ(krix_test::DebugLines::lines().size(), 1u);

  rec.isAddon = 0;
  std::memset(&rec.loadStatus, 0xA5, sizeof rec - kHostRecordSize);
  const AddonScript before = rec;
  Run(kx::Script().op(kWrite).i32(bad).i32(4).i32(1).i8(0));
  EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t*>(&rec) + kHostRecordSize,
                        reinterpret_cast<const uint8_t*>(&before) + kHostRecordSize, sizeof rec - kHostRecordSize),
            0)
      << "a game script's record was written past its end";
}

// ---- the protect flag over pages of different protection ----

struct LiftCase {
  const char* what;
  DWORD protections[3];
};

const LiftCase kLiftCases[] = {
    {"read-write, read-only, execute-read", {PAGE_READWRITE, PAGE_READONLY, PAGE_EXECUTE_READ}},
    {"no-access, read-write, no-access", {PAGE_NOACCESS, PAGE_READWRITE, PAGE_NOACCESS}},
    {"execute-read, guard, read-write", {PAGE_EXECUTE_READ, PAGE_READWRITE | PAGE_GUARD, PAGE_READWRITE}},
    {"read-only, execute-read-write, read-only", {PAGE_READONLY, PAGE_EXECUTE_READWRITE, PAGE_READONLY}},
};

class LiftedPages : public ContainedMemory {
 protected:
  void SetUp() override {
    ContainedMemory::SetUp();
    base = static_cast<uint8_t*>(VirtualAlloc(nullptr, 3 * contained::kPage, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(base, nullptr);
  }
  void TearDown() override { VirtualFree(base, 0, MEM_RELEASE); }
  void Prepare(const LiftCase& c) {
    DWORD old;
    ASSERT_TRUE(VirtualProtect(base, 3 * contained::kPage, PAGE_READWRITE, &old));
    std::memset(base, 0x5A, 3 * contained::kPage);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(VirtualProtect(base + i * contained::kPage, contained::kPage, c.protections[i], &old));
  }
  void ExpectProtections(const LiftCase& c) {
    for (int i = 0; i < 3; ++i) {
      MEMORY_BASIC_INFORMATION info{};
      VirtualQuery(base + i * contained::kPage, &info, sizeof info);
      EXPECT_EQ(info.Protect, c.protections[i]) << "page " << i;
    }
  }
  uint8_t Byte(size_t at) {
    DWORD old, unused;
    VirtualProtect(base + at, 1, PAGE_READONLY, &old);
    uint8_t b = base[at];
    VirtualProtect(base + at, 1, old, &unused);
    return b;
  }
  uint8_t* base = nullptr;
};

// Every page keeps its own protection, not the first page's.
TEST_F(LiftedPages, EachPageGetsItsOwnProtectionBack) {
  const size_t kPage = contained::kPage;
  for (const LiftCase& c : kLiftCases) {
    SCOPED_TRACE(c.what);
    Prepare(c);
    Run(kx::Script().op(kWrite).i32(Address(base + kPage - 2)).i32(4).i32(0x44332211).i8(1));
    ExpectProtections(c);
    Run(kx::Script().op(kWrite).i32(Address(base + kPage - 8)).i32(kPage + 16).i32(0x77).i8(1));
    ExpectProtections(c);
    SetGlobal(kResult, 0);
    Run(kx::Script().op(kRead).i32(Address(base + 2 * kPage - 2)).i32(4).i8(1).gvar(kResult));
    ExpectProtections(c);
    EXPECT_EQ(Global(kResult), 0x77777777u);
    for (size_t i = kPage - 8; i < 2 * kPage + 8; ++i) ASSERT_EQ(Byte(i), 0x77) << i;
    EXPECT_EQ(Byte(kPage - 9), 0x5A);
    EXPECT_EQ(Byte(2 * kPage + 8), 0x5A);
  }
}

// A range that reaches memory that is not committed is not written at all, not even
// its committed part.
TEST_F(ContainedMemory, ProtectedAccessReachingUncommittedMemoryTouchesNothing) {
  for (Place place : {Place::kFree, Place::kReserved}) {
    SCOPED_TRACE(contained::Name(place));
    TwoPages pages(place);
    ASSERT_NE(pages.front, nullptr);
    Run(kx::Script().op(kWrite).i32(Address(pages.behind - 2)).i32(4).i32(0x01010101).i8(1));
    Run(kx::Script().op(kWrite).i32(Address(pages.behind - 100)).i32(200).i32(0x01).i8(1));
    SetGlobal(kResult, 0xEEEEEEEE);
    Run(kx::Script().op(kRead).i32(Address(pages.behind - 2)).i32(4).i8(1).gvar(kResult));
    EXPECT_EQ(Global(kResult), 0u);
    pages.ExpectUntouched();
    EXPECT_EQ(pages.Protection(pages.front), static_cast<DWORD>(PAGE_READWRITE));
  }
}

std::vector<std::pair<uintptr_t, SIZE_T>> flushed;
BOOL WINAPI RecordFlush(HANDLE, LPCVOID address, SIZE_T size) {
  flushed.emplace_back(reinterpret_cast<uintptr_t>(address), size);
  return TRUE;
}

// A protected write may be a patch of code: the instruction cache is flushed over it.
TEST_F(LiftedPages, ProtectedWriteFlushesTheInstructionCache) {
  krix_test::ImportRedirect redirect("kernel32.dll", "FlushInstructionCache", reinterpret_cast<const void*>(&RecordFlush));
  ASSERT_TRUE(redirect.found());
  Prepare(kLiftCases[0]);
  for (uint32_t size : {1u, 4u, 300u}) {
    SCOPED_TRACE(size);
    flushed.clear();
    uint8_t* at = base + contained::kPage - 1;
    Run(kx::Script().op(kWrite).i32(Address(at)).i32(size).i32(0x90).i8(1));
    uintptr_t covered = Address(at);
    for (const auto& [address, n] : flushed)
      if (address <= covered && address + n > covered) covered = address + n;
    EXPECT_GE(covered, Address(at) + size) << "not all written bytes were flushed";
  }
  flushed.clear();
  Run(kx::Script().op(kWrite).i32(Address(base)).i32(4).i32(0x90).i8(0));
  EXPECT_TRUE(flushed.empty()) << "a plain write is data: no flush";
}

}  // namespace

namespace {

// A view of a read-only section cannot be made writable: the protect flag cannot lift
// it, and the write is contained like any other.
TEST_F(ContainedMemory, ProtectedWriteToAViewThatStaysReadOnlyIsContained) {
  HANDLE section = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
  ASSERT_NE(section, nullptr);
  auto* view = static_cast<uint8_t*>(MapViewOfFile(section, FILE_MAP_READ, 0, 0, 4096));
  ASSERT_NE(view, nullptr);
  DWORD old;
  if (VirtualProtect(view, 4096, PAGE_EXECUTE_READWRITE, &old)) {
    UnmapViewOfFile(view);
    CloseHandle(section);
    GTEST_SKIP() << "this system lifts a read-only view";
  }
  Run(kx::Script().op(kWrite).i32(Address(view + 8)).i32(4).i32(0x01020304).i8(1));
  EXPECT_EQ(view[8], 0);
  EXPECT_EQ(krix_test::DebugLines::Count("fault contained"), 1);
  MEMORY_BASIC_INFORMATION info{};
  VirtualQuery(view, &info, sizeof info);
  EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_READONLY));
  UnmapViewOfFile(view);
  CloseHandle(section);
}

}  // namespace
