// Texts loading while the address space runs out: before the plug-in loads, the free
// address space is reserved until only a few MB are left, far less than the text
// folder needs; after the load it is given back. The game must go on: the plug-in
// loaded, the entries that loaded answer with their own texts, the lines that did not
// go to the host's tables, and a key found nowhere costs a lookup of a few hundred
// instructions, not a walk of the loaded entries. Work is counted in instructions,
// single-stepped, so the check does not hang on the machine's speed.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "host_sim.h"
#include "scenario_support.h"

namespace {

constexpr int kFiles = 40;
constexpr int kLinesPerFile = 5000;  // about 11 MB of text, over 25 MB once loaded
constexpr size_t kLeftFree = 8u << 20;

std::string Key(int file, int line) {
  char key[8];
  std::snprintf(key, sizeof key, "%c%c%04d", 'A' + file / 26, 'A' + file % 26, line);
  return key;
}
std::wstring Text(int file, int line) {
  return L"text of line " + std::to_wstring(line) + L" of file " + std::to_wstring(file) + L", of a typical length";
}

bool WriteFolder() {
  for (int f = 0; f < kFiles; ++f) {
    std::string bytes;
    for (int l = 0; l < kLinesPerFile; ++l) {
      std::wstring t = Text(f, l);
      bytes += Key(f, l) + " " + std::string(t.begin(), t.end()) + "\r\n";
    }
    char name[48];
    std::snprintf(name, sizeof name, "KRIX/KRIX_TEXT/part%02d.fxt", f);
    if (!host::WriteText(name, bytes)) return false;
  }
  return true;
}

// Reservations of all the address space but `leave` bytes in one piece. Fixed storage:
// nothing here may allocate while the space is held.
void* held[1 << 16];
int heldCount = 0;

size_t HoldAddressSpace(size_t leave) {
  void* kept = VirtualAlloc(nullptr, leave, MEM_RESERVE, PAGE_NOACCESS);
  if (!kept) return 0;
  size_t total = 0;
  for (size_t size = size_t{1} << 30; size >= (64u << 10); size /= 2) {
    while (heldCount < static_cast<int>(sizeof held / sizeof held[0])) {
      void* p = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
      if (!p) break;
      held[heldCount++] = p;
      total += size;
    }
  }
  VirtualFree(kept, 0, MEM_RELEASE);
  return total;
}

void ReleaseAddressSpace() {
  while (heldCount > 0) VirtualFree(held[--heldCount], 0, MEM_RELEASE);
}

// ---- counting instructions ----

volatile bool stepping = false;  // count and step on
volatile bool armed = false;     // single steps are ours to take
volatile uint32_t steps = 0;
constexpr uint32_t kStepLimit = 100000;  // far past the bound: a walk stops here

LONG CALLBACK CountStep(EXCEPTION_POINTERS* info) {
  if (info->ExceptionRecord->ExceptionCode != EXCEPTION_SINGLE_STEP || !armed) return EXCEPTION_CONTINUE_SEARCH;
  bool more = false;
  if (stepping) {
    const uint32_t counted = steps + 1;
    steps = counted;
    more = counted < kStepLimit;
  }
  if (more)
    info->ContextRecord->EFlags |= 0x100;
  else
    info->ContextRecord->EFlags &= ~0x100u;
  return EXCEPTION_CONTINUE_EXECUTION;
}

// Instructions executed by one text lookup through the host's own call site.
uint32_t LookupSteps(const char* key, const wchar_t** text) {
  PVOID handler = AddVectoredExceptionHandler(1, CountStep);
  steps = 0;
  armed = true;
  stepping = true;
  asm volatile("pushfl\n\torl $0x100, (%%esp)\n\tpopfl" ::: "memory", "cc");
  const wchar_t* t = host::ReachTextLookup(key);
  stepping = false;
  asm volatile("pushfl\n\tandl $0xFFFFFEFF, (%%esp)\n\tpopfl" ::: "memory", "cc");
  armed = false;
  RemoveVectoredExceptionHandler(handler);
  *text = t;
  return steps;
}

void RunOutWhileTextsLoad(host::Image image) {
  ASSERT_TRUE(host::Prepare(image));
  ASSERT_TRUE(WriteFolder());
  host::AddHostText(0, "HOSTKEY", L"host text");
  // A game has its window, and so the system's user interface libraries, long before
  // a plug-in loads; they cannot start up in a process without address space.
  ASSERT_NE(LoadLibraryA("user32.dll"), nullptr);
  size_t heldBytes = HoldAddressSpace(kLeftFree);
  HMODULE krix = host::LoadKrix();
  ReleaseAddressSpace();
  ASSERT_GT(heldBytes, 64u << 20) << "the address space was not held";
  ASSERT_NE(krix, nullptr) << "the plug-in did not load";
  ASSERT_TRUE(host::StartGame(image));

  // The folder loads in file order as listed; count what answers, and check it.
  int answered = 0, wrong = 0;
  for (int f = 0; f < kFiles; ++f) {
    for (int l = 0; l < kLinesPerFile; l += 7) {
      std::string key = Key(f, l);
      const wchar_t* t = host::ReachTextLookup(key.c_str());
      ASSERT_NE(t, nullptr);
      if (*t == 0) continue;
      ++answered;
      if (Text(f, l) != t && ++wrong <= 5) ADD_FAILURE() << key << " answers with another text";
    }
  }
  const int asked = kFiles * ((kLinesPerFile + 6) / 7);
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(answered, asked / 20) << "hardly anything loaded";
  EXPECT_LT(answered, asked) << "everything loaded: memory never ran out, the case shows nothing";
  EXPECT_STREQ(host::ReachTextLookup("HOSTKEY"), L"host text");

  // A key found nowhere: the index answers, the host's two tables are searched. A
  // walk of the entries that loaded would take several instructions each.
  const wchar_t* t = nullptr;
  uint32_t absent = LookupSteps("NOWHERE", &t);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(*t, L'\0');
  EXPECT_LT(absent, 20000u) << "a lookup of an absent key took " << absent << " instructions";
  EXPECT_LT(20000, answered * 7 * 3) << "too few entries loaded for the bound to tell a walk";
  // A key that did not load because memory ran out costs the same.
  uint32_t skipped = LookupSteps(Key(kFiles - 1, kLinesPerFile - 1).c_str(), &t);
  EXPECT_EQ(*t, L'\0');
  EXPECT_LT(skipped, 20000u);
  // And one that did: far less than the host's searches.
  uint32_t present = LookupSteps(Key(0, 0).c_str(), &t);
  EXPECT_EQ(Text(0, 0), t);
  EXPECT_LT(present, 2000u);
  std::printf("instructions per lookup: absent %u, skipped %u, loaded %u; %d of %d sampled keys loaded\n", absent,
              skipped, present, answered, asked);
}

class TextsUnderExhaustion : public scenario::BuildTest {};
TEST_P(TextsUnderExhaustion, GoesOn) {
  std::string out;
  EXPECT_EQ(scenario::RunChildInBuild("ChildExhausted", "LoadedTextsAnswerAndLookupsStayShort", build(), &out), 0)
      << out;
}
INSTANTIATE_TEST_SUITE_P(Builds, TextsUnderExhaustion, scenario::EveryBuild(), scenario::BuildName);

class ChildExhausted : public scenario::BuildTest {};
TEST_P(ChildExhausted, LoadedTextsAnswerAndLookupsStayShort) { RunOutWhileTextsLoad(image()); }
INSTANTIATE_TEST_SUITE_P(Builds, ChildExhausted, scenario::EveryBuild(), scenario::BuildName);

}  // namespace
