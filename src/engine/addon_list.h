// The library's list of add-on records, their links into the host's ActiveList, and
// the safe ending of records while the host walks that list.
#pragma once
#include <cstdint>

#include "engine/script_record.h"

namespace krix {

extern AddonScript* AddonList;  // head
extern int32_t AddonCount;

void InitScriptRecord(AddonScript* record);

AddonScript* LinkActive(AddonScript* record);
void UnlinkActive(AddonScript* record);

void AddAddon(AddonScript* record);
void RemoveAddon(AddonScript* record);
void ReleaseAddon(AddonScript* record);
void FreeAllAddons();
void DetachAllAddons();
void AttachAllAddons();
AddonScript* FindAddonByName(const char* name);
void ResetAddonList();

// ---- ending records during a pass ----
//
// The host may hold a record it is processing, and (if it reads `next` before
// processing) the record after it. Releasing either at once would leave the host
// reading freed memory. Such records are retired instead: unlinked, code and frames
// freed, the 160 bytes kept with their links as they were, and released at the start
// of the next visit of a live record, when the host provably holds none of them.

// Ends `target` (already known to be a running add-on) on behalf of `executing`.
void EndAddon(AddonScript* executing, AddonScript* target);
void RetireAddon(AddonScript* record);
void ReleaseRetiredAddons();

extern AddonScript* RetiredList;
inline bool RetiredRecordsPending() { return RetiredList != nullptr; }
inline bool IsRetired(const AddonScript* r) { return r->isAddon && (r->loadStatus & kStatusRetired); }

// Bookkeeping around each command while retired records are pending.
void NoteCommandStart(AddonScript* record);
void NoteCommandEnd(AddonScript* record, uint32_t result);

}  // namespace krix
