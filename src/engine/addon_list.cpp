#include "engine/addon_list.h"

#include <cstring>

#include "engine/allocation.h"
#include "engine/code_buffer.h"
#include "engine/names.h"
#include "engine/script_space.h"

namespace krix {

AddonScript* AddonList = nullptr;
int32_t AddonCount = 0;
AddonScript* RetiredList = nullptr;

void InitScriptRecord(AddonScript* r) {
  static constexpr char kNoName[kNameSize] = {'n', 'o', 'n', 'a', 'm', 'e', 0, 0};
  std::memcpy(r->name, kNoName, kNameSize);
  r->next = nullptr;
  r->prev = nullptr;
  r->ip = 0;
  std::memset(r->gosubStack, 0, sizeof r->gosubStack);
  r->gosubDepth = 0;
  r->isAddon = 0;
  std::memset(r->locals, 0, sizeof r->locals);
  std::memset(r->extraSlots, 0, sizeof r->extraSlots);
  r->isActive = 0;
  r->condResult = 0;
  r->host122[0] = r->host122[1] = 0;
  r->host124 = 0;
  r->logicState = 0;
  r->notFlag = 0;
  r->host131 = 1;
  r->host132 = 0;
  r->host133 = 0;
}

AddonScript* LinkActive(AddonScript* r) {
  AddonScript* head = *ActiveListHead;
  r->next = head;
  r->prev = nullptr;
  if (head) head->prev = r;
  *ActiveListHead = r;
  return r;
}

void UnlinkActive(AddonScript* r) {
  if (r->prev)
    r->prev->next = r->next;
  else
    *ActiveListHead = r->next;
  if (r->next) r->next->prev = r->prev;
}

void AddAddon(AddonScript* r) {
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

static void ReleaseCallFrames(AddonScript* r) {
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

// ---- retirement ----

// What the host did last, as far as we know. kUnknown: a record was retired outside
// our view of the host's visits (a reload, say), so the next command is assumed to
// continue a visit already under way.
static AddonScript* const kUnknown = reinterpret_cast<AddonScript*>(1);
static AddonScript* lastRecord = kUnknown;
static uint32_t lastResult = 0;

void RetireAddon(AddonScript* r) {
  ReleaseCode(r->codeBuffer);
  r->codeBuffer = nullptr;
  ReleaseCallFrames(r);
  r->loadStatus |= kStatusRetired;
  r->nextAddon = RetiredList;  // only the library reads these two
  r->prevAddon = nullptr;
  RetiredList = r;
  lastRecord = kUnknown;
}

void ReleaseRetiredAddons() {
  AddonScript* r = RetiredList;
  RetiredList = nullptr;
  while (r) {
    AddonScript* after = r->nextAddon;
    Release(r);
    r = after;
  }
}

// A visit of a record starts when the host turns to a different record, or comes back
// to the same one after it was told to stop. At the first command of a visit of a live
// record, the host holds that record and at most the live record after it: nothing
// retired is reachable any more.
void NoteCommandStart(AddonScript* r) {
  bool visitStart = lastRecord != kUnknown && (r != lastRecord || (lastResult & 0xFF));
  if (visitStart) ReleaseRetiredAddons();
}

void NoteCommandEnd(AddonScript* r, uint32_t result) {
  if (!RetiredList) return;
  lastRecord = r;
  lastResult = result;
}

// Could the host be holding `target` as the next record to visit? Only if it lies
// after the executing record in ActiveList: records before it (such as scripts just
// started, which go to the front) cannot have been read as its successor.
static bool MayBeHeldByHost(AddonScript* executing, AddonScript* target) {
  if (target == executing || !target->isActive) return true;
  for (AddonScript* r = executing->next; r && r != executing; r = r->next)
    if (r == target) return true;
  return false;
}

void EndAddon(AddonScript* executing, AddonScript* target) {
  bool held = MayBeHeldByHost(executing, target);
  RemoveAddon(target);
  if (held)
    RetireAddon(target);
  else
    ReleaseAddon(target);
}

// Reloads call this after the add-ons were taken out of ActiveList; the host may be in
// the middle of a pass, so nothing is released before its next visit.
void FreeAllAddons() {
  AddonScript* r = AddonList;
  while (r) {
    AddonScript* after = r->nextAddon;
    RemoveAddon(r);
    RetireAddon(r);
    r = after;
  }
  AddonList = nullptr;
}

void DetachAllAddons() {
  for (AddonScript* r = AddonList; r; r = r->nextAddon) {
    if (!r->isActive) continue;
    UnlinkActive(r);
    r->isActive = 0;
  }
}

void AttachAllAddons() {
  for (AddonScript* r = AddonList; r; r = r->nextAddon) {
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
