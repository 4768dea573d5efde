// The stand-in game's memory map: every fixed address the plug-in relies on, per
// build, and the host's own records. These are written down here independently of
// the plug-in's sources so that a wrong address on either side shows up as a failing
// scenario rather than two copies agreeing with each other. What lies past the host's
// 136 bytes of an add-on's record is the plug-in's own, and is read through its header.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/script_record.h"

namespace host {

// ---- the image ----
inline constexpr uintptr_t kImageFirst = 0x401000;  // first byte we may lay out
inline constexpr uintptr_t kImageEnd = 0xB00000;    // one past the last

inline constexpr uintptr_t kIdentAddress = 0x6E0138;
inline constexpr uint32_t kIdentOther = 0x6375B1;  // some other executable

inline constexpr uintptr_t kScreenRecord = 0x9B48D8;  // width +12, height +16

// Script memory: globals from offset 0, host script code from kHostCodeBase.
inline constexpr uint32_t kScriptSpaceSize = 0x80000;
inline constexpr int32_t kHostCodeBase = 225512;  // host negative labels count from here
inline constexpr int kParamSlots = 32;
inline constexpr int kHostSlots = 128;

struct GameLayout {
  uint32_t ident;
  // script engine
  uintptr_t scriptSpace;
  uintptr_t paramArray;
  uintptr_t activeListHead;
  uintptr_t hostScriptArray;
  uintptr_t reloadTrigger;
  uintptr_t detachedRoutine;
  uintptr_t reloadSites[3];
  uintptr_t detachSite;
  uintptr_t commandStepSite;
  uintptr_t groupHandlers[15];
  // pools
  uintptr_t poolVariable[3];
  uintptr_t poolGetAt[3];
  uintptr_t poolGetIndex[3];
  // text lookup
  uintptr_t textLookup;  // entry, overwritten by the plug-in's jump
  uintptr_t keySearch;
  // label
  uintptr_t printSite;
  uintptr_t printString;
  uintptr_t fontScale;
  uintptr_t fontSettingA;
  uintptr_t fontSettingB;
  uintptr_t fontColour;
};

// One entry per build, in the order the plug-in numbers them.
inline constexpr GameLayout kBuilds[] = {
    {0x6375B0,
     0x821280, 0x7D7438, 0x975338, 0x7DFC40, 0x450330, 0x45F7D0,
     {0x45F463, 0x4A492F, 0x4A4E96}, 0x61C763, 0x44FDB5,
     {0x44B400, 0x446390, 0x444BE0, 0x453670, 0x451F90, 0x457580, 0x456E20, 0x455030,
      0x45B220, 0x458EC0, 0x6084C0, 0x606730, 0x630650, 0x62E940, 0x637600},
     {0x97F2AC, 0xA0FDE4, 0x94DBE0}, {0x451CB0, 0x451C70, 0x451C30}, {0x451CF0, 0x42C4B0, 0x434A10},
     0x584F30, 0x585A80,
     0x49E3D9, 0x551040, 0x550230, 0x54FFE0, 0x550040, 0x97F820},
    {0x637600,
     0x821288, 0x7D7440, 0x975340, 0x7DFC48, 0x450330, 0x45F7D0,
     {0x45F463, 0x4A494F, 0x4A4EB6}, 0x61C743, 0x44FDB5,
     {0x44B400, 0x446390, 0x444BE0, 0x453670, 0x451F90, 0x457580, 0x456E20, 0x455030,
      0x45B220, 0x458EC0, 0x6084A0, 0x606710, 0x6306A0, 0x62E990, 0x637650},
     {0x97F2B4, 0xA0FDEC, 0x94DBE8}, {0x451CB0, 0x451C70, 0x451C30}, {0x451CF0, 0x42C4B0, 0x434A10},
     0x584F50, 0x585AA0,
     0x49E3FA, 0x551060, 0x550250, 0x550000, 0x550060, 0x97F828},
};

inline constexpr int kBuildCount = static_cast<int>(sizeof kBuilds / sizeof kBuilds[0]);

constexpr bool IdentsTellBuildsApart() {
  for (int i = 0; i < kBuildCount; ++i) {
    if (kBuilds[i].ident == kIdentOther) return false;
    for (int j = 0; j < i; ++j)
      if (kBuilds[i].ident == kBuilds[j].ident) return false;
  }
  return true;
}
static_assert(IdentsTellBuildsApart(), "two builds, or a build and the other exe, share an identification word");

// Places the host chose for itself (not known to the plug-in).
inline constexpr uintptr_t kHostStepFunction = 0x44F800;  // the host's own command step
inline constexpr uintptr_t kTextLookupCaller = 0x584E00;  // host code that calls the lookup
inline constexpr uintptr_t kHostTextObject = 0xA80000;    // the host's text object
inline constexpr uintptr_t kHostPools = 0xA90000;         // three EntityPool records
inline constexpr uint32_t kPoolElementSize[3] = {1752, 1500, 416};

// ---- records ----

// The host's 136-byte script record.
struct HostRecord {
  HostRecord* next;
  HostRecord* prev;
  char name[8];
  int32_t ip;
  int32_t gosubStack[6];
  uint16_t gosubDepth;
  uint16_t isAddon;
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
};
static_assert(offsetof(HostRecord, ip) == 16);
static_assert(offsetof(HostRecord, gosubDepth) == 44);
static_assert(offsetof(HostRecord, isAddon) == 46);
static_assert(offsetof(HostRecord, locals) == 48);
static_assert(offsetof(HostRecord, isActive) == 120);
static_assert(offsetof(HostRecord, condResult) == 121);
static_assert(offsetof(HostRecord, logicState) == 128);
static_assert(offsetof(HostRecord, notFlag) == 130);
static_assert(sizeof(HostRecord) == 136);

// An add-on record: the host's 136 bytes, then the plug-in's tail, as the plug-in lays
// it out (read only by tests and the runner; the host never looks past 136 bytes).
using AddonRecord = krix::AddonScript;
using CallFrame = krix::CallFrame;
static_assert(sizeof(HostRecord) == krix::kHostRecordSize);
static_assert(offsetof(AddonRecord, ip) == offsetof(HostRecord, ip) &&
              offsetof(AddonRecord, isAddon) == offsetof(HostRecord, isAddon) &&
              offsetof(AddonRecord, locals) == offsetof(HostRecord, locals));

// The plug-in's view of a record the host holds; only records whose isAddon is set
// have the tail.
inline AddonRecord* AsAddon(HostRecord* r) { return reinterpret_cast<AddonRecord*>(r); }
inline const AddonRecord* AsAddon(const HostRecord* r) { return reinterpret_cast<const AddonRecord*>(r); }
inline HostRecord* AsHost(AddonRecord* r) { return reinterpret_cast<HostRecord*>(r); }

// The host's element pool record (first three fields).
struct EntityPool {
  uint8_t* elements;
  uint8_t* flags;
  int32_t size;
};
static_assert(sizeof(EntityPool) == 12);

// One entry of a host key table: the text comes first, as the plug-in relies on.
struct KeyEntry {
  const wchar_t* text;
  char key[8];
};

// The host's text object: two key tables and the two flag bytes that gate the second.
struct TextObject {
  KeyEntry* mainEntries;  // +0
  int32_t mainCount;      // +4
  uint8_t pad8[8];
  KeyEntry* secondEntries;  // +16
  int32_t secondCount;      // +20
  uint8_t pad24[9];
  uint8_t flag33;  // +33
  uint8_t flag34;  // +34
  uint8_t pad35[13];
};
static_assert(offsetof(TextObject, secondEntries) == 16);
static_assert(offsetof(TextObject, flag33) == 33);
static_assert(offsetof(TextObject, flag34) == 34);

}  // namespace host
