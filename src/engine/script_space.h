// The host's script memory, parameter array and lists, bound per build at start-up.
// Unit tests point these at memory of their own.
#pragma once
#include <cstdint>

#include "host/host_services.h"

namespace krix {

struct AddonScript;

extern uint8_t* ScriptSpace;                     // every ip is an offset from here
extern uint32_t* ParamArray;                     // the host's shared operand slots
extern AddonScript** ActiveListHead;             // the host's variable holding ActiveList's head
extern uint8_t* HostScriptArray;                 // 128 host records of 136 bytes
extern HostReloadTriggerFn HostReloadTrigger;
extern HostDetachedRoutineFn HostDetachedRoutine;

inline constexpr int kHostScriptSlots = 128;

// Capacity assumed for the host's ParamArray. Operands past it are still read (so the
// script stays on its command boundaries) but their values go nowhere.
inline constexpr int kParamCapacity = 32;

// Per-build addresses of the script engine.
struct ScriptEngineAddresses {
  uintptr_t scriptSpace;
  uintptr_t paramArray;
  uintptr_t activeListHead;
  uintptr_t hostScriptArray;
  uintptr_t reloadTrigger;
  uintptr_t detachedRoutine;
  uintptr_t reloadSites[3];  // calls of HostReloadTrigger, patched in this order
  uintptr_t detachSite;      // call of HostDetachedRoutine
};

inline constexpr ScriptEngineAddresses kScriptEngineAddresses[2] = {
    {0x821280, 0x7D7438, 0x975338, 0x7DFC40, 0x450330, 0x45F7D0, {0x45F463, 0x4A492F, 0x4A4E96}, 0x61C763},
    {0x821288, 0x7D7440, 0x975340, 0x7DFC48, 0x450330, 0x45F7D0, {0x45F463, 0x4A494F, 0x4A4EB6}, 0x61C743},
};

inline constexpr uintptr_t kCommandStepSite = 0x44FDB5;  // same in both builds

// The host's own group handlers for opcodes 0-1499, 15 per build.
inline constexpr uintptr_t kHostGroupHandlers[2][15] = {
    {0x44B400, 0x446390, 0x444BE0, 0x453670, 0x451F90, 0x457580, 0x456E20, 0x455030, 0x45B220,
     0x458EC0, 0x6084C0, 0x606730, 0x630650, 0x62E940, 0x637600},
    {0x44B400, 0x446390, 0x444BE0, 0x453670, 0x451F90, 0x457580, 0x456E20, 0x455030, 0x45B220,
     0x458EC0, 0x6084A0, 0x606710, 0x6306A0, 0x62E990, 0x637650},
};

void BindScriptAddresses(int32_t build);

}  // namespace krix
