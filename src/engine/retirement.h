// Ending add-on records while the host walks ActiveList.
//
// The host may hold a record it is processing, and (if it reads `next` before
// processing) the record after it. Releasing either at once would leave the host
// reading freed memory. Such records are retired instead: unlinked from both lists,
// their 160 bytes kept with their links as they were, and released at the start of
// the next visit of a live record, when the host provably holds none of them. A
// retired record runs nothing.
#pragma once
#include <cstdint>

#include "engine/script_record.h"

namespace krix {

// Ends `target` (a running add-on) on behalf of `executing`, which may be a host
// record: released at once when the host cannot be holding it, else retired.
void EndAddon(HostScriptRecord* executing, AddonScript* target);

// A reload's end of every add-on: all are retired, each with its code (see there).
void FreeAllAddons();

void ReleaseRetiredAddons();

// Around a native call. The callee may lead back into the step (the game's code runs
// scripts' commands) and end records there, while the command that made the call,
// of any record, is still under way: it reads the rest of its operands from its
// code once the call returns. Until then every record ended keeps its 160 bytes and
// its code, and nothing retired is released.
extern uint32_t NativeCallsUnderway;
inline void EnterNativeCall() { ++NativeCallsUnderway; }
inline void LeaveNativeCall() { --NativeCallsUnderway; }

extern AddonScript* RetiredList;
inline bool RetiredRecordsPending() { return RetiredList != nullptr; }
inline bool IsRetired(const HostScriptRecord* r) {
  const AddonScript* a = AsAddon(r);
  return a && (a->loadStatus & kStatusRetired);
}

// Bookkeeping around each command while retired records are pending.
void NoteCommandStart(HostScriptRecord* record);
void NoteCommandEnd(HostScriptRecord* record, uint32_t result);

}  // namespace krix
