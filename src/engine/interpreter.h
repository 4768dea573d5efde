// The replacement command step and the two dispatch tables.
#pragma once
#include <cstdint>

#include "engine/bytecode.h"
#include "engine/script_record.h"
#include "host/host_services.h"

namespace krix {

// An extended command: takes the executing record, returns the handler result
// (low byte 0 = go on with the script, non-zero = stop processing it for now).
using CommandHandler = uint32_t (*)(AddonScript* record);

inline constexpr int kGroupCount = 328;          // entry g serves opcodes 100g..100g+99
inline constexpr int kExtendedBase = 1500;
inline constexpr int kExtendedSlots = 31300;     // opcodes 1500-32799

extern GroupHandlerFn HandlerGroupTable[kGroupCount];
extern CommandHandler ExtendedOpcodeTable[kExtendedSlots];

uint32_t __thiscall ProcessCommand(AddonScript* record);
uint32_t __thiscall DispatchExtended(AddonScript* record, uint32_t opcode);
int RegisterOpcode(uint32_t opcode, CommandHandler handler);

// Leaves the record on the command it just fetched and asks the host to stop
// processing it for now: the next pass fetches the same command again.
uint32_t HoldAtCommand(AddonScript* record, int32_t commandIp);

}  // namespace krix
