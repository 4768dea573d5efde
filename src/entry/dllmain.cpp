// DLL entry and start-up order.
#include <windows.h>

#include "engine/addon_list.h"
#include "engine/install.h"
#include "host/fault_guard.h"
#include "host/host_build.h"
#include "commands/entity_commands.h"
#include "text/status_label.h"
#include "text/text_lookup.h"
#include "text/text_table.h"

namespace {

// The four static initialisers run in one constructor so their order is fixed: the
// build must be known before the screen record is bound, and both lists must be empty
// before the entry point can fill them.
struct StaticStartup {
  StaticStartup() {
    krix::DetectHostBuild();
    krix::BindScreenRecord();
    krix::ResetAddonList();
    krix::ResetTextTable();
  }
} startup;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  if (!krix::IsKnownBuild()) return FALSE;  // refuse any other executable, patch nothing
  krix::InstallFaultGuard();
  krix::InstallScriptEngine();
  krix::BindPools();
  krix::InstallStatusLabel();
  krix::InstallTextLookup();
  return TRUE;
}
