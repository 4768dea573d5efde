// The script record as the host lays it out, extended by the library's own tail.
//
// The host processes an AddonScript exactly like its own 136-byte records, so the
// first 136 bytes are the host's layout byte for byte; bytes 136..159 are ours and
// are only ever touched on records whose isAddon is non-zero.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/bytecode.h"
#include "engine/debug_channel.h"

namespace krix {

inline constexpr int kGosubEntries = 6;
inline constexpr int kHostRecordSize = 136;

struct CallFrame;

struct AddonScript {
  // ---- host layout ----
  AddonScript* next;                  // ActiveList
  AddonScript* prev;
  char name[kNameSize];               // NUL-terminated within the field
  int32_t ip;                         // offset from ScriptSpace
  int32_t gosubStack[kGosubEntries];  // absolute return offsets
  uint16_t gosubDepth;
  uint16_t isAddon;                   // 0 on every host record
  uint32_t locals[kLocalCount];
  uint32_t extraSlots[kExtraSlotCount];
  uint8_t isActive;
  uint8_t condResult;
  uint8_t host122[2];
  uint32_t host124;
  uint16_t logicState;
  uint8_t notFlag;
  uint8_t host131;
  uint8_t host132;
  uint8_t host133;
  uint8_t host134[2];
  // ---- library tail ----
  uint32_t loadStatus;
  uint8_t* codeBuffer;
  int32_t baseOffset;                 // codeBuffer - ScriptSpace, wrapping
  CallFrame* callFrames;
  AddonScript* nextAddon;             // AddonList
  AddonScript* prevAddon;

  // Slot i of the 18-slot local area: locals, then extraSlots directly after them.
  uint32_t* LocalSlots() { return locals; }
};

static_assert(offsetof(AddonScript, next) == 0);
static_assert(offsetof(AddonScript, prev) == 4);
static_assert(offsetof(AddonScript, name) == 8);
static_assert(offsetof(AddonScript, ip) == 16);
static_assert(offsetof(AddonScript, gosubStack) == 20);
static_assert(offsetof(AddonScript, gosubDepth) == 44);
static_assert(offsetof(AddonScript, isAddon) == 46);
static_assert(offsetof(AddonScript, locals) == 48);
static_assert(offsetof(AddonScript, extraSlots) == 112);
static_assert(offsetof(AddonScript, isActive) == 120);
static_assert(offsetof(AddonScript, condResult) == 121);
static_assert(offsetof(AddonScript, host122) == 122);
static_assert(offsetof(AddonScript, host124) == 124);
static_assert(offsetof(AddonScript, logicState) == 128);
static_assert(offsetof(AddonScript, notFlag) == 130);
static_assert(offsetof(AddonScript, host131) == 131);
static_assert(offsetof(AddonScript, host132) == 132);
static_assert(offsetof(AddonScript, host133) == 133);
static_assert(offsetof(AddonScript, host134) == 134);
static_assert(offsetof(AddonScript, loadStatus) == kHostRecordSize);
static_assert(offsetof(AddonScript, codeBuffer) == 140);
static_assert(offsetof(AddonScript, baseOffset) == 144);
static_assert(offsetof(AddonScript, callFrames) == 148);
static_assert(offsetof(AddonScript, nextAddon) == 152);
static_assert(offsetof(AddonScript, prevAddon) == 156);
static_assert(sizeof(AddonScript) == 160);
// The local area must be contiguous for type-3 operands.
static_assert(offsetof(AddonScript, extraSlots) == offsetof(AddonScript, locals) + 4 * kLocalCount);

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

// Host scripts' negative jump targets count from this offset in ScriptSpace.
inline constexpr int32_t kHostLabelBase = 225512;


void InitScriptRecord(AddonScript* record);

}  // namespace krix
