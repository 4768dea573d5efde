#include "entry/startup.h"

#include "commands/entity_commands.h"
#include "engine/addon_list.h"
#include "engine/interpreter.h"
#include "engine/loader.h"
#include "engine/script_space.h"
#include "entry/dispatch_tables.h"
#include "host/build_layout.h"
#include "host/fault_guard.h"
#include "host/host_build.h"
#include "host/patch.h"
#include "text/status_label.h"
#include "text/text_lookup.h"
#include "text/text_table.h"

namespace krix {

// The build must be known before the screen record is bound, and both lists must be
// empty before the entry point can fill them.
void PrepareAtLoad() {
  DetectHostBuild();
  BindScreenRecord();
  ResetAddonList();
  ResetTextTable();
}

static void PatchScriptEngine(const BuildLayout& b) {
  PatchCall(b.commandStepSite, reinterpret_cast<const void*>(&ProcessCommand));
  BindScriptAddresses(b);
  for (uint32_t site : b.reloadSites) PatchCall(site, reinterpret_cast<const void*>(&ReloadAddonScripts));
  PatchCall(b.detachSite, reinterpret_cast<const void*>(&DetachHook));
}

// The patches go in this order: command step, the three reload calls, the detach
// call, the print call, the text lookup. Each table a patch leads into is complete
// before the host can reach it: the host runs nothing until the entry point returns.
bool StartLibrary() {
  const BuildLayout* b = RunningBuild();
  if (!b) return false;
  InstallFaultGuard();
  GroupHandlerFn hostGroups[kHostGroupCount];
  for (int g = 0; g < kHostGroupCount; ++g)
    hostGroups[g] = reinterpret_cast<GroupHandlerFn>(static_cast<uintptr_t>(b->groupHandlers[g]));
  FillDispatchTables(hostGroups);
  PatchScriptEngine(*b);
  BindPools();
  InstallStatusLabel();
  InstallTextLookup();
  return true;
}

}  // namespace krix
