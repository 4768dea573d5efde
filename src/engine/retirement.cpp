#include "engine/retirement.h"

#include "engine/addon_list.h"
#include "engine/allocation.h"
#include "engine/code_buffer.h"
#include "engine/code_pool.h"

namespace krix {

AddonScript* RetiredList = nullptr;

// What the host did last, as far as we know. kUnknown: a record was retired outside
// our view of the host's visits (a reload, say), so the next command is assumed to
// continue a visit already under way.
static HostScriptRecord* const kUnknown = reinterpret_cast<HostScriptRecord*>(1);
static HostScriptRecord* lastRecord = kUnknown;
static uint32_t lastResult = 0;
uint32_t NativeCallsUnderway = 0;

// `keepCode`: the code stays with the record until its release. Otherwise it goes
// at once, with the call frames, since nothing will run it again.
static void RetireAddon(AddonScript* r, bool keepCode) {
  if (!keepCode) {
    ReleaseCode(r->codeBuffer);
    r->codeBuffer = nullptr;
  }
  ReleaseCallFrames(r);
  r->loadStatus |= kStatusRetired;
  r->nextAddon = RetiredList;  // only the library reads these two
  r->prevAddon = nullptr;
  RetiredList = r;
  lastRecord = kUnknown;
}

// Code a retired record kept is unreachable now: it is kept for the next reload,
// which mostly loads the same files again.
void ReleaseRetiredAddons() {
  AddonScript* r = RetiredList;
  RetiredList = nullptr;
  while (r) {
    AddonScript* after = r->nextAddon;
    KeepCode(r->codeBuffer);
    Release(r);
    r = after;
  }
}

// A visit of a record starts when the host turns to a different record, or comes back
// to the same one after it was told to stop. At the first command of a visit of a live
// record, the host holds that record and at most the live record after it, and no
// command of any other record is under way: nothing retired is reachable any more.
void NoteCommandStart(HostScriptRecord* r) {
  bool visitStart = lastRecord != kUnknown && (r != lastRecord || (lastResult & 0xFF));
  if (visitStart && !NativeCallsUnderway) ReleaseRetiredAddons();
}

void NoteCommandEnd(HostScriptRecord* r, uint32_t result) {
  if (!RetiredList) return;
  lastRecord = r;
  lastResult = result;
}

// Could the host be holding `target` as the next record to visit? Only if it lies
// after the executing record in ActiveList: records before it (such as scripts just
// started, which go to the front) cannot have been read as its successor.
static bool MayBeHeldByHost(HostScriptRecord* executing, AddonScript* target) {
  if (target == executing || !target->isActive) return true;
  for (HostScriptRecord* r = executing->next; r && r != executing; r = r->next)
    if (r == target) return true;
  return false;
}

// The command that ends a record returns as soon as it has: the ended record's code
// is not read again, so it goes at once, unless a native call is under way.
void EndAddon(HostScriptRecord* executing, AddonScript* target) {
  const bool inCall = NativeCallsUnderway != 0;
  bool held = inCall || MayBeHeldByHost(executing, target);
  RemoveAddon(target);
  if (held)
    RetireAddon(target, inCall);
  else
    ReleaseAddon(target);
}

// Reloads call this after the add-ons were taken out of ActiveList; the host may be in
// the middle of a pass, so nothing is released before its next visit. A reload can
// also be reached from inside a command of one of these records (a native call into
// the game's code that reloads): that command reads its remaining operands from the
// record's code when the call returns, so each record keeps its code, unchanged,
// until its release.
void FreeAllAddons() {
  AddonScript* r = AddonList;
  while (r) {
    AddonScript* after = r->nextAddon;
    RemoveAddon(r);
    RetireAddon(r, true);
    r = after;
  }
  AddonList = nullptr;
}

}  // namespace krix
