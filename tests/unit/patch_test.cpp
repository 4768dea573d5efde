// Five-byte call and jump patches written into code pages of the test's own: the exact
// bytes, the protection afterwards (page by page), the bytes around them, the flush of
// the instruction cache, and that the patched code really reaches its target when run.
// A patch set is written whole or not at all: a site that holds no call or jump stops
// it before the first byte, and a write that fails puts back what was written.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <vector>

#include "host/fault_guard.h"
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

// ---- patch sets ----

// A set over the fixture's pages: three checked calls (one across a page boundary) and
// one unchecked entry, like the game's text lookup, whose bytes are a function's
// first instructions.
struct SetSite {
  size_t at;
  bool replacesBranch;
  uint8_t holds[5];
};
constexpr SetSite kSetSites[] = {
    {0x0100, true, {0xE8, 0x10, 0x20, 0x30, 0x00}},
    {0x0FFD, true, {0xE9, 0xF0, 0xFF, 0xFF, 0xFF}},
    {0x1100, true, {0xE8, 0x00, 0x00, 0x00, 0x00}},
    {0x2200, false, {0x55, 0x8B, 0xEC, 0x83, 0xEC}},  // push ebp; mov ebp, esp; sub esp, ..
};
constexpr int kSetSize = sizeof kSetSites / sizeof kSetSites[0];

class PatchSet : public Patch {
 protected:
  void SetUp() override {
    Patch::SetUp();
    ASSERT_TRUE(InstallFaultGuard());
    for (const SetSite& s : kSetSites) std::memcpy(base + s.at, s.holds, 5);
  }
  void Collect(PendingPatch (&set)[kSetSize]) {
    for (int i = 0; i < kSetSize; ++i)
      set[i] = {Addr(base + kSetSites[i].at), base + 0x40 * i, kSetSites[i].replacesBranch ? kOpCallRel32 : kOpJumpRel32,
                kSetSites[i].replacesBranch, {}};
  }
  // Whole pages compared, so that a stray byte anywhere shows.
  void ExpectUnchanged(const uint8_t* prepared) {
    DWORD old;
    ASSERT_TRUE(VirtualProtect(base, kPages * kPage, PAGE_EXECUTE_READWRITE, &old));
    for (size_t i = 0; i < kPages * kPage; ++i)
      if (base[i] != prepared[i]) {
        ADD_FAILURE() << "byte at +" << std::hex << i << " changed";
        break;
      }
    ASSERT_TRUE(VirtualProtect(base, kPages * kPage, old, &old));
  }
};

TEST_F(PatchSet, IsWrittenWholeWhenEveryCheckedSiteHoldsACallOrAJump) {
  Seal();
  PendingPatch set[kSetSize];
  Collect(set);
  const PatchSetResult r = WritePatchSet(set, kSetSize);
  EXPECT_EQ(r.refusal, PatchRefusal::kNone);
  for (int i = 0; i < kSetSize; ++i) {
    SCOPED_TRACE(i);
    const uint8_t* site = base + kSetSites[i].at;
    EXPECT_EQ(site[0], set[i].opcode);
    int32_t d;
    std::memcpy(&d, site + 1, 4);
    EXPECT_EQ(d, RelDisplacement(Addr(site), Addr(set[i].target)));
    EXPECT_EQ(std::memcmp(set[i].original, kSetSites[i].holds, 5), 0) << "the bytes found are kept";
  }
  for (size_t p = 0; p < kPages; ++p) EXPECT_EQ(ProtectionAt(base + p * kPage), static_cast<DWORD>(PAGE_EXECUTE_READ));
}

// Whatever a checked site holds instead, and wherever in the set it stands, nothing is
// written, not even to the sites before it.
TEST_F(PatchSet, ACheckedSiteWithoutACallOrJumpRefusesTheSetBeforeAnyWrite) {
  struct Case {
    const char* what;
    int bad;
    uint8_t holds[5];
  } cases[] = {
      {"an indirect call another plug-in wrote (FF 15, 6 bytes)", 2, {0xFF, 0x15, 0x00, 0x10, 0x40}},
      {"an indirect jump (FF 25)", 0, {0xFF, 0x25, 0x00, 0x10, 0x40}},
      {"a short jump over nops", 1, {0xEB, 0x03, 0x90, 0x90, 0x90}},
      {"a push of an address", 2, {0x68, 0x00, 0x10, 0x40, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DWORD old;
    ASSERT_TRUE(VirtualProtect(base, kPages * kPage, PAGE_READWRITE, &old));
    for (const SetSite& s : kSetSites) std::memcpy(base + s.at, s.holds, 5);
    std::memcpy(base + kSetSites[c.bad].at, c.holds, 5);
    static uint8_t prepared[kPages * kPage];
    std::memcpy(prepared, base, sizeof prepared);
    Seal();
    PendingPatch set[kSetSize];
    Collect(set);
    const PatchSetResult r = WritePatchSet(set, kSetSize);
    EXPECT_EQ(r.refusal, PatchRefusal::kNotABranch);
    EXPECT_EQ(r.site, Addr(base + kSetSites[c.bad].at));
    ExpectUnchanged(prepared);
    for (size_t p = 0; p < kPages; ++p) EXPECT_EQ(ProtectionAt(base + p * kPage), static_cast<DWORD>(PAGE_EXECUTE_READ));
  }
}

// A site that cannot even be read is no call of the game's either; an unchecked site
// that cannot be read could not be put back, so it refuses as well. Site 1's last
// bytes, and all of site 3, lie on a page of their own.
TEST_F(PatchSet, ASiteThatCannotBeReadRefusesTheSet) {
  for (int unreadable : {1, 3}) {
    SCOPED_TRACE(unreadable);
    Seal();
    DWORD old;
    uint8_t* page = base + (unreadable == 1 ? kPage : 2 * kPage);
    ASSERT_TRUE(VirtualProtect(page, kPage, PAGE_NOACCESS, &old));
    PendingPatch set[kSetSize];
    Collect(set);
    const PatchSetResult r = WritePatchSet(set, kSetSize);
    EXPECT_EQ(r.refusal, unreadable == 1 ? PatchRefusal::kNotABranch : PatchRefusal::kUnwritable);
    EXPECT_EQ(r.site, Addr(base + kSetSites[unreadable].at));
    EXPECT_EQ(ProtectionAt(page), static_cast<DWORD>(PAGE_NOACCESS));
    ASSERT_TRUE(VirtualProtect(base, kPages * kPage, PAGE_READWRITE, &old));
    EXPECT_EQ(std::memcmp(base + kSetSites[0].at, kSetSites[0].holds, 5), 0) << "the site before it was written";
  }
}

// The last site of the set begins on a page of ours and ends on a view of a read-only
// section, whose protection cannot be lifted: its first bytes are written, the rest
// cannot be. The two sites before it, and those first bytes, are put back.
TEST(PatchSetRollback, AWriteThatFailsPartWayPutsBackEverySiteWrittenBeforeIt) {
  ASSERT_TRUE(InstallFaultGuard());
  constexpr size_t kGranule = 0x10000;  // views and allocations start on 64 KB
  auto* at = static_cast<uint8_t*>(VirtualAlloc(nullptr, 2 * kGranule, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(at, nullptr);
  VirtualFree(at, 0, MEM_RELEASE);
  HANDLE section = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0x1000, nullptr);
  ASSERT_NE(section, nullptr);
  auto* writer = static_cast<uint8_t*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0x1000));
  ASSERT_NE(writer, nullptr);
  std::memset(writer, 0x11, 0x1000);
  auto* readOnly = static_cast<uint8_t*>(MapViewOfFileEx(section, FILE_MAP_READ, 0, 0, 0x1000, at + kGranule));
  auto* ours = static_cast<uint8_t*>(VirtualAlloc(at, kGranule, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  if (!readOnly || ours != at) GTEST_SKIP() << "the address range was taken meanwhile";
  DWORD old;
  if (VirtualProtect(readOnly, 0x1000, PAGE_EXECUTE_READWRITE, &old)) GTEST_SKIP() << "this system lifts a read-only view";

  std::memset(ours, 0xCC, kGranule);
  const size_t sites[] = {0x100, 0x200, kGranule - 2};  // the last one's bytes 2-4 are in the view
  const uint8_t call[5] = {0xE8, 0x01, 0x02, 0x03, 0x04};
  std::memcpy(ours + sites[0], call, 5);
  std::memcpy(ours + sites[1], call, 5);
  std::memcpy(ours + sites[2], call, 2);
  writer[0] = 0x03;
  writer[1] = 0x04;
  writer[2] = 0x05;
  std::vector<uint8_t> prepared(ours, ours + kGranule);
  prepared.insert(prepared.end(), readOnly, readOnly + 0x1000);
  ASSERT_TRUE(VirtualProtect(ours, kGranule, PAGE_EXECUTE_READ, &old));

  PendingPatch set[3];
  for (int i = 0; i < 3; ++i)
    set[i] = {reinterpret_cast<uintptr_t>(ours + sites[i]), ours + 0x800, kOpCallRel32, true, {}};
  const PatchSetResult r = WritePatchSet(set, 3);
  EXPECT_EQ(r.refusal, PatchRefusal::kUnwritable);
  EXPECT_EQ(r.site, reinterpret_cast<uintptr_t>(ours + sites[2]));
  std::vector<uint8_t> now(ours, ours + kGranule);
  now.insert(now.end(), readOnly, readOnly + 0x1000);
  for (size_t i = 0; i < now.size(); ++i)
    if (now[i] != prepared[i]) {
      ADD_FAILURE() << "byte at +" << std::hex << i << " is not as it was";
      break;
    }
  MEMORY_BASIC_INFORMATION info{};
  VirtualQuery(ours, &info, sizeof info);
  EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_EXECUTE_READ));
  UnmapViewOfFile(readOnly);
  UnmapViewOfFile(writer);
  CloseHandle(section);
  VirtualFree(ours, 0, MEM_RELEASE);
}

}  // namespace
