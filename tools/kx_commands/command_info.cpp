#include "command_info.h"

#include "commands/command_rows.h"

namespace kx {
namespace {

using namespace krix;

std::vector<CommandInfo>& Table() {
#define KX_COMMAND_INFO(op, name, Handler, text, flags) {#name, op, text, flags, ParseLayout(text).layout},
  static std::vector<CommandInfo> commands = [] {
    std::vector<CommandInfo> rows = {KRIX_STEP_OPCODES(KX_COMMAND_INFO) KRIX_COMMANDS(KX_COMMAND_INFO)};
    rows.reserve(rows.size() + 16);  // rows a test adds leave the pointers FindCommand gave valid
    return rows;
  }();
#undef KX_COMMAND_INFO
  return commands;
}

size_t libraryRows = 0;

}  // namespace

const std::vector<CommandInfo>& Commands() { return Table(); }

uint16_t FirstCommandOpcode() {
#define KX_COMMAND_OPCODE(op, name, Handler, text, flags) op,
  static constexpr uint16_t kOpcodes[] = {KRIX_COMMANDS(KX_COMMAND_OPCODE)};
#undef KX_COMMAND_OPCODE
  return kOpcodes[0];
}

const CommandInfo* FindCommand(std::string_view name) {
  for (const CommandInfo& c : Commands())
    if (name == c.name) return &c;
  return nullptr;
}

const CommandInfo* FindCommand(int opcode) {
  for (const CommandInfo& c : Commands())
    if (opcode == c.opcode) return &c;
  return nullptr;
}

bool AddCommand(const char* name, uint16_t opcode, const char* layout, uint16_t flags) {
  const ParsedLayout parsed = ParseLayout(layout);
  if (!parsed.ok() || FindCommand(name) || FindCommand(opcode)) return false;
  if (!libraryRows) libraryRows = Table().size();
  if (Table().size() == Table().capacity()) return false;
  Table().push_back({name, opcode, layout, flags, parsed.layout});
  return true;
}

void RemoveAddedCommands() {
  if (libraryRows) Table().resize(libraryRows);
}

}  // namespace kx
