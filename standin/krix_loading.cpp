// Loading KRIX.asi as a plug-in loader does: LoadLibraryA, once per process, of the
// file the build made or of the one named instead.
#include <windows.h>

#include "game_state.h"
#include "host_sim.h"

namespace host {

namespace {

HMODULE krix = nullptr;
bool krixTried = false;
std::string krixPathOverride;

}  // namespace

bool KrixLoadTried() { return krixTried; }

const char* KrixPath() {
  static std::string path = [] {
    std::string p = KRIX_DLL_PATH;
    if (!p.empty() && p[0] == '/') p = "Z:" + p;
    return WinPath(p);
  }();
  return krixPathOverride.empty() ? path.c_str() : krixPathOverride.c_str();
}

void SetKrixPath(const std::string& path) { krixPathOverride = path; }

HMODULE LoadKrix() {
  if (krixTried) return krix;
  krixTried = true;
  krix = LoadLibraryA(KrixPath());
  return krix;
}

bool KrixLoaded() { return krix != nullptr; }

bool InKrix(uintptr_t address) {
  if (!krix) return false;
  auto base = reinterpret_cast<uintptr_t>(krix);
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(krix);
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  return address >= base && address < base + nt->OptionalHeader.SizeOfImage;
}

}  // namespace host
