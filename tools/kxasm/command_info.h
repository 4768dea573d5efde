// The commands the tools know by name, with their operand layouts: the three host
// control-flow opcodes the library performs itself, then every row of the library's
// command list (commands/command_rows.h). Nothing here links the library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kxasm {

struct CommandInfo {
  const char* name;
  uint16_t opcode;
  const char* layout;  // words as in commands/command_rows.h
};

// Null for a name or an opcode that is none of these.
const CommandInfo* FindCommand(std::string_view name);
const CommandInfo* FindCommand(int opcode);
const std::vector<CommandInfo>& Commands();

// One word of a layout. kind: 'v' value, 'f' float, 'V' variable, 'N' name field,
// 'n' count, 'a' counted values, 'l' list, 'r' results.
struct LayoutWord {
  char kind;
  std::string label;
};

// Splits a layout into its words; false (with a reason) for a word that is not of the
// layout language, or an 'a' without an 'n' before it.
bool ParseLayout(std::string_view layout, std::vector<LayoutWord>* words, std::string* why);

}  // namespace kxasm
