// Five-byte call and jump patches written into code pages of the test's own: the exact
// bytes, the protection afterwards (page by page), the bytes around them, the flush of
// the instruction cache, and that the patched code really reaches its target when run.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <vector>

#include "host/patch.h"
#include "system_probes.h"

using namespace krix;

namespace {

static_assert(RelDisplacement(0x1000, 0x2000) == 0xFFB);
static_assert(RelDisplacement(0x2000, 0x1000) == -0x1005);
static_assert(RelDisplacement(0x1000, 0x1005) == 0);

constexpr size_t kPage = 0x1000;
constexpr size_t kPages = 3;
constexpr uint8_t kFill = 0xCC;

// mov eax, 42 ; ret
const uint8_t kReturn42[] = {0xB8, 42, 0, 0, 0, 0xC3};

int __cdecl Return7() { return 7; }

class Patch : public ::testing::Test {
 protected:
  void SetUp() override {
    base = static_cast<uint8_t*>(VirtualAlloc(nullptr, kPages * kPage, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(base, nullptr);
    std::memset(base, kFill, kPages * kPage);
  }
  void TearDown() override { VirtualFree(base, 0, MEM_RELEASE); }

  void Seal(DWORD protect = PAGE_EXECUTE_READ) {
    DWORD old;
    ASSERT_TRUE(VirtualProtect(base, kPages * kPage, protect, &old));
  }
  DWORD ProtectionAt(const void* p) {
    MEMORY_BASIC_INFORMATION info{};
    EXPECT_EQ(VirtualQuery(p, &info, sizeof info), sizeof info);
    return info.Protect;
  }
  // Everything outside [site, site + 5) must still be as prepared.
  void ExpectOnlyFiveBytesChanged(const uint8_t* prepared, const uint8_t* site) {
    size_t at = site - base;
    for (size_t i = 0; i < kPages * kPage; ++i) {
      if (i >= at && i < at + 5) continue;
      if (base[i] != prepared[i]) {
        ADD_FAILURE() << "byte at +" << std::hex << i << " changed";
        return;
      }
    }
  }
  static uintptr_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

  uint8_t* base = nullptr;
};

struct ByteCase {
  const char* what;
  bool jump;
  size_t site;    // offsets into the region
  size_t target;
  uint8_t bytes[5];
};

TEST_F(Patch, WritesOpcodeAndSignedDisplacement) {
  const ByteCase cases[] = {
      {"call forward 0x1000", false, 0x1000, 0x2000, {0xE8, 0xFB, 0x0F, 0x00, 0x00}},
      {"jump backward 0x1000", true, 0x2000, 0x1000, {0xE9, 0xFB, 0xEF, 0xFF, 0xFF}},
      {"call to the next instruction", false, 0x1800, 0x1805, {0xE8, 0x00, 0x00, 0x00, 0x00}},
      {"jump to itself", true, 0x1800, 0x1800, {0xE9, 0xFB, 0xFF, 0xFF, 0xFF}},
      {"unaligned site, backward", false, 0x1803, 0x0001, {0xE8, 0xF9, 0xE7, 0xFF, 0xFF}},
      {"site across a page boundary", true, 0x1FFE, 0x2FFE, {0xE9, 0xFB, 0x0F, 0x00, 0x00}},
  };
  static uint8_t prepared[kPages * kPage];
  for (const ByteCase& c : cases) {
    SCOPED_TRACE(c.what);
    DWORD old;
    ASSERT_TRUE(VirtualProtect(base, kPages * kPage, PAGE_READWRITE, &old));
    for (size_t i = 0; i < kPages * kPage; ++i) base[i] = static_cast<uint8_t>(i * 7);
    std::memcpy(prepared, base, sizeof prepared);
    Seal();
    uint8_t* site = base + c.site;
    if (c.jump)
      PatchJump(Addr(site), base + c.target);
    else
      PatchCall(Addr(site), base + c.target);
    EXPECT_EQ(std::memcmp(site, c.bytes, 5), 0)
        << std::hex << int(site[0]) << ' ' << int(site[1]) << ' ' << int(site[2]) << ' ' << int(site[3]) << ' '
        << int(site[4]);
    ExpectOnlyFiveBytesChanged(prepared, site);
    for (size_t p = 0; p < kPages; ++p)
      EXPECT_EQ(ProtectionAt(base + p * kPage), static_cast<DWORD>(PAGE_EXECUTE_READ)) << "page " << p;
  }
}

TEST_F(Patch, RestoresWhateverProtectionThePageHad) {
  for (DWORD protect : {PAGE_EXECUTE_READ, PAGE_READONLY, PAGE_EXECUTE_READWRITE, PAGE_READWRITE}) {
    SCOPED_TRACE(protect);
    Seal(protect);
    PatchCall(Addr(base + 0x1100), base + 0x2100);
    EXPECT_EQ(base[0x1100], 0xE8);
    EXPECT_EQ(ProtectionAt(base + 0x1100), protect);
    EXPECT_EQ(ProtectionAt(base), protect);
    EXPECT_EQ(ProtectionAt(base + 2 * kPage), protect);
  }
}

// The bytes are right only if the processor agrees: run them.
TEST_F(Patch, PatchedCodeReachesItsTarget) {
  uint8_t* below = base + 0x0100;  // backward target, one page below the site
  uint8_t* site = base + 0x1100;
  std::memcpy(below, kReturn42, sizeof kReturn42);
  site[5] = 0xC3;  // ret after a patched call
  Seal();
  using Fn = int(__cdecl*)();
  Fn atSite = reinterpret_cast<Fn>(site);

  PatchJump(Addr(site), below);
  EXPECT_EQ(atSite(), 42);

  PatchCall(Addr(site), reinterpret_cast<const void*>(&Return7));
  EXPECT_EQ(atSite(), 7);

  PatchJump(Addr(site), reinterpret_cast<const void*>(&Return7));
  EXPECT_EQ(atSite(), 7);
}

// A site across two pages of different protection: each page gets its own back.
TEST_F(Patch, RestoresEachPageOfASiteAcrossAPageBoundary) {
  struct Case {
    DWORD first, second;
  } cases[] = {{PAGE_EXECUTE_READ, PAGE_READONLY}, {PAGE_READWRITE, PAGE_EXECUTE_READ},
               {PAGE_EXECUTE_READWRITE, PAGE_NOACCESS}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.first << " then " << c.second);
    DWORD old;
    ASSERT_TRUE(VirtualProtect(base, kPage, c.first, &old));
    ASSERT_TRUE(VirtualProtect(base + kPage, kPage, c.second, &old));
    PatchJump(Addr(base + kPage - 2), base);
    EXPECT_EQ(ProtectionAt(base), c.first);
    EXPECT_EQ(ProtectionAt(base + kPage), c.second);
    ASSERT_TRUE(VirtualProtect(base, 2 * kPage, PAGE_READWRITE, &old));
    const uint8_t want[5] = {0xE9, 0xFD, 0xEF, 0xFF, 0xFF};  // base - (base + 0xFFE + 5)
    EXPECT_EQ(std::memcmp(base + kPage - 2, want, 5), 0);
  }
}

struct Flush {
  HANDLE process;
  uintptr_t address;
  SIZE_T size;
  uint8_t bytes[5];  // at the address when the flush was asked for
};
std::vector<Flush> flushes;

BOOL WINAPI RecordFlush(HANDLE process, LPCVOID address, SIZE_T size) {
  Flush f{process, reinterpret_cast<uintptr_t>(address), size, {}};
  std::memcpy(f.bytes, address, 5);
  flushes.push_back(f);
  return TRUE;
}

// The processor of this machine would run the new bytes without a flush, so only the
// call itself can show that the flush is made: over the whole branch, after the write.
TEST_F(Patch, FlushesTheInstructionCacheOverTheWrittenBranch) {
  krix_test::ImportRedirect redirect("kernel32.dll", "FlushInstructionCache", reinterpret_cast<const void*>(&RecordFlush));
  ASSERT_TRUE(redirect.found());
  Seal();
  for (bool jump : {false, true}) {
    SCOPED_TRACE(jump ? "jump" : "call");
    flushes.clear();
    uint8_t* site = base + (jump ? 0x1FFD : 0x1200);  // the jump's site crosses a page
    if (jump)
      PatchJump(Addr(site), base);
    else
      PatchCall(Addr(site), base);
    uintptr_t from = ~uintptr_t{0}, to = 0;
    for (const Flush& f : flushes) {
      EXPECT_EQ(f.process, GetCurrentProcess());
      from = std::min<uintptr_t>(from, f.address);
      to = std::max<uintptr_t>(to, f.address + f.size);
    }
    ASSERT_FALSE(flushes.empty()) << "no flush";
    EXPECT_LE(from, Addr(site));
    EXPECT_GE(to, Addr(site) + 5);
    EXPECT_LE(to - from, 5u) << "flushed more than the branch";
    EXPECT_EQ(flushes.front().bytes[0], jump ? 0xE9 : 0xE8) << "flushed before the write";
  }
}

}  // namespace
