// The replacement command step and the two dispatch tables.
#pragma once
#include <cstdint>

#include "engine/bytecode.h"
#include "engine/debug_channel.h"
#include "engine/operand_layout.h"
#include "engine/script_record.h"
#include "host/host_services.h"

namespace krix {

// An extended command: takes the executing record, returns the handler result
// (low byte 0 = go on with the script, non-zero = stop processing it for now).
using CommandHandler = uint32_t (*)(HostScriptRecord* record);

inline constexpr int kGroupCount = 328;          // entry g serves opcodes 100g..100g+99
inline constexpr int kExtendedBase = 1500;
inline constexpr int kExtendedSlots = 31300;     // opcodes 1500-32799

extern GroupHandlerFn HandlerGroupTable[kGroupCount];
extern CommandHandler ExtendedOpcodeTable[kExtendedSlots];

uint32_t __thiscall ProcessCommand(HostScriptRecord* record);
uint32_t __thiscall DispatchExtended(HostScriptRecord* record, uint32_t opcode);
// `layout` (operand_layout.h) lets an add-on's operands of the command be checked
// against the end of its code before the handler runs; a command registered without
// one reads its operands unchecked.
int RegisterOpcode(uint32_t opcode, CommandHandler handler, const OperandLayout* layout);
// The same with the layout's text, read at run time (engine/layout_registration.cpp,
// for tests and benchmarks; the library's rows come parsed). A text that is no layout
// leaves the command unregistered: it holds like an opcode without a command rather
// than run unchecked.
int RegisterOpcode(uint32_t opcode, CommandHandler handler, const char* layout = nullptr);

// The offset of the command a handler or a control-flow path is running: its opcode
// word was fetched just before ip.
inline int32_t CommandIp(const HostScriptRecord* r) { return static_cast<int32_t>(static_cast<uint32_t>(r->ip) - 2); }

// Leaves the record on the command it just fetched and asks the host to stop
// processing it for now: the next pass fetches the same command again. With a
// reason, the hold is reported on the debug channel (once per script, offset and
// reason) and, on an add-on, kept in its loadStatus (every time).
uint32_t HoldAtCommand(HostScriptRecord* record, int32_t commandIp);
uint32_t HoldAtCommand(HostScriptRecord* record, int32_t commandIp, Reason reason);
uint32_t HoldAtCommand(HostScriptRecord* record, int32_t commandIp, Reason reason, uint32_t detail);

// A command that touched nothing, or called nothing, where going on would have crashed
// the game: reported on the debug channel (once per script, offset and reason) and, on
// an add-on, counted in its loadStatus (every time). The script goes on.
void ContainedAt(HostScriptRecord* record, int32_t commandIp, Reason reason, uint32_t detail);

}  // namespace krix
