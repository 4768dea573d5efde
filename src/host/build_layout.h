// Every game build the library runs in, and every address it uses in each.
//
// This is the only place where a host address is written down. Each subsystem reads
// the running build's entry at start-up (RunningBuild()). Adding a build is one more
// entry in kBuilds; a field left out, or left 0, stops the compile.
#pragma once
#include <array>
#include <bit>
#include <cstdint>

#include "host/host_services.h"

namespace krix {

// Where every build keeps the word that tells the builds apart. It is read before the
// build is known, so it cannot differ between builds.
inline constexpr uintptr_t kIdentificationAddress = 0x6E0138;

inline constexpr int kReloadSiteCount = 3;

// All fields are 32-bit words, so that the check below can see each of them.
struct BuildLayout {
  uint32_t identification;  // the word at kIdentificationAddress

  // script engine
  uint32_t scriptSpace;
  uint32_t paramArray;
  uint32_t activeListHead;   // the variable holding the head of the active script list
  uint32_t hostScriptArray;  // kHostScriptSlots records of 136 bytes
  uint32_t reloadTrigger;
  uint32_t detachedRoutine;
  uint32_t reloadSites[kReloadSiteCount];  // calls of reloadTrigger, patched in this order
  uint32_t detachSite;                     // the call of detachedRoutine
  uint32_t commandStepSite;                // the call of the host's command step
  uint32_t groupHandlers[kHostGroupCount];  // the host's handlers of opcodes 0-1499

  // element pools
  uint32_t poolVariable[kPoolCount];  // the variables holding each pool's address
  uint32_t poolElementSize[kPoolCount];
  uint32_t poolGetAt[kPoolCount];
  uint32_t poolGetIndex[kPoolCount];

  // text lookup
  uint32_t textLookup;  // entry of the host's lookup, overwritten by a jump
  uint32_t keySearch;

  // status label
  uint32_t screenRecord;  // width at +12, height at +16
  uint32_t printSite;     // a call of printString
  uint32_t printString;
  uint32_t fontScale;
  uint32_t fontSettingA;
  uint32_t fontSettingB;
  uint32_t fontColour;
};

inline constexpr BuildLayout kBuilds[] = {
    {
        .identification = 0x6375B0,
        .scriptSpace = 0x821280,
        .paramArray = 0x7D7438,
        .activeListHead = 0x975338,
        .hostScriptArray = 0x7DFC40,
        .reloadTrigger = 0x450330,
        .detachedRoutine = 0x45F7D0,
        .reloadSites = {0x45F463, 0x4A492F, 0x4A4E96},
        .detachSite = 0x61C763,
        .commandStepSite = 0x44FDB5,
        .groupHandlers = {0x44B400, 0x446390, 0x444BE0, 0x453670, 0x451F90, 0x457580, 0x456E20,
                          0x455030, 0x45B220, 0x458EC0, 0x6084C0, 0x606730, 0x630650, 0x62E940,
                          0x637600},
        .poolVariable = {0x97F2AC, 0xA0FDE4, 0x94DBE0},
        .poolElementSize = {1752, 1500, 416},
        .poolGetAt = {0x451CB0, 0x451C70, 0x451C30},
        .poolGetIndex = {0x451CF0, 0x42C4B0, 0x434A10},
        .textLookup = 0x584F30,
        .keySearch = 0x585A80,
        .screenRecord = 0x9B48D8,
        .printSite = 0x49E3D9,
        .printString = 0x551040,
        .fontScale = 0x550230,
        .fontSettingA = 0x54FFE0,
        .fontSettingB = 0x550040,
        .fontColour = 0x97F820,
    },
    {
        .identification = 0x637600,
        .scriptSpace = 0x821288,
        .paramArray = 0x7D7440,
        .activeListHead = 0x975340,
        .hostScriptArray = 0x7DFC48,
        .reloadTrigger = 0x450330,
        .detachedRoutine = 0x45F7D0,
        .reloadSites = {0x45F463, 0x4A494F, 0x4A4EB6},
        .detachSite = 0x61C743,
        .commandStepSite = 0x44FDB5,
        .groupHandlers = {0x44B400, 0x446390, 0x444BE0, 0x453670, 0x451F90, 0x457580, 0x456E20,
                          0x455030, 0x45B220, 0x458EC0, 0x6084A0, 0x606710, 0x6306A0, 0x62E990,
                          0x637650},
        .poolVariable = {0x97F2B4, 0xA0FDEC, 0x94DBE8},
        .poolElementSize = {1752, 1500, 416},
        .poolGetAt = {0x451CB0, 0x451C70, 0x451C30},
        .poolGetIndex = {0x451CF0, 0x42C4B0, 0x434A10},
        .textLookup = 0x584F50,
        .keySearch = 0x585AA0,
        .screenRecord = 0x9B48D8,
        .printSite = 0x49E3FA,
        .printString = 0x551060,
        .fontScale = 0x550250,
        .fontSettingA = 0x550000,
        .fontSettingB = 0x550060,
        .fontColour = 0x97F828,
    },
};

inline constexpr int kBuildCount = static_cast<int>(sizeof kBuilds / sizeof kBuilds[0]);

// A field left out of an entry is zero-initialised without a word from the compiler;
// no host address or size is 0, so a zero word anywhere in an entry is a field forgotten.
constexpr bool EveryFieldSet(const BuildLayout& b) {
  constexpr size_t kWords = sizeof(BuildLayout) / sizeof(uint32_t);
  static_assert(sizeof(BuildLayout) == kWords * sizeof(uint32_t), "a field that is not a 32-bit word");
  const auto words = std::bit_cast<std::array<uint32_t, kWords>>(b);
  for (uint32_t w : words)
    if (w == 0) return false;
  return true;
}

// Two builds with one identification word could not be told apart.
constexpr bool EachBuildValid() {
  for (int i = 0; i < kBuildCount; ++i) {
    if (!EveryFieldSet(kBuilds[i])) return false;
    for (int j = 0; j < i; ++j)
      if (kBuilds[j].identification == kBuilds[i].identification) return false;
  }
  return true;
}
static_assert(EachBuildValid(), "a build entry has a field left out or 0, or shares another's identification");

}  // namespace krix
