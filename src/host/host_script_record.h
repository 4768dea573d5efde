// The game's script record: 136 bytes, laid out by the game, linked into its list of
// running scripts (ActiveList). The game reads and writes every byte of it, so each
// offset is pinned below. The library's add-on records begin with the same 136 bytes
// (engine/script_record.h); code that handles any running script takes this type.
#pragma once
#include <cstddef>
#include <cstdint>

namespace krix {

inline constexpr int kHostRecordSize = 136;
inline constexpr int kGosubEntries = 6;

struct HostScriptRecord {
  HostScriptRecord* next;  // ActiveList
  HostScriptRecord* prev;
  char name[8];            // NUL-terminated within the field
  int32_t ip;              // offset from ScriptSpace
  int32_t gosubStack[kGosubEntries];  // absolute return offsets
  uint16_t gosubDepth;
  uint16_t isAddon;        // 0 on every record the game made
  uint32_t locals[16];
  uint32_t extraSlots[2];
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

  // Slot i of the 18-slot local area: locals, then extraSlots directly after them.
  uint32_t* LocalSlots() { return locals; }
};

static_assert(offsetof(HostScriptRecord, next) == 0);
static_assert(offsetof(HostScriptRecord, prev) == 4);
static_assert(offsetof(HostScriptRecord, name) == 8);
static_assert(offsetof(HostScriptRecord, ip) == 16);
static_assert(offsetof(HostScriptRecord, gosubStack) == 20);
static_assert(offsetof(HostScriptRecord, gosubDepth) == 44);
static_assert(offsetof(HostScriptRecord, isAddon) == 46);
static_assert(offsetof(HostScriptRecord, locals) == 48);
static_assert(offsetof(HostScriptRecord, extraSlots) == 112);
static_assert(offsetof(HostScriptRecord, isActive) == 120);
static_assert(offsetof(HostScriptRecord, condResult) == 121);
static_assert(offsetof(HostScriptRecord, host122) == 122);
static_assert(offsetof(HostScriptRecord, host124) == 124);
static_assert(offsetof(HostScriptRecord, logicState) == 128);
static_assert(offsetof(HostScriptRecord, notFlag) == 130);
static_assert(offsetof(HostScriptRecord, host131) == 131);
static_assert(offsetof(HostScriptRecord, host132) == 132);
static_assert(offsetof(HostScriptRecord, host133) == 133);
static_assert(offsetof(HostScriptRecord, host134) == 134);
static_assert(sizeof(HostScriptRecord) == kHostRecordSize);

}  // namespace krix
