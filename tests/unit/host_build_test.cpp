// Telling the host build from its identification word, reading that word without
// faulting wherever it may lie, and binding the screen record per build.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "host/build_layout.h"
#include "host/host_build.h"

using namespace krix;

namespace {

constexpr size_t kPage = 0x1000;

struct IdCase {
  uint32_t word;
  int32_t build;
};

bool IsIdentification(uint32_t word) {
  for (const BuildLayout& b : kBuilds)
    if (b.identification == word) return true;
  return false;
}

// Each build's own word picks it. Words next to one, the same bytes the other way
// round, 0, all ones, and the addresses of each build's entry pick none (unless one
// of them is another build's word, tried as such).
std::vector<IdCase> IdCases() {
  std::vector<IdCase> cases;
  std::vector<uint32_t> none = {0x00000000, 0xFFFFFFFF};
  for (int i = 0; i < kBuildCount; ++i) {
    const uint32_t w = kBuilds[i].identification;
    cases.push_back({w, i});
    none.insert(none.end(), {w - 1, w + 1, __builtin_bswap32(w)});
    const auto words = std::bit_cast<std::array<uint32_t, sizeof(BuildLayout) / 4>>(kBuilds[i]);
    none.insert(none.end(), words.begin() + 1, words.end());
  }
  for (uint32_t word : none)
    if (!IsIdentification(word)) cases.push_back({word, -1});
  return cases;
}

TEST(HostBuild, IdentificationWordPicksTheBuild) {
  for (const IdCase& c : IdCases()) EXPECT_EQ(BuildFromIdentification(c.word), c.build) << std::hex << c.word;
}

// Pages of the test's own, laid out and protected per case.
class Pages : public ::testing::Test {
 protected:
  // Releases everything a test obtained through Commit or Reserve, whatever protection it ended up
  // with.
  void TearDown() override {
    for (void* p : regions_)
      if (p) VirtualFree(p, 0, MEM_RELEASE);
  }
  uint8_t* Commit(size_t pages, DWORD protect = PAGE_READWRITE) {
    void* p = VirtualAlloc(nullptr, pages * kPage, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    EXPECT_NE(p, nullptr);
    regions_.push_back(p);
    // Protected only after the commit, so that the block always starts out writable.
    if (protect != PAGE_READWRITE) Protect(p, pages * kPage, protect);
    return static_cast<uint8_t*>(p);
  }
  // Address space with no memory behind it: touching it faults until a page in it is committed,
  // which the boundary test does page by page.
  uint8_t* Reserve(size_t pages) {
    void* p = VirtualAlloc(nullptr, pages * kPage, MEM_RESERVE, PAGE_NOACCESS);
    EXPECT_NE(p, nullptr);
    regions_.push_back(p);
    return static_cast<uint8_t*>(p);
  }
  static void Protect(void* p, size_t size, DWORD protect) {
    DWORD old;
    EXPECT_TRUE(VirtualProtect(p, size, protect, &old));
  }
  // memcpy, because the word may start at an odd place such as two bytes before a page boundary.
  static void Put(uint8_t* at, uint32_t word) { std::memcpy(at, &word, 4); }
  static uintptr_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

  std::vector<void*> regions_;
};

TEST_F(Pages, ReadablePagesYieldTheBuildOfTheirWord) {
  const DWORD protections[] = {PAGE_READWRITE, PAGE_READONLY, PAGE_EXECUTE_READ, PAGE_EXECUTE_READWRITE};
  for (DWORD protect : protections) {
    uint8_t* page = Commit(1);
    for (const IdCase& c : IdCases()) {
      SCOPED_TRACE(testing::Message() << "protect 0x" << std::hex << protect << " word 0x" << c.word);
      Protect(page, kPage, PAGE_READWRITE);
      Put(page + 0x138, c.word);
      Put(page + kPage - 4, c.word);
      Protect(page, kPage, protect);
      EXPECT_EQ(DetectHostBuildAt(Addr(page + 0x138)), c.build);
      EXPECT_EQ(DetectHostBuildAt(Addr(page + kPage - 4)), c.build) << "last word of the page";
    }
  }
}

TEST_F(Pages, UnreadableAddressesYieldMinusOneWithoutFaulting) {
  uint8_t* noAccess = Commit(1);
  // A valid word is stored before access is taken away, so -1 can come only from the protection
  // and not from the contents. The guard and released pages are prepared the same way.
  Put(noAccess + 0x138, kBuilds[0].identification);
  Protect(noAccess, kPage, PAGE_NOACCESS);
  EXPECT_EQ(DetectHostBuildAt(Addr(noAccess + 0x138)), -1) << "no-access page";

  uint8_t* guard = Commit(1);
  Put(guard + 0x138, kBuilds[1].identification);
  Protect(guard, kPage, PAGE_READWRITE | PAGE_GUARD);
  EXPECT_EQ(DetectHostBuildAt(Addr(guard + 0x138)), -1) << "guard page";

  uint8_t* reserved = Reserve(1);
  EXPECT_EQ(DetectHostBuildAt(Addr(reserved + 0x138)), -1) << "reserved, not committed";

  void* freed = VirtualAlloc(nullptr, kPage, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  ASSERT_NE(freed, nullptr);
  Put(static_cast<uint8_t*>(freed) + 0x138, kBuilds[0].identification);
  VirtualFree(freed, 0, MEM_RELEASE);
  EXPECT_EQ(DetectHostBuildAt(Addr(freed) + 0x138), -1) << "released";

  // Windows keeps the lowest addresses unmapped, so no setup is needed here.
  EXPECT_EQ(DetectHostBuildAt(0x10), -1) << "null page";
}

TEST_F(Pages, WordAcrossAPageBoundary) {
  struct Case {
    const char* what;
    DWORD second;  // protection of the page after the boundary; 0: reserved only
    int32_t build;
  };
  const Case cases[] = {
      {"into a no-access page", PAGE_NOACCESS, -1},
      {"into a reserved page", 0, -1},
      {"into a guard page", PAGE_READWRITE | PAGE_GUARD, -1},
      {"into a readable page", PAGE_READWRITE, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t* base = Reserve(2);
    // Only the first of the two reserved pages gets memory; the case decides about the second.
    ASSERT_NE(VirtualAlloc(base, kPage, MEM_COMMIT, PAGE_READWRITE), nullptr);
    if (c.second != 0) {
      ASSERT_NE(VirtualAlloc(base + kPage, kPage, MEM_COMMIT, PAGE_READWRITE), nullptr);
      // 0x637600 lies in memory as 00 76 63 00, so 00 76 ends the first page and 63 00 begins the
      // second. The word has to be written before the second page is closed.
      Put(base + kPage - 2, kBuilds[1].identification);
      Protect(base + kPage, kPage, c.second);
    } else {
      // The same first two bytes as above, so even here the readable part looks like build 1.
      std::memcpy(base + kPage - 2, "\x00\x76", 2);  // the half that can be written
    }
    EXPECT_EQ(DetectHostBuildAt(Addr(base + kPage - 2)), c.build);
  }
}

TEST(ScreenRecord, BoundOnlyForKnownBuilds) {
  struct Case {
    int32_t build;
    uintptr_t record;
  };
  std::vector<Case> cases = {{-1, 0}, {kBuildCount, 0}};
  for (int i = 0; i < kBuildCount; ++i) cases.push_back({i, kBuilds[i].screenRecord});
  const int32_t saved = HostBuild;
  for (const Case& c : cases) {
    HostBuild = c.build;
    ScreenRecord = reinterpret_cast<HostScreenRecord*>(0x1234);
    BindScreenRecord();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ScreenRecord), c.record) << "build " << c.build;
  }
  HostBuild = saved;
}

}  // namespace
