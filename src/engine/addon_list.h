// The library's list of add-on records (AddonList) and their links into the host's
// list of running scripts (ActiveList). Nothing here releases a record the host may
// still hold: ending records during a pass is engine/retirement.h's job.
#pragma once
#include <cstdint>

#include "engine/script_record.h"

namespace krix {

extern AddonScript* AddonList;  // head
extern int32_t AddonCount;

// ActiveList holds the game's records and ours alike.
HostScriptRecord* LinkActive(HostScriptRecord* record);
void UnlinkActive(HostScriptRecord* record);

void AddAddon(AddonScript* record);
void RemoveAddon(AddonScript* record);
// Releases the record, its code and its call frames at once: only for a record that
// nothing can reach any more (a failed load, or one the host cannot be holding).
void ReleaseAddon(AddonScript* record);
void ReleaseCallFrames(AddonScript* record);
void DetachAllAddons();
void AttachAllAddons();
AddonScript* FindAddonByName(const char* name);
void ResetAddonList();

}  // namespace krix
