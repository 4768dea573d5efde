#include "engine/addon_list.h"

#include "engine/allocation.h"
#include "engine/code_buffer.h"
#include "engine/names.h"
#include "engine/script_space.h"

namespace krix {

AddonScript* AddonList = nullptr;
int32_t AddonCount = 0;

HostScriptRecord* LinkActive(HostScriptRecord* r) {
  HostScriptRecord* head = *ActiveListHead;
  r->next = head;
  r->prev = nullptr;
  if (head) head->prev = r;
  *ActiveListHead = r;
  return r;
}

void UnlinkActive(HostScriptRecord* r) {
  if (r->prev)
    r->prev->next = r->next;
  else
    *ActiveListHead = r->next;
  if (r->next) r->next->prev = r->prev;
}

void AddAddon(AddonScript* r) {
  // An empty list leaves nextAddon unwritten, and prevAddon is not set here at all, so the record
  // must arrive with both null.
  if (AddonList) {
    AddonList->prevAddon = r;
    r->nextAddon = AddonList;
  }
  ++AddonCount;
  AddonList = r;
  LinkActive(r);
  r->isActive = 1;
}

// A detached record (isActive 0) is already out of ActiveList and its own links are
// stale; unlinking it again would write them into live records.
void RemoveAddon(AddonScript* r) {
  if (r->isActive) UnlinkActive(r);
  r->isActive = 0;
  --AddonCount;
  if (r->prevAddon) r->prevAddon->nextAddon = r->nextAddon;
  if (r->nextAddon) r->nextAddon->prevAddon = r->prevAddon;
  if (AddonList == r) AddonList = r->nextAddon;
}

void ReleaseCallFrames(AddonScript* r) {
  CallFrame* f = r->callFrames;
  while (f) {
    CallFrame* below = f->prev;
    Release(f);
    f = below;
  }
  r->callFrames = nullptr;
}

void ReleaseAddon(AddonScript* r) {
  ReleaseCode(r->codeBuffer);
  r->codeBuffer = nullptr;
  ReleaseCallFrames(r);
  Release(r);
}

void DetachAllAddons() {
  for (AddonScript* r = AddonList; r; r = r->nextAddon) {
    if (!r->isActive) continue;
    UnlinkActive(r);
    r->isActive = 0;
  }
}

// Back at the front in the order they stood in before, which is AddonList's: the
// routine may run in the middle of the host's pass (a script's command can lead to
// it), and the host walks on from the record it holds. Put back in reverse, that pass
// would visit some of them twice and others not at all.
void AttachAllAddons() {
  AddonScript* last = AddonList;
  while (last && last->nextAddon) last = last->nextAddon;
  for (AddonScript* r = last; r; r = r->prevAddon) {
    if (r->isActive) continue;
    LinkActive(r);
    r->isActive = 1;
  }
}

AddonScript* FindAddonByName(const char* name) {
  for (AddonScript* r = AddonList; r; r = r->nextAddon)
    if (NamesEqual(r->name, name, kNameSize)) return r;
  return nullptr;
}

void ResetAddonList() {
  AddonCount = 0;
  AddonList = nullptr;
}

}  // namespace krix
