// The extended command set as the library registers it: the rows of
// command_rows.h with their handlers.
#pragma once
#include <cstdint>

#include "commands/command_rows.h"
#include "engine/interpreter.h"
#include "engine/operand_layout.h"

namespace krix {

#define KRIX_DECLARE_HANDLER(op, name, Handler, layout, flags) uint32_t Handler(HostScriptRecord* record);
KRIX_COMMANDS(KRIX_DECLARE_HANDLER)
#undef KRIX_DECLARE_HANDLER

struct CommandEntry {
  uint16_t opcode;
  const char* name;
  CommandHandler handler;
  const char* layout;  // engine/operand_layout.h
  uint16_t flags;      // CommandFlag bits, engine/bytecode.h
};

#define KRIX_COMMAND_ENTRY(op, name, Handler, layout, flags) {op, #name, &Handler, layout, flags},
inline constexpr CommandEntry kCommandTable[] = {KRIX_COMMANDS(KRIX_COMMAND_ENTRY)};
#undef KRIX_COMMAND_ENTRY

inline constexpr int kCommandCount = sizeof kCommandTable / sizeof kCommandTable[0];

// Every opcode from 1500 up to the last row has its command: the rows stand in
// ascending order with no gap, so a row put in the wrong place fails to compile.
constexpr bool RowsAreContiguous() {
  for (int i = 0; i < kCommandCount; ++i)
    if (kCommandTable[i].opcode != kExtendedBase + i) return false;
  return true;
}
static_assert(RowsAreContiguous());

// Every row's layout is one: a word the walk does not know fails the compile.
constexpr bool RowLayoutsParse() {
  for (const CommandEntry& c : kCommandTable)
    if (!ParseLayout(c.layout).ok()) return false;
  return true;
}
static_assert(RowLayoutsParse());

}  // namespace krix
