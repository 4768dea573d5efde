// The game's pass over ActiveList, stepping each record through the command-step
// site, and the checks on the list it walks: every link must lead to a live record.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "game_state.h"
#include "host_sim.h"

namespace host {

namespace {

// When off, the pass and ActiveRecords follow links unchecked; CheckActiveList tests them
// regardless.
bool checkLinks = true;
PassWatch passWatch;

// The heap that add-on records are checked against: msvcrt's own if the module and its export are
// found, otherwise the process heap. It is looked up once and kept.
HANDLE CrtHeap() {
  static HANDLE heap = [] {
    HMODULE crt = GetModuleHandleA("msvcrt.dll");
    auto get = crt ? reinterpret_cast<intptr_t(__cdecl*)()>(reinterpret_cast<void*>(GetProcAddress(crt, "_get_heap_handle")))
                   : nullptr;
    return get ? reinterpret_cast<HANDLE>(get()) : GetProcessHeap();
  }();
  return heap;
}

}  // namespace

void SetCheckLinks(bool on) { checkLinks = on; }
void SetPassWatch(PassWatch watch) { passWatch = std::move(watch); }

// Accepts two kinds of address: the exact start of a slot in the host's script array, or a heap
// block large enough for an AddonRecord. A pointer 4 bytes into a slot leaves remainder 4 and is
// refused, as is null.
bool IsLiveRecord(const void* p) {
  uintptr_t a = reinterpret_cast<uintptr_t>(p);
  uintptr_t first = Build().hostScriptArray;
  if (a >= first && a < first + sizeof(HostRecord) * kHostSlots) return (a - first) % sizeof(HostRecord) == 0;
  if (!a) return false;
  HANDLE heap = CrtHeap();
  // Must come before HeapSize, which may only be asked about a block that belongs to the heap.
  if (!HeapValidate(heap, 0, p)) return false;
  SIZE_T size = HeapSize(heap, 0, p);
  return size != static_cast<SIZE_T>(-1) && size >= sizeof(AddonRecord);
}

// Steps each record until a command ends its turn or the limit is hit, and tallies irregularities
// in the report instead of failing. The order decides whether the link is read before the record
// runs or after, which matters when a command changes the list.
PassReport RunPass(NextOrder order, int commandLimit) {
  PassReport rep;
  HostRecord* r = ActiveHead();
  while (r) {
    if (checkLinks && !IsLiveRecord(r)) {
      ++rep.deadLinks;
      break;
    }
    // Bounds the walk, so a list that loops back on itself still ends.
    if (rep.visits >= kVisitLimit) {
      ++rep.endless;
      break;
    }
    HostRecord* nextBefore = r->next;
    ++rep.visits;
    int n = 0;
    for (;;) {
      if (passWatch.before) passWatch.before(r);
      // A step that raises this counter left the stack pointer unbalanced; comparing around the
      // call pins it to that command.
      const uint32_t imbalances = gStepImbalances;
      uint32_t result = Routines().step(r);
      ++n;
      if (gStepImbalances != imbalances) ++rep.espMismatches;
      if (passWatch.after) passWatch.after(r, result);
      // Only the low byte is the answer, so 0x100 counts as zero and the record continues. This is
      // tested before the limit, so a turn ending exactly on its last permitted command is no
      // runaway.
      if (result & 0xFF) break;
      if (n >= commandLimit) {
        ++rep.runaways;
        if (passWatch.limitReached) passWatch.limitReached(r);
        break;
      }
    }
    rep.commands += n;
    if (order == NextOrder::BeforeProcessing) {
      r = nextBefore;
      continue;
    }
    // The record may have been freed while it ran, so it is checked again.
    if (checkLinks && !IsLiveRecord(r)) {  // about to read next from it
      ++rep.deadLinks;
      break;
    }
    r = r->next;
  }
  return rep;
}

PassReport RunPasses(int count, NextOrder order) {
  PassReport total;
  for (int i = 0; i < count; ++i) {
    PassReport p = RunPass(order);
    total.visits += p.visits;
    total.commands += p.commands;
    total.espMismatches += p.espMismatches;
    total.runaways += p.runaways;
    total.deadLinks += p.deadLinks;
    total.endless += p.endless;
  }
  return total;
}

std::vector<HostRecord*> ActiveRecords() {
  std::vector<HostRecord*> out;
  // The size cap ends the walk on a circular list, even with link checks off.
  for (HostRecord* r = ActiveHead(); r && out.size() < static_cast<size_t>(kVisitLimit); r = r->next) {
    if (checkLinks && !IsLiveRecord(r)) break;
    out.push_back(r);
  }
  return out;
}

std::vector<AddonRecord*> ActiveAddons() {
  std::vector<AddonRecord*> out;
  for (HostRecord* r : ActiveRecords())
    if (r->isAddon) out.push_back(AsAddon(r));
  return out;
}

std::vector<std::string> ActiveAddonNames() {
  std::vector<std::string> names;
  // A name may fill all 8 bytes with no terminator, hence the bounded length.
  for (AddonRecord* r : ActiveAddons()) names.emplace_back(r->name, strnlen(r->name, 8));
  std::sort(names.begin(), names.end());
  return names;
}

// Returns a description of the first broken rule, or an empty string when the list holds. Liveness
// is tested before any field is read, and a link back to an earlier record shows up as a prev
// mismatch.
std::string CheckActiveList() {
  char buf[160];
  HostRecord* prev = nullptr;
  int n = 0;
  for (HostRecord* r = ActiveHead(); r; prev = r, r = r->next) {
    if (!IsLiveRecord(r)) {
      std::snprintf(buf, sizeof buf, "record %d (%p) is not live", n, static_cast<void*>(r));
      return buf;
    }
    if (r->prev != prev) {
      std::snprintf(buf, sizeof buf, "record %d (%p, %.8s) has prev %p, expected %p", n, static_cast<void*>(r),
                    r->name, static_cast<void*>(r->prev), static_cast<void*>(prev));
      return buf;
    }
    if (r->isActive != 1) {
      std::snprintf(buf, sizeof buf, "record %d (%.8s) is linked with isActive %d", n, r->name, r->isActive);
      return buf;
    }
    if (++n > 10000) return "cycle in ActiveList";
  }
  return {};
}

}  // namespace host
