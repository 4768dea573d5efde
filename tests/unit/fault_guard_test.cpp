// The fault guard on its own: the guarded fill and copy at page boundaries, and that
// faults anywhere else reach the handlers after it untouched.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "host/fault_guard.h"

using namespace krix;

namespace {

// Protection applies to whole pages, so every fault in these tests begins exactly at a multiple of
// this size from base.
constexpr size_t kPage = 4096;

// The guarded functions take addresses as 32-bit numbers.
uint32_t A(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Gives each test three adjacent pages filled with 0x5A. A test changes the protection of one
// page, runs a guarded operation across its boundary and checks which bytes still hold the
// pattern.
class FaultGuard : public ::testing::Test {
 protected:
  // Installed once, before any test; the order of handlers in the last test relies on this coming
  // first.
  static void SetUpTestSuite() { ASSERT_TRUE(InstallFaultGuard()); }
  void SetUp() override {
    base = static_cast<uint8_t*>(VirtualAlloc(nullptr, 3 * kPage, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(base, nullptr);
    std::memset(base, 0x5A, 3 * kPage);
  }
  void TearDown() override { VirtualFree(base, 0, MEM_RELEASE); }
  void Protect(int page, DWORD protection) {
    DWORD old;
    ASSERT_TRUE(VirtualProtect(base + page * kPage, kPage, protection, &old));
  }
  // Checks the range [from, to); an empty one passes. All pages are made readable first, since
  // reading a no-access page would fault and reading a guard page would use up its guard. The old
  // protection is kept page by page because VirtualProtect reports only that of the first page in
  // its range.
  bool AllAre(size_t from, size_t to, uint8_t b) {
    DWORD old[3];
    for (int p = 0; p < 3; ++p) VirtualProtect(base + p * kPage, kPage, PAGE_READONLY, &old[p]);
    bool same = true;
    for (size_t i = from; i < to; ++i) same &= base[i] == b;
    DWORD unused;
    for (int p = 0; p < 3; ++p) VirtualProtect(base + p * kPage, kPage, old[p], &unused);
    return same;
  }
  uint8_t* base = nullptr;
};

// Short fills (single stores) and long ones (a string instruction) alike: when any
// page of the range cannot be written, no byte is.
TEST_F(FaultGuard, FillWritesAllOrNothing) {
  struct Case {
    const char* what;
    int badPage;  // -1: none
    DWORD protection;
    // From kPage - 1, 3 bytes put one byte on the first page and two on the second. From 100, two
    // pages' worth ends 100 bytes into the third page.
    size_t from, count;
  } cases[] = {
      {"3 bytes across into read-only", 1, PAGE_READONLY, kPage - 1, 3},
      {"8 bytes across into no-access", 1, PAGE_NOACCESS, kPage - 4, 8},
      {"200 bytes across into a guard page", 1, PAGE_READWRITE | PAGE_GUARD, kPage - 100, 200},
      {"two pages and a bit, the last read-only", 2, PAGE_READONLY, 100, 2 * kPage},
      {"two pages and a bit, the middle no-access", 1, PAGE_NOACCESS, 100, 2 * kPage},
      {"all of it, the first read-only", 0, PAGE_READONLY, 0, 3 * kPage},
      {"3 bytes across, both writable", -1, 0, kPage - 1, 3},
      {"all of it, all writable", -1, 0, 0, 3 * kPage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    if (c.badPage >= 0) Protect(c.badPage, c.protection);
    const bool filled = GuardedFill(A(base + c.from), 0xC3, static_cast<uint32_t>(c.count));
    // Success is expected exactly when no page was spoiled. The checks below then want the whole
    // range changed or none of it, and the bytes on either side untouched in both cases.
    EXPECT_EQ(filled, c.badPage < 0);
    EXPECT_TRUE(AllAre(c.from, c.from + c.count, filled ? 0xC3 : 0x5A));
    EXPECT_TRUE(AllAre(0, c.from, 0x5A));
    EXPECT_TRUE(AllAre(c.from + c.count, 3 * kPage, 0x5A));
    // Touching a guard page clears its guard, so a refused fill must leave the page armed as it
    // was. AllAre has restored what it found, so this sees the state after the fill.
    if (c.protection & PAGE_GUARD) {
      MEMORY_BASIC_INFORMATION info{};
      VirtualQuery(base + c.badPage * kPage, &info, sizeof info);
      EXPECT_NE(info.Protect & PAGE_GUARD, 0u);
    }
    TearDown();
  }
}

TEST_F(FaultGuard, CopyStopsAtTheFirstByteItCannotReach) {
  // Unlike the fill, the copy keeps what it managed. Only 24 source bytes precede the closed page,
  // so 24 is returned, buffer[23] is the last byte written and buffer[24] keeps its 0.
  Protect(1, PAGE_NOACCESS);
  uint8_t buffer[64];
  std::memset(buffer, 0, sizeof buffer);
  EXPECT_EQ(GuardedCopy(A(buffer), A(base + kPage - 24), 64), 24u) << "reading";
  EXPECT_EQ(buffer[23], 0x5A);
  EXPECT_EQ(buffer[24], 0);
  std::memset(buffer, 0x11, sizeof buffer);
  // Here the destination runs out, after 10 bytes, the last of them at the end of the first page.
  EXPECT_EQ(GuardedCopy(A(base + kPage - 10), A(buffer), 64), 10u) << "writing";
  EXPECT_EQ(base[kPage - 1], 0x11);
  EXPECT_EQ(GuardedCopy(A(buffer), A(base), 64), 64u);
}

// ---- faults that are not ours ----

struct Seen {
  DWORD code = 0;
  uintptr_t eip = 0;
} seen;
// The page LastHandler opens up; a handler has no parameter to receive it through.
uint8_t* fixPage = nullptr;

// Runs after the fault guard's handler: sees what it passed on and repairs it.
LONG CALLBACK LastHandler(EXCEPTION_POINTERS* e) {
  const DWORD code = e->ExceptionRecord->ExceptionCode;
  if (code != EXCEPTION_ACCESS_VIOLATION && code != STATUS_GUARD_PAGE_VIOLATION) return EXCEPTION_CONTINUE_SEARCH;
  seen.code = code;
  seen.eip = e->ContextRecord->Eip;
  DWORD old;
  // Without this the retried access would fault again and again. A guard page needs no help, as
  // the system drops the guard when it raises the exception.
  if (code == EXCEPTION_ACCESS_VIOLATION) VirtualProtect(fixPage, kPage, PAGE_READWRITE, &old);
  return EXCEPTION_CONTINUE_EXECUTION;  // the guard is gone by now: the access is retried and succeeds
}

// Kept out of line so that the faulting instruction lies within this function, where the test
// looks for it; volatile keeps the load from being dropped.
__attribute__((noinline)) uint8_t PlainRead(const volatile uint8_t* p) { return *p; }

TEST_F(FaultGuard, FaultsElsewhereArePassedOnUntouched) {
  // A first argument of 0 puts the handler at the end of the list, behind the fault guard's.
  void* last = AddVectoredExceptionHandler(0, LastHandler);
  ASSERT_NE(last, nullptr);
  fixPage = base + kPage;
  for (DWORD protection : {static_cast<DWORD>(PAGE_NOACCESS), static_cast<DWORD>(PAGE_READWRITE | PAGE_GUARD)}) {
    SCOPED_TRACE(protection);
    seen = Seen{};
    Protect(1, protection);
    EXPECT_EQ(PlainRead(base + kPage + 8), 0x5A) << "the read was not retried where it faulted";
    EXPECT_EQ(seen.code, protection == PAGE_NOACCESS ? static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION)
                                                     : static_cast<DWORD>(STATUS_GUARD_PAGE_VIOLATION));
    // The load must lie within the first 32 bytes of PlainRead. An instruction pointer outside
    // them means that the guard redirected a fault that was not its own.
    const uintptr_t readAt = reinterpret_cast<uintptr_t>(&PlainRead);
    EXPECT_TRUE(seen.eip >= readAt && seen.eip < readAt + 32) << "the context was changed";
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(base + kPage, &info, sizeof info);
    EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_READWRITE)) << "the guard re-armed a page it did not touch";
  }
  // Left in place, it would swallow access violations in whatever runs next.
  RemoveVectoredExceptionHandler(last);
}

}  // namespace
