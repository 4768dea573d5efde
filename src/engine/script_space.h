// The host's script memory, parameter array and lists, bound per build at start-up.
// Unit tests point these at memory of their own.
#pragma once
#include <cstdint>

#include "host/build_layout.h"
#include "host/host_services.h"

namespace krix {

struct HostScriptRecord;

extern uint8_t* ScriptSpace;                     // every ip is an offset from here
extern uint32_t* ParamArray;                     // the host's shared operand slots
extern HostScriptRecord** ActiveListHead;        // the host's variable holding ActiveList's head
extern uint8_t* HostScriptArray;                 // 128 host records of 136 bytes
extern HostReloadTriggerFn HostReloadTrigger;
extern HostDetachedRoutineFn HostDetachedRoutine;

inline constexpr int kHostScriptSlots = 128;

// Capacity assumed for the host's ParamArray. Operands past it are still read (so the
// script stays on its command boundaries) but their values go nowhere.
inline constexpr int kParamCapacity = 32;

// Points the variables above at the running build's script memory and lists.
void BindScriptAddresses(const BuildLayout& build);

}  // namespace krix
