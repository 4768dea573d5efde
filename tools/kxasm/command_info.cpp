/*
 * Looks commands up by name or opcode in one table built on first use, and splits layout strings
 * into typed words. Both lookups scan the table in order, so the first match wins, and they return
 * pointers into it rather than copies. ParseLayout never consults the table.
 */
#include "command_info.h"

#include "commands/command_rows.h"
#include "engine/bytecode.h"

namespace kxasm {

const std::vector<CommandInfo>& Commands() {
// Handler is dropped from the expansion, so the rows need no handler declarations.
#define KXASM_COMMAND_INFO(op, name, Handler, layout) {#name, op, layout},
  static const std::vector<CommandInfo> commands = {
      {"jump", krix::kOpJump, "target:v"},
      {"jump_if_false", krix::kOpJumpIfFalse, "target:v"},
      {"gosub", krix::kOpGosub, "target:v"},
      KRIX_COMMANDS(KXASM_COMMAND_INFO)};
#undef KXASM_COMMAND_INFO
  return commands;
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

bool ParseLayout(std::string_view layout, std::vector<LayoutWord>* words, std::string* why) {
  // A failure leaves the words parsed before the bad one here.
  words->clear();
  bool counted = false;
  size_t i = 0;
  while (i < layout.size()) {
    if (layout[i] == ' ' || layout[i] == '\t') {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < layout.size() && layout[j] != ' ' && layout[j] != '\t') ++j;
    std::string_view w = layout.substr(i, j - i);
    i = j;
    LayoutWord word{};
    // Without a colon this is npos, and substr then takes the whole word as the label. "target:v"
    // gives colon 6 and size 8, hence kind 'v'; "x:" and "x:vv" fail the size test.
    size_t colon = w.find(':');
    word.label = std::string(w.substr(0, colon));
    if (w == "list" || w == "results") {
      word.kind = w == "list" ? 'l' : 'r';
    } else if (colon == std::string_view::npos) {
      word.kind = 'v';
    } else if (w.size() == colon + 2 && std::string_view("vfVNna").find(w[colon + 1]) != std::string_view::npos) {
      word.kind = w[colon + 1];
    } else {
      *why = "operand '" + std::string(w) + "': the kind after ':' is one of v f V N n a";
      return false;
    }
    bool plain = !word.label.empty();
    for (char c : word.label)
      plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
    if (!plain) {
      *why = "operand '" + std::string(w) + "' needs a name of letters, digits and '_'";
      return false;
    }
    // Never reset, so one count allows several 'a' words after it.
    if (word.kind == 'n') counted = true;
    if (word.kind == 'a' && !counted) {
      *why = "operand '" + std::string(w) + "' has no count ('NAME:n') before it";
      return false;
    }
    words->push_back(std::move(word));
  }
  return true;
}

}  // namespace kxasm
