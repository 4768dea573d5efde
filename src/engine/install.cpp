/*
 * Connects the interpreter to the host: it fills the dispatch tables, redirects host call sites to
 * the library's functions and points the script globals at the addresses for HostBuild.
 * InstallScriptEngine sets up dispatch first, then binds the addresses before it patches the
 * reload and detach sites, because the hooks placed there call through those pointers. On an
 * unknown build it patches no site and leaves the pointers alone, yet the extended commands are
 * still registered.
 */
#include "engine/install.h"

#include "commands/command_table.h"
#include "engine/interpreter.h"
#include "engine/loader.h"
#include "engine/script_space.h"
#include "host/host_build.h"
#include "host/patch.h"

namespace krix {

uint8_t* ScriptSpace = nullptr;
uint32_t* ParamArray = nullptr;
AddonScript** ActiveListHead = nullptr;
uint8_t* HostScriptArray = nullptr;
HostReloadTriggerFn HostReloadTrigger = nullptr;
HostDetachedRoutineFn HostDetachedRoutine = nullptr;

void BindScriptAddresses(int32_t build) {
  const ScriptEngineAddresses& a = kScriptEngineAddresses[build];
  ScriptSpace = reinterpret_cast<uint8_t*>(a.scriptSpace);
  ParamArray = reinterpret_cast<uint32_t*>(a.paramArray);
  HostReloadTrigger = reinterpret_cast<HostReloadTriggerFn>(a.reloadTrigger);
  HostDetachedRoutine = reinterpret_cast<HostDetachedRoutineFn>(a.detachedRoutine);
  ActiveListHead = reinterpret_cast<AddonScript**>(a.activeListHead);
  HostScriptArray = reinterpret_cast<uint8_t*>(a.hostScriptArray);
}

void InstallDispatch() {
  if (IsKnownBuild()) {
    for (int g = 0; g < kHostGroupCount; ++g)
      HandlerGroupTable[g] = reinterpret_cast<GroupHandlerFn>(kHostGroupHandlers[HostBuild][g]);
    for (int g = kHostGroupCount; g < kGroupCount; ++g) HandlerGroupTable[g] = DispatchExtended;
    // Patched after both loops, since ProcessCommand calls through HandlerGroupTable without a
    // null check.
    PatchCall(kCommandStepSite, reinterpret_cast<const void*>(&ProcessCommand));
  }
  for (const CommandEntry& c : kCommandTable) RegisterOpcode(c.opcode, c.handler, c.layout);
}

void InstallScriptEngine() {
  InstallDispatch();
  if (!IsKnownBuild()) return;
  BindScriptAddresses(HostBuild);
  const ScriptEngineAddresses& a = kScriptEngineAddresses[HostBuild];
  for (uintptr_t site : a.reloadSites) PatchCall(site, reinterpret_cast<const void*>(&ReloadAddonScripts));
  PatchCall(a.detachSite, reinterpret_cast<const void*>(&DetachHook));
}

}  // namespace krix
