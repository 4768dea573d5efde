// The DLL entry: static initialisation, then process attach. What each does is in
// entry/startup.h.
#include <windows.h>

#include "entry/startup.h"

namespace {

struct StaticStartup {
  StaticStartup() { krix::PrepareAtLoad(); }
} startup;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  return krix::StartLibrary() ? TRUE : FALSE;
}
