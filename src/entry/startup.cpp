#include "entry/startup.h"

#include "commands/entity_commands.h"
#include "engine/addon_list.h"
#include "engine/debug_channel.h"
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

// The patch set of a build, in the order it is written: the command step, the three
// reload calls, the detach call, the print call, the text lookup. The six calls are
// the game's own calls of the routines they redirect; the text lookup's entry is the
// first instruction of the game's function, which nothing here describes, so it is
// not checked.
static constexpr int kPatchCount = 7;

static void CollectPatches(const BuildLayout& b, PendingPatch (&set)[kPatchCount]) {
  const void* reload = reinterpret_cast<const void*>(&ReloadAddonScripts);
  set[0] = {b.commandStepSite, reinterpret_cast<const void*>(&ProcessCommand), kOpCallRel32, true, {}};
  for (int k = 0; k < kReloadSiteCount; ++k) set[1 + k] = {b.reloadSites[k], reload, kOpCallRel32, true, {}};
  set[4] = {b.detachSite, reinterpret_cast<const void*>(&DetachHook), kOpCallRel32, true, {}};
  set[5] = {b.printSite, reinterpret_cast<const void*>(&DrawStatusLabel), kOpCallRel32, true, {}};
  set[6] = {b.textLookup, reinterpret_cast<const void*>(&GetText), kOpJumpRel32, false, {}};
}

// Everything a patch leads into is bound before the patches go in (the host runs
// nothing until the entry point returns), and only the fault guard reaches outside
// the library before them: a refused load takes it out again, and then has changed
// nothing. The text files are read once the load can no longer be refused.
bool StartLibrary() {
  const BuildLayout* b = RunningBuild();
  if (!b) return false;
  InstallFaultGuard();  // reads the sites without faulting; lets a failed write fail
  GroupHandlerFn hostGroups[kHostGroupCount];
  for (int g = 0; g < kHostGroupCount; ++g)
    hostGroups[g] = reinterpret_cast<GroupHandlerFn>(static_cast<uintptr_t>(b->groupHandlers[g]));
  FillDispatchTables(hostGroups);
  BindScriptAddresses(*b);
  BindPools();
  BindStatusLabel();
  PendingPatch set[kPatchCount];
  CollectPatches(*b, set);
  const PatchSetResult written = WritePatchSet(set, kPatchCount);
  if (written.refusal != PatchRefusal::kNone) {
    RemoveFaultGuard();
    ReportCode(static_cast<uint32_t>(written.site), written.refusal == PatchRefusal::kNotABranch
                                                        ? Reason::kLoadRefusedNotABranch
                                                        : Reason::kLoadRefusedUnwritable);
    return false;
  }
  InstallTextLookup();
  return true;
}

}  // namespace krix
