// The commands the tools know by name, with their operand layouts and flags: the host
// opcodes the library's step performs itself (engine/bytecode.h), then every row of
// the library's command list (commands/command_rows.h). The assembler, the
// disassembler and the runner all read this table and nothing else; nothing here
// links the library.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/bytecode.h"
#include "engine/operand_layout.h"

namespace kx {

struct CommandInfo {
  const char* name;
  uint16_t opcode;
  const char* layout;  // words as engine/operand_layout.h tells
  uint16_t flags;      // krix::CommandFlag bits
  krix::OperandLayout parsed;

  bool Has(uint16_t flag) const { return (flags & flag) != 0; }
};

// Null for a name or an opcode that is none of these.
const CommandInfo* FindCommand(std::string_view name);
const CommandInfo* FindCommand(int opcode);
const std::vector<CommandInfo>& Commands();

// The opcode of the library's first command: every opcode from it up is the
// library's, and one without a row holds the script that reaches it.
uint16_t FirstCommandOpcode();

// Adds a row to the table, as a new row of the library's list would (for tests that
// show a command of a new kind needs its row alone). False, adding nothing, when its
// name or opcode is taken or its layout is none. RemoveAddedCommands takes them out.
bool AddCommand(const char* name, uint16_t opcode, const char* layout, uint16_t flags);
void RemoveAddedCommands();

}  // namespace kx

namespace kxasm {
using kx::CommandInfo;
using kx::Commands;
using kx::FindCommand;
}  // namespace kxasm
