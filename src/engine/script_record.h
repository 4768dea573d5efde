// The library's add-on record: the game's 136-byte record (host/host_script_record.h),
// which the game processes like its own, extended by a tail of the library's own.
// Bytes 136..159 exist only on records whose isAddon is non-zero; AsAddon is the one
// way from a record of either kind to an add-on.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/bytecode.h"
#include "engine/debug_channel.h"
#include "host/host_script_record.h"

namespace krix {

struct CallFrame;

struct AddonScript : HostScriptRecord {
  uint32_t loadStatus;
  uint8_t* codeBuffer;
  int32_t baseOffset;                 // codeBuffer - ScriptSpace, wrapping
  CallFrame* callFrames;
  AddonScript* nextAddon;             // AddonList
  AddonScript* prevAddon;
};

// The add-on behind a record, or null for one of the game's own. The tail starts where
// the game's record ends, so the conversion costs nothing but the test.
inline AddonScript* AsAddon(HostScriptRecord* r) { return r->isAddon ? static_cast<AddonScript*>(r) : nullptr; }
inline const AddonScript* AsAddon(const HostScriptRecord* r) {
  return r->isAddon ? static_cast<const AddonScript*>(r) : nullptr;
}

// The record is not standard-layout (its fields sit in two classes), for which offsetof
// is only conditionally supported; with one base and no virtual anything this compiler
// gives the plain byte offsets, which is what the game relies on.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(AddonScript, loadStatus) == kHostRecordSize);
static_assert(offsetof(AddonScript, codeBuffer) == 140);
static_assert(offsetof(AddonScript, baseOffset) == 144);
static_assert(offsetof(AddonScript, callFrames) == 148);
static_assert(offsetof(AddonScript, nextAddon) == 152);
static_assert(offsetof(AddonScript, prevAddon) == 156);
#pragma GCC diagnostic pop
static_assert(sizeof(AddonScript) == 160);

// The bytecode's name fields and local slots are the record's: type-3 operands index
// the 18 slots from locals on, which must therefore run on into extraSlots.
static_assert(sizeof HostScriptRecord::name == kNameSize);
static_assert(sizeof HostScriptRecord::locals == kLocalCount * sizeof(uint32_t));
static_assert(sizeof HostScriptRecord::extraSlots == kExtraSlotCount * sizeof(uint32_t));
static_assert(offsetof(HostScriptRecord, extraSlots) == offsetof(HostScriptRecord, locals) + 4 * kLocalCount);

// One active script-function call (call_script_function / return_from_script_function).
struct CallFrame {
  CallFrame* prev;
  uint32_t savedLocals[kLocalCount];
  int32_t returnIp;
  uint32_t depth;  // frames in the chain from this one down, this one included
};
static_assert(offsetof(CallFrame, savedLocals) == 4);
static_assert(offsetof(CallFrame, returnIp) == 68);
static_assert(offsetof(CallFrame, depth) == 72);

// loadStatus bits.
inline constexpr uint32_t kLoadOpenFailed = 0x01;
inline constexpr uint32_t kLoadSeekFailed = 0x02;
inline constexpr uint32_t kLoadReadFailed = 0x04;
inline constexpr uint32_t kLoadEmpty = 0x08;
inline constexpr uint32_t kLoadNoMemory = 0x10;
inline constexpr uint32_t kLoadNothingRead = 0x20;
// Set on a record that has been ended but may still be held by the host's loop.
inline constexpr uint32_t kStatusRetired = 0x80000000u;
// Byte 1 of loadStatus: why the record last held on a command (its Reason plus one; 0
// while it never held). The debug channel tells each hold once; this is told on every
// one, for tools that watch a script from outside (the runner). Set on the hold path
// only, and left as it is when the script moves on.
inline constexpr uint32_t kStatusHoldShift = 8;
inline constexpr uint32_t kStatusHoldMask = 0xFFu << kStatusHoldShift;

// One byte stored: loadStatus is little-endian, so byte 1 is bits 8-15.
inline void NoteHoldReason(AddonScript* r, Reason reason) {
  static_assert(kStatusHoldShift == 8 && kStatusHoldMask == 0xFF00u);
  reinterpret_cast<uint8_t*>(&r->loadStatus)[1] = static_cast<uint8_t>(static_cast<uint8_t>(reason) + 1);
}
// False when the record never held with a reason.
inline bool LastHoldReason(uint32_t loadStatus, Reason* reason) {
  const uint32_t stored = (loadStatus & kStatusHoldMask) >> kStatusHoldShift;
  if (stored == 0) return false;
  *reason = static_cast<Reason>(stored - 1);
  return true;
}

// Byte 2 of loadStatus: what the library last contained for the record (a memory
// access it could not make, a native call it refused: the Reason plus one; 0 while
// there was none); bits 24-30: a count of the containments, wrapping, which changes at
// every one. The debug channel tells each place once; a tool that compares the count
// before and after a command sees every one. Set on the containment path only.
inline constexpr uint32_t kStatusContainedShift = 16;
inline constexpr uint32_t kStatusContainedMask = 0xFFu << kStatusContainedShift;
inline constexpr uint32_t kStatusContainCountShift = 24;
inline constexpr uint32_t kStatusContainCountMask = 0x7Fu << kStatusContainCountShift;
static_assert((kStatusContainCountMask & kStatusRetired) == 0 && (kStatusContainedMask & kStatusHoldMask) == 0);

// Two bytes stored, the retired bit kept.
inline void NoteContained(AddonScript* r, Reason reason) {
  static_assert(kStatusContainedShift == 16 && kStatusContainCountShift == 24 && kStatusRetired == 0x80000000u);
  uint8_t* b = reinterpret_cast<uint8_t*>(&r->loadStatus);
  b[2] = static_cast<uint8_t>(static_cast<uint8_t>(reason) + 1);
  b[3] = static_cast<uint8_t>((b[3] & 0x80u) | ((b[3] + 1u) & 0x7Fu));
}
// False when nothing was ever contained for the record.
inline bool LastContained(uint32_t loadStatus, Reason* reason) {
  const uint32_t stored = (loadStatus & kStatusContainedMask) >> kStatusContainedShift;
  if (stored == 0) return false;
  *reason = static_cast<Reason>(stored - 1);
  return true;
}
inline uint32_t ContainCount(uint32_t loadStatus) {
  return (loadStatus & kStatusContainCountMask) >> kStatusContainCountShift;
}

// Host scripts' negative jump targets count from this offset in ScriptSpace.
inline constexpr int32_t kHostLabelBase = 225512;

void InitScriptRecord(HostScriptRecord* record);

}  // namespace krix
