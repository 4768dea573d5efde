// The game's code is patched whole or not at all. A call site that holds something
// other than a 5-byte call or jump (another plug-in's 6-byte indirect branch, say) is
// not code the plug-in can patch safely: the load is refused with no byte of the image
// changed, the reason is on the debug channel, and nothing of the plug-in is left in
// the process. A call that merely leads somewhere else is patched as usual.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "debug_capture.h"
#include "host_sim.h"

namespace {

// Writes the game's code as another plug-in would.
void PutCode(uintptr_t at, const std::vector<uint8_t>& bytes) {
  DWORD old;
  ASSERT_TRUE(VirtualProtect(reinterpret_cast<void*>(at), bytes.size(), PAGE_EXECUTE_READWRITE, &old));
  std::memcpy(reinterpret_cast<void*>(at), bytes.data(), bytes.size());
  VirtualProtect(reinterpret_cast<void*>(at), bytes.size(), old, &old);
  FlushInstructionCache(GetCurrentProcess(), reinterpret_cast<void*>(at), bytes.size());
}

std::vector<uint8_t> CodeAt(uintptr_t at, size_t n) {
  const auto* p = reinterpret_cast<const uint8_t*>(at);
  return std::vector<uint8_t>(p, p + n);
}

constexpr DWORD kProbeCode = 0xE0C0DE42;
int probesSeen = 0;

LONG CALLBACK Probe(EXCEPTION_POINTERS* e) {
  if (e->ExceptionRecord->ExceptionCode != kProbeCode) return EXCEPTION_CONTINUE_SEARCH;
  ++probesSeen;
  return EXCEPTION_CONTINUE_EXECUTION;
}

std::string DllName() {
  std::string path = host::KrixPath();
  size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

TEST(PatchRefusal, ACallSiteHoldingSomethingElseRefusesTheLoadAndLeavesNothingBehind) {
  std::string out;
  EXPECT_EQ(host::RunChild("ChildChangedSite.*", &out), 0) << out;
}

TEST(ChildChangedSite, RefusesTheLoadAndLeavesNothingBehind) {
  ASSERT_TRUE(host::Prepare(host::Image::Build(0)));
  debug_capture::Start();
  // Behind every other handler: one the plug-in left in the process would be asked
  // first, and would be code that is no longer there.
  ASSERT_NE(AddVectoredExceptionHandler(0, Probe), nullptr);
  host::PatchSite sites[7];
  host::PatchSites(host::Layout(), sites);

  struct Case {
    const char* what;
    int site;
    std::vector<uint8_t> holds;
  } cases[] = {
      {"the command step holds an indirect call (FF 15)", 0, {0xFF, 0x15, 0x00, 0x00, 0x5A, 0x00}},
      {"a reload call holds an indirect jump (FF 25)", 2, {0xFF, 0x25, 0x00, 0x00, 0x5A, 0x00}},
      {"the detach call was turned into a short jump over nops", 4, {0xEB, 0x03, 0x90, 0x90, 0x90}},
      {"the print call holds a push", 5, {0x68, 0x00, 0x00, 0x5A, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uintptr_t site = sites[c.site].site;
    const std::vector<uint8_t> game = CodeAt(site, c.holds.size());
    PutCode(site, c.holds);
    const std::vector<uint8_t> before = host::SnapshotImage();
    debug_capture::Clear();

    HMODULE m = LoadLibraryA(host::KrixPath());
    EXPECT_EQ(m, nullptr);
    if (m) FreeLibrary(m);
    EXPECT_EQ(host::FirstDifference(before, host::SnapshotImage()), 0u) << "a byte of the image changed";
    char line[128];
    std::snprintf(line, sizeof line, "KRIX: game code 0x%08X: load refused: not a call or jump the library can replace",
                  static_cast<unsigned>(site));
    EXPECT_EQ(debug_capture::Count(line), 1) << debug_capture::All();
    EXPECT_EQ(GetModuleHandleA(DllName().c_str()), nullptr) << "the plug-in is still mapped";
    const int seen = probesSeen;
    std::fputs("raising a probe exception: a handler the plug-in left behind ends the process here\n", stdout);
    std::fflush(stdout);
    RaiseException(kProbeCode, 0, 0, nullptr);
    EXPECT_EQ(probesSeen, seen + 1);

    PutCode(site, game);
  }

  // A call another plug-in redirected still is a call, and the text lookup's entry is
  // the game's own first instruction, whatever it is: the load goes ahead and patches
  // all seven places.
  PutCode(sites[1].site, {0xE8, 0x00, 0x00, 0x00, 0x00});
  PutCode(sites[6].site, {0x55, 0x8B, 0xEC, 0x83, 0xEC});
  ASSERT_NE(host::LoadKrix(), nullptr);
  for (const host::PatchSite& s : sites) {
    EXPECT_EQ(host::BranchOpcode(s.site), s.jump ? 0xE9 : 0xE8) << s.what;
    EXPECT_TRUE(host::InKrix(host::BranchTarget(s.site))) << s.what;
  }
}

}  // namespace
