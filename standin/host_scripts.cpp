// The game's own scripts: its records in HostScriptArray, starting and stopping them,
// and the two host routines around them that the plug-in hooks: the reload, which
// restarts every one of them, and the detached routine.
#include <cstring>
#include <functional>

#include "game_state.h"
#include "host_sim.h"

namespace host {

namespace {

int started[kHostSlots];  // entry offset of each started host slot, -1 if none
std::function<void()> onReload;
std::function<void(uint32_t, uint32_t)> onDetached;
uint32_t detachedResult = 0;

void InitHostRecord(HostRecord* r, int32_t entry, const char* name) {
  std::memset(r, 0, sizeof *r);
  std::strncpy(r->name, name, 7);
  r->ip = kHostCodeBase + entry;
  r->host131 = 1;
}

void LinkFront(HostRecord* r) {
  HostRecord*& head = ActiveHead();
  r->next = head;
  r->prev = nullptr;
  if (head) head->prev = r;
  head = r;
  r->isActive = 1;
}

// The host's reload: every one of its scripts restarts from a fresh record and the
// list is built anew, whatever it held before.
uint32_t __cdecl HostReloadTrigger() {
  Call c{Fn::ReloadTrigger};
  c.entryEsp = gEntryEsp[kFnReloadTrigger];
  RecordCall(std::move(c));
  ActiveHead() = nullptr;
  for (int slot = 0; slot < kHostSlots; ++slot) {
    if (started[slot] < 0) continue;
    HostRecord* r = HostSlot(slot);
    char name[8];
    std::memcpy(name, r->name, 8);
    name[7] = 0;
    InitHostRecord(r, started[slot], name);
    LinkFront(r);
  }
  if (onReload) onReload();
  return 0xDEAD0001;  // ignored by whoever replaces the call
}

uint32_t __cdecl HostDetachedRoutine(uint32_t first, uint32_t second) {
  Call c{Fn::DetachedRoutine};
  c.a[0] = first;
  c.a[1] = second;
  c.active = ActiveRecords();
  c.entryEsp = gEntryEsp[kFnDetachedRoutine];
  RecordCall(std::move(c));
  if (onDetached) onDetached(first, second);
  return detachedResult;
}

}  // namespace

void AddScriptTargets(HostTargets* t) {
  t->fn[kFnReloadTrigger] = reinterpret_cast<const void*>(&HostReloadTrigger);
  t->fn[kFnDetachedRoutine] = reinterpret_cast<const void*>(&HostDetachedRoutine);
}

void ResetHostScripts() {
  for (int& s : started) s = -1;
  ActiveHead() = nullptr;
}

HostRecord*& ActiveHead() { return *reinterpret_cast<HostRecord**>(Build().activeListHead); }
HostRecord* HostSlot(int slot) {
  return reinterpret_cast<HostRecord*>(Build().hostScriptArray + sizeof(HostRecord) * slot);
}

void SetHostCode(const std::vector<uint8_t>& code) {
  size_t room = kScriptSpaceSize - kHostCodeBase;
  std::memcpy(ScriptSpace() + kHostCodeBase, code.data(), code.size() < room ? code.size() : room);
}

HostRecord* StartHostScript(int slot, int32_t entry, const char* name) {
  HostRecord* r = HostSlot(slot);
  InitHostRecord(r, entry, name);
  LinkFront(r);
  started[slot] = entry;
  return r;
}

void StopHostScripts() {
  for (int slot = 0; slot < kHostSlots; ++slot) {
    if (started[slot] < 0) continue;
    started[slot] = -1;
    HostRecord* r = HostSlot(slot);
    if (!r->isActive) continue;
    if (r->prev) r->prev->next = r->next;
    else if (ActiveHead() == r) ActiveHead() = r->next;
    if (r->next) r->next->prev = r->prev;
    r->isActive = 0;
  }
}

void ReachReloadSite(int k) { Routines().reload[k](); }
uint32_t ReachDetachSite(uint32_t first, uint32_t second) { return Routines().detach(first, second); }

void SetOnReload(std::function<void()> f) { onReload = std::move(f); }
void SetOnDetached(std::function<void(uint32_t, uint32_t)> f) { onDetached = std::move(f); }
void SetDetachedResult(uint32_t result) { detachedResult = result; }

}  // namespace host
